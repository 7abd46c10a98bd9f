/*
 * Passes lines to syslog(3) under an identity that stays in memory for the whole process.
 */
#include "support/system_log.h"

#include <syslog.h>

namespace {

std::string& identity() {
    static std::string ident; // openlog keeps the pointer
    return ident;
}

} // namespace

void openPlatformSystemLog(const std::string& ident) {
    identity() = ident;
    openlog(identity().c_str(), LOG_PID, LOG_USER);
}

void writePlatformSystemLog(LogLevel level, const std::string& text) {
    int priority = level == LogLevel::Error ? LOG_ERR
                   : level == LogLevel::Warning ? LOG_WARNING
                                                : LOG_INFO;
    // The text is an argument, not the format, so a percent sign in it stays literal.
    syslog(priority, "%s", text.c_str());
}
