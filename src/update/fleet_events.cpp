// Only OS-independent code. The file is a line record (line_record.h), one
// event a line, oldest first.
#include "update/fleet_events.h"

#include "support/log.h"
#include "update/line_record.h"
#include "update/update_files.h"

#include <algorithm>

namespace {

// A server that is down for days still hears of the latest builds that failed.
constexpr std::size_t keptEvents = 8;

// Applied both before an event is stored and when the file is read back, so a damaged or foreign
// line is dropped and never reaches a request header. After the prefix with its space, exactly the
// 64 digits may follow.
bool isEventLine(const std::string& line) {
    for (const char* kind : {"rolled-back ", "refused "}) {
        std::string prefix = kind;
        if (line.rfind(prefix, 0) == 0 && isSha256Text(line.substr(prefix.size())))
            return true;
    }
    return false;
}

// An empty list deletes the file instead of writing an empty record.
void writeEvents(const std::string& exePath, const std::vector<std::string>& events) {
    std::string path = fleetEventsPath(exePath);
    if (events.empty()) {
        deleteFile(path);
        return;
    }
    if (!writeLineRecord(path, events))
        logError("Can not write %s.\n", escapeForLog(path).c_str());
}

// Reads the stored events, changes the list and writes it back whole. An event without a full hash
// is dropped here, as when takeVerdict has no SHA-256 to pass on.
void noteEvent(const std::string& exePath, const std::string& event) {
    if (!isEventLine(event))
        return;
    std::vector<std::string> events = pendingFleetEvents(exePath);
    // An event noted again moves to the end: it counts as the latest and takes one place, not two.
    events.erase(std::remove(events.begin(), events.end(), event), events.end());
    events.push_back(event);
    // Drops from the front, the oldest: of nine events the first goes and eight stay.
    if (events.size() > keptEvents)
        events.erase(events.begin(), events.end() - keptEvents);
    writeEvents(exePath, events);
}

} // namespace

std::string fleetEventsPath(const std::string& exePath) {
    return exePath + ".events";
}

bool isSha256Text(const std::string& text) {
    // Uppercase digits fail, so one hash has one spelling and events can be compared as plain
    // text.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void noteRolledBack(const std::string& exePath, const std::string& sha256) {
    noteEvent(exePath, "rolled-back " + sha256);
}

void noteRefusedBuildEvent(const std::string& exePath, const std::string& sha256) {
    noteEvent(exePath, "refused " + sha256);
}

std::vector<std::string> pendingFleetEvents(const std::string& exePath) {
    std::string text = readLineRecord(fleetEventsPath(exePath));
    std::vector<std::string> events;
    if (text.empty())
        return events;
    for (const std::string& line : recordLines(text)) {
        // Lines that are no events do not count towards the limit. Should the file hold more than
        // eight events, the first eight are taken.
        if (isEventLine(line) && events.size() < keptEvents)
            events.push_back(line);
    }
    return events;
}

void forgetToldFleetEvents(const std::string& exePath, const std::vector<std::string>& told) {
    if (told.empty())
        return;
    // The file is read again instead of relying on the list from the start of the call, since a
    // build may have been refused in the meantime.
    std::vector<std::string> events = pendingFleetEvents(exePath);
    std::erase_if(events, [&told](const std::string& event) {
        return std::find(told.begin(), told.end(), event) != told.end();
    });
    // Once nothing is left to tell, this removes the file.
    writeEvents(exePath, events);
}
