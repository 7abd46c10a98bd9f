// The file operations the update asks of the operating system. Error codes are
// the Windows system error codes on every platform.
#pragma once

#include "support/files.h"
#include "support/system_errors.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Deletes a file; one that does not exist counts as deleted.
bool deleteFile(const std::string& path);

// Moves `from` over `to` in one step, so that `to` names either the old or the
// complete new file at every moment.
bool replaceFile(const std::string& from, const std::string& to);

// Writes `count` bytes at `offset` of an existing file (never through a
// symlink), leaving the rest as it is.
bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count);

// The system error code of the last failed file operation of this thread
// (errno or GetLastError, in the Windows numbering).
std::uint32_t lastFileError();

std::uint64_t ownProcessNumber();

// A file name beside `path` that no other process uses at the same time.
std::string temporaryNameBeside(const std::string& path);

// Removes the temporary files beside `target` that no starter writes any more
// (left by one that was killed); one still being written stays.
void sweepStaleTemporaryFiles(const std::string& target);

// The platform's open file that guards a temporary file from its creation to
// its install (POSIX: a descriptor holding an flock on it; Windows: a handle
// without delete sharing), closed when its owner ends.
struct FileGuard;
struct FileGuardRelease {
    void operator()(FileGuard* guard) const;
};
using FileGuardOwner = std::unique_ptr<FileGuard, FileGuardRelease>;

// The file a download or a new record file is written to before it replaces
// its target: a new file beside the target, created exclusively (never over
// another file or through a symlink) and private (0600 on POSIX). While it is
// written the sweep of other starters leaves it alone. Removed when the object
// ends unless it was installed.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // False when it could not be created (the ERROR line has been written).
    bool created() const { return created_; }
    const std::string& path() const { return path_; }

    // A stream that writes the file from its start; the caller closes it.
    // Nullptr when the file was not created or the stream could not be had.
    std::FILE* openStream();

    // Gives the file its final mode (0755 with `executable`, else 0644 on
    // POSIX), flushes it to disk, moves it over `target` and flushes the
    // folder, so that after a power cut `target` is either the old or the
    // whole new file. False (with an ERROR line) when it could not.
    bool installOver(const std::string& target, bool executable);

  private:
    std::string path_;
    FileGuardOwner guard_;
    bool created_ = false;
    bool installed_ = false;
};

// Gives the file at `path` (a regular file of this user, never through a symlink)
// its final mode, flushes it and moves it over `target` as installOver does:
// 0 or the system error code.
std::uint32_t installFileOver(const std::string& path, const std::string& target, bool executable);

// Platform part of TemporaryFile: 0 or the system error code.
std::uint32_t createGuardedFile(const std::string& path, FileGuardOwner& guard);
std::FILE* streamOnGuardedFile(const FileGuard& guard, const std::string& path);
// Closes the guard when the platform must before the move (Windows).
std::uint32_t installGuardedFile(FileGuardOwner& guard, const std::string& path,
                                 const std::string& target, bool executable);
