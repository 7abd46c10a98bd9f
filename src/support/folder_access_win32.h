// Who may change a folder on Windows, read from its access list: the Windows
// counterpart of the owner and mode test of POSIX.
#pragma once

#include "support/win32_support.h"

#include <optional>
#include <string>

// Why nothing may be started from `folder`: an account besides the user,
// SYSTEM, Administrators, TrustedInstaller and CREATOR OWNER may create or
// delete files in it (or change its access list or owner), or it has no
// access list at all. Absent when nobody else may; a reason also when the
// list cannot be read.
std::optional<std::string> sharedFolderReason(const std::wstring& folder);

// Whether the file opened as `file` (with FILE_FLAG_OPEN_REPARSE_POINT) is a
// reparse point that names another file: a symbolic link or a junction. A
// OneDrive placeholder or a deduplicated file is an ordinary file.
bool isNameSurrogate(HANDLE file);

// The folder part of a wide path, up to its last backslash; "." without one.
std::wstring folderOfWidePath(const std::wstring& path);
