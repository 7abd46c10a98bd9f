// Starting a process on Linux, for startProcess and the checked start alike:
// from a short-lived intermediate child, so that the process is never the
// starter's child (no zombie, no wait), with none of the starter's
// descriptors, signal dispositions or session. The checked file is started
// with execveat of its very descriptor; any other is looked for on PATH. A
// background process gets its low priority before the exec.
#include "viewer/processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int execReportMilliseconds = 10000;

// ioprio_set(2): the idle class, for a process; glibc has no wrapper.
constexpr int ioprioWhoProcess = 1;
constexpr int ioprioClassIdle = 3;
constexpr int ioprioClassShift = 13;

// The files a name without "/" may be on PATH (without PATH: /bin and
// /usr/bin; an empty entry: the current folder), in order.
std::vector<std::string> programCandidates(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return {name};
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        candidates.push_back(end == at ? name : folders.substr(at, end - at) + "/" + name);
        at = end + 1;
    }
    return candidates;
}

// The PATH search of execvp, without its retry of a file of no executable
// format as a shell script: a folder where the file is missing or may not be
// run is passed over. Returns only when no candidate could be run, with errno.
void execFirst(const std::vector<std::string>& candidates, char** argv) {
    bool denied = false;
    for (const std::string& candidate : candidates) {
        execve(candidate.c_str(), argv, environ);
        if (errno == EACCES)
            denied = true;
        else if (errno != ENOENT && errno != ESTALE && errno != ENOTDIR && errno != ENODEV &&
                 errno != ETIMEDOUT)
            return;
    }
    if (denied)
        errno = EACCES;
}

