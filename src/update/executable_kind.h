// Which system an executable is built for, told from its first bytes: a
// Windows PE image ("MZ", then "PE\0\0" where the DOS header points) or a
// Linux ELF image ("\x7fELF"), and the machine in its header. A site that
// serves its Linux and its Windows build from one server gives each its own
// path; a starter that is handed the other system's build says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ExecutableSystem { unknown, windowsPe, linuxElf };

struct ExecutableKind {
    ExecutableSystem system = ExecutableSystem::unknown;
    std::string machine; // "x86-64", "i386", "arm64", ... or the number in hex
};

// What the first `count` bytes of a file say it is.
ExecutableKind executableKindOf(const unsigned char* bytes, std::size_t count);
// The same for the file at `path`; unknown when it cannot be read.
ExecutableKind executableKindOfFile(const std::string& path);

// Platform part: the system this starter runs on.
ExecutableSystem thisSystem();

// Empty when the file at `path` may be this system's; otherwise the ERROR line
// (with its line feed) that the download for `shownPath` is the other
// system's executable.
std::string foreignExecutableRefusal(const std::string& path, const std::string& shownPath);
