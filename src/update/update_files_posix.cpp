// POSIX file operations of the update.
#include "update/update_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

std::uint32_t createDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    return windowsErrorOf(errno);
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

bool makeExecutable(const std::string& path) {
    return chmod(path.c_str(), 0755) == 0;
}

bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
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