// In the new process: only async-signal-safe calls from here on.
[[noreturn]] void execDetached(int executable, const std::vector<std::string>& candidates,
                               char** argv, int report, bool background) {
    setsid();
    if (background)
        enterBackgroundPriority();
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
    if (executable >= 0) {
        // A script's interpreter reads it through /dev/fd/N: a close-on-exec
        // descriptor is gone by then, and the kernel refuses such a script
        // with ENOENT. Only a script keeps its descriptor across the exec.
        char magic[2] = {};
        if (pread(executable, magic, sizeof magic, 0) == sizeof magic && magic[0] == '#' &&
            magic[1] == '!')
            fcntl(executable, F_SETFD, 0);
        syscall(SYS_execveat, executable, "", argv, environ, AT_EMPTY_PATH);
    } else
        execFirst(candidates, argv);
    int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// The errno the new process reported, 0 when its exec succeeded (the pipe
// closed without a word), ETIMEDOUT when it said nothing in time.
int execReport(int report) {
    pollfd ready{report, POLLIN, 0};
    int polled;
    do
        polled = poll(&ready, 1, execReportMilliseconds);
    while (polled < 0 && errno == EINTR);
    int error = 0;
    if (polled != 1)
        return ETIMEDOUT;
    if (read(report, &error, sizeof error) != sizeof error)
        return 0;
    return error;
}

// The intermediate child of a watched start is the viewer's parent, so it
// alone learns the viewer's exit status: it writes the status to `status`
// when the viewer ends within the watch, and ends without waiting once the
// starter closes `stop` or the watch is over. The viewer then passes to init,
// which reaps it. Only async-signal-safe calls.
[[noreturn]] void watchViewer(pid_t viewer, int status, int stop, unsigned milliseconds) {
    constexpr int step = 50;
    for (unsigned waited = 0; waited < milliseconds; waited += step) {
        int ended = 0;
        pid_t reaped = waitpid(viewer, &ended, WNOHANG);
        if (reaped == viewer) {
            (void)!write(status, &ended, sizeof ended);
            _exit(0);
        }
        if (reaped < 0 && errno != EINTR)
            _exit(0);
        pollfd closed{stop, POLLIN, 0};
        if (poll(&closed, 1, step) == 1)
            _exit(0);
    }
    _exit(0);
}

// The pipes of a watched start: the viewer's status comes on `status[0]`;
// closing `stop[1]` ends the watch.
struct WatchPipes {
    int status[2] = {-1, -1};
    int stop[2] = {-1, -1};
    unsigned milliseconds = 0;
};

void closePipeEnd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Forks the intermediate child that starts the process (and, with `watch`,
// watches it). 0 and the intermediate's pid in `intermediate`, or the errno.
std::uint32_t launchDetached(const std::string& commandLine, const DetachedStart& how,
                             WatchPipes* watch, pid_t& intermediate) {
    const std::intptr_t opened = how.opened;
    std::vector<std::string> words = splitWindowsCommandLine(commandLine);
    if (words.empty() || words[0].empty())
        return ENOENT;
    std::vector<std::string> candidates =
        opened >= 0 ? std::vector<std::string>() : programCandidates(words[0]);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return static_cast<std::uint32_t>(errno);
    intermediate = fork();
    if (intermediate == 0) {
        if (watch != nullptr)
            ::signal(SIGCHLD, SIG_DFL); // an ignored SIGCHLD would hide the status
        pid_t started = fork();
        if (started == 0)
            execDetached(static_cast<int>(opened), candidates, argv.data(), report[1],
                         how.background);
        if (started < 0 || watch == nullptr)
            _exit(started > 0 ? 0 : 1);
        // The starter learns of the exec from the pipe's close: not this copy.
        close(report[1]);
        watchViewer(started, watch->status[1], watch->stop[0], watch->milliseconds);
    }
    int forkError = errno;
    close(report[1]);
    if (intermediate < 0) {
        close(report[0]);
        return static_cast<std::uint32_t>(forkError);
    }
    int error = execReport(report[0]);
    close(report[0]);
    return static_cast<std::uint32_t>(error);
}

void reap(pid_t child, int& status) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

class PosixWatchedProcess : public WatchedProcess {
  public:
    PosixWatchedProcess(pid_t intermediate, int status, int stop)
        : intermediate_(intermediate), status_(status), stop_(stop) {}
    ~PosixWatchedProcess() override {
        closePipeEnd(stop_);
        closePipeEnd(status_);
        int ended = 0;
        reap(intermediate_, ended); // it ends within one step of its poll
    }
    PosixWatchedProcess(const PosixWatchedProcess&) = delete;
    PosixWatchedProcess& operator=(const PosixWatchedProcess&) = delete;

    std::optional<ProcessEnd> waitForEnd(unsigned milliseconds) override {
        if (status_ < 0) {
            poll(nullptr, 0, static_cast<int>(milliseconds));
            return std::nullopt;
        }
        pollfd ready{status_, POLLIN, 0};
        int polled;
        do
            polled = poll(&ready, 1, static_cast<int>(milliseconds));
        while (polled < 0 && errno == EINTR);
        if (polled != 1)
            return std::nullopt;
        int ended = 0;
        ssize_t got = read(status_, &ended, sizeof ended);
        // Either way nothing more comes: the status, or the watch is over.
        closePipeEnd(status_);
        if (got != sizeof ended)
            return std::nullopt;
        if (WIFSIGNALED(ended))
            return ProcessEnd{true, static_cast<std::uint32_t>(WTERMSIG(ended))};
        return ProcessEnd{false, static_cast<std::uint32_t>(WEXITSTATUS(ended))};
    }

  private:
    pid_t intermediate_;
    int status_;
    int stop_;
};

} // namespace

void enterBackgroundPriority() {
    setpriority(PRIO_PROCESS, 0, 19);
    syscall(SYS_ioprio_set, ioprioWhoProcess, 0, ioprioClassIdle << ioprioClassShift);
}

std::uint32_t startOwnCopy(const std::string& commandLine) {
    int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (self < 0)
        return static_cast<std::uint32_t>(errno);
    std::uint32_t error =
        startDetachedProcess(commandLine, {.opened = self, .background = true, .application = {}});
    close(self);
    return error;
}

std::uint32_t startDetachedProcess(const std::string& commandLine, const DetachedStart& how) {
    pid_t intermediate = -1;
    std::uint32_t error = launchDetached(commandLine, how, nullptr, intermediate);
    if (intermediate <= 0)
        return error;
    int status = 0;
    reap(intermediate, status);
    // EAGAIN: the new process could not be made.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return EAGAIN;
    return error;
}

std::uint32_t startWatchedProcess(const std::string& commandLine, std::intptr_t opened,
                                  unsigned watchMilliseconds,
                                  std::unique_ptr<WatchedProcess>& watched) {
    WatchPipes watch;
    watch.milliseconds = watchMilliseconds;
    if (pipe2(watch.status, O_CLOEXEC) != 0)
        return static_cast<std::uint32_t>(errno);
    if (pipe2(watch.stop, O_CLOEXEC) != 0) {
        int error = errno;
        closePipeEnd(watch.status[0]);
        closePipeEnd(watch.status[1]);
        return static_cast<std::uint32_t>(error);
    }
    pid_t intermediate = -1;
    std::uint32_t error =
        launchDetached(commandLine, {.opened = opened, .background = false, .application = {}},
                       &watch, intermediate);
    closePipeEnd(watch.status[1]);
    closePipeEnd(watch.stop[0]);
    if (intermediate > 0)
        watched =
            std::make_unique<PosixWatchedProcess>(intermediate, watch.status[0], watch.stop[1]);
    else {
        closePipeEnd(watch.status[0]);
        closePipeEnd(watch.stop[1]);
    }
    if (error != 0)
        watched.reset(); // the intermediate is reaped; nothing was started to watch
    return error;
}
