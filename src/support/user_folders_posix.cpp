// The user's folders on POSIX.
#include "support/user_folders_posix.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Works out the user's home and cache folders from absolute environment paths, with the passwd
// entry as the home's fallback, and resolves a symlink to a folder its caller accepts.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return home;
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? entry->pw_dir
                                                                                   : "";
}

std::string cacheFolderPath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/')
        return cache;
    std::string home = homeFolder();
    return home.empty() || home == "/" ? std::string() : home + "/.cache";
}

std::string followedFolder(const std::string& link, bool (*isFit)(const std::string& folder)) {
    // lstat reads the link itself, so the owner tested is the link's; judging the target is left
    // to isFit.
    struct stat info {};
    if (lstat(link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        (info.st_uid != geteuid() && info.st_uid != 0))
        return {};
    // Given a null buffer, realpath allocates the result, hence the copy and the free.
    char* resolved = realpath(link.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string target = resolved;
    std::free(resolved);
    return isFit(target) ? target : std::string();
}
