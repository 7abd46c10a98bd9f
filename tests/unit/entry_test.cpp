#include "startup/entry.h"

#include <gtest/gtest.h>

namespace {

TEST(Entry, CommandLineSplitsIntoPathArgumentsAndFileName) {
    struct {
        const char* line;
        const char* programPath;
        const char* arguments;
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

} // namespace
