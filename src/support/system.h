// Questions the start-up asks of the operating system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// The process command line as the system hands it over (on POSIX rebuilt from
// argv: each argument separated by one blank, empty ones and ones holding a
// blank wrapped in double quotes).
std::string processCommandLine();

struct SplitCommandLine {
    std::string programPath;
    std::string argumentText;
    std::string starterFileName;
};

// The process command line split into program path, argument text and the
// starter's file name. Windows splits the wide command line and converts each
// part to the ANSI code page without best fit: a character the code page does
// not hold becomes "?", never a look-alike quote, minus or backslash. A path
// among them that the code page cannot hold keeps its wide form for the wide
// calls (support/win32_support.h).
SplitCommandLine processCommandLineSplit();

// Full path of the running executable; empty on failure (on Windows also when
// it would need more than 259 characters).
std::string moduleFileName();

// The temporary folder with its trailing separator; empty when there is none.
// On POSIX without TMPDIR a folder private to the user ($XDG_CACHE_HOME or
// ~/.cache, then orvane-starter; else /tmp/orvane-starter-UID), made 0700 and
// refused (empty) unless it is a real folder of the user that nobody else may
// write to.
std::string temporaryFolder();
// A symlinked cache folder is followed when it leads to such a folder; when
// /tmp/orvane-starter-UID is someone else's, $XDG_RUNTIME_DIR/orvane-starter
// (when fit), else the user's second fixed name /tmp/orvane-starter-UID-SUFFIX
// (support/system_posix.h) is taken instead, and when that is not fit either,
// none (empty).

// Why temporaryFolder chose another folder than its usual one, for a WARNING
// line once the log is open, or why it found none; absent when it did neither
// (always on Windows).
std::optional<std::string> temporaryFolderNote();

// Why the executable at `path` must not be started (POSIX: not a regular
// file, owned by neither the user nor root, or writable by group or others);
// absent when it may be, or when nothing is there.
std::optional<std::string> untrustedExecutableReason(const std::string& path);

// Expands %NAME% references from the environment; unknown names stay as written.
// Absent when the expansion fails.
std::optional<std::string> expandEnvironment(const std::string& text);

// Opens the log file for appending in text mode, never inherited by started
// processes; nullptr when it cannot be opened. On POSIX it is created 0600,
// never through a symlink, and only a regular file of the user is taken.
std::FILE* openLogFile(const std::string& path);

// std::fopen, except that on Windows `path` may be a system path whose
// characters the ANSI code page does not hold.
std::FILE* openFile(const std::string& path, const char* mode);

// The computer's NetBIOS name, at most 15 characters; absent when unknown.
std::optional<std::string> computerName();

// The most characters a path may have for the file calls (Windows: 259, the
// 260 of MAX_PATH with its NUL), and how many of them `path` takes (Windows:
// UTF-16 units, so a double-byte character counts once).
std::size_t pathLengthLimit();
std::size_t systemPathLength(const std::string& path);

// The separator of the platform's paths: '\' on Windows, '/' on POSIX.
char pathSeparator();

// Seconds since the epoch, as the start and end of a run are measured.
long long wholeSecondsNow();

// A hint for a large block about to be filled: its pages are made present at
// once rather than one fault at a time. Changes nothing the caller can see.
void prefaultMemory(void* block, std::size_t size);

// Called once by exitProcess with the exit code, just before the process
// ends (the system log's outcome line); nullptr: none.
using ExitObserver = void (*)(int code);
void setExitObserver(ExitObserver observer);
void notifyExit(int code);

[[noreturn]] void exitProcess(int code);
