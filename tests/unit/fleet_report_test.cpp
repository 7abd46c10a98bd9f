/*
 * Checks what the starter remembers and reports about the installed build, and how it recognises
 * an executable. Record files keep the build's hash, and an event list next to the viewer keeps
 * refused and rolled-back builds until they are told. fleetHeaders turns both into request
 * headers, and the HTTP client filters those before sending. The last tests build small PE and ELF
 * images by hand to check the detected system and machine and the refusal of a build for the other
 * system.
 */
#include "fake_transport.h"
#include "log_capture.h"
#include "site_block.h"
#include "test_folder.h"

#include "transport/http_client.h"
#include "update/executable_kind.h"
#include "update/fleet_events.h"
#include "update/fleet_report.h"
#include "update/record_file.h"
#include "update/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string shaA(64, 'a');
const std::string shaB = std::string(63, 'b') + "0";

TEST(FleetRecord, TheBuildsHashAsPublishedStandsBetweenStampAndFingerprint) {
    TestFolder folder("fleet_record");
    const std::string path = folder.file("orvane64.exe.inf");
    ASSERT_TRUE(
        writeRecordFile(path, "Fri, 18 Dec 2026 19:00:00 GMT", "FP",
                        {.age = std::nullopt, .checks = "", .size = std::nullopt, .sha256 = shaA}));
    // Empty checks and an absent size leave no line in the record, so the hash follows the stamp
    // directly.
    std::string record = readRecordFile(path);
    EXPECT_EQ(record, "Fri, 18 Dec 2026 19:00:00 GMT\r\nsha256=" + shaA + "\r\nFP");
    EXPECT_EQ(recordedSha256(record), shaA);
    EXPECT_EQ(storedHttpStamp(record, "FP"), "Fri, 18 Dec 2026 19:00:00 GMT");
    ASSERT_TRUE(writeRecordFile(path, "S", "FP",
                                {.age = BuildAge{1797638459, std::nullopt},
                                 .checks = "",
                                 .size = std::nullopt,
                                 .sha256 = shaB}));
    record = readRecordFile(path);
    // An age without a version still writes an empty version line, and the hash comes after both
    // age lines.
    EXPECT_EQ(record, "S\r\nsigned=1797638459\r\nversion=\r\nsha256=" + shaB + "\r\nFP");
    EXPECT_EQ(recordedSha256(record), shaB);
    EXPECT_EQ(storedBuildAge(record)->signingTime, 1797638459);

    // In the last record the hash line stands where the fingerprint belongs, so it is not taken
    // for the build's hash.
    struct {
        const char* name;
        std::string record;
    } absent[] = {
        {"an older record", "S\r\nFP"},
        {"upper-case digits", "S\r\nsha256=" + std::string(64, 'A') + "\r\nFP"},
        {"too short", "S\r\nsha256=" + std::string(63, 'a') + "\r\nFP"},
        {"only in the fingerprint's place", "S\r\nsha256=" + shaA},
    };
    for (const auto& c : absent)
        EXPECT_EQ(recordedSha256(c.record), std::nullopt) << c.name;
}

TEST(FleetEvents, KeptUntilToldThenForgottenWhileNewerOnesStay) {
    TestFolder folder("fleet_events");
    const std::string exe = folder.file("orvane64.exe");
    EXPECT_TRUE(pendingFleetEvents(exe).empty());
    noteRefusedBuildEvent(exe, shaA);
    noteRolledBack(exe, shaB);
    noteRefusedBuildEvent(exe, "");              // a download that could not be read
    noteRolledBack(exe, "x\r\nrefused " + shaA); // never a forged line
    // The empty hash and the one holding a line break were dropped; the two valid events remain,
    // oldest first.
    std::vector<std::string> told = pendingFleetEvents(exe);
    EXPECT_EQ(told, (std::vector<std::string>{"refused " + shaA, "rolled-back " + shaB}));

    noteRefusedBuildEvent(exe, shaB); // while the call that tells the first two runs
    // Forgetting goes by the list that was told instead of emptying the file, so the event noted
    // in between survives for the next call.
    forgetToldFleetEvents(exe, told);
    EXPECT_EQ(pendingFleetEvents(exe), std::vector<std::string>{"refused " + shaB});
    forgetToldFleetEvents(exe, pendingFleetEvents(exe));
    EXPECT_EQ(folder.names(), std::set<std::string>{}); // the file goes with the last event
}

