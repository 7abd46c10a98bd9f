// POSIX file-system facts.
#include "support/files.h"

#include "support/file_descriptor_posix.h"
#include "support/files_posix.h"
#include "support/system_errors.h"
#include "support/system_errors_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

FileDescriptor openRegularFileAt(int folder, const char* name, int flags, mode_t mode) {
    // O_TRUNC is held back because openat would empty the file before fstat could tell what it is.
    FileDescriptor file(openat(folder, name, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode));
    if (!file)
        return file;
    struct stat info {};
    int error = 0;
    // The first failing step ends the chain, so ftruncate never runs on anything that is not a
    // regular file.
    if (fstat(file.get(), &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EPERM;
    else if ((flags & O_NONBLOCK) == 0 &&
             fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    else if ((flags & O_TRUNC) != 0 && ftruncate(file.get(), 0) != 0)
        error = errno;
    // Closing the descriptor may change errno, so the saved error is put back after the reset.
    if (error != 0) {
        file.reset();
        errno = error;
    }
    return file;
}

FileDescriptor openRegularFile(const std::string& path, int flags, mode_t mode) {
    return openRegularFileAt(AT_FDCWD, path.c_str(), flags, mode);
}

FileStatus fileStatus(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder. Every failure, a refused
    // search of a parent included, reads as not existing.
    if (stat(path.c_str(), &info) != 0)
        return {};
    return {true, S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

// 0755 whatever the umask; the mode is set on the folder itself, not by path.
std::uint32_t createDirectory(const std::string& path) {
    // Created for the owner alone, so nobody else can enter before fchmod below widens the mode.
    if (mkdir(path.c_str(), 0700) != 0)
        return systemErrorOfErrno(errno);
    // With O_NOFOLLOW a link put in the folder's place makes the open fail, so its target's mode
    // is left alone.
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return systemErrorOfErrno(errno);
    return fchmod(folder.get(), 0755) == 0 ? systemError::success : systemErrorOfErrno(errno);
}

std::string systemErrorText(std::uint32_t code) {
    // The codes are Windows numbers, which strerror would misread, hence the fixed texts.
    switch (code) {
    case systemError::pathNotFound:
        return "The system cannot find the path specified.";
    case systemError::accessDenied:
        return "Access is denied.";
    case systemError::writeProtected:
        return "The media is write protected.";
    case systemError::generalFailure:
        return "A device attached to the system is not functioning.";
    case systemError::diskFull:
        return "There is not enough space on the disk.";
    case systemError::alreadyExists:
        return "Cannot create a file when that file already exists.";
    case systemError::nameTooLong:
        return "The filename or extension is too long.";
    case systemError::nameNotResolved:
        return "The name of the file cannot be resolved by the system.";
    default:
        return {};
    }
}
