// The start lock on POSIX: flock on the lock file beside the viewer, created
// 0600 as the log is (never through a symlink, only a regular file of the user).
#include "startup/start_lock.h"

#include "support/file_descriptor_posix.h"
#include "support/files_posix.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace startlock {

namespace {

constexpr auto retryPause = std::chrono::milliseconds(20);

} // namespace

std::string name(const std::string& viewerPath, Kind kind) {
    return viewerPath + (kind == Kind::Update ? ".update.lock" : ".lock");
}

std::intptr_t open(const std::string& viewerPath, PlatformError& error, Kind kind) {
    FileDescriptor lock =
        openRegularFile(name(viewerPath, kind), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!lock) {
        error = platformError(static_cast<std::uint32_t>(errno));
        return none;
    }
    struct stat info {};
    if (fstat(lock.get(), &info) != 0 || info.st_uid != geteuid() ||
        fchmod(lock.get(), 0600) != 0) {
        error = platformError(EPERM); // a file someone else planted there
        return none;
    }
    return lock.release();
}

Taken take(std::intptr_t lock, unsigned milliseconds) {
    int fd = static_cast<int>(lock);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Taken::AtOnce;
    if (errno != EWOULDBLOCK)
        return Taken::Failed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(retryPause);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Taken::AfterWaiting;
        if (errno != EWOULDBLOCK)
            return Taken::Failed;
    }
    return Taken::TimedOut;
}

void close(std::intptr_t lock, bool) {
    // Closing the only descriptor releases the flock.
    ::close(static_cast<int>(lock));
}

} // namespace startlock
