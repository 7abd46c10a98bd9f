// The decision of an ordinary call through StartOptions::startOrHandOver: hand
// over to a running viewer by its pipe or its control port (a real local
// socket), or kill and restart, or update and start. The process table, the
// process start and the pipe are scripted; the update asks a scripted server
// that never answers, so the installed viewer stays.
#include "fake_transport.h"
#include "log_capture.h"
#include "request/start_options.h"
#include "socket_peer.h"
#include "startup/start_or_hand_over.h"
#include "support/system_errors.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// A failed start as the platform reports it: no such file.
#ifdef _WIN32
constexpr PlatformError startFailure = platformError(2); // ERROR_FILE_NOT_FOUND
#else
constexpr PlatformError startFailure = platformError(ENOENT);
#endif

// What the scripted functions answer during one call, and in calls which of them were used, in
// order. A pipeAnswer other than 0 stands for a pipe that took no message.
struct Machine {
    bool viewerRunning = false;
    bool viewerJustStarted = false;
    bool startSucceeds = true;
    int pipeAnswer = -1;
    std::vector<std::string> calls;
};
// The functions in scripted capture nothing, so they reach the state of the running test through
// this pointer. It is null between tests and must be set before any of them is called.
Machine* machine = nullptr;

// Filled by position, so the functions must keep the order of the members of ViewerMachine. The
// second one, whether the viewer just started, leaves no entry in calls; the expected calls
// therefore say nothing about whether it was asked.
const ViewerMachine scripted = {
    [] {
        machine->calls.push_back("find");
        return machine->viewerRunning;
    },
    [] { return machine->viewerJustStarted; },
    [] { machine->calls.push_back("end"); },
    [](const CheckedExecutable&, const std::string& commandLine) {
        // Only the command line is recorded; the path of the checked executable does not show up
        // in the expected calls.
        machine->calls.push_back("start " + commandLine);
        return machine->startSucceeds ? PlatformError{} : startFailure;
    },
    [](const char* message) {
        machine->calls.push_back(std::string("pipe ") + message);
        return machine->pipeAnswer;
    },
};

// How the viewer's control port behaves. Late: it acknowledges, but opens only
// a second after the call began (a viewer that is still starting).
enum class Port { Acknowledges, Silent, Closed, Late };

// Reads one message to its end (the client's half-close); then the viewer
// acknowledges, or says nothing for longer than the client waits.
int viewerScript(NativeSocket& connection, std::string& received, Port port) {
    char byte;
    // Collects byte by byte until a receive brings none. An error or the time limit ends the
    // message just as the half-close does, so a broken message shows up as a shorter text in the
    // test.
    while (connection.receive(&byte, 1, 5000) == ReceiveDone)
        received += byte;
    if (port == Port::Silent) {
        // The connection stays open during the pause, so the client runs into its own time limit
        // instead of seeing the end of the stream.
        SocketPeer::pause(5500);
        return 0;
    }
    SocketPeer::sendText(connection, "!");
    return 0;
}

// Borrows a port from a peer that is destroyed on return. The number was free a moment ago and has
// no listener any more, so a connect to it fails.
std::uint16_t closedPort() {
    SocketPeer gone([](NativeSocket&) { return 0; });
    return gone.port();
}

// Puts the scripted machine and the scripted server in place around each test. Both are installed
// through globals, so two of these tests cannot run at once in one process.
class StartOrHandOver : public ::testing::Test {
  protected:
    void SetUp() override {
        machine = &state;
        setViewerMachine(&scripted);
        fakehttp::script = &server;
        setHttpTransportFactory(fakehttp::makeFakeTransport);
    }
    void TearDown() override {
        // The globals point into members of this fixture, so they are cleared here, before those
        // members are destroyed.
        setViewerMachine(nullptr);
        setHttpTransportFactory(nullptr);
        fakehttp::script = nullptr;
        machine = nullptr;
    }

    Machine state;
    fakehttp::Script server;
};

