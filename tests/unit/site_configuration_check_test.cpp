#include "log_capture.h"
#include "request/site_configuration.h"
#include "request/site_configuration_check.h"

#include <gtest/gtest.h>

namespace {

TEST(SiteConfigurationCheck, AcceptsWhatTheStarterAccepts) {
    for (const char* text : {"", "-orvane -master https://u/ -- -netname a -norisport",
                             "-viewer -appl v.exe -folder %TEMP%\\v", "-sfi 13056 -pipe",
                             "-bridge -httpbridgeport 8080", "-orvane -ext beta -x64",
                             "-compauthprefix PC_ -caller RIS", "-master m -- -mastr -sfi 1",
                             "-httpbridgeport8080", "-epicfolder a -epicfolder b"}) {
        SiteConfigurationCheck check = checkSiteConfiguration(text);
        EXPECT_FALSE(check.refusal) << text << ": " << check.refusal->reason;
    }
    EXPECT_EQ(checkSiteConfiguration("-orvane -master m -- -x").options.viewerArgs, "-x");
}

TEST(SiteConfigurationCheck, NamesTheRefusedWordAndWhy) {
    struct Case {
        const char* text;
        const char* word;
        const char* reason; // a part of it
    } cases[] = {
        {"-orvane -mastr https://u/", "-mastr", "not a site option"},
        {"-orvane -master https://u/ -norisport", "-norisport", "after \"-- \""},
        {"-orvane -master u --", "--", "\"Wrong Configuration\""},
        {"-master", "-master", "\"-master\" needs a value"}, // "-master " needs its blank
        {"-PIPE -foo", "-PIPE", "not a site option"}, // the first of several
        {"-sfi 1", "-sfi 1", "\"Invalid sfi value 1\""},
        {"-orvane -sfi -256 -mastr", "-sfi -256", "\"Invalid sfi value -256\""},
        {"-httpbridgeport 70000", "-httpbridgeport 70000", "\"Invalid httpbridgeport 70000\""},
        {"-httpbridgeport", "-httpbridgeport", "\"Invalid httpbridgeport 0\""},
        {"-opengl -raster", "-opengl -raster", "\"Wrong Graphic Configuration\""},
        {"-x32 -viewer -x64", "-x32 -x64", "\"Wrong Processor Configuration\""},
        {"-ext beta -master m", "-ext beta", "needs \"-orvane\""},
        {"-orvane -appl v.exe", "-appl v.exe", "not supported with \"-orvane\""},
        // Taken by the starter, but the text behind the option is passed over.
        {"-bridgelocally -master m", "-bridgelocally",
         "reads this as \"-bridgelocal\" and passes over \"ly\""},
        {"-signer ab", "-signer ab", "\"Invalid signer list \"ab\""},
        {"-orvane -pipes", "-pipes", "reads this as \"-pipe\""},
        // Passed over by the starter's parser, but never meant.
        {"orvane -master m", "orvane", "is its leading minus missing?"},
        {"-master -backup b", "-master -backup", "takes \"-backup\" as its value"},
        {"-orvane -folder \"C:\\A B\"", "-folder \"C:\\A", "no quoting"},
        {"-orvane -folder C:\\A\"B -master m", "-folder C:\\A\"B", "no quoting"},
        {"-orvane -sfi x", "-sfi x", "needs a number"},
        {"-orvane -master m -proxy", "-proxy", "needs a value"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr(); // nothing is shown
        SiteConfigurationCheck check = checkSiteConfiguration(c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
        ASSERT_TRUE(check.refusal) << c.text;
        EXPECT_EQ(check.refusal->word, c.word) << c.text;
        EXPECT_NE(check.refusal->reason.find(c.reason), std::string::npos)
            << c.text << ": " << check.refusal->reason;
    }
}

TEST(SiteConfigurationCheck, LeavesTheProcessAlone) {
    sfiValue = 0;
    EXPECT_FALSE(checkSiteConfiguration("-sfi 256").refusal);
    EXPECT_EQ(sfiValue, 0);
    LogCapture log;
    showMessage("shown again");
    EXPECT_EQ(log.messages(), "shown again|");
}

} // namespace
