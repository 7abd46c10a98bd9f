// Log lines and message boxes.
//
// The log has three levels that all go to the one log file once the run has
// opened it; before that every line is dropped. Message boxes are always
// shown and are also logged as a WARNING line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#if defined(__clang__)
#define STARTER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#define STARTER_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define STARTER_PRINTF(fmt, args)
#endif

// `text` as one piece of one log line: control characters (below 0x20 and
// 0x7F) written escaped ("\n", "\r", "\t", else "\xHH"), and so are the
// bytes of the UTF-8 line breaks U+0085, U+2028 and U+2029 (C2 85, E2 80 A8,
// E2 80 A9, each byte as "\xHH"), so that text from outside cannot end the
// line and forge another, in the log file or in a UTF-8 reader of the system
// log. Everything else stays.
std::string escapeForLog(std::string_view text);

void logInfo(const char* format, ...) STARTER_PRINTF(1, 2);
void logWarning(const char* format, ...) STARTER_PRINTF(1, 2);
void logError(const char* format, ...) STARTER_PRINTF(1, 2);

// Shows the formatted text (at most 4095 characters) in a message box and waits
// until the user closes it; logs it first as "MessageBox %s".
void showMessage(const char* format, ...) STARTER_PRINTF(1, 2);

// Diverts the texts of later message boxes to `sink` instead of showing them
// (nullptr: show them again). For tools that run the starter's parsers and
// report a refusal in their own words; the starter itself never sets one.
using MessageSink = void (*)(const char* text);
void setMessageSink(MessageSink sink);

// The level of a log line, for a second reader of the lines (the system log).
enum class LogLevel { Info, Warning, Error };

// Called with every formatted line text (without timestamp and level word),
// whether or not a log file is open: so that lines written before the log
// opens reach it too. nullptr: no second reader.
using LogObserver = void (*)(LogLevel level, const std::string& text);
void setLogObserver(LogObserver observer);

// Begins the text of every later line with `prefix` (in the log file and for
// the observer), marking the lines of a process of its own in a shared log.
void setLinePrefix(const std::string& prefix);

// Routes all three levels to `file` (nullptr: drop every line). The caller
// keeps ownership of the file.
void setLogDestination(std::FILE* file);
std::FILE* logDestination();

// The caption of later message boxes; until it is set the platform's default.
void setMessageCaption(const std::string& caption);
// The caption set last; absent while it is the platform's default.
std::optional<std::string> messageCaption();

// Platform part: the message box itself. `caption` is nullptr for the
// system's default caption.
void showPlatformMessageBox(const char* text, const char* caption);
