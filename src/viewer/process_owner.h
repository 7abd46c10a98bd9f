// Whether a process is the caller's own: an ordinary call finds, closes and
// reaches only the viewers of the user who made it (on Windows, of that user
// in the caller's session), even when run by root or an elevated administrator.
#pragma once

// True when the process `id` runs as the caller's user (and, on Windows, in the
// caller's session). False for a process that cannot be inspected.
bool isCallersOwnProcess(unsigned long id);
