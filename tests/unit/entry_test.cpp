/*
 * Checks how a command line is cut into program path, argument text and file name, first through
 * splitCommandLine on narrow text, then through splitCommandLineText on wide text. Both tests run
 * a table of literal lines through one call per row and compare the three resulting fields.
 * Neither table depends on state left by an earlier row.
 */
#include "startup/entry.h"
#include "support/command_line_split.h"

#include <gtest/gtest.h>

namespace {

TEST(Entry, CommandLineSplitsIntoPathArgumentsAndFileName) {
    struct {
        const char* line;
        // A quoted path runs to its closing quote or, without one, to the end of the line. A line
        // that starts with a blank gives an empty path.
        const char* programPath;
        // Spaces and tabs in front of the arguments are dropped, but those behind them stay: "-acc
        // 1 " keeps its last space.
        const char* arguments;
        // A backslash wins over a slash: C:/mixed\dir/s.exe is cut after its backslash and gives
        // dir/s.exe, while /opt/app/start, which has none, gives start.
        const char* fileName;
    } cases[] = {
        {"\"C:\\A B\\s.exe\" -patid 12", "C:\\A B\\s.exe", "-patid 12", "s.exe"},
        {"s -patid 12", "s", "-patid 12", "s"},
        {"C:\\x\\start.exe", "C:\\x\\start.exe", "", "start.exe"},
        {"\"C:\\x\\s.exe\"\"-patid 1\"", "C:\\x\\s.exe", "-patid 1", "s.exe"},
        {"\"C:\\x\\s.exe\"\"", "C:\\x\\s.exe", "", "s.exe"},
        {"\"C:\\x\\s.exe", "C:\\x\\s.exe", "", "s.exe"},
        {"\"\" -a", "", "-a", ""},
        {" -patid 1", "", "-patid 1", ""},
        {"/opt/app/start\t\t -acc 1 ", "/opt/app/start", "-acc 1 ", "start"},
        {"./build/start -patid \"Doe John\" \"\"", "./build/start", "-patid \"Doe John\" \"\"",
         "start"},
        {"C:/mixed\\dir/s.exe x", "C:/mixed\\dir/s.exe", "x", "dir/s.exe"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SplitCommandLine split = splitCommandLine(c.line);
        EXPECT_EQ(split.programPath, c.programPath);
        EXPECT_EQ(split.argumentText, c.arguments);
        EXPECT_EQ(split.starterFileName, c.fileName);
    }
}

// Windows splits the wide command line: a fullwidth quotation mark (U+FF02)
// is a character of a word like any other, never a quote, whatever the ANSI
// code page would make of it.
TEST(Entry, WideCommandLineSplitsByTheSameRulesWithLookAlikesAsPlainCharacters) {
    struct {
        const wchar_t* line;
        const wchar_t* programPath;
        const wchar_t* arguments;
        const wchar_t* fileName;
    } cases[] = {
        {L"\"C:\\A B\\s.exe\" -patid 123\uff02 -patid \uff02456", L"C:\\A B\\s.exe",
         L"-patid 123\uff02 -patid \uff02456", L"s.exe"},
        {L"\uff02C:\\x\\s.exe\uff02 -a", L"\uff02C:\\x\\s.exe\uff02", L"-a", L"s.exe\uff02"},
        {L"\"C:\\\u0416\\s.exe\"\"-patid 1\"", L"C:\\\u0416\\s.exe", L"-patid 1", L"s.exe"},
        // U+3000 (ideographic space) separates nothing; U+FF3C is no backslash.
        {L"s\u3000x\uff3cy.exe\t-acc 1", L"s\u3000x\uff3cy.exe", L"-acc 1", L"s\u3000x\uff3cy.exe"},
    };
    for (const auto& c : cases) {
        BasicCommandLineSplit<wchar_t> split = splitCommandLineText(std::wstring(c.line));
        EXPECT_EQ(split.programPath, c.programPath);
        EXPECT_EQ(split.argumentText, c.arguments);
        EXPECT_EQ(split.starterFileName, c.fileName);
    }
}

} // namespace
