// The viewer's pipe on POSIX: a Unix-domain SOCK_SEQPACKET socket (message
// boundaries kept) named like the pipe, in a folder only the user may enter.
#include "viewer/pipe_client.h"

#include "support/file_descriptor_posix.h"
#include "support/system_errors.h"
#include "support/system_errors_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class SeqpacketPipe : public PipeConnection {
  public:
    explicit SeqpacketPipe(FileDescriptor fd) : fd_(std::move(fd)) {}
    SeqpacketPipe(const SeqpacketPipe&) = delete;
    SeqpacketPipe& operator=(const SeqpacketPipe&) = delete;

    // A seqpacket socket always reads whole messages.
    std::uint32_t setMessageMode() override { return 0; }

    std::uint32_t write(const char* data, std::uint32_t length, unsigned milliseconds) override {
        if (std::uint32_t waited = waitFor(POLLOUT, milliseconds))
            return waited;
        ssize_t sent;
        do
            sent = send(fd_.get(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return systemError::timeout;
        if (sent < 0)
            return systemErrorOfErrno(errno);
        return static_cast<std::uint32_t>(sent) == length ? systemError::success
                                                          : systemError::brokenPipe;
    }

    // A seqpacket read drops whatever of a message does not fit, so the whole
    // reply is taken at once and handed out in pieces, as a message-mode pipe does.
    std::uint32_t read(char* buffer, std::uint32_t room, std::uint32_t& got,
                       unsigned milliseconds) override {
        got = 0;
        if (!pending_) {
            if (std::uint32_t waited = waitFor(POLLIN, milliseconds))
                return waited;
            ssize_t size;
            char probe;
            do
                size = recv(fd_.get(), &probe, 1, MSG_PEEK | MSG_TRUNC);
            while (size < 0 && errno == EINTR);
            if (size < 0)
                return systemErrorOfErrno(errno);
            // Zero bytes: the viewer closed its end without answering.
            if (size == 0)
                return systemError::brokenPipe;
            reply_.resize(static_cast<std::size_t>(size));
            ssize_t taken;
            do
                taken = recv(fd_.get(), reply_.data(), reply_.size(), 0);
            while (taken < 0 && errno == EINTR);
            if (taken < 0)
                return systemErrorOfErrno(errno);
            reply_.resize(static_cast<std::size_t>(taken));
            offset_ = 0;
            pending_ = true;
        }
        std::size_t left = reply_.size() - offset_;
        got = static_cast<std::uint32_t>(std::min<std::size_t>(left, room));
        std::memcpy(buffer, reply_.data() + offset_, got);
        offset_ += got;
        if (offset_ < reply_.size())
            return systemError::moreData;
        pending_ = false;
        return 0;
    }

  private:
    // Waits until the socket is ready for `events`: 0, a time-out, or the error.
    std::uint32_t waitFor(short events, unsigned milliseconds) {
        pollfd ready{fd_.get(), events, 0};
        int polled;
        do
            polled = poll(&ready, 1, static_cast<int>(milliseconds));
        while (polled < 0 && errno == EINTR);
        if (polled < 0)
            return systemErrorOfErrno(errno);
        return polled == 0 ? systemError::timeout : systemError::success;
    }

    FileDescriptor fd_;
    std::vector<char> reply_;
    std::size_t offset_ = 0;
    bool pending_ = false;
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else /tmp/orvane-UID, created
// with mode 0700. Absent when the folder is not the user's own or others may enter it.
std::optional<std::string> runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && *runtime == '/'
                             ? std::string(runtime)
                             : "/tmp/orvane-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat facts {};
    if (lstat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != getuid() ||
        (facts.st_mode & 077) != 0)
        return std::nullopt;
    return folder;
}

// "\\.\pipe\NAME" lives as the file NAME (its backslashes kept) in the runtime folder.
std::optional<std::string> pipeSocketPath(const std::string& pipe) {
    constexpr std::string_view prefix = "\\\\.\\pipe\\";
    std::optional<std::string> folder = runtimeFolder();
    if (!folder)
        return std::nullopt;
    std::string name = pipe.starts_with(prefix) ? pipe.substr(prefix.size()) : pipe;
    return *folder + "/" + name;
}

std::uint32_t connectTo(const std::string& name, FileDescriptor& fd) {
    std::optional<std::string> path = pipeSocketPath(name);
    if (!path)
        return systemError::accessDenied;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof address.sun_path)
        return systemError::nameTooLong;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    FileDescriptor s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!s)
        return systemErrorOfErrno(errno);
    // A viewer whose queue of connections is full makes the connect wait; it
    // gives up after the busy-pipe wait and reports the pipe busy.
    timeval busyWait{4, 0};
    setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &busyWait, sizeof busyWait);
    int result;
    do
        result = connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        int error = errno;
        // Nothing listening at the name: the pipe does not exist.
        if (error == ENOENT || error == ENOTDIR || error == ECONNREFUSED)
            return systemError::fileNotFound;
        return systemErrorOfErrno(error);
    }
    fd = std::move(s);
    return 0;
}

} // namespace

std::unique_ptr<PipeConnection> PipeConnection::open(const std::string& name,
                                                     std::uint32_t& error) {
    FileDescriptor fd;
    error = connectTo(name, fd);
    if (error != 0)
        return nullptr;
    return std::make_unique<SeqpacketPipe>(std::move(fd));
}

// The connect has already waited the busy-pipe wait (SO_SNDTIMEO above).
bool PipeConnection::waitUntilFree(const std::string&, unsigned) {
    return false;
}
