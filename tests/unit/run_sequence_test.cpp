#include "log_capture.h"
#include "startup/modes.h"
#include "startup/run_sequence.h"
#include "support/masking.h"

#include <gtest/gtest.h>

namespace {

TEST(RunSequenceRules, AutomaticHyphen) {
    struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"1234567890", "123456-7890"}, {"1234567", "123456-7"},  {"123456-7890", "123456-7890"},
        {"123456", "123456"},          {"123456-7", "123456-7"}, {"", ""},
    };
    for (const auto& c : cases) {
        std::string id = c.before;
        insertAutomaticHyphen(id);
        EXPECT_EQ(id, c.after) << c.before;
    }
}

TEST(RunSequenceRules, RelayHyphen) {
    struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"1234567", "1234567"},
        {"12345678", "123456-78"},
        {"123456-7", "123456--7"}, // eight characters always get one
    };
    for (const auto& c : cases) {
        std::string id = c.before;
        insertRelayHyphen(id);
        EXPECT_EQ(id, c.after) << c.before;
    }
}

TEST(RunSequenceRules, TrailingSeparatorsGo) {
    struct {
        const char* before;
        char separator;
        const char* after;
    } cases[] = {
        {"C:\\Temp\\\\", '\\', "C:\\Temp"},
        {"C:\\", '\\', "C:"},
        {"/tmp/cache//", '/', "/tmp/cache"},
        {"/tmp", '/', "/tmp"},
        {"///", '/', ""},
    };
    for (const auto& c : cases) {
        std::string folder = c.before;
        removeTrailingSeparators(folder, c.separator);
        EXPECT_EQ(folder, c.after) << c.before;
    }
}

TEST(RunSequenceRules, DerivedViewerNameAndAddresses) {
    struct {
        const char* master;
        const char* backup;
        const char* ext;
        const char* version;
        int bitness;
        const char* applName;
        const char* masterAfter;
        const char* backupAfter;
    } cases[] = {
        {"https://srv/", "", "beta", "5.4", 64, "orvane64_beta.exe",
         "https://srv/dockrunner/orvane64.exe?version=5.4", ""},
        {"http://a//", "HTTP://b", "", "", 32, "orvane32.exe", "http://a/dockrunner/orvane32.exe",
         "HTTP://b/dockrunner/orvane32.exe"},
        {"http://a", "hTtPs://b/", "", "test", -1, "orvane32.exe",
         "http://a/dockrunner/orvane32.exe?version=test",
         "hTtPs://b/dockrunner/orvane32.exe?version=test"},
        {"", "", "", "", 64, "orvane64.exe", "/dockrunner/orvane64.exe", ""},
        // File-server addresses get the server path but no query.
        {"fssrv://host", "http://web", "x", "7", 64, "orvane64_x.exe",
         "fssrv://host/dockrunner/orvane64.exe", "http://web/dockrunner/orvane64.exe?version=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.master);
        StartOptions o;
        o.orvaneMode = true;
        o.masterUrl = c.master;
        o.backupUrl = c.backup;
        o.ext = c.ext;
        o.applicationVersion = c.version;
        deriveViewerNameAndAddresses(o, c.bitness);
        EXPECT_EQ(o.applName, c.applName);
        EXPECT_EQ(o.masterUrl, c.masterAfter);
        EXPECT_EQ(o.backupUrl, c.backupAfter);
    }
}

// The start line hides exactly the words that the parser took as "-key " values.
TEST(RunSequenceRules, StartLineMasksWhatTheParserReadAsKey) {
    struct {
        const char* arguments;
        int parsed;
        const char* logged;
    } cases[] = {
        {"-patid a-key -key secret", 0, "-patid a-key -key ********"},
        {"-patid \"x -key y\" -key s2", 0, "-patid \"x -key y\" -key ********"},
        {"-key first -patid 1", 0, "-key ******** -patid 1"},
        {"-patid 1 -user u -key s3cret -acc 2", 0, "-patid 1 -user u -key ******** -acc 2"},
        {"-patid 1 -user u -key last", 0, "-patid 1 -user u -key ********"},
        {"-key a -key b", 0, "-key ******** -key ********"},
        {"-key a -acc 2 -key b", 0, "-key ******** -acc 2 -key ********"},
        {"-key   spaced", 0, "-key   ********"},
        // A key is a word: a quote does not group it, the rest is a bare word.
        {"-key \"two words\" -acc 2", 0, "-key ******** words\" -acc 2"},
        {"-key ", 0, "-key "},
        {"-patid 1 -key ", 0, "-patid 1 -key "},
        {"-patid 1 -key", 3, "-patid 1 -key"},
        {"-keyx y", 3, "-keyx y"},
        {"-patid 1 -- -key s", 0, "-patid 1 -- -key s"},
        {"-group -key -key k", 0, "-group -key -key ********"},
        {"-patid 1", 0, "-patid 1"},
        {"-patid 1 -acc 2", 0, "-patid 1 -acc 2"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        LogCapture log; // the refused ones show their message
        StartOptions o;
        EXPECT_EQ(o.parseCommandLine(c.arguments), c.parsed);
        EXPECT_EQ(loggedArguments(o), c.logged);
    }
}

TEST(RunSequenceRules, MaskRanges) {
    struct {
        std::vector<TextRange> ranges;
        const char* masked;
    } cases[] = {
        {{}, "abcdefgh"},
        {{{2, 4}}, "ab********efgh"},
        {{{6, 8}, {0, 1}}, "********bcdef********"},
        {{{1, 3}, {2, 5}}, "a********fgh"},
        {{{3, 3}}, "abcdefgh"},
        {{{6, 99}, {50, 60}}, "abcdef********"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskRanges("abcdefgh", c.ranges), c.masked);
}

} // namespace
