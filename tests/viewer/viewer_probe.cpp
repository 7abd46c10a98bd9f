// Drives the starter's viewer-facing parts one at a time, for the end-to-end
// tests against the test viewer. The log goes to standard output.
//
//   viewer-probe socket HOST PORT ATTEMPTS MESSAGE   connect, send, close
//   viewer-probe pipe MESSAGE                        sendPipeRequest
//   viewer-probe start COMMANDLINE [SECONDS]         startProcess, then linger
//   viewer-probe find                                findRunningProcess(isViewerProcessName)
//   viewer-probe terminate NAME                      terminateProcessesNamed
//   viewer-probe owner HOST PORT                     the port's owner, before and after connecting
//   viewer-probe findown                             findOwnRunningProcess(isViewerProcessName)
//   viewer-probe handover HOST PORT                  the hand-over's two owner checks, with their
//   log
#include "support/log.h"
#include "viewer/control_socket.h"
#include "viewer/pipe_client.h"
#include "viewer/port_owner.h"
#include "viewer/processes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    setLogDestination(stdout);
    std::string command = argc > 1 ? argv[1] : "";
    auto start = std::chrono::steady_clock::now();
    if (command == "socket" && argc == 6) {
        OrvaneSocket socket;
        int connected = socket.connect(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])),
                                       std::atoi(argv[4]));
        double connectSeconds = secondsSince(start);
        int sent = -1, closed = -1;
        if (connected == 0) {
            sent = socket.send(argv[5], static_cast<std::int16_t>(std::strlen(argv[5])));
            auto closing = std::chrono::steady_clock::now();
            closed = socket.close();
            std::printf("close took %.3f\n", secondsSince(closing));
        }
        std::printf("connect=%d (%.3f s) send=%d close=%d\n", connected, connectSeconds, sent,
                    closed);
        return 0;
    }
    if (command == "pipe" && argc == 3) {
        std::printf("result=%d\n", sendPipeRequest(argv[2]));
        return 0;
    }
    if (command == "start" && (argc == 3 || argc == 4)) {
        std::printf("started=%d\n", startProcess(argv[2]) ? 1 : 0);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(argc == 4 ? std::atoi(argv[3]) : 0));
        return 0;
    }
    if (command == "find" && argc == 2) {
        std::printf("found=%d\n", findRunningProcess(isViewerProcessName) ? 1 : 0);
        return 0;
    }
    if (command == "terminate" && argc == 3) {
        terminateProcessesNamed(argv[2]);
        std::printf("terminated after %.3f\n", secondsSince(start));
        return 0;
    }
    if (command == "owner" && argc == 4) {
        auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
        const char* names[] = {"caller", "other", "nobody", "unknown"};
        OrvaneSocket socket; // starts the socket interface that the lookup needs
        std::uint32_t address = 0;
        PortOwner listener = socketsystem::resolveIpv4(argv[2], &address)
                                 ? portowner::ofListener(address, port)
                                 : PortOwner::Unknown;
        std::printf("listener=%s\n", names[static_cast<int>(listener)]);
        if (socket.connect(argv[2], port, 1) == 0) {
            PortOwner peer = portowner::ofPeer(socket.nativeSocket());
            std::printf("peer=%s\n", names[static_cast<int>(peer)]);
            socket.discard();
        }
        return 0;
    }
    if (command == "findown" && argc == 2) {
        std::printf("found=%d\n", findOwnRunningProcess(isViewerProcessName) ? 1 : 0);
        return 0;
    }
    if (command == "handover" && argc == 4) {
        auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
        OrvaneSocket socket;
        bool held = controlPortHeldByOther(argv[2], port);
        if (!held && socket.connect(argv[2], port, 1) == 0) {
            held = controlConnectionHeldByOther(socket.nativeSocket(), argv[2], port);
            socket.discard();
        }
        std::printf("held=%d\n", held ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "usage: viewer-probe "
                         "socket|pipe|start|find|terminate|owner|findown|handover ...\n");
    return 2;
}
