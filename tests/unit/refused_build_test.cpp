/*
 * Puts refused viewer builds into their record and checks what later lookups answer. The record is
 * a file whose path derives from exe_, and it is removed after each test so that no builds carry
 * over. Some tests write that file by hand to see how incomplete or malformed lines are read. The
 * refusal noted when no viewer is installed takes no path and is checked through the message boxes
 * in the captured log.
 */
#include "log_capture.h"
#include "test_folder.h"

#include "support/system.h"
#include "update/refused_build.h"
#include "update/update_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RefusedBuild : public ::testing::Test {
  protected:
    void SetUp() override { exe_ = temporaryNameBeside(temporaryFolder() + "refused_build_test"); }
    void TearDown() override { forgetRefusedBuilds(exe_); }

    std::string exe_;
    // Stays at its defaults: its first line in the file is just "signers=", which the handwritten
    // files below rely on.
    DownloadProtections none_;
};

constexpr char monday[] = "Mon, 14 Dec 2026 08:00:00 GMT";
constexpr char tuesday[] = "Tue, 15 Dec 2026 08:00:00 GMT";

TEST_F(RefusedBuild, KnownByItsStampAndSizeUnderTheSameProtections) {
    EXPECT_FALSE(anyRefusedBuild(exe_));
    rememberRefusedBuild(exe_, none_, monday, 421346);
    EXPECT_TRUE(anyRefusedBuild(exe_));

    // These two differ from none_ in one member each, so the signers or the flag alone must keep
    // the record from applying.
    DownloadProtections pinned;
    pinned.signers.push_back(std::string(64, 'a'));
    DownloadProtections noDowngrade;
    noDowngrade.noDowngrade = true;
    struct {
        const char* stamp;
        std::optional<std::uint64_t> size;
        const DownloadProtections* protections;
        bool known;
    } cases[] = {
        {monday, 421346, &none_, true},
        {monday, std::nullopt, &none_, true}, // a server that tells no size
        {monday, 421347, &none_, false},      // the same stamp, another file
        {tuesday, 421346, &none_, false},     // the server's file has changed
        {"", std::nullopt, &none_, false},
        {monday, 421346, &pinned, false}, // other pins may accept it
        {monday, 421346, &noDowngrade, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wasRefusedEarlier(exe_, *c.protections, c.stamp, c.size), c.known)
            << c.stamp << " " << c.size.value_or(0);

    forgetRefusedBuilds(exe_);
    EXPECT_FALSE(anyRefusedBuild(exe_));
    EXPECT_FALSE(wasRefusedEarlier(exe_, none_, monday, 421346));
}

TEST_F(RefusedBuild, SeveralServersAreRememberedAndTheOldestGoFirst) {
    for (int i = 0; i < 10; ++i)
        rememberRefusedBuild(exe_, none_, "stamp " + std::to_string(i), 100 + i);
    // Ten builds went in and eight stay, 2 to 9. Were stamp 9 stored a second time, stamp 2 would
    // drop out and the loop below would fail at i = 2.
    rememberRefusedBuild(exe_, none_, "stamp 9", 109); // again: not twice
    EXPECT_FALSE(wasRefusedEarlier(exe_, none_, "stamp 0", 100));
    EXPECT_FALSE(wasRefusedEarlier(exe_, none_, "stamp 1", 101));
    for (int i = 2; i < 10; ++i)
        EXPECT_TRUE(wasRefusedEarlier(exe_, none_, "stamp " + std::to_string(i), 100 + i)) << i;
}

// The file's layout, as older starters wrote and read it too.
TEST_F(RefusedBuild, TheFileHoldsTheProtectionsThenTheNewestBuildFirst) {
    DownloadProtections protections;
    protections.signers = {std::string(64, 'a'), std::string(64, 'b')};
    protections.noDowngrade = true;
    rememberRefusedBuild(exe_, protections, monday, 421346);
    rememberRefusedBuild(exe_, protections, tuesday, 5);
    const std::string conditions =
        "signers=" + joinFingerprints(protections.signers) + " nodowngrade";
    // The build remembered last stands first, no line end follows the last line, and a build
    // without a reason adds no line for one.
    EXPECT_EQ(TestFolder::read(refusedBuildsPath(exe_)),
              conditions + "\r\n5 " + tuesday + "\r\n421346 " + monday);

    // Lines that are not a size and a stamp are passed over.
    TestFolder::write(refusedBuildsPath(exe_), "signers=\r\nx " + std::string(tuesday) + "\r\n+5 " +
                                                   tuesday + "\r\n7 \r\n8 " + monday);
    // With no size given, either tuesday line would match if it were read as a build, so both "x"
    // and "+5" must be refused as sizes. The line "7 " has a size but an empty stamp.
    EXPECT_FALSE(wasRefusedEarlier(exe_, none_, tuesday, std::nullopt));
    EXPECT_FALSE(wasRefusedEarlier(exe_, none_, "", std::nullopt));
    EXPECT_TRUE(wasRefusedEarlier(exe_, none_, monday, 8));
}

TEST_F(RefusedBuild, TheReasonIsKeptWithEachBuild) {
    // Each CR and each LF becomes one space, so "\r\n" leaves two and "\n" one. A reason kept as
    // given would spread over several lines of the file.
    rememberRefusedBuild(exe_, none_, monday, 5, "not signed by\r\na publisher\nthis site accepts");
    rememberRefusedBuild(exe_, none_, tuesday, 6); // no reason
    rememberRefusedBuild(exe_, none_, "Wed, 16 Dec 2026 08:00:00 GMT", 7, "older than installed");
    struct {
        const char* stamp;
        const char* reason;
    } cases[] = {
        {monday, "not signed by  a publisher this site accepts"},
        {tuesday, ""},
        {"Wed, 16 Dec 2026 08:00:00 GMT", "older than installed"},
    };
    for (const auto& c : cases) {
        std::optional<RememberedRefusal> found =
            findRefusedBuild(exe_, none_, c.stamp, std::nullopt);
        ASSERT_TRUE(found.has_value()) << c.stamp;
        EXPECT_EQ(found->reason, c.reason) << c.stamp;
        EXPECT_EQ(found->stamp, c.stamp);
    }
    EXPECT_EQ(findRefusedBuild(exe_, none_, monday, 5)->size, 5u);
    EXPECT_FALSE(findRefusedBuild(exe_, none_, monday, 6).has_value());
}

TEST_F(RefusedBuild, AnOlderStartersFileReadsWithoutReasons) {
    // Its lines hold size and stamp only; a reason line is never taken as a build.
    TestFolder::write(refusedBuildsPath(exe_),
                      "signers=\r\n8 " + std::string(monday) + "\r\nwhy=9 " + tuesday);
    ASSERT_TRUE(findRefusedBuild(exe_, none_, monday, 8).has_value());
    // After its "why=" the line looks just like a build of 9 bytes, but it is the reason of the
    // build above it.
    EXPECT_EQ(findRefusedBuild(exe_, none_, monday, 8)->reason, "9 " + std::string(tuesday));
    EXPECT_FALSE(findRefusedBuild(exe_, none_, tuesday, std::nullopt).has_value());
    TestFolder::write(refusedBuildsPath(exe_), "signers=\r\n8 " + std::string(monday));
    EXPECT_EQ(findRefusedBuild(exe_, none_, monday, 8)->reason, "");
}

TEST_F(RefusedBuild, ARefusalWithoutAViewerIsShownOnceWhenAsked) {
    LogCapture log;
    showRefusalWithoutViewer(); // nothing noted
    noteRefusalWithoutViewer({5, monday, "not signed"});
    noteRefusalWithoutViewer({6, tuesday, ""}); // the last one counts
    showRefusalWithoutViewer();
    showRefusalWithoutViewer(); // shown already
    noteRefusalWithoutViewer({5, monday, "not signed"});
    clearRefusalWithoutViewer(); // a new update
    showRefusalWithoutViewer();
    // messages() puts one "|" after each box, so this text also proves that four calls to show
    // gave a single box. An empty reason is replaced by a fixed phrase.
    EXPECT_EQ(log.messages(), "The viewer's build on the server (" + std::string(tuesday) +
                                  ", 6 bytes) was refused, and no viewer is installed on this "
                                  "computer:\nthe reason was not kept|");
}

TEST_F(RefusedBuild, AStampThatCouldForgeALineIsNotRemembered) {
    // Written out, this would add the line "5 forged", a valid size and stamp. The whole build is
    // dropped, whereas line breaks in a reason are replaced.
    rememberRefusedBuild(exe_, none_, std::string(monday) + "\r\n5 forged", 5);
    EXPECT_FALSE(anyRefusedBuild(exe_));
}

} // namespace