TEST(FleetEvents, AServerDownForLongHearsOfTheLatestOnly) {
    TestFolder folder("fleet_events");
    const std::string exe = folder.file("orvane64.exe");
    for (char digit : std::string("0123456789"))
        noteRefusedBuildEvent(exe, std::string(64, digit));
    noteRefusedBuildEvent(exe, std::string(64, '5')); // the same build again moves to the end
    std::vector<std::string> events = pendingFleetEvents(exe);
    // Ten different hashes leave the eight from 2 to 9. Noting 5 again removes its earlier entry
    // and appends it, giving 2 3 4 6 7 8 9 5; a plain append would have pushed out 2.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events.front(), "refused " + std::string(64, '2'));
    EXPECT_EQ(events.back(), "refused " + std::string(64, '5'));
}

TEST(FleetHeaders, TellTheStarterTheInstalledBuildTheEventsAndTheGroup) {
    TestFolder folder("fleet_headers");
    const std::string exe = folder.file("orvane64.exe");
    const std::string starter = starterIdentity();
    ASSERT_TRUE(
        writeRecordFile(exe + ".inf", "S", "FP",
                        {.age = std::nullopt, .checks = "", .size = std::nullopt, .sha256 = shaA}));
    // Without the viewer, the record describes nothing installed.
    EXPECT_EQ(fleetHeaders(exe, {}, std::nullopt), (RequestHeaders{{"X-Orvane-Starter", starter}}));
    TestFolder::write(exe, "viewer");
    EXPECT_EQ(fleetHeaders(exe, {"refused " + shaB, "rolled-back " + shaA}, "canary"),
              (RequestHeaders{{"X-Orvane-Starter", starter},
                              {"X-Orvane-Installed", shaA},
                              {"X-Orvane-Event", "refused " + shaB + ", rolled-back " + shaA},
                              {"X-Orvane-Group", "canary"}}));
    std::vector<std::string> words;
    // Splits at single blanks. At the last word find returns npos, min turns that into the size,
    // and at then passes the size and ends the loop. A doubled or trailing blank would give an
    // empty word and break the count of three.
    for (std::size_t at = 0, blank; at <= starter.size(); at = blank + 1) {
        blank = std::min(starter.find(' ', at), starter.size());
        words.push_back(starter.substr(at, blank - at));
    }
    ASSERT_EQ(words.size(), 3u) << starter;
    EXPECT_EQ(words[2], starterSiteFingerprint());
}

