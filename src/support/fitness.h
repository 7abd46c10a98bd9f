// Whether the working folder and the log could be used, asked without
// creating or changing anything (for start --diagnose).
#pragma once

#include <optional>
#include <string>

// Why `folder` cannot hold the viewer and the log; absent when it can. A
// folder that does not exist yet is fit when the nearest existing folder
// above it may be written to: the first call creates it.
std::optional<std::string> folderProblem(const std::string& folder);

// Why the log at `path` could not be opened for appending; absent when it can
// (also when it does not exist yet and its folder is fit).
std::optional<std::string> logFileProblem(const std::string& path);

// The working folder temporaryFolder() would give, with its trailing
// separator, without making anything: on POSIX the first of its candidates
// that is fit or could be made; empty when none.
std::string plannedTemporaryFolder();
