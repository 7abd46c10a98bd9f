#include "log_capture.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

const std::string timestamp = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                              "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";

TEST(Log, LinesCarryTimestampAndLevel) {
    LogCapture log;
    logInfo("Starting %s %d\n", "start", 12);
    logWarning("careful\n");
    logError("broken: %s\n", "x");
    std::regex expected(timestamp + " INFO: Starting start 12\n" + timestamp +
                        " WARNING: careful\n" + timestamp + " ERROR: broken: x\n");
    EXPECT_TRUE(std::regex_match(log.text(), expected)) << log.text();
}

TEST(Log, TextFromOutsideIsEscapedIntoOneLine) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"123456-7890", "123456-7890"},
        {"C:\\Temp\\orvane64.exe \"x\" 100%", "C:\\Temp\\orvane64.exe \"x\" 100%"},
        {"A1\nFri Dec 18 00:00:00 2026 INFO: Starting x",
         "A1\\nFri Dec 18 00:00:00 2026 INFO: Starting x"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x01\x1b[2J\x1f\x7f", "\\x01\\x1B[2J\\x1F\\x7F"},
        // Bytes above 0x7F are text of the ANSI code page, not control characters.
        {"M\xfcller \x80\xff", "M\xfcller \x80\xff"},
        // ... except the UTF-8 line breaks U+0085, U+2028 and U+2029, which a
        // UTF-8 reader of the log or the system log would break the line at.
        {"A1\xC2\x85"
         "Fri Dec 18 00:00:00 2026 INFO: x",
         "A1\\xC2\\x85Fri Dec 18 00:00:00 2026 INFO: x"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9c"},
        {"\xE2\x80\xA8\xE2\x80\xA8\n", "\\xE2\\x80\\xA8\\xE2\\x80\\xA8\\n"},
        // Their neighbours and their parts alone are ordinary text.
        {"\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAA", "\xC2\x84\xC2\x86\xE2\x80\xA7\xE2\x80\xAA"},
        {"\x85 \xC2 \xE2\x80 \xA8\xA9", "\x85 \xC2 \xE2\x80 \xA8\xA9"},
        {"end\xC2", "end\xC2"},
        {"end\xE2\x80", "end\xE2\x80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeForLog(c.text), c.logged) << c.text;
        LogCapture log;
        logInfo("value %s\n", escapeForLog(c.text).c_str());
        std::string text = log.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

TEST(Log, MessageBoxEntryEndsItsLine) {
    // A text without its own line feed gets one; a text with one keeps just it.
    for (const char* text : {"Wrong Configuration", "Bitte umbenennen\n"}) {
        LogCapture log;
        showMessage("%s", text);
        logInfo("next\n");
        std::string body = text;
        if (body.back() != '\n')
            body += '\n';
        std::regex expected(timestamp + " WARNING: MessageBox " + body + timestamp +
                            " INFO: next\n");
        EXPECT_TRUE(std::regex_match(log.text(), expected)) << log.text();
    }
}

TEST(Log, LongMessagesAreCutToTheBuffer) {
    LogCapture log;
    showMessage("%s", std::string(5000, 'm').c_str());
    EXPECT_EQ(log.messages(), std::string(4095, 'm') + "|");
}

TEST(Log, NothingIsWrittenWithoutDestinationOrFormat) {
    setLogDestination(nullptr);
    logInfo("dropped\n");
    showMessage("shown but not logged");
    LogCapture log;
    logInfo(nullptr);
    logError(nullptr);
    EXPECT_EQ(log.text(), "");
}

} // namespace