TEST(FleetHeaders, TheSiteIsTheStartOfTheHashOfTheStampedTextAlone) {
    std::string block = siteBlock("-orvane -master http://updates/ -- -norisport");
    std::string other = siteBlock("-orvane -master http://updates/ -- -norisport2");
    const std::string text = "-orvane -master http://updates/ -- -norisport";
    // The expected value hashes the bare text, so whatever the block adds around it must stay out
    // of the hash. The first 12 hex digits are kept.
    std::string expected =
        hexDigest(Sha256::of(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    EXPECT_EQ(siteFingerprint(block.data()), expected.substr(0, 12));
    EXPECT_NE(siteFingerprint(other.data()), siteFingerprint(block.data()));
    // A marker followed by filler instead of a site's text yields a fixed word, not a hash.
    EXPECT_EQ(siteFingerprint(std::string(tagMarker).append(470, 'X').data()), "unstamped");
}

class FleetRequest : public fakehttp::FakeTransportTest {};

TEST_F(FleetRequest, OnlyPrintableAsciiHeadersAreSent) {
    LogCapture log;
    fake.exchanges.push_back({.status = 204});
    HttpHeadRequest request;
    // Three of the four values break the rule in different ways: a line break that would start a
    // header of its own, the DEL control byte, and UTF-8 bytes above 0x7f. Their headers are left
    // out while the request still goes through.
    request.headers = {{"X-Orvane-Starter", "1.0.0 abc 0123456789ab"},
                       {"X-Orvane-Group", "ward\r\nX-Forged: 1"},
                       {"X-Orvane-Event", "refused \x7f"},
                       {"X-Orvane-Installed", "caf\xc3\xa9"}};
    std::uint64_t before = httpAnswersRead();
    request.open(u"srv", 0, false, std::nullopt);
    EXPECT_TRUE(request.send(u"HEAD", u"/v.exe"));
    EXPECT_EQ(fake.headers, std::vector<std::string>{"X-Orvane-Starter: 1.0.0 abc 0123456789ab"});
    EXPECT_EQ(httpAnswersRead(), before + 1);
    EXPECT_NE(log.text().find("The header X-Orvane-Group is not printable ASCII"),
              std::string::npos);
}

// The first bytes of a PE image: the DOS header pointing at "PE\0\0" and the machine.
std::vector<unsigned char> peImage(std::uint16_t machine) {
    // The zero fill supplies the two zero bytes that end the PE signature and the high bytes of
    // the offset at 0x3c.
    std::vector<unsigned char> image(0x100, 0);
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3c] = 0x80;
    image[0x80] = 'P';
    image[0x81] = 'E';
    // The machine is stored low byte first: 0x8664 puts 0x64 at 0x84 and 0x86 at 0x85.
    image[0x84] = static_cast<unsigned char>(machine & 0xff);
    image[0x85] = static_cast<unsigned char>(machine >> 8);
    return image;
}

std::vector<unsigned char> elfImage(unsigned char machine) {
    // After the magic come 2 for 64-bit, 1 for little-endian and 1 for the version. Growing to 18
    // bytes puts the machine at offset 18, where the ELF header keeps it in two bytes.
    std::vector<unsigned char> image = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    image.resize(18, 0);
    image.push_back(machine);
    image.push_back(0);
    return image;
}

TEST(ExecutableKind, PeAndElfImagesAndTheirMachines) {
    struct {
        const char* name;
        std::vector<unsigned char> bytes;
        ExecutableSystem system;
        const char* machine;
    } cases[] = {
        {"PE i386", peImage(0x14c), ExecutableSystem::windowsPe, "i386"},
        {"PE x86-64", peImage(0x8664), ExecutableSystem::windowsPe, "x86-64"},
        {"PE of another machine", peImage(0x1234), ExecutableSystem::windowsPe, "0x1234"},
        {"ELF x86-64", elfImage(62), ExecutableSystem::linuxElf, "x86-64"},
        {"ELF arm64", elfImage(183), ExecutableSystem::linuxElf, "arm64"},
        {"a script",
         {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'},
         ExecutableSystem::unknown,
         ""},
        {"ELF cut short", {0x7f, 'E', 'L', 'F', 2, 1}, ExecutableSystem::unknown, ""},
    };
    for (const auto& c : cases) {
        ExecutableKind kind = executableKindOf(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(kind.system, c.system) << c.name;
        EXPECT_EQ(kind.machine, c.machine) << c.name;
    }
    // An MZ header whose PE header lies beyond the bytes, or is not there: a DOS program.
    std::vector<unsigned char> pe = peImage(0x8664);
    // The PE header would now start at 0xfe, which leaves two of the 256 bytes, too few for the
    // four-byte signature.
    pe[0x3c] = 0xfe;
    EXPECT_EQ(executableKindOf(pe.data(), pe.size()).system, ExecutableSystem::unknown);
    pe = peImage(0x8664);
    pe[0x81] = 'X';
    EXPECT_EQ(executableKindOf(pe.data(), pe.size()).system, ExecutableSystem::unknown);
}

TEST(ExecutableKind, TheOtherSystemsBuildIsNamedWithTheFix) {
    TestFolder folder("executable_kind");
    std::vector<unsigned char> pe = peImage(0x8664), elf = elfImage(62);
    const std::string windowsBuild = folder.file("windows.exe");
    TestFolder::write(windowsBuild, std::string(pe.begin(), pe.end()));
    const std::string linuxBuild = folder.file("linux");
    TestFolder::write(linuxBuild, std::string(elf.begin(), elf.end()));
    // Which build is foreign depends on the host, so the expectations swap with it and the test
    // works on both systems.
    bool onWindows = thisSystem() == ExecutableSystem::windowsPe;
    EXPECT_EQ(foreignExecutableRefusal(onWindows ? windowsBuild : linuxBuild, "V"), "");
    EXPECT_EQ(foreignExecutableRefusal(onWindows ? linuxBuild : windowsBuild, "V"),
              onWindows ? "The download of V is a Linux executable, not a Windows one: give each "
                          "system's build its own -master path (the server's file is a Linux "
                          "build for x86-64).\n"
                        : "The download of V is a Windows executable, not a Linux one: give each "
                          "system's build its own -master path (the server's file is a Windows "
                          "build for x86-64).\n");
    // A missing file gives the same empty text as a fitting build, so an empty answer does not
    // prove that a file is there.
    EXPECT_EQ(foreignExecutableRefusal(folder.file("missing"), "V"), "");
}

} // namespace
