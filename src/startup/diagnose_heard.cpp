// What the checks' own code logs and shows while --diagnose runs: the reasons
// its lines give in brackets.
#include "startup/diagnose_steps.h"

#include "support/log.h"

#include <vector>

namespace {

// What the checks' own code logs and shows while they run: the reasons.
std::vector<std::string>& heard() {
    static std::vector<std::string> lines;
    return lines;
}

void hearLine(LogLevel level, const std::string& text) {
    if (level == LogLevel::Info)
        return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty() && !line.starts_with("MessageBox "))
        heard().push_back(line);
}

void hearMessage(const char* text) {
    hearLine(LogLevel::Error, text);
}

} // namespace

void startHearing() {
    setLogObserver(hearLine);
    setMessageSink(hearMessage);
}

void stopHearing() {
    setMessageSink(nullptr);
    setLogObserver(nullptr);
}

std::size_t heardCount() {
    return heard().size();
}

std::string heardSince(std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < heard().size(); ++i) {
        std::string line = heard()[i];
        for (char& c : line)
            if (c == '\n')
                c = ' ';
        joined += (joined.empty() ? "" : "; ") + line;
    }
    return joined;
}
