// Only OS-independent code: the watch itself is the platform's
// (viewer/processes.h), the files the update's.
#include "startup/first_start.h"

#include "net/native_socket_platform.h"
#include "request/start_options.h"
#include "startup/viewer_start.h"
#include "support/files.h"
#include "support/log.h"
#include "support/system.h"
#include "update/previous_build.h"
#include "update/record_file.h"
#include "viewer/pipe_client.h"
#include "viewer/port_owner.h"

#include <chrono>
#include <memory>

namespace sys = socketsystem;

namespace {

// The pause between two looks at the viewer. With a window of 10000 ms this gives about 100 looks
// at most.
constexpr unsigned watchStepMilliseconds = 100;

// Dereferences viewerPath, so it must be set before this is called; firstStartIsWatched tests it
// first.
std::string recordPathOf(const StartOptions& options) {
    return *options.viewerPath + ".inf";
}

// A listener on the port, found by connecting: for a system that cannot tell
// whose program holds the port. The connection is dropped with nothing sent.
bool portAccepts(std::uint32_t address, std::uint16_t port) {
    // Starts the socket library itself because viewerAnswers has released its own use by then.
    // Each successful start is paired with one release.
    if (sys::startLibrary() != 0)
        return false;
    // The inner block ends the socket's life before releaseLibrary runs.
    bool accepted = false;
    {
        ScopedSocket socket(sys::createSocket(sys::ipProtocolTcp));
        Ipv4SocketAddress peer;
        // The port must be in network byte order: 80 (0x0050) is stored as 0x5000 on a
        // little-endian machine. The address is used just as resolveIpv4 delivered it.
        peer.port = sys::toNetworkShort(port);
        peer.address = address;
        accepted = socket && sys::startConnect(socket.get(), peer) == 0;
    }
    sys::releaseLibrary();
    return accepted;
}

// The caller's own viewer answers on its pipe or its control port. A viewer
// on another machine is not looked for: only the process's end is watched.
bool viewerAnswers(const StartOptions& options) {
    if (options.usePipe) {
        std::uint32_t error = 0;
        // Whether the pipe could be opened is the whole answer: the error code is dropped, and the
        // port is not tried for a viewer that uses the pipe.
        return PipeConnection::open(pipeName(sessionName()), error) != nullptr;
    }
    if (options.remoteViewer)
        return false;
    const auto port = static_cast<std::uint16_t>(options.viewerPort);
    std::uint32_t address = 0;
    if (sys::startLibrary() != 0)
        return false;
    bool resolved = sys::resolveIpv4(options.viewerHost.c_str(), &address);
    // A host that does not resolve counts as Nobody, so the answer is no and the connect attempt
    // below is skipped.
    PortOwner owner = resolved ? portowner::ofListener(address, port) : PortOwner::Nobody;
    sys::releaseLibrary();
    if (owner == PortOwner::Unknown)
        return portAccepts(address, port);
    return owner == PortOwner::Caller;
}

// The build the record names: its server stamp and its size on disk.
struct InstalledBuild {
    std::string stamp;
    std::uint64_t size = 0;
};

// The stamp is the record's first line: "A\r\nB" gives "A". Without a line break find returns npos
// and the whole record is taken.
InstalledBuild installedBuild(const StartOptions& options) {
    std::string record = readRecordFile(recordPathOf(options));
    return {record.substr(0, record.find("\r\n")), fileStatus(*options.viewerPath).size};
}

// notStarted is kept apart from failed because a viewer that could not be launched says nothing
// about its build; the previous build is put back after failed alone.
enum class WatchedStart { passed, failed, notStarted };

// One watched start of the viewer in place; `end` gets how a failed one ended.
WatchedStart startAndWatch(const StartOptions& options, ProcessEnd& end) {
    std::optional<CheckedExecutable> executable = openViewerForStart(options);
    if (!executable)
        return WatchedStart::notStarted;
    std::unique_ptr<WatchedProcess> process;
    // A call that reports no error but delivers no process is treated as not started too, because
    // the watch below needs a process.
    if (PlatformError error = executable->startWatched(options.viewerCommandLine,
                                                       firstStartWindowMilliseconds, process);
        error != PlatformError{} || !process) {
        logStartFailure(options, error);
        return WatchedStart::notStarted;
    }
    std::optional<ProcessEnd> ended = watchFirstStart(
        *process, [&options] { return viewerAnswers(options); }, firstStartWindowMilliseconds,
        watchStepMilliseconds);
    // Passing covers a viewer that answered, one still running when the window closed and one that
    // ended with exit code 0. A failure implies that an end is present, which makes the
    // dereference below valid.
    if (!failedFirstStart(ended))
        return WatchedStart::passed;
    end = *ended;
    return WatchedStart::failed;
}

// A record that cannot be written costs a warning, not the start: the viewer is already running
// and the next start is watched again.
void notePassed(const StartOptions& options) {
    if (!addRecordLine(recordPathOf(options), "proven", "1"))
        logWarning("Can not note in %s that the viewer passed its first start: the next start "
                   "is watched again.\n",
                   escapeForLog(recordPathOf(options)).c_str());
}

} // namespace

