// The results of the socket layer (NativeSocket) as named numbers; the numbers
// are the ones its callers and logs have always seen.
#pragma once

// The error classes the layer tells apart (NativeSocketState::error).
enum SocketError {
    NoError = 0,
    NotASocket = 1,          // 10038
    ConnectionRefused = 2,   // 10061
    TimedOut = 3,            // 10060
    HostUnreachable = 4,     // 10065
    AddressNotAvailable = 5, // 10049
};

// Results of NativeSocket::receive.
enum ReceiveResult : int {
    ReceiveDone = 0,
    ReceiveFailed = -1,     // not connected, or a hard error (the handle is then closed)
    ReceivePeerClosed = -2, // the peer closed before all bytes came
    ReceiveTimedOut = -3,   // timeoutMs passed without any byte
    ReceiveStopped = -4,    // the cancel flag was raised, or a negative size
};

// Results of NativeSocket::bindTo, listenOn and listenOnLoopback.
enum BindResult : int {
    BindDone = 0,
    BindNoSocket = -1, // the socket was not created
    BindFailed = -2,   // the system refused the address or port
};

// Results of NativeSocket::connectTo.
enum ConnectResult : int {
    ConnectDone = 0, // connected, or already connected to this host and port
    ConnectNotStarted =
        -1,             // connected elsewhere, host or port refused, name not resolved, no socket
    ConnectFailed = -2, // the connection attempts failed
};

// Results of NativeSocket::connectWithTimeout.
enum ConnectWaitResult : int {
    ConnectWaitDone = 0,
    ConnectWaitFailed = -2,     // could not start, timed out, or an error not listed here
    ConnectWaitNotASocket = -3, // or SO_ERROR unreadable
    ConnectWaitRefused = -4,
    ConnectWaitTimedOut = -5,
    ConnectWaitHostUnreachable = -6,
    ConnectWaitAddressNotAvailable = -7,
    ConnectWaitStillNonBlocking = -8, // could not switch back to blocking mode
};

// Results of NativeSocket::acceptOne besides the handler's own.
enum AcceptResult : int {
    AcceptListenFailed = 1,
    AcceptFailed = 2, // the listener is then unusable for good
};

// The failure of the calls that report only success or failure: send,
// close, bytesAvailable.
inline constexpr int socketCallFailed = -1;
