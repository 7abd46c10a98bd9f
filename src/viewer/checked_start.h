// Starting the viewer executable that was checked, and no other: the file is
// opened once, the checks look at what was opened, and exactly that file is
// started (POSIX: execveat of the descriptor; Windows: a handle that allows
// no writing, renaming or deleting, held until CreateProcess has returned).
// Someone who may rename in the working folder can thus not swap the file
// between the check and the start.
#pragma once

#include <cstdint>
#include <string>

class CheckedExecutable {
  public:
    enum Outcome {
        Fit,
        UnfitFile,   // reason(): why the executable may not be started
        UnfitFolder, // reason(): why nothing may be started from its folder
        Failed,      // error(): the system's error code (the file cannot be opened)
    };

    // Opens the executable at `path` and checks it and its folder. POSIX: the
    // file must be a regular file of the user or root that nobody else may
    // write, in a folder that nobody else may change (writable by group or
    // others without the sticky bit, or another user's); a group that is the
    // user's own private group does not count. Windows: a regular file (no
    // symbolic link or junction) in a folder whose access list lets nobody
    // else create or delete files.
    static CheckedExecutable open(const std::string& path);
    ~CheckedExecutable();
    CheckedExecutable(CheckedExecutable&& other) noexcept;
    CheckedExecutable& operator=(CheckedExecutable&&) = delete;
    CheckedExecutable(const CheckedExecutable&) = delete;
    CheckedExecutable& operator=(const CheckedExecutable&) = delete;

    Outcome outcome() const { return outcome_; }
    const std::string& reason() const { return reason_; }
    std::uint32_t error() const { return error_; }

    // Starts `commandLine` (whose first word names this executable) with
    // exactly the opened file, as startProcess starts a process: the
    // starter's environment and folder, none of its handles, never waited
    // for. 0, or the system's error code; only for a Fit executable.
    std::uint32_t start(const std::string& commandLine) const;

  private:
    CheckedExecutable() = default;
    std::intptr_t handle_ = -1; // a descriptor on POSIX, a HANDLE on Windows
    Outcome outcome_ = Failed;
    std::string reason_;
    std::uint32_t error_ = 0;
};

// The system's text for the error code of a failed start.
std::string startErrorText(std::uint32_t error);
