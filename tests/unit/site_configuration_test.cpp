#include "log_capture.h"
#include "request/option_readers.h"
#include "request/site_configuration.h"
#include "request/start_options.h"
#include "site_block.h"
#include "support/system.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

int parse(StartOptions& options, const std::string& block) {
    return options.parseSiteConfiguration(block.data(), static_cast<std::uint32_t>(block.size()));
}

TEST(SiteConfiguration, OptionsReachTheirFields) {
    struct Case {
        const char* text;
        int result;
        std::function<void(const StartOptions&)> check;
    } cases[] = {
        {"-viewer -appl v.exe", 0,
         [](const StartOptions& o) {
             EXPECT_TRUE(o.viewerOnly);
             EXPECT_EQ(o.applName, "v.exe");
         }},
        {"-orvane -foo -master m", -2,
         [](const StartOptions& o) {
             EXPECT_TRUE(o.orvaneMode);
             EXPECT_EQ(o.masterUrl, "m");
         }},
        {"-master m -- -a b -c", 0,
         [](const StartOptions& o) {
             EXPECT_EQ(o.masterUrl, "m");
             EXPECT_EQ(o.viewerArgs, "-a b -c");
             EXPECT_FALSE(o.viewerOnly);
         }},
        {"-master m --", -2, [](const StartOptions& o) { EXPECT_EQ(o.viewerArgs, ""); }},
        {"-- ", 0, [](const StartOptions& o) { EXPECT_EQ(o.viewerArgs, ""); }},
        {"-opengl -raster -x32 -x64 -sap -aes_only -orvane -tagfixedname -cwapitool -bridge "
         "-noproxy -autoaddhyphen -pipe",
         0,
         [](const StartOptions& o) {
             EXPECT_TRUE(o.openGl && o.raster && o.force32 && o.force64 && o.sapMode);
             EXPECT_TRUE(o.orvaneMode && o.tagFixedName && o.cwApiTool && o.bridge);
             EXPECT_TRUE(o.noProxy && o.autoAddHyphen && o.usePipe);
         }},
        {"-backup b -proxy p:3128 -folder %TEMP%\\c -caller RIS -ext beta -fixedname s.exe", 0,
         [](const StartOptions& o) {
             EXPECT_EQ(o.backupUrl, "b");
             EXPECT_EQ(o.proxy, "p:3128");
             EXPECT_EQ(o.folder, "%TEMP%\\c");
             EXPECT_EQ(o.caller, "RIS");
             EXPECT_EQ(o.ext, "beta");
             EXPECT_EQ(o.fixedName, "s.exe");
         }},
        // Text between options is passed over; only a minus starts an option.
        {"junk -appl a.exe trailing words", 0,
         [](const StartOptions& o) { EXPECT_EQ(o.applName, "a.exe"); }},
        {"-epicfolder a -epicfolder b", 0,
         [](const StartOptions& o) {
             EXPECT_TRUE(o.epicFolderGiven);
             EXPECT_EQ(o.epicFolder, "a");
         }},
        {"-httpbridgeport 8080", 0,
         [](const StartOptions& o) { EXPECT_EQ(o.httpBridgePort, 8080); }},
        {"", 0, [](const StartOptions& o) { EXPECT_FALSE(o.viewerOnly); }},
        // The options of the command line are not site options.
        {"-patid 1", -2, [](const StartOptions& o) { EXPECT_EQ(o.patientId, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(parse(options, siteBlock(c.text)), c.result);
        EXPECT_EQ(log.messages(), "");
        c.check(options);
    }
}

TEST(SiteConfiguration, BrokenEndMarkerIsReportedBeforeAnything) {
    StartOptions options;
    EXPECT_EQ(parse(options, siteBlock("-viewer", "ENDOFMAM")), -1);
    EXPECT_FALSE(options.viewerOnly);
    EXPECT_EQ(options.parseSiteConfiguration(nullptr, 520), -1);
    EXPECT_EQ(options.parseSiteConfiguration("ENDOFME", 7), -1);
}

TEST(SiteConfiguration, AllXBlockParsesToNothing) {
    StartOptions options;
    std::string block(siteBlockSize - 8, 'X');
    block += "ENDOFMEM";
    EXPECT_EQ(parse(options, block), 0);
}

TEST(SiteConfiguration, TextWithoutNulNeverReadsIntoTheEndMarker) {
    // 512 bytes of text and no NUL: the readers stop at the end marker.
    std::string block = "-appl " + std::string(siteBlockSize - 8 - 6, 'a') + "ENDOFMEM";
    StartOptions options;
    EXPECT_EQ(parse(options, block), 0);
    EXPECT_EQ(options.applName, std::string(siteBlockSize - 8 - 6, 'a'));
}

TEST(SiteConfiguration, CommandLineValuesAreReplaced) {
    StartOptions options;
    ASSERT_EQ(options.parseCommandLine("-httpbridgeport 9090 -folder C:\\cmd"), 0);
    EXPECT_EQ(parse(options, siteBlock("-httpbridgeport 8080 -folder C:\\site")), 0);
    EXPECT_EQ(options.httpBridgePort, 8080);
    EXPECT_EQ(options.folder, "C:\\site");
}

TEST(SiteConfiguration, SfiAcceptsOnlyTheFourCertificateFlags) {
    struct {
        const char* word;
        bool accepted;
        std::int32_t stored;
    } cases[] = {
        {"13056", true, 13056},
        {"256", true, 256},
        {"512", true, 512},
        {"4352", true, 4352},
        {"x", true, 0},
        {"0", true, 0},
        {"1", false, 0},
        {"-1", false, 0},
        {"16384", false, 0},
        {"13057", false, 0},
        {"99999999999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        sfiValue = 12345;
        StartOptions options;
        LogCapture log;
        int result = parse(options, siteBlock(std::string("-sfi ") + c.word + " -viewer"));
        if (c.accepted) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(sfiValue, c.stored);
            EXPECT_TRUE(options.viewerOnly);
            EXPECT_EQ(log.messages(), "");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(sfiValue, 12345);
            EXPECT_FALSE(options.viewerOnly); // parsing stopped at once
            EXPECT_EQ(log.messages(),
                      "Invalid sfi value " + std::to_string(toNumber(c.word)) + "|");
        }
    }
    sfiValue = 0;
}

TEST(SiteConfiguration, HttpBridgePortOutOfRangeStopsAtOnce) {
    for (const char* text : {"-httpbridgeport 0 -viewer", "-httpbridgeport 65535 -viewer",
                             "-httpbridgeport -viewer"}) {
        SCOPED_TRACE(text);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(parse(options, siteBlock(text)), 1);
        EXPECT_FALSE(options.viewerOnly);
        EXPECT_EQ(log.messages().rfind("Invalid httpbridgeport ", 0), 0u);
    }
}

TEST(SiteConfiguration, SiteProtections) {
    const std::string a(64, 'a');
    const std::string mixed = "0123456789ABCDEFabcdef" + std::string(42, 'F');
    const std::string mixedLower = "0123456789abcdefabcdef" + std::string(42, 'f');
    struct Case {
        std::string text;
        int result;
        std::vector<std::string> signers;
        bool noDowngrade, resume, bridgeLocal, bridge;
    } cases[] = {
        {"-viewer", 0, {}, false, false, false, false},
        {"-signer " + a, 0, {a}, false, false, false, false},
        {"-signer " + mixed + "," + a + " -viewer", 0, {mixedLower, a}, false, false, false, false},
        {"-signer " + a + " -signer " + mixed, 0, {a, mixedLower}, false, false, false, false},
        {"-nodowngrade -resume", 0, {}, true, true, false, false},
        // Matched before "-bridge", which would otherwise start the relay listener.
        {"-bridgelocal -httpbridgeport 8080", 0, {}, false, false, true, false},
        {"-bridge -bridgelocal", 0, {}, false, false, true, true},
        {"-delta -viewer", 0, {}, false, false, false, false},
        {"-background -viewer", 0, {}, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(parse(options, siteBlock(c.text)), c.result);
        EXPECT_EQ(log.messages(), "");
        EXPECT_EQ(options.downloadProtections.signers, c.signers);
        EXPECT_EQ(options.downloadProtections.noDowngrade, c.noDowngrade);
        EXPECT_EQ(options.downloadProtections.resume, c.resume);
        EXPECT_EQ(options.bridgeLocal, c.bridgeLocal);
        EXPECT_EQ(options.bridge, c.bridge);
        EXPECT_EQ(options.downloadProtections.delta, c.text.starts_with("-delta"));
        EXPECT_EQ(options.backgroundUpdate, c.text.starts_with("-background"));
    }
}

TEST(SiteConfiguration, MalformedSignerListStopsAtOnce) {
    const std::string a(64, 'a');
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"-signer " + std::string(63, 'a') + " -viewer", std::string(63, 'a')},
        {"-signer " + std::string(65, 'a') + " -viewer", std::string(65, 'a')},
        {"-signer " + a + ", -viewer", a + ","},
        {"-signer ," + a + " -viewer", "," + a},
        {"-signer " + a + ",," + a + " -viewer", a + ",," + a},
        {"-signer " + std::string(63, 'a') + "g -viewer", std::string(63, 'a') + "g"},
        {"-signer " + a + ":" + a + " -viewer", a + ":" + a},
        {"-signer \"" + a + "\" -viewer", "\"" + a + "\""},
        // The list is the next word, as for every site option.
        {"-signer -viewer", "-viewer"},
        {"-viewer -signer", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(parse(options, siteBlock(c.text)), 1);
        EXPECT_TRUE(options.downloadProtections.signers.empty());
        EXPECT_EQ(log.messages(), "Invalid signer list \"" + c.shown +
                                      "\": give SHA-256 fingerprints of 64 hex digits, separated "
                                      "by commas|");
    }
}

TEST(SiteConfiguration, PhasedTakesWholeHoursUpToAYear) {
    struct {
        std::string text;
        int result;
        std::uint32_t hours;
        std::string shown; // the refused word
    } cases[] = {
        {"-phased 24 -viewer", 0, 24, ""},
        {"-phased 1", 0, 1, ""},
        {"-phased 8760", 0, 8760, ""},
        {"-viewer", 0, 0, ""},
        {"-phased 0", 1, 0, "0"},
        {"-phased 8761", 1, 0, "8761"},
        {"-phased -3", 1, 0, "-3"},
        {"-phased 2h", 1, 0, "2h"},
        {"-phased 99999999999999999999", 1, 0, "99999999999999999999"},
        {"-phased -viewer", 1, 0, "-viewer"},
        {"-viewer -phased", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(parse(options, siteBlock(c.text)), c.result);
        EXPECT_EQ(options.downloadProtections.phasedHours, c.hours);
        EXPECT_EQ(log.messages(), c.result == 0 ? ""
                                                : "Invalid phased hours \"" + c.shown +
                                                      "\": give the hours between two waves, "
                                                      "1 to 8760|");
    }
}

TEST(SiteConfiguration, ProtectionsAreNoCallerOptions) {
    // A caller must not be able to set or weaken them: the command line knows none.
    for (const char* text :
         {"-signer 00", "-nodowngrade", "-resume", "-bridgelocal", "-delta", "-phased 1",
          "-background"}) {
        SCOPED_TRACE(text);
        StartOptions options;
        LogCapture log;
        EXPECT_EQ(options.parseCommandLine(text), 3);
        EXPECT_EQ(log.messages(), std::string("Unknown parameter ") + text + "|");
    }
}

TEST(SiteConfiguration, ComputerAuthNameIsPrefixAndComputerName) {
    StartOptions options;
    ASSERT_EQ(parse(options, siteBlock("-compauthprefix PC_")), 0);
    auto name = computerName();
    ASSERT_TRUE(name.has_value());
    EXPECT_LE(name->size(), 15u);
    EXPECT_EQ(options.computerAuthName, "PC_" + *name);
}

TEST(SiteConfiguration, EntryLooksAtTheBlock) {
    EXPECT_FALSE(isSiteBlockStamped(siteBlock("X-viewer").data()));
    EXPECT_TRUE(isSiteBlockStamped(siteBlock("-viewer").data()));
    EXPECT_TRUE(siteConfigurationDemandsAes(siteBlock("-orvane -aes_only").data()));
    EXPECT_TRUE(siteConfigurationDemandsAes(siteBlock("x-aes_onlyx").data()));
    EXPECT_FALSE(siteConfigurationDemandsAes(siteBlock("-orvane -aes_onl").data()));
    // Only the text up to its NUL counts, and nothing past the text area is read.
    std::string afterNul = siteBlock("-orvane");
    afterNul.replace(100, 9, "-aes_only");
    EXPECT_FALSE(siteConfigurationDemandsAes(afterNul.data()));
    std::string noNul(siteBlockSize - 8, 'a');
    noNul += "-aes_onl";
    EXPECT_FALSE(siteConfigurationDemandsAes(noNul.data()));
}

TEST(SiteConfiguration, TheExecutableCarriesTheUnstampedTemplate) {
    const char* block = siteConfigurationBlock();
    EXPECT_EQ(std::string_view(block, tagMarker.size()), tagMarker);
    EXPECT_EQ(std::string(block + tagMarker.size(), siteBlockSize - 8 - tagMarker.size()),
              std::string(siteBlockSize - 8 - tagMarker.size(), 'X'));
    EXPECT_EQ(std::string_view(block + siteBlockSize - 8, 8), "ENDOFMEM");
    EXPECT_FALSE(isSiteBlockStamped(block));
}

} // namespace
