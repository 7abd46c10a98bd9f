// Opening a file by name on POSIX so that whatever another user planted at
// the name (a FIFO, a device, a folder) can neither make the open wait nor be
// used as the file.
#pragma once

#include "support/file_descriptor_posix.h"

#include <fcntl.h>
#include <string>
#include <sys/types.h>

// openat(folder, name, flags, mode) with O_NONBLOCK and O_CLOEXEC added, kept
// only when fstat says it is a regular file; the descriptor blocks again then
// (unless `flags` ask for O_NONBLOCK). O_TRUNC takes effect only after that
// check. Empty with errno set otherwise (EPERM for what is not a regular file).
FileDescriptor openRegularFileAt(int folder, const char* name, int flags, mode_t mode = 0);

// The same for a path (relative ones from the current folder).
FileDescriptor openRegularFile(const std::string& path, int flags, mode_t mode = 0);
