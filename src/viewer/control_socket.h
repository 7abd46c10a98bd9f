// The client of the running viewer's TCP control port (IPv4 only): one
// connection, at most one message, a half-close, and the viewer's
// acknowledgement (any byte, or closing its side, within 5 seconds).
#pragma once

#include "net/native_socket_platform.h"

#include <cstdint>
#include <optional>
#include <string>

class OrvaneSocket {
  public:
    // Starts the system's socket interface; a failure is logged, and later
    // operations then fail on their own.
    OrvaneSocket();
    // Closes a connection that is still open, then stops the socket interface.
    ~OrvaneSocket();
    OrvaneSocket(const OrvaneSocket&) = delete;
    OrvaneSocket& operator=(const OrvaneSocket&) = delete;

    // 0 when connected; -1 when the name does not resolve (silently) or after
    // `attempts` failed attempts 250 ms apart (at least one is made).
    int connect(const char* host, std::uint16_t port, int attempts);
    // `length` when the whole block was handed to the system; -1 without a
    // connection, for more than 30000 bytes (nothing sent) or a failed send.
    int send(const char* data, std::int16_t length);
    // Half-closes and waits up to 5 s for the viewer's byte or close: 0 when it
    // reacted, -1 otherwise (also without a connection). Never connected after it.
    int close();
    // Drops the connection without the half-close and the wait: the peer gets
    // nothing more. Never connected after it.
    void discard();
    // The system socket while connected (for checks of the peer).
    std::intptr_t nativeSocket() const { return static_cast<std::intptr_t>(socket_.get()); }

  private:
    ScopedSocket socket_;
    bool connected_ = false;
    bool started_ = false;
};

// The messages, composed in a buffer of 8192 bytes: "load:%s:%s:%s:" and
// "import:%s". Absent, after a log line, when one would not fit (8191
// characters at most); nothing is sent then.
std::optional<std::string> loadMessage(const std::string& patientId,
                                       const std::string& accessionNumber,
                                       const std::string& studyUids);
std::optional<std::string> importMessage(const std::string& importPath);