// The order of the tests matters: viewerPath is checked before recordPathOf dereferences it.
bool firstStartIsWatched(const StartOptions& options) {
    return options.downloadProtections.rollback && options.viewerPath &&
           !recordProven(readRecordFile(recordPathOf(options)));
}

// Makes at most two watched starts: the installed build, then the previous one if the first failed
// and could be replaced.
bool startWatchingFirstStart(const StartOptions& options) {
    // Read before anything is put back; afterwards the file and its record would describe the
    // previous build, and the wrong one would be logged and refused.
    InstalledBuild failed = installedBuild(options);
    ProcessEnd end;
    switch (startAndWatch(options, end)) {
    case WatchedStart::passed:
        notePassed(options);
        return true;
    case WatchedStart::notStarted:
        return false;
    case WatchedStart::failed:
        break;
    }
    const std::string path = escapeForLog(*options.viewerPath);
    logError("The build of %s from %s (%llu bytes) failed its first start (%s): the previous "
             "build is put back.\n",
             path.c_str(), escapeForLog(failed.stamp).c_str(),
             static_cast<unsigned long long>(failed.size), processEndText(end).c_str());
    if (!putPreviousBuildBack(*options.viewerPath, options.downloadProtections, failed.stamp,
                              failed.size))
        return false;
    logInfo("start %s (the previous build)\n", path.c_str());
    // This result is final. A second failure is logged and returned as false, with no further
    // exchange of builds.
    switch (startAndWatch(options, end)) {
    case WatchedStart::passed:
        notePassed(options);
        return true;
    case WatchedStart::failed:
        logError("The previous build of %s failed to start as well (%s).\n", path.c_str(),
                 processEndText(end).c_str());
        return false;
    case WatchedStart::notStarted:
        return false;
    }
    return false;
}

std::optional<ProcessEnd> watchFirstStart(WatchedProcess& process,
                                          const std::function<bool()>& answers,
                                          unsigned windowMilliseconds, unsigned stepMilliseconds) {
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the window's length independent of changes to the system time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(windowMilliseconds);
    while (true) {
        // The end is looked for before the answer, so a viewer that has exited is reported as
        // ended even if something answers. The deadline is tested after the wait, so the watch can
        // overrun it by about one step.
        if (std::optional<ProcessEnd> end = process.waitForEnd(stepMilliseconds))
            return end;
        if (answers() || Clock::now() >= deadline)
            return std::nullopt;
    }
}

// Absent and exit code 0 give false; exit code 1 and signal 11 give true.
bool failedFirstStart(const std::optional<ProcessEnd>& end) {
    return end && (end->bySignal || end->code != 0);
}

// The code field holds the signal's number when bySignal is set: 11 then reads "signal 11",
// otherwise "exit code 11".
std::string processEndText(const ProcessEnd& end) {
    return (end.bySignal ? "signal " : "exit code ") + std::to_string(end.code);
}
