// POSIX file operations of the update.
#include "update/update_files.h"

#include "support/file_descriptor_posix.h"
#include "support/files_posix.h"
#include "support/system_errors_posix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct FileGuard {
    FileDescriptor descriptor;
};

void FileGuardRelease::operator()(FileGuard* guard) const {
    delete guard;
}

std::uint64_t ownProcessNumber() {
    return static_cast<std::uint64_t>(getpid());
}

bool deleteFile(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool writeBytesAt(const std::string& path, std::uint64_t offset, const void* bytes,
                  std::size_t count) {
    FileDescriptor file = openRegularFile(path, O_WRONLY | O_NOFOLLOW);
    if (!file)
        return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    bool written = true;
    while (count > 0) {
        ssize_t n = pwrite(file.get(), p, count, static_cast<off_t>(offset));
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
    return file.close() && written;
}

std::uint32_t lastFileError() {
    return systemErrorOfErrno(errno);
}

namespace {

std::string folderOf(const std::string& path) {
    std::size_t at = path.rfind('/');
    if (at == std::string::npos)
        return ".";
    return at == 0 ? "/" : path.substr(0, at);
}

int flushFolder(const std::string& path) {
    FileDescriptor folder(open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return errno;
    return fsync(folder.get()) == 0 ? 0 : errno;
}

// Mode and flush on the descriptor: nothing planted at the name is touched.
std::uint32_t installDescriptor(int fd, const std::string& path, const std::string& target,
                                bool executable) {
    if (fchmod(fd, executable ? 0755 : 0644) != 0 || fsync(fd) != 0)
        return systemErrorOfErrno(errno);
    if (rename(path.c_str(), target.c_str()) != 0)
        return systemErrorOfErrno(errno);
    int error = flushFolder(target);
    return error == 0 ? systemError::success : systemErrorOfErrno(error);
}

} // namespace

// The guard is the file's first descriptor with an exclusive flock on it; a
// sweeping starter removes only files whose lock it can take.
std::uint32_t createGuardedFile(const std::string& path, FileGuardOwner& guard) {
    FileDescriptor file(
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return systemErrorOfErrno(errno);
    struct stat info {};
    while (flock(file.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // A sweep that took the lock first has removed the new file: take another name.
    if (fstat(file.get(), &info) != 0 || info.st_nlink == 0 || fchmod(file.get(), 0600) != 0)
        return systemError::alreadyExists;
    guard.reset(new FileGuard{std::move(file)});
    return 0;
}

std::FILE* streamOnGuardedFile(const FileGuard& guard, const std::string&) {
    // A second descriptor of the same open file: closing the stream keeps the lock.
    FileDescriptor second(fcntl(guard.descriptor.get(), F_DUPFD_CLOEXEC, 0));
    if (!second)
        return nullptr;
    std::FILE* stream = fdopen(second.get(), "wb");
    if (stream != nullptr)
        second.release(); // the stream closes it
    return stream;
}

// The guard is written through a read-write descriptor; the file must not keep
// one when it takes the viewer's name, or a starter that starts it at that
// moment fails with ETXTBSY. So the guard moves to a read-only descriptor of the
// same file before the rename, and its lock with it.
std::uint32_t installGuardedFile(FileGuardOwner& guard, const std::string& path,
                                 const std::string& target, bool executable) {
    if (!guard || !guard->descriptor)
        return systemError::accessDenied;
    int writable = guard->descriptor.get();
    if (fchmod(writable, executable ? 0755 : 0644) != 0 || fsync(writable) != 0)
        return systemErrorOfErrno(errno);
    FileDescriptor readOnly = openRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (!readOnly)
        return systemErrorOfErrno(errno);
    struct stat written {
    }, opened{};
    if (fstat(writable, &written) != 0 || fstat(readOnly.get(), &opened) != 0)
        return systemErrorOfErrno(errno);
    if (written.st_dev != opened.st_dev || written.st_ino != opened.st_ino)
        return systemError::accessDenied;
    guard->descriptor = std::move(readOnly);
    while (flock(guard->descriptor.get(), LOCK_SH) != 0 && errno == EINTR) {
    }
    // Between the two locks another starter's sweep may have removed it.
    if (fstat(guard->descriptor.get(), &opened) != 0 || opened.st_nlink == 0)
        return systemError::fileNotFound;
    return installDescriptor(guard->descriptor.get(), path, target, executable);
}

std::uint32_t installFileOver(const std::string& path, const std::string& target, bool executable) {
    FileDescriptor file = openRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (!file)
        return systemErrorOfErrno(errno);
    struct stat info {};
    if (fstat(file.get(), &info) != 0)
        return systemErrorOfErrno(errno);
    if (info.st_uid != geteuid())
        return systemError::accessDenied;
    return installDescriptor(file.get(), path, target, executable);
}

void sweepStaleTemporaryFiles(const std::string& target) {
    std::string folder = folderOf(target);
    std::string prefix = target.substr(target.rfind('/') + 1) + ".part-";
    FileDescriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd)
        return;
    DirectoryListing listing(fdopendir(folderFd.get()));
    if (listing == nullptr)
        return;
    int folderDescriptor = folderFd.release(); // the listing closes it
    while (const dirent* entry = readdir(listing.get())) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        FileDescriptor file(openat(folderDescriptor, entry->d_name,
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file)
            continue;
        struct stat info {};
        // Only the user's own regular files, and only those nobody holds locked.
        if (fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            unlinkat(folderDescriptor, entry->d_name, 0);
    }
}
