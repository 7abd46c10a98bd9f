#include "request/start_options.h"
#include "support/system.h"
#include "viewer/processes.h"
#include "viewer/viewer_command_line.h"

#include <gtest/gtest.h>

namespace {

// Out of line: inlined into a test body, GCC 12 takes the fresh optional for
// uninitialised (a false -Wmaybe-uninitialized).
[[gnu::noinline]] void setViewerPath(StartOptions& o, const char* path) {
    o.viewerPath.emplace(path);
}

TEST(QuoteArgument, QuotesEscapesAndKeepsBackslashes) {
    struct {
        std::optional<std::string_view> text;
        bool surround;
        const char* quoted;
    } cases[] = {
        {std::nullopt, true, ""},
        {"", true, ""},
        {"", false, ""},
        {"abc", true, "\"abc\""},
        {"abc", false, "abc"},
        {"a\"b", true, "\"a\\\"b\""},
        {"a\"b", false, "a\\\"b"},
        {"C:\\t\\orvane.exe", true, "\"C:\\t\\orvane.exe\""},
        {"C:\\t\\orvane.exe", false, "C:\\t\\orvane.exe"},
        // A backslash that would escape a quote is doubled, so the value reads back whole.
        {"x\\\" -import \\\"y", true, "\"x\\\\\\\" -import \\\\\\\"y\""},
        {"C:\\in\\", true, "\"C:\\in\\\\\""},
        {"C:\\in\\", false, "C:\\in\\"},
        {"a\\\\b", true, "\"a\\\\b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoteArgument(c.text, c.surround), c.quoted)
            << (c.text ? *c.text : "(absent)") << " " << c.surround;
}

TEST(QuoteArgument, ViewerReadsBackEveryValue) {
    const char* values[] = {"plain",  "two words",         "a\"b", "tail\\",
                            "\\\\\"", "x\\\" -import \"y", "\"\"", "c:\\a b\\"};
    for (const char* value : values) {
        std::string line = "\"C:\\v.exe\" -acc " + quoteArgument(std::string_view(value), true);
        std::vector<std::string> words = splitWindowsCommandLine(line);
        ASSERT_EQ(words.size(), 3u) << line;
        EXPECT_EQ(words[2], value) << line;
    }
}

struct BuildCase {
    const char* name;
    void (*fill)(StartOptions&);
    std::string line;
};

TEST(BuildViewerCommandLine, PiecesInTheirOrder) {
    const std::string path = "\"C:\\t\\orvane.exe\"";
    BuildCase cases[] = {
        {"path only", [](StartOptions&) {}, path},
        {"no path",
         [](StartOptions& o) {
             o.viewerPath.reset();
             o.patientId = "1";
         },
         " \"1\""},
        {"empty path",
         [](StartOptions& o) {
             setViewerPath(o, "");
             o.cdViewer = true;
         },
         " -cdviewer"},
        {"accession before patient",
         [](StartOptions& o) {
             o.patientId = "123";
             o.accessionNumber = "A1";
         },
         path + " -acc \"A1\" \"123\""},
        {"quote in a value", [](StartOptions& o) { o.patientId = "a\"b"; }, path + " \"a\\\"b\""},
        {"empty import path", [](StartOptions& o) { o.importPath = ""; }, path + " -import "},
        {"import path", [](StartOptions& o) { o.importPath = "C:\\in"; },
         path + " -import \"C:\\in\""},
        {"pass-through unchanged", [](StartOptions& o) { o.passThroughArgs = "-x \"y z\""; },
         path + " -x \"y z\""},
        {"sap groups",
         [](StartOptions& o) {
             o.sapMode = true;
             o.remoteSystemUser = "u";
             o.key = "k";
             o.groups = {"g1", "g2"};
         },
         path + " -sapuser \"u\" -sapgroup \"g1\" -sapgroup \"g2\""},
        {"groups need sap", [](StartOptions& o) { o.groups = {"g1"}; }, path},
        {"caller and user without key",
         [](StartOptions& o) {
             o.remoteSystemUser = "u";
             o.caller = "c";
             o.patientId = "p";
         },
         path + " -caller \"c\" -csuser \"u\" \"p\" \"u\""},
        {"user with key",
         [](StartOptions& o) {
             o.remoteSystemUser = "u";
             o.key = "k";
             o.patientId = "p";
         },
         path + " -user \"u\" -password \"k\" \"p\""},
        {"every flag",
         [](StartOptions& o) {
             o.cdViewer = true;
             o.studyUids = "1.2";
             o.computerAuthName = "PC1";
             o.noRisPort = true;
             o.usePipe = true;
             o.cwApiTool = true;
             o.patientId = "9";
         },
         path + " -cdviewer -siuids \"1.2\" -sapuser \"PC1\" -norisport -pipe -regid viewer \"9\""},
    };
    for (const BuildCase& c : cases) {
        StartOptions o;
        setViewerPath(o, "C:\\t\\orvane.exe");
        c.fill(o);
        o.buildViewerCommandLine();
        EXPECT_EQ(o.viewerCommandLine, c.line) << c.name;
    }
}

TEST(BuildViewerCommandLine, LoaderInformation) {
    StartOptions o;
    setViewerPath(o, "C:\\t\\orvane.exe");
    o.orvaneMode = true;
    std::string arguments = "-patid \"1 2\"";
    o.rawArguments = arguments;
    std::string block = "-orvane -- -norisport";
    block += '\0';
    block += "XXXX";
    o.configText = block.data();
    o.configLength = static_cast<std::uint32_t>(block.size());
    o.patientId = "1 2";
    o.buildViewerCommandLine();
    EXPECT_EQ(o.viewerCommandLine, "\"C:\\t\\orvane.exe\" -orvaneloaderinfo \"#exe: " +
                                       quoteArgument(moduleFileName(), false) +
                                       "  #param: -patid \\\"1 2\\\"  #tag: -orvane -- "
                                       "-norisport ###\" \"1 2\"");
    EXPECT_EQ(o.viewerCommandLineForLog, o.viewerCommandLine);

    // The loader piece is one word for the viewer, whatever the arguments hold.
    std::vector<std::string> words = splitWindowsCommandLine(o.viewerCommandLine);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[2], "#exe: " + moduleFileName() +
                            "  #param: -patid \"1 2\"  #tag: -orvane -- -norisport ###");
}

TEST(BuildViewerCommandLine, BuildingAgainGivesTheSameLine) {
    StartOptions o;
    setViewerPath(o, "C:\\v.exe");
    o.patientId = "1";
    o.buildViewerCommandLine();
    std::string first = o.viewerCommandLine;
    o.buildViewerCommandLine();
    EXPECT_EQ(o.viewerCommandLine, first);
    EXPECT_EQ(first, "\"C:\\v.exe\" \"1\"");
}

TEST(BuildViewerCommandLine, LoggedCopyMasksSecrets) {
    StartOptions o;
    setViewerPath(o, "C:\\v.exe");
    o.orvaneMode = true;
    o.remoteSystemUser = "u";
    o.key = "s3cr3t";
    o.patientId = "1";
    std::string arguments = "-patid 1 -user u -key s3cr3t";
    o.rawArguments = arguments;
    o.keyValueRanges.push_back({22, 28});
    std::string block = "-orvane -master https://upd:pw0rd@srv/ -backup fclient://f:pw2@h:5798/ "
                        "-proxy p:pw3@proxy:8080/ -- -cache u@x";
    block += '\0';
    o.configText = block.data();
    o.configLength = static_cast<std::uint32_t>(block.size());
    o.buildViewerCommandLine();

    // The viewer gets everything in clear.
    for (const char* secret : {"s3cr3t", "pw0rd", "pw2", "pw3"})
        EXPECT_NE(o.viewerCommandLine.find(secret), std::string::npos) << secret;
    // The log shows none of it, and the rest unchanged.
    for (const char* secret : {"s3cr3t", "pw0rd", "pw2", "pw3"})
        EXPECT_EQ(o.viewerCommandLineForLog.find(secret), std::string::npos)
            << secret << ": " << o.viewerCommandLineForLog;
    EXPECT_NE(o.viewerCommandLineForLog.find(" -user \"u\" -password \"********\""),
              std::string::npos);
    EXPECT_NE(o.viewerCommandLineForLog.find("#param: -patid 1 -user u -key ********  #tag: "
                                             "-orvane -master https://upd:********@srv/ -backup "
                                             "fclient://f:********@h:5798/ -proxy "
                                             "p:********@proxy:8080/ -- -cache u@x ###"),
              std::string::npos)
        << o.viewerCommandLineForLog;
}

TEST(MaskAddressPasswords, OnlyPasswordsOfAddresses) {
    struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"-master http://u:p@h/x", "-master http://u:********@h/x"},
        {"-master u:p@h/x", "-master u:********@h/x"},
        {"-master http://u@h/x", "-master http://u@h/x"},
        {"-master http://h:8080/x", "-master http://h:8080/x"},
        {"-master http://u:@h/", "-master http://u:@h/"},
        {"-- -mail a:b@c", "-- -mail a:b@c"},
        {"-- see https://a:b@c/", "-- see https://a:********@c/"},
        {"  -master   http://u:p@h/  ", "  -master   http://u:********@h/  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskAddressPasswords(c.text), c.masked) << c.text;
}

} // namespace
