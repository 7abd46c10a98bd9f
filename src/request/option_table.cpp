// The value readers that the option tables name.
#include "request/option_table.h"

#include "support/log.h"

// Turns table rows into changes of a StartOptions record. applyFirstMatchingOption finds the row,
// then sets the flag, stores the text or hands over to a special reader such as
// readHttpBridgePort, which uses readPort. A cursor refers to the caller's `pos`, so whatever a
// reader consumes moves the parse on.
bool readPort(OptionCursor& cursor, const char* message, std::int32_t& port) {
    // A word without digits gives 0 and is refused below.
    port = toNumber(cursor.word());
    if (port >= 1 && port <= 65534)
        return true;
    showMessage(message, port);
    return false;
}

int readHttpBridgePort(StartOptions& record, OptionCursor& cursor) {
    std::int32_t port;
    if (!readPort(cursor, "Invalid httpbridgeport %d", port))
        return 1;
    // The cast loses nothing, as readPort let through at most 65534.
    record.httpBridgePort = static_cast<std::uint16_t>(port);
    return 0;
}

int applyFirstMatchingOption(std::span<const OptionRule> rules, StartOptions& record,
                             const char* text, std::size_t& pos, std::size_t len) {
    // Table order decides: an option that begins with another one's text must stand before it.
    for (const OptionRule& rule : rules) {
        if (!matchOption(rule.text, text, pos, len))
            continue;
        OptionCursor cursor{text, pos, len};
        switch (rule.kind) {
        case OptionRule::Kind::Flag:
            record.*rule.flag = true;
            return 0;
        case OptionRule::Kind::Word:
            record.*rule.field = cursor.word();
            return 0;
        case OptionRule::Kind::Value:
            record.*rule.field = cursor.value();
            return 0;
        case OptionRule::Kind::Special:
            return rule.special(record, cursor);
        }
    }
    return noOptionMatched;
}
