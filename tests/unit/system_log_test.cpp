/*
 * Checks three things: whether a site block asks for the system log, what a log observer is
 * handed, and which result line an update attempt leaves in the log. The first and last run
 * through tables of cases; the observer test is one fixed sequence of calls. Observer, log
 * destination and attempt notes are reached through free functions, so they are shared state: an
 * observer has to be taken off again, and notes belong between the begin and end of an attempt.
 */
#include "log_capture.h"
#include "request/site_configuration.h"
#include "site_block.h"
#include "support/log.h"
#include "update/update_attempt.h"

#include <gtest/gtest.h>

#include <vector>

// The option counts as a whole word and only before "--": "-syslog" after "-orvane --" is not
// wanted, nor is "-sysloga".
TEST(SiteConfigurationWantsSystemLog, OnlyTheSiteOptionItself) {
    struct Case {
        const char* text;
        bool wanted;
    } cases[] = {
        {"-syslog", true},
        {"-orvane -syslog -master http://m/ -- -norisport", true},
        {"-orvane -master http://m/ -syslog", true},
        {"-orvane -- -syslog", false}, // the viewer's tag
        {"-orvane -sysloga", false},
        {"-orvane", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(siteConfigurationWantsSystemLog(siteBlock(c.text).c_str()), c.wanted) << c.text;
}

namespace {

// Static because observe() gets no argument that could carry a container; whoever uses it clears
// it first.
std::vector<std::pair<LogLevel, std::string>>& observed() {
    static std::vector<std::pair<LogLevel, std::string>> lines;
    return lines;
}

void observe(LogLevel level, const std::string& text) {
    observed().emplace_back(level, text);
}

} // namespace

TEST(LogObserver, HearsEveryLineAlsoWithoutALogFile) {
    observed().clear();
    setLogDestination(nullptr);
    setLogObserver(observe);
    logError("one %d\n", 1);
    // Arrives as a Warning, with "MessageBox " in front and a newline added.
    showMessage("Wrong Configuration");
    logInfo("two\n");
    // Expected holds three lines, so a fourth one heard after this call would fail the comparison.
    setLogObserver(nullptr);
    logError("not heard\n");
    std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::Error, "one 1\n"},
        {LogLevel::Warning, "MessageBox Wrong Configuration\n"},
        {LogLevel::Info, "two\n"},
    };
    EXPECT_EQ(observed(), expected);
}

TEST(UpdateAttempt, ResultLines) {
    struct Case {
        void (*notes)();
        bool current;
        const char* result; // the second line after the timestamp and level
    } cases[] = {
        {[] { noteAlreadyCurrent(); }, true, "Update result: already current.\n"},
        {[] { noteDownloaded(1234); }, true, "Update result: downloaded 1234 bytes in 0.0 s.\n"},
        {[] {
             // The two counts stay apart in the result: 100 and 20, not a sum of 120.
             noteResumedFrom(100);
             noteDownloaded(20);
         },
         true, "Update result: resumed from byte 100, downloaded 20 bytes in 0.0 s.\n"},
        {[] { noteRefused("the download is not correctly signed (0x800b0100)"); }, false,
         "Update result: refused: the download is not correctly signed (0x800b0100)\n"},
        {[] {}, false, "Update result: failed (the lines above say why).\n"},
        // A download that was refused after it arrived is a refusal.
        {[] {
             noteDownloaded(5);
             noteRefused("x");
         },
         false, "Update result: refused: x\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The eight asterisks expected below replace "user:pw" whole, while host, port and path
        // stay readable.
        beginUpdateAttempt("https://user:pw@host:8443/dockrunner/orvane64.exe");
        c.notes();
        endUpdateAttempt(c.current);
        std::string text = log.text();
        EXPECT_NE(text.find(" INFO: Update address https://********@host:8443/dockrunner/"
                            "orvane64.exe\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string(" INFO: ") + c.result), std::string::npos) << text;
        EXPECT_EQ(text.find("pw"), std::string::npos);
    }
}
