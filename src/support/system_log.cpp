/*
 * Enabling opens the platform's log and hooks two observers, one for log lines and one for the
 * process end. Both end in writePlatformSystemLog, and one static state holds the switch and the
 * mode.
 */
#include "support/system_log.h"

#include "support/system.h"

namespace {

struct SystemLogState {
    bool enabled = false;
    const char* mode = "start-up";
};

SystemLogState& state() {
    static SystemLogState s;
    return s;
}

std::string oneLine(const std::string& text) {
    std::string line = text;
    // Trailing breaks go first, or they would end up as trailing blanks.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A message box's lines stay one entry.
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

void forwardLine(LogLevel level, const std::string& text) {
    if (level == LogLevel::Info)
        return;
    std::string line = oneLine(text);
    if (!line.empty())
        writePlatformSystemLog(level, line);
}

} // namespace

void enableSystemLog(const std::string& ident) {
    // Opened before the observers are set, so no forwarded line comes ahead of it.
    openPlatformSystemLog(ident);
    state().enabled = true;
    setLogObserver(forwardLine);
    setExitObserver(reportRunOutcome);
}

bool systemLogEnabled() {
    return state().enabled;
}

void noteRunMode(const char* mode) {
    // Only the pointer is kept: the text must live until the outcome line is written.
    state().mode = mode;
}

void reportRunOutcome(int exitCode) {
    if (!state().enabled)
        return;
    std::string line = std::string(exitCode == 0 ? "done." : "done with error.") + " (mode " +
                       state().mode + ", exit code " + std::to_string(exitCode) + ")";
    // Written directly, since forwardLine would drop the Info line of a successful run.
    writePlatformSystemLog(exitCode == 0 ? LogLevel::Info : LogLevel::Error, line);
}
