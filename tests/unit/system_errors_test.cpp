// The error vocabularies against the systems' own numbers. On Windows every
// named code is the constant of the Windows headers. On POSIX the failures
// are made to happen for real, and the errno the system gives becomes the code
// Windows reports for the same failure (written as the Windows value, since
// windows.h is not there); the errnos no test can provoke here are listed.
#ifdef _WIN32
// Winsock's header before the one of Windows, which gtest's brings too.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <winerror.h>
#include <winhttp.h>
// clang-format on
#endif

#include "support/system_errors.h"
#include "support/trust_results.h"
#include "support/winhttp_errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include "support/file_descriptor_posix.h"
#include "support/system_errors_posix.h"
#include "test_folder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

// One pair to compare. Signed 64 bits hold each constant with its sign: a failing HRESULT is
// negative, so an unsigned constant of the same bits would not compare equal.
struct Named {
    long long ours;
    long long windows;
    const char* name;
};

// Goes on after a mismatch, so one run names each wrong code of the table.
void expectAll(const std::vector<Named>& codes) {
    for (const Named& code : codes)
        EXPECT_EQ(code.ours, code.windows) << code.name;
}

// The table is kept by hand: a code added to systemError is checked only once it has a row here.
TEST(SystemErrors, EveryCodeIsTheWindowsConstant) {
    expectAll({
        {systemError::success, ERROR_SUCCESS, "ERROR_SUCCESS"},
        {systemError::fileNotFound, ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
        {systemError::pathNotFound, ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
        {systemError::accessDenied, ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
        {systemError::notEnoughMemory, ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
        {systemError::invalidData, ERROR_INVALID_DATA, "ERROR_INVALID_DATA"},
        {systemError::writeProtected, ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT"},
        {systemError::badUnit, ERROR_BAD_UNIT, "ERROR_BAD_UNIT"},
        {systemError::generalFailure, ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
        {systemError::invalidParameter, ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
        {systemError::brokenPipe, ERROR_BROKEN_PIPE, "ERROR_BROKEN_PIPE"},
        {systemError::diskFull, ERROR_DISK_FULL, "ERROR_DISK_FULL"},
        {systemError::insufficientBuffer, ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER"},
        {systemError::alreadyExists, ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS"},
        {systemError::nameTooLong, ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE"},
        {systemError::pipeBusy, ERROR_PIPE_BUSY, "ERROR_PIPE_BUSY"},
        {systemError::moreData, ERROR_MORE_DATA, "ERROR_MORE_DATA"},
        {systemError::timeout, ERROR_TIMEOUT, "ERROR_TIMEOUT"},
        {systemError::nameNotResolved, ERROR_CANT_RESOLVE_FILENAME, "ERROR_CANT_RESOLVE_FILENAME"},
    });
}

// These codes start from WSABASEERR, 10000. The POSIX tests below expect that base for an errno
// without a counterpart, so the last row fixes the number they rely on.
TEST(SystemErrors, EveryWinsockCodeIsTheWinsockConstant) {
    expectAll({
        {winsockError::interrupted, WSAEINTR, "WSAEINTR"},
        {winsockError::access, WSAEACCES, "WSAEACCES"},
        {winsockError::fault, WSAEFAULT, "WSAEFAULT"},
        {winsockError::wouldBlock, WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
        {winsockError::inProgress, WSAEINPROGRESS, "WSAEINPROGRESS"},
        {winsockError::already, WSAEALREADY, "WSAEALREADY"},
        {winsockError::notSocket, WSAENOTSOCK, "WSAENOTSOCK"},
        {winsockError::addressInUse, WSAEADDRINUSE, "WSAEADDRINUSE"},
        {winsockError::addressNotAvailable, WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
        {winsockError::networkUnreachable, WSAENETUNREACH, "WSAENETUNREACH"},
        {winsockError::connectionAborted, WSAECONNABORTED, "WSAECONNABORTED"},
        {winsockError::connectionReset, WSAECONNRESET, "WSAECONNRESET"},
        {winsockError::notConnected, WSAENOTCONN, "WSAENOTCONN"},
        {winsockError::timedOut, WSAETIMEDOUT, "WSAETIMEDOUT"},
        {winsockError::connectionRefused, WSAECONNREFUSED, "WSAECONNREFUSED"},
        {winsockError::hostUnreachable, WSAEHOSTUNREACH, "WSAEHOSTUNREACH"},
        // The unknown value is the base of the Winsock codes, none of them.
        {winsockError::unknown, WSABASEERR, "WSABASEERR"},
    });
}

// WinHTTP has its own range of numbers, starting above 12000. Its timeout, 12002, is thus another
// code than systemError::timeout, 1460, although both have the same name here.
TEST(SystemErrors, EveryWinHttpCodeIsTheWinHttpConstant) {
    expectAll({
        {winhttpError::timeout, ERROR_WINHTTP_TIMEOUT, "ERROR_WINHTTP_TIMEOUT"},
        {winhttpError::internal, ERROR_WINHTTP_INTERNAL_ERROR, "ERROR_WINHTTP_INTERNAL_ERROR"},
        {winhttpError::invalidUrl, ERROR_WINHTTP_INVALID_URL, "ERROR_WINHTTP_INVALID_URL"},
        {winhttpError::nameNotResolved, ERROR_WINHTTP_NAME_NOT_RESOLVED,
         "ERROR_WINHTTP_NAME_NOT_RESOLVED"},
        {winhttpError::cannotConnect, ERROR_WINHTTP_CANNOT_CONNECT, "ERROR_WINHTTP_CANNOT_CONNECT"},
        {winhttpError::connectionError, ERROR_WINHTTP_CONNECTION_ERROR,
         "ERROR_WINHTTP_CONNECTION_ERROR"},
        {winhttpError::resendRequest, ERROR_WINHTTP_RESEND_REQUEST, "ERROR_WINHTTP_RESEND_REQUEST"},
        {winhttpError::headerNotFound, ERROR_WINHTTP_HEADER_NOT_FOUND,
         "ERROR_WINHTTP_HEADER_NOT_FOUND"},
        {winhttpError::invalidServerResponse, ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
         "ERROR_WINHTTP_INVALID_SERVER_RESPONSE"},
        {winhttpError::redirectFailed, ERROR_WINHTTP_REDIRECT_FAILED,
         "ERROR_WINHTTP_REDIRECT_FAILED"},
        {winhttpError::secureChannelError, ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
         "ERROR_WINHTTP_SECURE_CHANNEL_ERROR"},
        {winhttpError::secureFailure, ERROR_WINHTTP_SECURE_FAILURE, "ERROR_WINHTTP_SECURE_FAILURE"},
        {winhttpError::chunkedHeaderSizeOverflow,
         ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW,
         "ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW"},
    });
}

// Apart from S_OK these are failure HRESULTs with the top bit set, so they are negative numbers
// and the constants in trust must be signed to match.
TEST(SystemErrors, EveryTrustResultIsTheHresult) {
    expectAll({
        {trust::ok, S_OK, "S_OK"},
        {trust::badAlgorithm, NTE_BAD_ALGID, "NTE_BAD_ALGID"},
        {trust::noSignerCert, TRUST_E_NO_SIGNER_CERT, "TRUST_E_NO_SIGNER_CERT"},
        {trust::badDigest, TRUST_E_BAD_DIGEST, "TRUST_E_BAD_DIGEST"},
        {trust::securitySettings, CRYPT_E_SECURITY_SETTINGS, "CRYPT_E_SECURITY_SETTINGS"},
        {trust::providerUnknown, TRUST_E_PROVIDER_UNKNOWN, "TRUST_E_PROVIDER_UNKNOWN"},
        {trust::subjectFormUnknown, TRUST_E_SUBJECT_FORM_UNKNOWN, "TRUST_E_SUBJECT_FORM_UNKNOWN"},
        {trust::subjectNotTrusted, TRUST_E_SUBJECT_NOT_TRUSTED, "TRUST_E_SUBJECT_NOT_TRUSTED"},
        {trust::noSignature, TRUST_E_NOSIGNATURE, "TRUST_E_NOSIGNATURE"},
        {trust::certExpired, CERT_E_EXPIRED, "CERT_E_EXPIRED"},
        {trust::untrustedRoot, CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT"},
        {trust::wrongUsage, CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE"},
        {trust::explicitDistrust, TRUST_E_EXPLICIT_DISTRUST, "TRUST_E_EXPLICIT_DISTRUST"},
    });
}

#else

// A failure made to happen: the errno the system gave (0 when the call did
// not fail), and the Windows code the same failure gets there.
struct Failure {
    // Becomes the last part of the test's name, so it may hold only letters and digits and must be
    // unique within its suite.
    const char* name;
    // Gets a folder made for this one test, in which it may create files.
    std::function<int(const TestFolder&)> provoke;
    // Written as the plain number. For the socket suite it is a Winsock code and is cast to int
    // there.
    std::uint32_t windows;
};

// GoogleTest finds this by the type of the argument, so it must stay in the namespace of Failure.
// Without it a failing test would print the bytes of the object.
void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

// The errno of `result` when it says failure (-1), else 0.
int errnoOf(long result) {
    // Must be called directly on the result of the system call, as any later call may overwrite
    // errno. The long takes both an int and the ssize_t of the reading and writing calls without
    // loss.
    return result == -1 ? errno : 0;
}

// The errno of an open that should fail. It is read into the return value before fd is destroyed;
// if the open succeeds after all, the descriptor is closed and the result is 0.
int openFails(const std::string& path, int flags) {
    FileDescriptor fd(open(path.c_str(), flags | O_CLOEXEC, 0600));
    return fd ? 0 : errno;
}

FileDescriptor tcpSocket() {
    return FileDescriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

// Takes the port in host byte order and converts it. Port 0 asks the system for a free one when
// the address is bound.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int bindTo(int fd, const sockaddr_in& address) {
    return errnoOf(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// The port the system chose for a bind to port 0, in host byte order, so it can go straight into
// loopback().
std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A loopback listener and a connection to it, both ends kept.
struct Connected {
    FileDescriptor listener = tcpSocket();
    FileDescriptor client = tcpSocket();
    // Empty until the constructor has accepted the connection.
    FileDescriptor server;
    // Works on a single thread: the kernel completes the handshake once the listener has a
    // backlog, so connect returns before accept is called. Hence listen must come before connect,
    // and the port must be read after the bind.
    Connected() {
        sockaddr_in address = loopback(0);
        bindTo(listener.get(), address);
        listen(listener.get(), 1);
        address = loopback(boundPort(listener.get()));
        connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        server.reset(accept(listener.get(), nullptr, nullptr));
    }
};

int connectionRefused(const TestFolder&) {
    // Kept open until the connect has failed, so that no other process can take the port and
    // accept.
    FileDescriptor closed = tcpSocket();
    bindTo(closed.get(), loopback(0)); // bound, never listening: nothing accepts
    sockaddr_in address = loopback(boundPort(closed.get()));
    FileDescriptor client = tcpSocket();
    return errnoOf(
        connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// Neither socket asks for address reuse, and first stays open and listening, so the second bind to
// its port fails with EADDRINUSE.
int addressInUse(const TestFolder&) {
    FileDescriptor first = tcpSocket();
    bindTo(first.get(), loopback(0));
    listen(first.get(), 1);
    FileDescriptor second = tcpSocket();
    return bindTo(second.get(), loopback(boundPort(first.get())));
}

int addressNotAvailable(const TestFolder&) {
    sockaddr_in address = loopback(0);
    address.sin_addr.s_addr = inet_addr("192.0.2.1"); // an address of no interface here
    return bindTo(tcpSocket().get(), address);
}

// Gives ECONNRESET. Both suites use it, as 109 for files and 10054 for sockets.
int connectionReset(const TestFolder&) {
    Connected pair;
    linger abort{1, 0}; // closing with linger 0 sends a reset
    setsockopt(pair.server.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    // The close itself sends the reset, so the linger option has to be set before it.
    pair.server.reset();
    char byte;
    // The reset arrives at once on loopback; the bound is only for safety.
    timeval wait{5, 0};
    // If no reset came, the receive would end after five seconds with EAGAIN, and the test would
    // fail on the code instead of hanging.
    setsockopt(pair.client.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return errnoOf(recv(pair.client.get(), &byte, 1, 0));
}

// Sending on a side already shut down gives EPIPE, expected as 10054. Without MSG_NOSIGNAL the
// system would raise SIGPIPE, which ends the test process by default.
int sentAfterShutdown(const TestFolder&) {
    Connected pair;
    shutdown(pair.client.get(), SHUT_WR);
    return errnoOf(send(pair.client.get(), "x", 1, MSG_NOSIGNAL));
}

// Both ends are open and nothing was sent, so a plain receive would block; MSG_DONTWAIT turns that
// into EAGAIN.
int nothingToReceive(const TestFolder&) {
    Connected pair;
    char byte;
    return errnoOf(recv(pair.client.get(), &byte, 1, MSG_DONTWAIT));
}

int receiveUnconnected(const TestFolder&) {
    char byte;
    // The temporary socket lives to the end of the whole expression, so it is closed only after
    // errno was read.
    return errnoOf(recv(tcpSocket().get(), &byte, 1, 0));
}

int receiveIntoNothing(const TestFolder&) {
    Connected pair;
    // With a byte to deliver, the kernel has to copy into the null buffer and fails with EFAULT.
    // Without it the receive would wait for data instead.
    send(pair.server.get(), "x", 1, MSG_NOSIGNAL);
    return errnoOf(recv(pair.client.get(), nullptr, 1, 0));
}

// A valid descriptor that is no socket gives ENOTSOCK. The next function passes no descriptor at
// all, which is EBADF; both are expected as 10038.
int receiveFromAFile(const TestFolder& folder) {
    FileDescriptor file(open(folder.file("plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    char byte;
    return errnoOf(recv(file.get(), &byte, 1, 0));
}

int receiveFromNoDescriptor(const TestFolder&) {
    char byte;
    return errnoOf(recv(-1, &byte, 1, 0));
}

// A datagram to the broadcast address without SO_BROADCAST: refused, also for root.
int broadcastRefused(const TestFolder&) {
    FileDescriptor udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(9);
    address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return errnoOf(
        sendto(udp.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// An IPv4 datagram carries at most 65507 bytes of UDP data, so 70000 fail with EMSGSIZE. This
// errno has no row of its own on either side: 31 for files, 10000 for sockets.
int datagramTooLarge(const TestFolder&) {
    FileDescriptor udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(9);
    std::vector<char> bytes(70000);
    return errnoOf(sendto(udp.get(), bytes.data(), bytes.size(), 0,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int createTwice(const TestFolder& folder) {
    std::string path = folder.file("taken");
    FileDescriptor first(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // O_EXCL refuses a file that exists, whether or not it is open, so the second open fails with
    // EEXIST.
    return openFails(path, O_WRONLY | O_CREAT | O_EXCL);
}

// ENOENT is expected as 3, path not found, and not as 2, file not found: the errno does not say
// which part of the path is missing.
int openMissing(const TestFolder& folder) {
    return openFails(folder.file("missing"), O_RDONLY);
}

int openBelowAFile(const TestFolder& folder) {
    FileDescriptor file(open(folder.file("plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A plain file stands where a folder is needed, which gives ENOTDIR. It shares the code 3 with
    // a missing path.
    return openFails(folder.file("plain/child"), O_RDONLY);
}

int openThroughALink(const TestFolder& folder) {
    // The target exists, so the refusal below comes from O_NOFOLLOW and the link alone, as ELOOP.
    // If the link cannot be made, the 0 lets the test report that nothing failed.
    if (symlink("/dev/null", folder.file("link").c_str()) != 0)
        return 0;
    return openFails(folder.file("link"), O_RDONLY | O_NOFOLLOW);
}

// A single name of 300 characters is beyond the usual limit of 255, so the open fails with
// ENAMETOOLONG before it matters that no such file exists.
int openALongName(const TestFolder& folder) {
    return openFails(folder.file(std::string(300, 'n')), O_RDONLY);
}

// The Linux device /dev/full takes the open but fails each write with ENOSPC, so no disk has to be
// filled.
int writeAFullDisk(const TestFolder&) {
    FileDescriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    return errnoOf(write(full.get(), "x", 1));
}

int readAnEmptyPipe(const TestFolder&) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return 0;
    // The writer must stay open during the read: with no writer left the read would return 0, the
    // end of the data, instead of failing with EAGAIN.
    FileDescriptor reader(ends[0]), writer(ends[1]);
    char byte;
    return errnoOf(read(reader.get(), &byte, 1));
}

int writeAPipeWithoutReader(const TestFolder&) {
    int ends[2];
    // A socket pair stands in for a pipe because send() takes MSG_NOSIGNAL. A write() to a real
    // pipe without a reader would raise SIGPIPE.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    FileDescriptor reader(ends[0]), writer(ends[1]);
    // Closed before the send; this is what makes it fail with EPIPE.
    reader.reset();
    return errnoOf(send(writer.get(), "x", 1, MSG_NOSIGNAL));
}

int writeAFolder(const TestFolder& folder) {
    // The empty name gives the path of the folder itself, and opening a folder for writing fails
    // with EISDIR.
    return openFails(folder.file(""), O_WRONLY);
}

// A class of its own, apart from ProvokedSocketFailure: an instantiation feeds its values to every
// TEST_P of its suite, so with one shared class each failure would run against both mappings with
// a single expected number.
class ProvokedFailure : public testing::TestWithParam<Failure> {};

std::string nameOf(const testing::TestParamInfo<Failure>& info) {
    return info.param.name;
}

TEST_P(ProvokedFailure, IsTheWindowsFileCode) {
    TestFolder folder("system-errors");
    int error = GetParam().provoke(folder);
    // Stops here when nothing failed; otherwise a code for errno 0 would be compared and the
    // message would mislead.
    ASSERT_NE(error, 0) << "the call did not fail";
    EXPECT_EQ(systemErrorOfErrno(error), GetParam().windows) << "errno " << error;
}

// The expected numbers are Windows file codes. The same function may stand in the socket suite
// with another number, as BroadcastRefused does: 5 here, 10013 there.
INSTANTIATE_TEST_SUITE_P(
    Files, ProvokedFailure,
    testing::Values(
        Failure{"CreateTwice", createTwice, 183}, // ERROR_ALREADY_EXISTS
        Failure{"OpenMissing", openMissing, 3},   // ERROR_PATH_NOT_FOUND
        Failure{"OpenBelowAFile", openBelowAFile, 3},
        Failure{"OpenThroughALink", openThroughALink, 1921}, // ERROR_CANT_RESOLVE_FILENAME
        Failure{"OpenALongName", openALongName, 206},        // ERROR_FILENAME_EXCED_RANGE
        Failure{"WriteAFullDisk", writeAFullDisk, 112},      // ERROR_DISK_FULL
        Failure{"ReadAnEmptyPipe", readAnEmptyPipe, 231},    // ERROR_PIPE_BUSY
        Failure{"WriteAPipeWithoutReader", writeAPipeWithoutReader, 109}, // ERROR_BROKEN_PIPE
        Failure{"ConnectionReset", connectionReset, 109},                 // ERROR_BROKEN_PIPE
        Failure{"BroadcastRefused", broadcastRefused, 5},                 // ERROR_ACCESS_DENIED
        Failure{"WriteAFolder", writeAFolder, 31},                        // ERROR_GEN_FAILURE
        Failure{"DatagramTooLarge", datagramTooLarge, 31}),
    nameOf);

class ProvokedSocketFailure : public testing::TestWithParam<Failure> {};

TEST_P(ProvokedSocketFailure, IsTheWinsockCode) {
    TestFolder folder("socket-errors");
    int error = GetParam().provoke(folder);
    ASSERT_NE(error, 0) << "the call did not fail";
    // The table holds the number unsigned while the mapping returns an int; the cast keeps the
    // comparison between equal types.
    EXPECT_EQ(winsockErrorOfErrno(error), static_cast<int>(GetParam().windows))
        << "errno " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, ProvokedSocketFailure,
    testing::Values(Failure{"ConnectionRefused", connectionRefused, 10061},     // WSAECONNREFUSED
                    Failure{"AddressInUse", addressInUse, 10048},               // WSAEADDRINUSE
                    Failure{"AddressNotAvailable", addressNotAvailable, 10049}, // WSAEADDRNOTAVAIL
                    Failure{"ConnectionReset", connectionReset, 10054},         // WSAECONNRESET
                    Failure{"SentAfterShutdown", sentAfterShutdown, 10054},     // WSAECONNRESET
                    Failure{"NothingToReceive", nothingToReceive, 10035},       // WSAEWOULDBLOCK
                    Failure{"ReceiveUnconnected", receiveUnconnected, 10057},   // WSAENOTCONN
                    Failure{"ReceiveIntoNothing", receiveIntoNothing, 10014},   // WSAEFAULT
                    Failure{"ReceiveFromAFile", receiveFromAFile, 10038},       // WSAENOTSOCK
                    Failure{"ReceiveFromNoDescriptor", receiveFromNoDescriptor, 10038},
                    Failure{"BroadcastRefused", broadcastRefused, 10013}, // WSAEACCES
                    // Without a counterpart: the one unknown value, never 10000 + errno.
                    Failure{"DatagramTooLarge", datagramTooLarge, 10000},
                    Failure{"WriteAFolder", writeAFolder, 10000}),
    nameOf);

// The errnos no test here can make happen (a read-only or full quota file
// system, a missing route, a signal, a peer that vanishes mid-connect, a
// refusal to root), in the Windows codes of the same failures.
TEST(SystemErrors, ErrnosThatCannotBeProvokedHere) {
    // One errno with both expected codes, since here nothing has to be provoked and the two
    // mappings can be asked directly.
    struct Row {
        int error;
        const char* name;
        std::uint32_t file;
        int socket;
    };
    // Where one side has no counterpart, its column holds the fallback: 31 for files, 10000 for
    // sockets. EROFS, for instance, is 19 as a file error but 10000 as a socket error, and
    // ETIMEDOUT is 31 and 10060.
    const Row rows[] = {
        {EROFS, "EROFS", 19, 10000},               // ERROR_WRITE_PROTECT
        {EDQUOT, "EDQUOT", 112, 10000},            // ERROR_DISK_FULL
        {EPERM, "EPERM", 5, 10013},                // ERROR_ACCESS_DENIED, WSAEACCES
        {EINTR, "EINTR", 31, 10004},               // WSAEINTR
        {EINPROGRESS, "EINPROGRESS", 31, 10035},   // a connect under way: WSAEWOULDBLOCK
        {EALREADY, "EALREADY", 31, 10037},         // WSAEALREADY
        {ENETUNREACH, "ENETUNREACH", 31, 10051},   // WSAENETUNREACH
        {ECONNABORTED, "ECONNABORTED", 31, 10053}, // WSAECONNABORTED
        {ETIMEDOUT, "ETIMEDOUT", 31, 10060},       // WSAETIMEDOUT
        {EHOSTUNREACH, "EHOSTUNREACH", 31, 10065}, // WSAEHOSTUNREACH
        {EHOSTDOWN, "EHOSTDOWN", 31, 10065},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(systemErrorOfErrno(row.error), row.file) << row.name;
        EXPECT_EQ(winsockErrorOfErrno(row.error), row.socket) << row.name;
    }
    // No error stays 0 and does not become the unknown value 10000, which a caller would take for
    // a failure.
    EXPECT_EQ(winsockErrorOfErrno(0), 0);
}

#endif

} // namespace
