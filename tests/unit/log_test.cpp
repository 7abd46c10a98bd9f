#include "log_capture.h"
#include "support/log.h"

#include <gtest/gtest.h>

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

TEST(Log, MessageBoxIsLoggedWithoutAddedLineFeed) {
    LogCapture log;
    showMessage("Wrong Configuration");
    logInfo("next\n");
    std::regex expected(timestamp + " WARNING: MessageBox Wrong Configuration" + timestamp +
                        " INFO: next\n");
    EXPECT_TRUE(std::regex_match(log.text(), expected)) << log.text();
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
