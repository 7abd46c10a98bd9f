// The test viewer on POSIX: a TCP control port, a SOCK_SEQPACKET pipe socket,
// and SIGTERM as the close request.
#include "test_viewer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the viewer on two detached server threads and the main thread. runViewer records who it is
// and which descriptors it inherited, blocks SIGTERM, opens the configured listeners, hands each
// to its thread, and then waits for SIGTERM or the end of its lifetime. The servers take one
// client at a time and share no state with the main thread: each gets its listener and settings by
// value and reports through record. A listener that can not be opened is recorded and its thread
// is not started, while the rest of the viewer runs on.
void serveControlPort(int listener, std::string ack) {
    std::vector<int> unanswered;
    while (true) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::string message;
        char buffer[4096];
        ssize_t got;
        // TCP keeps no message boundaries, so the message is all bytes up to the client's end of
        // sending. A client that waits for the acknowledgement must therefore shut down its
        // sending side first.
        while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0)
            message.append(buffer, static_cast<std::size_t>(got));
        record("message", message);
        if (ack == "never") {
            unanswered.push_back(connection); // neither a byte nor a close
            continue;
        }
        // Any other value, such as "close", gets the close alone. MSG_NOSIGNAL keeps a client that
        // has already gone from ending the viewer with SIGPIPE.
        if (ack == "byte")
            send(connection, "A", 1, MSG_NOSIGNAL);
        close(connection);
    }
}

void servePipe(int listener, int replyLength) {
    std::string reply = replyText(replyLength);
    while (true) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        char probe;
        // MSG_TRUNC returns the packet's real length despite the one-byte buffer, and MSG_PEEK
        // leaves it queued. A 300-byte packet gives size 300, and the second recv takes it whole;
        // a read into a shorter buffer would lose the rest of the packet.
        ssize_t size = recv(connection, &probe, 1, MSG_PEEK | MSG_TRUNC);
        std::string message(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        ssize_t got = size > 0 ? recv(connection, message.data(), message.size(), 0) : 0;
        message.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        record("pipe", message);
        // In the silent case the wait ends on a hang-up, an error or one more packet; only an
        // interrupted recv is repeated.
        if (replyLength >= 0)
            send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        else // a viewer that never replies: it holds the pipe until the client goes
            while (recv(connection, &probe, 1, 0) < 0 && errno == EINTR) {
            }
        close(connection);
    }
}

int listenTcp(int port) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // Lets a new run bind the port while connections of an earlier run are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        record("error", std::string("control port: ") + std::strerror(errno));
        return -1;
    }
    return listener;
}

int listenPipe(const std::string& path) {
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind fails when the path already exists, for instance as the socket file of an earlier run.
    unlink(path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        record("error", std::string("pipe: ") + std::strerror(errno));
        return -1;
    }
    return listener;
}

} // namespace

int runViewer(const ViewerSettings& settings, int, char**) {
    record("pid", std::to_string(getpid()));
    char exe[4096] = {};
    // readlink writes no NUL, so the string is built from the returned length; a failure gives an
    // empty name.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, length > 0 ? static_cast<std::size_t>(length) : 0);
    record("name", path.substr(path.find_last_of('/') + 1));

    // What the viewer inherited: every open descriptor and where it leads.
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            // Skips "." and ".." and the descriptor opendir itself uses, which was not inherited.
            // The scan must stay ahead of the listeners below, or their sockets would be listed
            // too.
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds))
                continue;
            char target[4096] = {};
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
            record("fd", std::string(entry->d_name) + " " + std::string(target, got > 0 ? got : 0));
        }
        closedir(fds);
    }

    // SIGTERM is taken by sigtimedwait below, in every thread.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Threads inherit the mask of their creator, so this must precede both thread starts.
    // Otherwise SIGTERM could reach a server thread and end the process before "close" is
    // recorded.
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    if (settings.port > 0) {
        int listener = listenTcp(settings.port);
        if (listener >= 0)
            std::thread(serveControlPort, listener, settings.ack).detach();
    }
    if (!settings.pipe.empty()) {
        int listener = listenPipe(settings.pipe);
        if (listener >= 0)
            std::thread(servePipe, listener, settings.replyLength).detach();
    }
    // Comes after both listen calls, so a client that waits for this line can connect even if the
    // server thread has not reached accept4 yet.
    record("ready");

    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += settings.lifetimeSeconds;
    while (true) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Only whole seconds are compared. Started at 100.9 with a lifetime of 60, the deadline is
        // second 160; at 159.5 the wait is 1 second, and at 160.5 the viewer ends.
        if (now.tv_sec >= deadline.tv_sec) {
            record("lifetime");
            return 3;
        }
        timespec left{deadline.tv_sec - now.tv_sec, 0};
        // The wait is worked out anew on each pass, so an ignored SIGTERM does not prolong the
        // lifetime. A timeout or an interruption returns -1 and simply leads back to the deadline
        // check.
        int signal = sigtimedwait(&term, nullptr, &left);
        if (signal == SIGTERM) {
            record("close");
            if (!settings.ignoreClose)
                return 0;
        }
    }
}
