// errno in the numbering the portable code tests: one translator for the
// Windows system error codes, one for the Winsock codes.
#pragma once

#include "support/system_errors.h"

// A file or pipe errno as a Windows system error code; systemError::generalFailure
// for an errno without a counterpart.
systemError::Code systemErrorOfErrno(int error);

// A socket errno as a Winsock code; winsockError::none for 0, winsockError::unknown for an errno
// without a counterpart.
winsockError::Code winsockErrorOfErrno(int error);
