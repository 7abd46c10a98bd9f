// Processes on POSIX: /proc for the process list, pidfds for waiting,
// SIGTERM as the close request, SIGKILL to terminate.
#include "viewer/processes.h"

#include "support/file_descriptor_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

std::string fileNameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's file name; for processes whose executable link may not be
// read, the file name of their argv[0]. Empty for kernel threads and zombies.
std::string processExeName(const std::string& procFolder) {
    char target[4096];
    ssize_t length = readlink((procFolder + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        // A running executable that was replaced on disk still has its old name.
        constexpr std::string_view deleted = " (deleted)";
        if (path.size() > deleted.size() && path.ends_with(deleted))
            path.resize(path.size() - deleted.size());
        return fileNameOf(path);
    }
    FileDescriptor commandLine(open((procFolder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!commandLine)
        return {};
    char argv0[4096];
    ssize_t read = ::read(commandLine.get(), argv0, sizeof argv0 - 1);
    commandLine.reset();
    if (read <= 0)
        return {};
    argv0[read] = '\0';
    return fileNameOf(argv0);
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

class PosixProcess : public OpenedProcess {
  public:
    explicit PosixProcess(FileDescriptor pidfd) : pidfd_(std::move(pidfd)) {}
    PosixProcess(const PosixProcess&) = delete;
    PosixProcess& operator=(const PosixProcess&) = delete;

    void requestClose() override { pidfdSignal(pidfd_.get(), SIGTERM); }

    bool waitForEnd(unsigned milliseconds) override {
        pollfd ready{pidfd_.get(), POLLIN, 0};
        int result;
        do
            result = poll(&ready, 1, static_cast<int>(milliseconds));
        while (result < 0 && errno == EINTR);
        return result == 1;
    }

    void terminate() override {
        pidfdSignal(pidfd_.get(), SIGKILL);
        // SIGKILL is delivered at once, but the process is torn down after it;
        // give it a moment so that its executable may be replaced right away.
        waitForEnd(1000);
    }

  private:
    FileDescriptor pidfd_;
};

} // namespace

std::optional<std::vector<ProcessEntry>> listProcesses() {
    DirectoryListing proc(opendir("/proc"));
    if (proc == nullptr)
        return std::nullopt;
    std::vector<ProcessEntry> processes;
    while (dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || id == 0)
            continue;
        // A process this one may not signal cannot be opened, so every caller passes
        // it over: its name is not read. For a user's starter that is most of /proc.
        if (kill(static_cast<pid_t>(id), 0) != 0)
            continue;
        std::string name = processExeName(std::string("/proc/") + entry->d_name);
        if (!name.empty())
            processes.push_back({id, name});
    }
    return processes;
}

unsigned long currentProcessId() {
    return static_cast<unsigned long>(getpid());
}

// From /proc: the start time in field 22 of the process's stat line (clock ticks
// after boot; the name in field 2 may hold blanks and parentheses, so fields are
// counted after its last ')'), against the time since boot.
std::optional<std::uint64_t> processAgeMilliseconds(unsigned long id) {
    std::ifstream statFile("/proc/" + std::to_string(id) + "/stat");
    std::ifstream uptimeFile("/proc/uptime");
    std::string stat;
    double upSeconds = 0;
    if (!std::getline(statFile, stat) || !(uptimeFile >> upSeconds))
        return std::nullopt;
    std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field)
        fields >> skipped;
    unsigned long long startTicks = 0;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!(fields >> startTicks) || ticksPerSecond <= 0)
        return std::nullopt;
    double age = upSeconds - static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond);
    return age > 0 ? static_cast<std::uint64_t>(age * 1000) : 0;
}

std::unique_ptr<OpenedProcess> OpenedProcess::open(unsigned long id) {
    auto pid = static_cast<pid_t>(id);
    // "May be opened" is "may be signalled".
    if (kill(pid, 0) != 0)
        return nullptr;
    FileDescriptor pidfd(pidfdOpen(pid));
    // A pidfd is always close-on-exec.
    if (!pidfd)
        return nullptr;
    return std::make_unique<PosixProcess>(std::move(pidfd));
}

int systemBitness() {
    utsname host{};
    if (uname(&host) != 0)
        return -1;
    if (std::strcmp(host.machine, "x86_64") == 0)
        return 64;
    if (host.machine[0] == 'i' && host.machine[1] >= '3' && host.machine[1] <= '6' &&
        std::strcmp(host.machine + 2, "86") == 0)
        return 32;
    return -1;
}

std::optional<std::string> sessionNameFromRegistry() {
    return std::nullopt;
}

std::optional<std::string> sessionNameFromEnvironment() {
    constexpr std::string_view name = "SessionName";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr && static_cast<std::size_t>(equals - *entry) == name.size() &&
            // An empty variable counts as none, as on Windows.
            strncasecmp(*entry, name.data(), name.size()) == 0 && equals[1] != '\0')
            return std::string(equals + 1);
    }
    return std::nullopt;
}
