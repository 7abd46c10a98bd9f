/*
 * Checks a start options record on its own: the state of a fresh one, the bound on its list of
 * unsupported arguments, and the way back to the defaults after a command line was parsed. Each
 * test builds its own record, so they can run in any order.
 */
#include "request/start_options.h"

#include <gtest/gtest.h>

namespace {

TEST(StartOptions, FreshRecordHoldsTheDefaults) {
    StartOptions o;
    EXPECT_EQ(o.viewerHost, "localhost");
    EXPECT_EQ(o.viewerPort, 10200);
    EXPECT_TRUE(o.patientId.empty() && o.accessionNumber.empty() && o.studyUids.empty());
    EXPECT_TRUE(o.folder.empty() && o.applName.empty() && o.unsupportedList.empty());
    EXPECT_FALSE(o.viewerPath.has_value());
    EXPECT_FALSE(o.importPath.has_value());
    EXPECT_FALSE(o.rawArguments.has_value());
    EXPECT_FALSE(o.epicFolder.has_value());
    for (const auto& slot : o.positional)
        EXPECT_FALSE(slot.has_value());
    EXPECT_TRUE(o.groups.empty());
    EXPECT_FALSE(o.terminate || o.viewerOnly || o.bridge || o.orvaneMode || o.remoteViewer);
    EXPECT_EQ(o.httpBridgePort, 0);
    EXPECT_EQ(o.configText, nullptr);
    EXPECT_EQ(o.configLength, 0u);
}

TEST(StartOptions, UnsupportedListStaysWithinItsField) {
    StartOptions o;
    for (int i = 0; i < 20; ++i)
        o.addUnsupported("-passwd ");
    // Twenty entries of 8 characters would make 160. Seven whole ones take 56, so a size of 63
    // means the eighth is cut, not dropped.
    EXPECT_EQ(o.unsupportedList.size(), 63u);
    EXPECT_EQ(o.unsupportedList.rfind("-passwd -passwd ", 0), 0u);
}

TEST(StartOptions, ReleaseReturnsToTheDefaults) {
    StartOptions o;
    ASSERT_EQ(o.parseCommandLine("-patid 1 -group g -import x a"), 0);
    o.release();
    EXPECT_TRUE(o.patientId.empty());
    EXPECT_TRUE(o.groups.empty());
    EXPECT_FALSE(o.importPath.has_value());
    EXPECT_FALSE(o.positional[0].has_value());
}

} // namespace
