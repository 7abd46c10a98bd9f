// The errno translators of the POSIX backend: each errno the starter meets
// becomes the code Windows reports for the same failure, and every other one
// the one unknown value.
#ifndef _WIN32
#include "support/system_errors.h"
#include "support/system_errors_posix.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct ErrnoCase {
    int error;
    const char* name;
    std::uint32_t code;
};

class SystemErrorOfErrno : public testing::TestWithParam<ErrnoCase> {};

TEST_P(SystemErrorOfErrno, IsTheWindowsCode) {
    EXPECT_EQ(systemErrorOfErrno(GetParam().error), GetParam().code) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemErrorOfErrno,
    testing::Values(ErrnoCase{EEXIST, "EEXIST", 183}, ErrnoCase{ENOENT, "ENOENT", 3},
                    ErrnoCase{ENOTDIR, "ENOTDIR", 3}, ErrnoCase{EACCES, "EACCES", 5},
                    ErrnoCase{EPERM, "EPERM", 5}, ErrnoCase{EROFS, "EROFS", 19},
                    ErrnoCase{ENOSPC, "ENOSPC", 112}, ErrnoCase{EDQUOT, "EDQUOT", 112},
                    ErrnoCase{ENAMETOOLONG, "ENAMETOOLONG", 206}, ErrnoCase{ELOOP, "ELOOP", 1921},
                    ErrnoCase{EAGAIN, "EAGAIN", 231}, ErrnoCase{EPIPE, "EPIPE", 109},
                    ErrnoCase{ECONNRESET, "ECONNRESET", 109},
                    // Without a counterpart: ERROR_GEN_FAILURE.
                    ErrnoCase{EIO, "EIO", 31}, ErrnoCase{EMSGSIZE, "EMSGSIZE", 31}),
    [](const testing::TestParamInfo<ErrnoCase>& info) { return std::string(info.param.name); });

class WinsockErrorOfErrno : public testing::TestWithParam<ErrnoCase> {};

TEST_P(WinsockErrorOfErrno, IsTheWinsockCode) {
    EXPECT_EQ(winsockErrorOfErrno(GetParam().error), static_cast<int>(GetParam().code))
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WinsockErrorOfErrno,
    testing::Values(ErrnoCase{0, "none", 0}, ErrnoCase{EINTR, "EINTR", 10004},
                    ErrnoCase{EACCES, "EACCES", 10013}, ErrnoCase{EPERM, "EPERM", 10013},
                    ErrnoCase{EFAULT, "EFAULT", 10014}, ErrnoCase{EAGAIN, "EAGAIN", 10035},
                    ErrnoCase{EINPROGRESS, "EINPROGRESS", 10035},
                    ErrnoCase{EALREADY, "EALREADY", 10037}, ErrnoCase{ENOTSOCK, "ENOTSOCK", 10038},
                    ErrnoCase{EBADF, "EBADF", 10038}, ErrnoCase{EADDRINUSE, "EADDRINUSE", 10048},
                    ErrnoCase{EADDRNOTAVAIL, "EADDRNOTAVAIL", 10049},
                    ErrnoCase{ENETUNREACH, "ENETUNREACH", 10051},
                    ErrnoCase{ECONNABORTED, "ECONNABORTED", 10053},
                    ErrnoCase{ECONNRESET, "ECONNRESET", 10054}, ErrnoCase{EPIPE, "EPIPE", 10054},
                    ErrnoCase{ENOTCONN, "ENOTCONN", 10057},
                    ErrnoCase{ETIMEDOUT, "ETIMEDOUT", 10060},
                    // Linux numbers it 111: the code is Winsock's, not 10000 + errno.
                    ErrnoCase{ECONNREFUSED, "ECONNREFUSED", 10061},
                    ErrnoCase{EHOSTUNREACH, "EHOSTUNREACH", 10065},
                    ErrnoCase{EHOSTDOWN, "EHOSTDOWN", 10065},
                    // Without a counterpart: the one unknown value.
                    ErrnoCase{EIO, "EIO", 10000}, ErrnoCase{EMSGSIZE, "EMSGSIZE", 10000}),
    [](const testing::TestParamInfo<ErrnoCase>& info) { return std::string(info.param.name); });

} // namespace
#endif
