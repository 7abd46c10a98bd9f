// Option tables: each row names an option literal and what it does to the
// record. The command line and the site configuration each keep one.
#pragma once

#include "request/option_readers.h"
#include "request/start_options.h"

#include <span>

struct OptionRule {
    using Special = int (*)(StartOptions&, OptionCursor&); // 0, or a failure already shown
    enum class Kind { Flag, Word, Value, Special };

    const char* text;
    Kind kind;
    bool StartOptions::*flag = nullptr;
    std::string StartOptions::*field = nullptr;
    Special special = nullptr;
};

constexpr OptionRule flagOption(const char* text, bool StartOptions::*flag) {
    return {text, OptionRule::Kind::Flag, flag};
}
// The text field takes the next word (no quotes).
constexpr OptionRule wordOption(const char* text, std::string StartOptions::*field) {
    return {text, OptionRule::Kind::Word, nullptr, field};
}
// The text field takes the next value (may be quoted).
constexpr OptionRule valueOption(const char* text, std::string StartOptions::*field) {
    return {text, OptionRule::Kind::Value, nullptr, field};
}
constexpr OptionRule specialOption(const char* text, OptionRule::Special special) {
    return {text, OptionRule::Kind::Special, nullptr, nullptr, special};
}

// Reads a port number (1 to 65534) as the next word; a refused number is shown
// with `message` ("... %d") and gives false.
bool readPort(OptionCursor& cursor, const char* message, std::int32_t& port);

// "-httpbridgeport", which both the command line and the site configuration set.
int readHttpBridgePort(StartOptions& record, OptionCursor& cursor);

constexpr int noOptionMatched = -100;

// Applies the first rule whose option matches at `pos`, reading its value from
// right after the option. Returns the rule's result, or noOptionMatched.
int applyFirstMatchingOption(std::span<const OptionRule> rules, StartOptions& record,
                             const char* text, std::size_t& pos, std::size_t len);