// Runs one call per row and compares four things: the exit code, the calls on the machine in
// order, the text the viewer's port got, and the log.
TEST_F(StartOrHandOver, Decisions) {
    // The scripted start records "start " followed by the command line, which every row sets to
    // the same text.
    const std::string start = "start \"viewer\" -x";
    // A call by the port, with no viewer running, whose start succeeds, unless a row says
    // otherwise.
    struct Case {
        const char* name;
        bool usePipe = false;
        // Matters only in rows that use the pipe. The default 0 means delivered, unlike the -1 a
        // fresh Machine has.
        int pipeAnswer = 0;
        bool running = false;
        bool justStarted = false;
        bool remote = false;
        Port port = Port::Closed;
        bool startSucceeds = true;
        // Colons separate the parts of the message load:P1:::, so an id such as P:1 would shift
        // them. That row expects exit code 1 after the viewer was found, with nothing sent and
        // nothing killed.
        const char* patientId = "P1";
        int exitCode = 0;
        std::vector<std::string> calls = {};
        // An empty text is a check too: the row without a running viewer has a port that would
        // acknowledge, and a message sent there by mistake would show here.
        std::string received = {}; // by the viewer's port
        // Must appear in the log in this order; the entries of absent must not appear anywhere in
        // it.
        std::vector<std::string> lines = {};
        std::vector<std::string> absent = {};
    } cases[] = {
        {.name = "pipe answers",
         .usePipe = true,
         .calls = {"pipe patid=P1"},
         .lines = {"INFO: done."},
         .absent = {"Check if there is an update"}},
        {.name = "pipe fails: update and start",
         .usePipe = true,
         .pipeAnswer = -1,
         .calls = {"pipe patid=P1", start},
         .lines = {"INFO: Check if there is an update for"},
         .absent = {"kill"}},
        {.name = "pipe fails, start fails",
         .usePipe = true,
         .pipeAnswer = -1,
         .startSucceeds = false,
         .exitCode = 1,
         .calls = {"pipe patid=P1", start},
         .absent = {"INFO: done."}},
        {.name = "no viewer running: update and start",
         .port = Port::Acknowledges,
         .calls = {"find", start},
         .lines = {"INFO: Check if there is an update for", "INFO: done."},
         .absent = {"connect to running Orvane"}},
        {.name = "no viewer running, start fails",
         .startSucceeds = false,
         .exitCode = 1,
         .calls = {"find", start},
         .absent = {"INFO: done."}},
        {.name = "viewer running and its port acknowledges",
         .running = true,
         .port = Port::Acknowledges,
         .calls = {"find"},
         .received = "load:P1:::",
         .lines = {"INFO: connect to running Orvane", "INFO: done."},
         .absent = {"kill"}},
        {.name = "a viewer just started opens its port a moment later: handed over",
         .running = true,
         .justStarted = true,
         .port = Port::Late,
         .calls = {"find"},
         .received = "load:P1:::",
         .lines = {"INFO: connect to running Orvane", "INFO: done."},
         .absent = {"kill"}},
        {.name = "remote viewer acknowledges: no process is looked for",
         .remote = true,
         .port = Port::Acknowledges,
         .received = "load:P1:::",
         .lines = {"INFO: done."}},
        {.name = "viewer running, port closed: kill and restart",
         .running = true,
         .calls = {"find", "end", start},
         .lines = {"INFO: kill running Orvane", "INFO: done."}},
        {.name = "kill and restart, the restart fails",
         .running = true,
         .startSucceeds = false,
         .exitCode = 1,
         .calls = {"find", "end", start},
         .lines = {"INFO: kill running Orvane"},
         .absent = {"INFO: done."}},
        {.name = "viewer running, port silent: kill and restart",
         .running = true,
         .port = Port::Silent,
         .calls = {"find", "end", start},
         .received = "load:P1:::",
         .lines = {"INFO: Orvane socket does not react.", "INFO: kill running Orvane",
                   "INFO: done."}},
        {.name = "a value with a colon is refused",
         .running = true,
         .port = Port::Acknowledges,
         .patientId = "P:1",
         .exitCode = 1,
         .calls = {"find"},
         .lines = {"PatID P:1 invalid"},
         .absent = {"kill", "INFO: done."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder("hand-over");
        StartOptions options;
        options.viewerPath = folder.file("orvane64.exe");
        TestFolder::write(*options.viewerPath, "installed viewer");
#ifndef _WIN32
        // Replaces the mode bits: the owner may execute the file, group and others get nothing.
        // With a write bit for others the start would be refused, as the test below shows.
        std::filesystem::permissions(*options.viewerPath, std::filesystem::perms::owner_all);
#endif
        options.viewerCommandLine = "\"viewer\" -x";
        options.masterUrl = "http://master/orvane64.exe";
        options.backupUrl = "http://backup/orvane64.exe";
        options.usePipe = c.usePipe;
        options.remoteViewer = c.remote;
        options.patientId = c.patientId;
        // The same address as the 0x7f000001 the late socket is bound to.
        options.viewerHost = "127.0.0.1";
        // All rows share one fixture, so the whole state is replaced here; otherwise the calls of
        // the row before would still be in the list. The pointer in machine stays valid, as the
        // object is the same.
        state = {.viewerRunning = c.running,
                 .viewerJustStarted = c.justStarted,
                 .startSucceeds = c.startSucceeds,
                 .pipeAnswer = c.pipeAnswer,
                 .calls = {}};

        // Declared before the peer and the thread that write into it, so it outlives both.
        std::string received;
        std::optional<SocketPeer> viewer;
        std::thread opensLate;
        NativeSocket late; // bound at once, listening only a second later
        std::atomic<bool> lateDone = false;
        if (c.port == Port::Late) {
            // Port 0 lets the system choose. A bound socket that does not listen yet refuses
            // connections, which is how a starting viewer looks to the client.
            ASSERT_EQ(late.bindTo(0x7f000001, 0), BindDone);
            // Reads the chosen port back; without it localPort would not be known below.
            ASSERT_TRUE(late.fillAddresses());
            options.viewerPort = late.state().localPort;
            opensLate = std::thread([&late, &received, &lateDone] {
                SocketPeer::pause(1000);
                // The callback captures nothing and gets the received text through the untyped
                // pointer given as the last argument.
                late.acceptOne(
                    [](NativeSocket& connection, void* text) {
                        return viewerScript(connection, *static_cast<std::string*>(text),
                                            Port::Acknowledges);
                    },
                    &received);
                lateDone = true;
            });
        } else if (c.port == Port::Closed) {
            options.viewerPort = closedPort();
        } else {
            viewer.emplace([&](NativeSocket& connection) {
                return viewerScript(connection, received, c.port);
            });
            ASSERT_TRUE(viewer->bound());
            options.viewerPort = viewer->port();
        }

        // Created after the setup and anew for each row, so the text holds this call's lines.
        LogCapture log;
        EXPECT_EQ(options.startOrHandOver(), c.exitCode);
        if (opensLate.joinable()) {
            // A call that never connected leaves the late viewer waiting: one connection ends it.
            // It listens a second after the call began, which may have ended before that.
            NativeSocket poke;
            // At most 50 attempts, 100 ms apart, cover about five seconds, well past the one
            // second before the socket listens. The loop is skipped when the viewer has already
            // served its connection.
            for (int attempt = 0; attempt < 50 && !lateDone; ++attempt) {
                if (poke.connectTo("127.0.0.1", static_cast<std::uint16_t>(options.viewerPort)) ==
                    0)
                    break;
                SocketPeer::pause(100);
            }
            poke.setReceiveTimeout(1000);
            // Nothing was sent, so the script's reading ends at once and adds nothing to received.
            poke.close();
            // A thread that is still joinable when destroyed ends the process, and the join also
            // completes received before it is compared.
            opensLate.join();
        }
        // Waits for the script to end, so that received is complete. Without a running or remote
        // viewer, or with the pipe, no connection to the port is expected.
        if (viewer && (c.running || c.remote) && !c.usePipe)
            viewer->join();
        viewer.reset();
        EXPECT_EQ(state.calls, c.calls);
        EXPECT_EQ(received, c.received);
        std::string text = log.text();
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            // Each search starts where the line before was found. Once a line is missing, at is
            // npos and the lines after it fail as well, so the first failure reported is the one
            // to look at.
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
        }
        for (const std::string& line : c.absent)
            EXPECT_EQ(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

// The same setup as a row without a running viewer, except that the file may be written by others.
TEST_F(StartOrHandOver, AViewerThatMayNotBeTrustedIsNotStarted) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no mode bits that make a viewer untrusted";
#else
    TestFolder folder("hand-over");
    StartOptions options;
    options.viewerPath = folder.file("orvane64.exe");
    TestFolder::write(*options.viewerPath, "installed viewer");
    std::filesystem::permissions(*options.viewerPath, std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::others_write);
    options.viewerCommandLine = "\"viewer\"";
    LogCapture log;
    EXPECT_EQ(options.startOrHandOver(), 1);
    // The look for a running viewer comes first; the refusal then comes before the start, so no
    // start entry follows.
    EXPECT_EQ(state.calls, std::vector<std::string>{"find"});
    EXPECT_NE(log.text().find("is not started: it is writable by group or others."),
              std::string::npos)
        << log.text();
#endif
}

} // namespace
