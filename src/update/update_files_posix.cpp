// POSIX file operations of the update.
#include "update/update_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint32_t windowsErrorOf(int error) {
    switch (error) {
    case EEXIST:
        return systemError::alreadyExists;
    case ENOENT:
    case ENOTDIR:
        return systemError::pathNotFound;
    case EACCES:
    case EPERM:
        return systemError::accessDenied;
    case EROFS:
        return 19;
    case ENOSPC:
    case EDQUOT:
        return 112;
    case ENAMETOOLONG:
        return 206;
    case ELOOP:
        return 1921;
    default:
        return 31;
    }
}

} // namespace

std::uint64_t ownProcessNumber() {
    return static_cast<std::uint64_t>(getpid());
}

FileStatus fileStatus(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    return {true, S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

bool deleteFile(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// 0755 whatever the umask; the mode is set on the folder itself, not by path.
std::uint32_t createDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0)
        return windowsErrorOf(errno);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return windowsErrorOf(errno);
    bool set = fchmod(fd, 0755) == 0;
    int error = errno;
    close(fd);
    return set ? 0 : windowsErrorOf(error);
}

std::string systemErrorText(std::uint32_t code) {
    switch (code) {
    case 3:
        return "The system cannot find the path specified.";
    case 5:
        return "Access is denied.";
    case 19:
        return "The media is write protected.";
    case 31:
        return "A device attached to the system is not functioning.";
    case 112:
        return "There is not enough space on the disk.";
    case 183:
        return "Cannot create a file when that file already exists.";
    case 206:
        return "The filename or extension is too long.";
    case 1921:
        return "The name of the file cannot be resolved by the system.";
    default:
        return {};
    }
}

bool replaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count) {
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    bool written = true;
    while (count > 0) {
        ssize_t n = pwrite(fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && written;
}

std::uint32_t lastFileError() {
    return windowsErrorOf(errno);
}

namespace {

std::string folderOf(const std::string& path) {
    std::size_t at = path.rfind('/');
    if (at == std::string::npos)
        return ".";
    return at == 0 ? "/" : path.substr(0, at);
}

int flushFolder(const std::string& path) {
    int fd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return result;
}

} // namespace

// The guard is the file's first descriptor with an exclusive flock on it; a
// sweeping starter removes only files whose lock it can take.
std::uint32_t createGuardedFile(const std::string& path, std::intptr_t& guard) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return windowsErrorOf(errno);
    struct stat info {};
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A sweep that took the lock first has removed the new file: take another name.
    if (fstat(fd, &info) != 0 || info.st_nlink == 0 || fchmod(fd, 0600) != 0) {
        close(fd);
        return systemError::alreadyExists;
    }
    guard = fd;
    return 0;
}

std::FILE* streamOnGuardedFile(std::intptr_t& guard, const std::string&) {
    if (guard < 0)
        return nullptr;
    // A second descriptor of the same open file: closing the stream keeps the lock.
    int fd = fcntl(static_cast<int>(guard), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr)
        close(fd);
    return stream;
}

std::uint32_t installGuardedFile(std::intptr_t& guard, const std::string& path,
                                 const std::string& target, bool executable) {
    int fd = static_cast<int>(guard);
    if (fd < 0)
        return systemError::accessDenied;
    // Mode and flush on the descriptor: nothing planted at the name is touched.
    if (fchmod(fd, executable ? 0755 : 0644) != 0 || fsync(fd) != 0)
        return windowsErrorOf(errno);
    if (rename(path.c_str(), target.c_str()) != 0)
        return windowsErrorOf(errno);
    int error = flushFolder(target);
    return error == 0 ? 0 : windowsErrorOf(error);
}

std::uint32_t installFileOver(const std::string& path, const std::string& target, bool executable) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return windowsErrorOf(errno);
    struct stat info {};
    std::uint32_t error = 0;
    if (fstat(fd, &info) != 0)
        error = windowsErrorOf(errno);
    else if (!S_ISREG(info.st_mode) || info.st_uid != geteuid())
        error = systemError::accessDenied;
    std::intptr_t guard = fd;
    if (error == 0)
        error = installGuardedFile(guard, path, target, executable);
    close(fd);
    return error;
}

void releaseGuard(std::intptr_t& guard) {
    if (guard >= 0)
        close(static_cast<int>(guard));
    guard = -1;
}

void sweepStaleTemporaryFiles(const std::string& target) {
    std::string folder = folderOf(target);
    std::string prefix = target.substr(target.rfind('/') + 1) + ".part-";
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR* listing = fdopendir(folderFd);
    if (listing == nullptr) {
        close(folderFd);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        int fd = openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        // Only the user's own regular files, and only those nobody holds locked.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(folderFd, entry->d_name, 0);
        close(fd);
    }
    closedir(listing);
}
