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

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A failed start as the platform reports it: no such file.
#ifdef _WIN32
constexpr PlatformError startFailure = platformError(2); // ERROR_FILE_NOT_FOUND
#else
constexpr PlatformError startFailure = platformError(ENOENT);
#endif

struct Machine {
    bool viewerRunning = false;
    bool startSucceeds = true;
    int pipeAnswer = -1;
    std::vector<std::string> calls;
};
Machine* machine = nullptr;

const ViewerMachine scripted = {
    [] {
        machine->calls.push_back("find");
        return machine->viewerRunning;
    },
    [] { machine->calls.push_back("end"); },
    [](const CheckedExecutable&, const std::string& commandLine) {
        machine->calls.push_back("start " + commandLine);
        return machine->startSucceeds ? PlatformError{} : startFailure;
    },
    [](const char* message) {
        machine->calls.push_back(std::string("pipe ") + message);
        return machine->pipeAnswer;
    },
};

// How the viewer's control port behaves.
enum class Port { Acknowledges, Silent, Closed };

// Reads one message to its end (the client's half-close); then the viewer
// acknowledges, or says nothing for longer than the client waits.
int viewerScript(NativeSocket& connection, std::string& received, Port port) {
    char byte;
    while (connection.receive(&byte, 1, 5000) == ReceiveDone)
        received += byte;
    if (port == Port::Silent) {
        SocketPeer::pause(5500);
        return 0;
    }
    SocketPeer::sendText(connection, "!");
    return 0;
}

std::uint16_t closedPort() {
    SocketPeer gone([](NativeSocket&) { return 0; });
    return gone.port();
}

class StartOrHandOver : public ::testing::Test {
  protected:
    void SetUp() override {
        machine = &state;
        setViewerMachine(&scripted);
        fakehttp::script = &server;
        setHttpTransportFactory(fakehttp::makeFakeTransport);
    }
    void TearDown() override {
        setViewerMachine(nullptr);
        setHttpTransportFactory(nullptr);
        fakehttp::script = nullptr;
        machine = nullptr;
    }

    Machine state;
    fakehttp::Script server;
};

TEST_F(StartOrHandOver, Decisions) {
    const std::string start = "start \"viewer\" -x";
    struct Case {
        const char* name;
        bool usePipe;
        int pipeAnswer;
        bool running;
        bool remote;
        Port port;
        bool startSucceeds;
        const char* patientId;
        int exitCode;
        std::vector<std::string> calls;
        std::string received; // by the viewer's port
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    } cases[] = {
        {"pipe answers",
         true,
         0,
         false,
         false,
         Port::Closed,
         true,
         "P1",
         0,
         {"pipe patid=P1"},
         "",
         {"INFO: done."},
         {"Check if there is an update"}},
        {"pipe fails: update and start",
         true,
         -1,
         false,
         false,
         Port::Closed,
         true,
         "P1",
         0,
         {"pipe patid=P1", start},
         "",
         {"INFO: Check if there is an update for"},
         {"kill"}},
        {"pipe fails, start fails",
         true,
         -1,
         false,
         false,
         Port::Closed,
         false,
         "P1",
         1,
         {"pipe patid=P1", start},
         "",
         {},
         {"INFO: done."}},
        {"no viewer running: update and start",
         false,
         0,
         false,
         false,
         Port::Acknowledges,
         true,
         "P1",
         0,
         {"find", start},
         "",
         {"INFO: Check if there is an update for", "INFO: done."},
         {"connect to running Orvane"}},
        {"no viewer running, start fails",
         false,
         0,
         false,
         false,
         Port::Closed,
         false,
         "P1",
         1,
         {"find", start},
         "",
         {},
         {"INFO: done."}},
        {"viewer running and its port acknowledges",
         false,
         0,
         true,
         false,
         Port::Acknowledges,
         true,
         "P1",
         0,
         {"find"},
         "load:P1:::",
         {"INFO: connect to running Orvane", "INFO: done."},
         {"kill"}},
        {"remote viewer acknowledges: no process is looked for",
         false,
         0,
         false,
         true,
         Port::Acknowledges,
         true,
         "P1",
         0,
         {},
         "load:P1:::",
         {"INFO: done."},
         {}},
        {"viewer running, port closed: kill and restart",
         false,
         0,
         true,
         false,
         Port::Closed,
         true,
         "P1",
         0,
         {"find", "end", start},
         "",
         {"INFO: kill running Orvane", "INFO: done."},
         {}},
        {"kill and restart, the restart fails",
         false,
         0,
         true,
         false,
         Port::Closed,
         false,
         "P1",
         1,
         {"find", "end", start},
         "",
         {"INFO: kill running Orvane"},
         {"INFO: done."}},
        {"viewer running, port silent: kill and restart",
         false,
         0,
         true,
         false,
         Port::Silent,
         true,
         "P1",
         0,
         {"find", "end", start},
         "load:P1:::",
         {"INFO: Orvane socket does not react.", "INFO: kill running Orvane", "INFO: done."},
         {}},
        {"a value with a colon is refused",
         false,
         0,
         true,
         false,
         Port::Acknowledges,
         true,
         "P:1",
         1,
         {"find"},
         "",
         {"PatID P:1 invalid"},
         {"kill", "INFO: done."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder("hand-over");
        StartOptions options;
        options.viewerPath = folder.file("orvane64.exe");
        TestFolder::write(*options.viewerPath, "installed viewer");
#ifndef _WIN32
        std::filesystem::permissions(*options.viewerPath, std::filesystem::perms::owner_all);
#endif
        options.viewerCommandLine = "\"viewer\" -x";
        options.masterUrl = "http://master/orvane64.exe";
        options.backupUrl = "http://backup/orvane64.exe";
        options.usePipe = c.usePipe;
        options.remoteViewer = c.remote;
        options.patientId = c.patientId;
        options.viewerHost = "127.0.0.1";
        state = {c.running, c.startSucceeds, c.pipeAnswer, {}};

        std::string received;
        std::optional<SocketPeer> viewer;
        if (c.port == Port::Closed) {
            options.viewerPort = closedPort();
        } else {
            viewer.emplace([&](NativeSocket& connection) {
                return viewerScript(connection, received, c.port);
            });
            ASSERT_TRUE(viewer->bound());
            options.viewerPort = viewer->port();
        }

        LogCapture log;
        EXPECT_EQ(options.startOrHandOver(), c.exitCode);
        if (viewer && (c.running || c.remote) && !c.usePipe)
            viewer->join();
        viewer.reset();
        EXPECT_EQ(state.calls, c.calls);
        EXPECT_EQ(received, c.received);
        std::string text = log.text();
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
        }
        for (const std::string& line : c.absent)
            EXPECT_EQ(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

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
    EXPECT_EQ(state.calls, std::vector<std::string>{"find"});
    EXPECT_NE(log.text().find("is not started: it is writable by group or others."),
              std::string::npos)
        << log.text();
#endif
}

} // namespace
