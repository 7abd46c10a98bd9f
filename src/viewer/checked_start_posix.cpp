// The checked start on Linux: the folder and the file opened once (the file
// with O_NOFOLLOW), fstat of both, and execveat(AT_EMPTY_PATH) of that very
// descriptor in the viewer's process. A script ("#!") is started the same
// way; its interpreter reads it through /dev/fd/N, so for a script (and only
// for one) that descriptor stays open across the exec.
#include "viewer/checked_start.h"

#include "support/file_descriptor_posix.h"
#include "viewer/processes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <optional>
#include <utility>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int execReportMilliseconds = 10000;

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

// In the viewer's process: only async-signal-safe calls from here on.
[[noreturn]] void execChecked(int executable, char** argv, int report) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    // None of the starter's descriptors reach the viewer, not even its
    // standard streams (a Windows GUI program has none to hand on).
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        dup2(null, fd);
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // A close-on-exec descriptor is gone before the interpreter could open
    // it, and the kernel refuses such a script with ENOENT.
    char magic[2] = {};
    if (pread(executable, magic, sizeof magic, 0) == sizeof magic && magic[0] == '#' &&
        magic[1] == '!')
        fcntl(executable, F_SETFD, 0);
    syscall(SYS_execveat, executable, "", argv, environ, AT_EMPTY_PATH);
    int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// Starts the opened `executable` from a short-lived intermediate child, so
// the viewer is never the starter's child (no zombie, no wait); 0 or errno.
int spawnDetached(int executable, std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid_t intermediate = fork();
    if (intermediate == 0) {
        pid_t viewer = fork();
        if (viewer == 0)
            execChecked(executable, argv.data(), report[1]);
        _exit(viewer > 0 ? 0 : 1);
    }
    int forkError = errno;
    close(report[1]);
    if (intermediate < 0) {
        close(report[0]);
        return forkError;
    }
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = EAGAIN; // the viewer's process could not be made
    } else {
        // The write end closes when the exec succeeded, or brings its errno.
        pollfd ready{report[0], POLLIN, 0};
        int polled;
        do
            polled = poll(&ready, 1, execReportMilliseconds);
        while (polled < 0 && errno == EINTR);
        if (polled == 1 && read(report[0], &error, sizeof error) != sizeof error)
            error = 0;
        else if (polled != 1)
            error = ETIMEDOUT;
    }
    close(report[0]);
    return error;
}

} // namespace

CheckedExecutable::CheckedExecutable(CheckedExecutable&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), outcome_(other.outcome_),
      reason_(std::move(other.reason_)), error_(other.error_) {}

CheckedExecutable::~CheckedExecutable() {
    if (handle_ >= 0)
        close(static_cast<int>(handle_));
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
        executable.error_ = static_cast<std::uint32_t>(error);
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
    executable.handle_ = file.release();
    executable.outcome_ = Fit;
    return executable;
}

std::uint32_t CheckedExecutable::start(const std::string& commandLine) const {
    std::vector<std::string> words = splitWindowsCommandLine(commandLine);
    if (outcome_ != Fit || words.empty() || words[0].empty())
        return ENOENT;
    return static_cast<std::uint32_t>(spawnDetached(static_cast<int>(handle_), words));
}

std::string startErrorText(std::uint32_t error) {
    return std::strerror(static_cast<int>(error));
}
