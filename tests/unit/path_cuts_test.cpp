/*
 * Runs two tables of paths through directoryLevels, lastSeparator and removeTrailingSeparators.
 * Every row names its own lead-byte test, so the same bytes can be read once as code page 932 and
 * once as single bytes. A separator byte that is the second half of a character may cut the path
 * only in the single-byte reading.
 */
#include "support/path_cuts.h"

#include <gtest/gtest.h>

namespace {

// The lead bytes of code page 932 (Shift JIS).
bool codePage932Lead(unsigned char byte) {
    // The gap from 0xa0 to 0xdf matters: the half-width katakana there are single bytes and take
    // no second byte with them.
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

bool singleByte(unsigned char) {
    return false;
}

// "ソ" in code page 932: its second byte is the byte of "\".
#define SO "\x83\x5c"

TEST(PathCuts, LevelsSkipDriveServerAndShareAndNeverCutACharacter) {
    using Levels = std::vector<std::string>;
    // A level keeps its closing separator and the last level is the path as given, so "C:\a\b"
    // gives "C:\a\" and then the whole path, but no "C:\" alone.
    struct {
        const char* path;
        char separator;
        LeadByteTest isLead;
        Levels levels;
    } cases[] = {
        {"C:\\a\\b", '\\', singleByte, {"C:\\a\\", "C:\\a\\b"}},
        {"C:\\a\\b\\", '\\', singleByte, {"C:\\a\\", "C:\\a\\b\\"}},
        {"\\\\server\\share\\a\\b",
         '\\',
         singleByte,
         {"\\\\server\\share\\a\\", "\\\\server\\share\\a\\b"}},
        {"\\\\server\\share\\a", '\\', singleByte, {"\\\\server\\share\\a"}},
        {"\\\\server\\share", '\\', singleByte, {}},
        {"C:\\Temp\\" SO "\x83t", '\\', codePage932Lead, {"C:\\Temp\\", "C:\\Temp\\" SO "\x83t"}},
        {"C:\\" SO "\\" SO, '\\', codePage932Lead, {"C:\\" SO "\\", "C:\\" SO "\\" SO}},
        // Read as single bytes the same path has a level inside the character.
        {"C:\\Temp\\" SO "\x83t",
         '\\',
         singleByte,
         {"C:\\Temp\\", "C:\\Temp\\\x83\\", "C:\\Temp\\" SO "\x83t"}},
        {"rel\\x", '\\', singleByte, {"rel\\", "rel\\x"}},
        {"/tmp/a", '/', singleByte, {"/", "/tmp/", "/tmp/a"}},
        {"", '\\', singleByte, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(directoryLevels(c.path, c.separator, c.isLead), c.levels);
    }
}

TEST(PathCuts, LastSeparatorAndTrailingSeparatorsOfDoubleByteText) {
    struct {
        const char* path;
        LeadByteTest isLead;
        // A byte offset. "C:\Temp\" fills 0 to 7 and the character 8 and 9, so the last separator
        // is at 7 with lead bytes and at 9 without.
        std::size_t last;
        const char* withoutTrailing;
    } cases[] = {
        {"C:\\Temp\\\\", singleByte, 8, "C:\\Temp"},
        {"C:\\", singleByte, 2, "C:"},
        {"C:\\Temp\\" SO, codePage932Lead, 7, "C:\\Temp\\" SO},
        {"C:\\Temp\\" SO "\\\\", codePage932Lead, 11, "C:\\Temp\\" SO},
        {"C:\\Temp\\" SO, singleByte, 9, "C:\\Temp\\\x83"},
        {SO, codePage932Lead, std::string::npos, SO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastSeparator(c.path, '\\', c.isLead), c.last);
        // removeTrailingSeparators changes its argument in place, so it works on a copy.
        std::string path = c.path;
        removeTrailingSeparators(path, '\\', c.isLead);
        EXPECT_EQ(path, c.withoutTrailing);
    }
}

} // namespace
