// The file operations the update asks of the operating system. Error codes are
// the Windows system error codes on every platform.
#pragma once

#include <cstdint>
#include <string>

namespace systemError {
constexpr std::uint32_t pathNotFound = 3;
constexpr std::uint32_t accessDenied = 5;
constexpr std::uint32_t alreadyExists = 183;
} // namespace systemError

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
    std::uint64_t size = 0;
};

FileStatus fileStatus(const std::string& path);

// Deletes a file; one that does not exist counts as deleted.
bool deleteFile(const std::string& path);

// Creates one directory level; 0 or the system error code (alreadyExists when
// something of that name is there).
std::uint32_t createDirectory(const std::string& path);

// The system's message text for an error code; empty when it has none.
std::string systemErrorText(std::uint32_t code);

// Moves `from` over `to` in one step, so that `to` names either the old or the
// complete new file at every moment.
bool replaceFile(const std::string& from, const std::string& to);

// Gives a downloaded executable its execute permission (0755 on POSIX).
bool makeExecutable(const std::string& path);

// Writes `count` bytes at `offset` of an existing file, leaving the rest as it is.
bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count);

std::uint64_t ownProcessNumber();

// A file name beside `path` that no other process uses at the same time.
std::string temporaryNameBeside(const std::string& path);
