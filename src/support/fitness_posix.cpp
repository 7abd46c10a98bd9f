/*
 * Judges by queries alone whether a folder or a log file could be used. folderProblem climbs from
 * a missing path to the nearest existing ancestor and tests the rights there; logFileProblem turns
 * to it when the log does not exist yet. Both return the problem as text, or nothing when there is
 * none.
 */
#include "support/fitness.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string parentOf(const std::string& path) {
    // "a" gives "." and "/a" gives "/"; both results are their own parent, which ends the climb in
    // folderProblem.
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> writableFolder(const std::string& folder) {
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return folder + " may not be written to by this user (" + std::strerror(errno) + ")";
    return std::nullopt;
}

} // namespace

std::optional<std::string> folderProblem(const std::string& folder) {
    if (folder.empty())
        return std::string("no folder");
    std::string at = folder;
    struct stat info {};
    // lstat sees a dangling link as existing, so the climb stops there instead of passing over it.
    while (lstat(at.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return at + ": " + std::strerror(errno);
        std::string parent = parentOf(at);
        if (parent == at)
            return at + " does not exist";
        at = parent;
    }
    if (!S_ISDIR(info.st_mode) && !(S_ISLNK(info.st_mode) && stat(at.c_str(), &info) == 0 &&
                                     S_ISDIR(info.st_mode)))
        return at + " is not a folder";
    return writableFolder(at);
}

std::optional<std::string> logFileProblem(const std::string& path) {
    struct stat info {};
    // A link at the log's name is judged itself and refused below, even when it leads to a regular
    // file.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return path + ": " + std::strerror(errno);
        return folderProblem(parentOf(path));
    }
    if (!S_ISREG(info.st_mode))
        return path + " is not a regular file (the starter takes only a regular file of its own)";
    if (info.st_uid != geteuid())
        return path + " belongs to another user (the starter takes only its own)";
    if (access(path.c_str(), W_OK) != 0)
        return path + " may not be written to (" + std::strerror(errno) + ")";
    return std::nullopt;
}
