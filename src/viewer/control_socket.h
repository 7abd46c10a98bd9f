// The client of the running viewer's TCP control port (IPv4 only): one
// connection, at most one message, a half-close, and the viewer's
// acknowledgement (any byte, or closing its side, within 5 seconds).
#pragma once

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

  private:
    std::intptr_t socket_ = -1;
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

// Platform part: thin wrappers of the socket calls. Error codes are the
// Winsock numbers on both platforms (support/system_errors.h).
namespace controlsocket {

constexpr std::intptr_t invalidSocket = -1;

// 0 or the error code of the socket interface's start.
int startup();
void cleanup();
// The first IPv4 address of `host`, in network byte order.
std::optional<std::uint32_t> resolveIpv4(const char* host);
std::intptr_t openStream();
bool connectIpv4(std::intptr_t socket, std::uint32_t address, std::uint16_t port);
// The count taken, or -1 with `error` set.
int sendBlock(std::intptr_t socket, const char* data, int length, int& error);
void shutdownSending(std::intptr_t socket);
// True when the socket became readable within `seconds`.
bool waitReadable(std::intptr_t socket, int seconds);
// Waits for one byte or the connection's end; the byte is dropped.
void receiveOneByte(std::intptr_t socket);
void closeSocket(std::intptr_t socket);
void sleepMilliseconds(unsigned milliseconds);

} // namespace controlsocket
