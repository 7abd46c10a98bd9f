// POSIX only: the user's folders that temporaryFolder() and its plan for
// --diagnose (temporary_folder_plan_posix.cpp) both start from.
#pragma once

#include <string>

// $HOME when it is an absolute path, else the home of the user's passwd
// entry; empty when neither is.
std::string homeFolder();

// The user's cache folder as named, not made: $XDG_CACHE_HOME when absolute,
// else ~/.cache; empty without a home (or with "/" as home).
std::string cacheFolderPath();

// A symlink of the user (or root) that leads to a folder `isFit` accepts (a
// cache folder on a network home, say): that folder by its real path; empty
// otherwise. The real path names the folder itself, so a fitness test that
// follows no symlink applies to it as to any other.
std::string followedFolder(const std::string& link, bool (*isFit)(const std::string& folder));
