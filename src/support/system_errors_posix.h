// errno in the numbering the portable code tests: one translator for the
// Windows system error codes, one for the Winsock codes.
#pragma once

#include <cstdint>

// A file or pipe errno as a Windows system error code; systemError::generalFailure
// for an errno without a counterpart.
std::uint32_t systemErrorOfErrno(int error);

// A socket errno as a Winsock code; 0 for 0, winsockError::unknown for an errno
// without a counterpart.
int winsockErrorOfErrno(int error);
