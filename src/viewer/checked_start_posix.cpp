// The checked start on Linux: the folder and the file opened once (the file
// with O_NOFOLLOW), fstat of both, and execveat(AT_EMPTY_PATH) of that very
// descriptor in the viewer's process (detached_start_posix.cpp); a script
// ("#!") is started the same way.
#include "viewer/checked_start.h"

#include "support/file_descriptor_posix.h"
#include "viewer/processes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// True when the group `gid` is the user's own private group: the user's
// primary group, with no member and no other user whose primary group it is.
bool isPrivateGroup(gid_t gid) {
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr || user->pw_gid != gid)
        return false;
    std::string name = user->pw_name;
    const group* entry = getgrgid(gid);
    if (entry == nullptr)
        return false;
    for (char** member = entry->gr_mem; *member != nullptr; ++member)
        if (name != *member)
            return false;
    bool shared = false;
    setpwent();
    while (const passwd* other = getpwent())
        if (other->pw_gid == gid && name != other->pw_name)
            shared = true;
    endpwent();
    return !shared;
}

std::optional<std::string> unfitFolderReason(const struct stat& folder) {
    if (folder.st_uid != geteuid() && folder.st_uid != 0)
        return std::string("it belongs to another user");
    if ((folder.st_mode & S_ISVTX) != 0)
        return std::nullopt; // others may add names, but not rename or remove ours
    if ((folder.st_mode & S_IWOTH) != 0)
        return std::string("it is writable by others and not sticky");
    if ((folder.st_mode & S_IWGRP) != 0 && !isPrivateGroup(folder.st_gid))
        return std::string("it is writable by its group and not sticky");
    return std::nullopt;
}

std::optional<std::string> unfitFileReason(const struct stat& file) {
    if (!S_ISREG(file.st_mode))
        return std::string("it is not a regular file");
    if (file.st_uid != geteuid() && file.st_uid != 0)
        return std::string("it belongs to another user");
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string("it is writable by group or others");
    return std::nullopt;
}

} // namespace

bool ExecutableFileTraits::close(Handle handle) {
    return ::close(static_cast<int>(handle)) == 0;
}

CheckedExecutable CheckedExecutable::open(const std::string& path) {
    CheckedExecutable executable;
    auto refuse = [&](Outcome outcome, std::string reason) {
        executable.outcome_ = outcome;
        executable.reason_ = std::move(reason);
        return std::move(executable);
    };
    auto fail = [&](int error) {
        executable.outcome_ = Failed;
        executable.error_ = platformError(static_cast<std::uint32_t>(error));
        return std::move(executable);
    };
    std::size_t slash = path.find_last_of('/');
    std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder || fstat(folder.get(), &info) != 0)
        return fail(errno);
    if (auto reason = unfitFolderReason(info))
        return refuse(UnfitFolder, *reason);
    // Opened in the folder just checked, never through a symlink, and without
    // waiting for a FIFO planted at the name (the fstat below refuses it).
    FileDescriptor file(
        openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        return errno == ELOOP ? refuse(UnfitFile, "it is not a regular file") : fail(errno);
    if (fstat(file.get(), &info) != 0)
        return refuse(UnfitFile, "it cannot be inspected");
    if (auto reason = unfitFileReason(info))
        return refuse(UnfitFile, *reason);
    executable.file_.reset(file.release());
    executable.outcome_ = Fit;
    return executable;
}

PlatformError CheckedExecutable::notStartable() {
    return platformError(ENOENT);
}

std::string startErrorText(PlatformError error) {
    return std::strerror(static_cast<int>(numberOf(error)));
}
