// Starting the viewer executable that was checked, and no other: the file is
// opened once, the checks look at what was opened, and exactly that file is
// started (POSIX: execveat of the descriptor; Windows: a handle that allows
// no writing, renaming or deleting, held until CreateProcess has returned).
// Someone who may rename in the working folder can thus not swap the file
// between the check and the start.
#pragma once

#include <cstdint>
#include <string>

struct CheckedStart {
    enum Outcome {
        Started,
        UnfitFile,   // `reason`: why the executable may not be started
        UnfitFolder, // `reason`: why nothing may be started from its folder
        Failed,      // `error`: the system's error code
    } outcome = Failed;
    std::string reason;
    std::uint32_t error = 0;
};

// Opens the executable at `path`, checks it and its folder, and starts
// `commandLine` (whose first word names that same executable) with exactly
// the file that was checked, as startProcess starts a process. POSIX: the
// file must be a regular file of the user or root that nobody else may
// write, in a folder that nobody else may change (writable by group or
// others without the sticky bit, or owned by another user); a group
// that is the user's own private group does not count.
CheckedStart startCheckedExecutable(const std::string& path, const std::string& commandLine);

// The system's text for an error code of a failed start.
std::string startErrorText(std::uint32_t error);
