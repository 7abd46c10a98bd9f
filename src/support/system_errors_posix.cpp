// The errno translators of the POSIX backend.
#include "support/system_errors_posix.h"

#include "support/system_errors.h"

#include <cerrno>

// Several errno values share one code, so the original cannot be recovered from the result. There
// is no case for 0, which would come out as generalFailure: call this only after a failure.
systemError::Code systemErrorOfErrno(int error) {
    switch (error) {
    case EEXIST:
        return systemError::alreadyExists;
    // A missing file and a missing folder look alike here: both give pathNotFound, never
    // fileNotFound.
    case ENOENT:
    case ENOTDIR:
        return systemError::pathNotFound;
    case EACCES:
    case EPERM:
        return systemError::accessDenied;
    case EROFS:
        return systemError::writeProtected;
    case ENOSPC:
    case EDQUOT:
        return systemError::diskFull;
    case ENAMETOOLONG:
        return systemError::nameTooLong;
    case ELOOP:
        return systemError::nameNotResolved;
    // Where both names have the same number, a second case label would not compile, hence the
    // preprocessor test.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return systemError::pipeBusy;
    case EPIPE:
    case ECONNRESET:
        return systemError::brokenPipe;
    default:
        return systemError::generalFailure;
    }
}

// The same errno can mean something else here than for files and pipes: EAGAIN is wouldBlock
// rather than pipeBusy, EPIPE is connectionReset rather than brokenPipe.
winsockError::Code winsockErrorOfErrno(int error) {
    switch (error) {
    case 0:
        return winsockError::none;
    case EINTR:
        return winsockError::interrupted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: // a non-blocking connect under way, as Winsock reports it
        return winsockError::wouldBlock;
    case EALREADY:
        return winsockError::already;
    case ENOTSOCK:
    // A descriptor that is not open counts as no socket.
    case EBADF:
        return winsockError::notSocket;
    case EACCES:
    case EPERM:
        return winsockError::access;
    case EFAULT:
        return winsockError::fault;
    case EADDRINUSE:
        return winsockError::addressInUse;
    case EADDRNOTAVAIL:
        return winsockError::addressNotAvailable;
    case ENETUNREACH:
        return winsockError::networkUnreachable;
    case ECONNABORTED:
        return winsockError::connectionAborted;
    case ECONNRESET:
    case EPIPE:
        return winsockError::connectionReset;
    case ENOTCONN:
        return winsockError::notConnected;
    case ETIMEDOUT:
        return winsockError::timedOut;
    case ECONNREFUSED:
        return winsockError::connectionRefused;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return winsockError::hostUnreachable;
    // Distinct from none, so an errno without a counterpart still reads as a failure.
    default:
        return winsockError::unknown;
    }
}
