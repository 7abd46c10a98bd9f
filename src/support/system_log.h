// The system log: with the site option -syslog, every WARNING and ERROR line
// (and so every message box) and one outcome line per run also go to the
// system's own log, where a help desk can see them: syslog(3) on POSIX, the
// Application event log on Windows.
#pragma once

#include "support/log.h"

#include <string>

// The event source the Windows installer registers (EventMessageFile: start.exe).
inline constexpr const char* systemLogEventSource = "ORVANE Starter";

// From now on WARNING and ERROR lines go to the system log too, also before
// the log file opens; `ident` is the starter's file name.
void enableSystemLog(const std::string& ident);
bool systemLogEnabled();

// The mode the run is in, for the outcome line; "start-up" until one is chosen.
void noteRunMode(const char* mode);

// The run's outcome line, "done. (mode M, exit code 0)" or "done with error.
// (mode M, exit code N)", when the system log is enabled. The process end
// calls it once (see setExitObserver in support/system.h).
void reportRunOutcome(int exitCode);

// Platform part.
void openPlatformSystemLog(const std::string& ident);
void writePlatformSystemLog(LogLevel level, const std::string& text);
