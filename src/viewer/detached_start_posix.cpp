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
    pid_t intermediate = fork();
    if (intermediate == 0) {
        pid_t started = fork();
        if (started == 0)
            execDetached(static_cast<int>(opened), candidates, argv.data(), report[1],
                         how.background);
        _exit(started > 0 ? 0 : 1);
    }
    int forkError = errno;
    close(report[1]);
    if (intermediate < 0) {
        close(report[0]);
        return static_cast<std::uint32_t>(forkError);
    }
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // EAGAIN: the new process could not be made.
    int error = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? execReport(report[0]) : EAGAIN;
    close(report[0]);
    return static_cast<std::uint32_t>(error);
}
