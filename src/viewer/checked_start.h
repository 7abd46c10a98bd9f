// Starting the viewer executable that was checked, and no other: the file is
// opened once, the checks look at what was opened, and exactly that file is
// started (POSIX: execveat of the descriptor; Windows: a handle that allows
// no writing, renaming or deleting, held until CreateProcess has returned).
// Someone who may rename in the working folder can thus not swap the file
// between the check and the start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/scoped_handle.h"
#include "support/system_errors.h"

// The opened executable: a descriptor on POSIX, a HANDLE on Windows (where
// INVALID_HANDLE_VALUE is -1 as well). Closed by the platform part.
struct ExecutableFileTraits {
    using Handle = std::intptr_t;
    static Handle invalid() { return -1; }
    static bool close(Handle handle);
};

class WatchedProcess;

class CheckedExecutable {
  public:
    enum Outcome {
        Fit,
        UnfitFile,   // reason(): why the executable may not be started
        UnfitFolder, // reason(): why nothing may be started from its folder
        Failed,      // error(): the platform's error (the file cannot be opened)
    };

    // Opens the executable at `path` and checks it and its folder. POSIX: the
    // file must be a regular file of the user or root that nobody else may
    // write, in a folder that nobody else may change (writable by group or
    // others without the sticky bit, or another user's); a group that is the
    // user's own private group does not count. Windows: a regular file (no
    // symbolic link or junction) in a folder whose access list lets nobody
    // else create or delete files.
    static CheckedExecutable open(const std::string& path);
    CheckedExecutable(CheckedExecutable&& other) noexcept = default;
    CheckedExecutable& operator=(CheckedExecutable&&) = delete;
    CheckedExecutable(const CheckedExecutable&) = delete;
    CheckedExecutable& operator=(const CheckedExecutable&) = delete;

    Outcome outcome() const { return outcome_; }
    const std::string& reason() const { return reason_; }
    PlatformError error() const { return error_; }

    // Starts `commandLine` (whose first word names this executable) with
    // exactly the opened file, as startProcess starts a process: the
    // starter's environment and folder, none of its handles, never waited
    // for. No error (PlatformError{}), or the platform's error; only for a
    // Fit executable.
    PlatformError start(const std::string& commandLine) const;
    // The same, with a watch of the new process's end that lasts at most
    // `watchMilliseconds` (viewer/processes.h) in `watched`.
    PlatformError startWatched(const std::string& commandLine, unsigned watchMilliseconds,
                               std::unique_ptr<WatchedProcess>& watched) const;

  private:
    // The platform's "file not found": what starting an unfit executable gives.
    static PlatformError notStartable();
    CheckedExecutable() = default;
    ScopedHandle<ExecutableFileTraits> file_;
    Outcome outcome_ = Failed;
    std::string reason_;
    PlatformError error_{};
};

// The system's text for the error of a failed start.
std::string startErrorText(PlatformError error);
