// The starter's TCP socket wrapper: a client connection, a listener that
// serves one connection at a time, or a connection accepted by a listener.
//
// Every call blocks. Results are small integers, 0 for success; the error
// numbers the layer tests are the Winsock ones on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/socket_results.h"
#include "support/log.h"

enum SocketProtocol { IPv4Protocol = 0, IPv6Protocol = 1, UnknownProtocol = 2 };
enum SocketKind { TcpSocket = 0, UdpSocket = 1, UnknownSocketType = 2 };

// The enumerator's name, e.g. "IPv4Protocol", "TcpSocket".
const char* socketProtocolName(SocketProtocol protocol);
const char* socketKindName(SocketKind kind);

// The system's socket handle, whatever its type on the platform.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle invalidSocketHandle = ~SocketHandle{0};

// An IPv4 socket address as the system lays it out: family 2, the port and
// the address in network byte order, 8 bytes of zeros (16 bytes in all).
struct Ipv4SocketAddress {
    std::uint16_t family = 2;
    std::uint16_t port = 0;
    std::uint32_t address = 0;
    std::uint8_t zero[8] = {};
};

// A socket address read back from the system: the family in the Winsock
// numbers (2 IPv4, 23 IPv6), the port and address bytes in network order
// (IPv4: the first 4 bytes of `address`).
struct SocketAddress {
    int family = 0;
    std::uint16_t port = 0;
    std::uint8_t address[16] = {};
};

struct NativeSocketState {
    // Client: the trimmed host given to connectTo, after connecting the peer's
    // address text. Listener: absent.
    std::optional<std::string> host;
    // Client: the port given to connectTo, after connecting the peer's port.
    // Listener: the port it is bound to.
    std::uint16_t port = 0;
    std::uint32_t bindAddress = 0; // host byte order, 0 = all interfaces
    std::optional<std::string> localHost;
    std::uint16_t localPort = 0;
    SocketHandle socket = invalidSocketHandle;
    // Usable: after a successful connect or bind (a bound listener counts).
    bool connected = false;
    SocketError error = NoError;
    SocketProtocol protocol = UnknownProtocol;
    SocketKind kind = UnknownSocketType;
};

class NativeSocket;

// Called by acceptOne for each accepted connection, which stays valid until
// the handler returns; its result is acceptOne's result.
using ConnectionHandler = int (*)(NativeSocket& connection, void* context);

// Gates extra trace output on the standard error stream; off, and nothing in
// the starter turns it on.
extern bool socketTracing;

class NativeSocket {
  public:
    NativeSocket();
    // Used by acceptOne: takes over the copied state if the socket library started.
    explicit NativeSocket(const NativeSocketState& state);
    ~NativeSocket();
    NativeSocket(const NativeSocket&) = delete;
    NativeSocket& operator=(const NativeSocket&) = delete;

    // See BindResult. No address reuse.
    BindResult bindTo(std::uint32_t address, std::uint16_t port);
    // bindTo on every interface; a failure is logged as an ERROR line with
    // the port and the system's reason.
    BindResult listenOn(std::uint16_t port);
    // As listenOn, on 127.0.0.1 only: reachable from this machine alone.
    BindResult listenOnLoopback(std::uint16_t port);
    // Listens (backlog 1), accepts one connection and runs the handler on it.
    // The handler's result, or an AcceptResult.
    int acceptOne(ConnectionHandler handler, void* context);

    // See ConnectResult: at most two attempts of 10 s; one when refused.
    ConnectResult connectTo(const char* host, std::uint16_t port);
    // See ConnectWaitResult.
    ConnectWaitResult connectWithTimeout(const Ipv4SocketAddress& address, int seconds);
    // False for an absent, empty or all-space host or port 0; leading and
    // trailing spaces are dropped.
    bool setHostAndPort(const char* host, std::uint16_t port);
    bool isConnected();
    void updateErrorState();

    // Reads exactly `size` bytes. `timeoutMs` bounds the time without any data,
    // not the whole transfer; a cancel flag is looked at at least every 500 ms.
    // See ReceiveResult.
    int receive(void* buffer, int size, int timeoutMs, const volatile char* cancelFlag = nullptr);
    // `length` when the whole block went out in one system call; -1 otherwise,
    // when not connected, or for more than 30000 bytes.
    int send(const void* data, int length);
    // Bytes that can be read now, 0, or -1.
    int bytesAvailable();
    // Waits up to `milliseconds` for bytes to read, the peer's close or an error;
    // true as soon as one of them is there, false after the time or when unusable.
    bool waitReadable(int milliseconds);
    // Shuts down sending, waits for the peer to send a byte or close (bounded
    // only by a receive time-out set earlier), closes. -1 if not connected.
    int close();
    // Bounds the wait of later receives and of `close` for the peer; false when
    // there is no usable handle.
    bool setReceiveTimeout(int milliseconds);

    bool fillAddresses();
    // IPv4 "%d.%d.%d.%d", IPv6 "%4X:...:%4X"; nothing for other families.
    static void formatAddress(SocketHandle socket, const SocketAddress& address,
                              std::uint16_t* port, std::string* text);

    static void traceToStderr(const char* format, ...) STARTER_PRINTF(1, 2);
    // As traceToStderr, then ends the process with exit code 0; does nothing
    // for an absent format.
    static void fatalToStderr(const char* format, ...) STARTER_PRINTF(1, 2);

    const NativeSocketState& state() const { return *state_; }

  private:
    BindResult bindAndReport(std::uint32_t address, std::uint16_t port);

    void closeHandle();
    void dropHandle();

    NativeSocketState* state_;
    bool libraryStarted_ = false;
    int bindError_ = 0;              // the system's reason of the last failed bind
    int appliedReceiveTimeout_ = -1; // the handle's receive time-out; -1 unknown
};
