#include "startup/run_sequence.h"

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

TEST(RunSequenceRules, KeyValuesAreMasked) {
    struct {
        const char* arguments;
        const char* logged;
    } cases[] = {
        {"-patid 1 -user u -key s3cret -acc 2", "-patid 1 -user u -key ******** -acc 2"},
        {"-key   spaced", "-key   ********"},
        {"-key a -key b", "-key ******** -key ********"},
        {"-key ", "-key "},
        {"-keyx y", "-keyx y"},
        {"-patid 1", "-patid 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskKeyValues(c.arguments), c.logged) << c.arguments;
}

} // namespace
