// The download's decisions through updateFromServer: the record file, the
// server's answers (scripted transport), the tag text and the site's
// protections decide whether the viewer is replaced, which files stay in its
// folder and what the log says. Files, the record and the signature check are
// the real ones.
#include "fake_transport.h"
#include "log_capture.h"
#include "test_folder.h"
#include "test_signer.h"
#include "update/download.h"
#include "update/record_file.h"
#include "update/tagging.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

using fakehttp::Exchange;

// The records written by these tests carry stampOld, so a server that answers with it has nothing
// newer, and one that answers with stampNew does.
const std::string stampOld = "Mon, 06 May 2024 07:08:09 GMT";
const std::string stampNew = "Tue, 07 May 2024 07:08:09 GMT";
const std::string oldViewer = "old viewer, already installed";
const std::string siteTag = "SITE-TAG";

// Stand-ins in a scripted body for the release built at run time.
const std::string signedBody = "<signed release>";
const std::string unsignedBody = "<unsigned release>";

// The text behind the marker leaves room for the tag, which is written over the marker and what
// follows it without changing the file's length.
std::string releaseContent() {
    return "new viewer " + std::string(tagMarker) + std::string(200, 'x');
}

// Both kinds of record name stampOld. They differ in the tag's fingerprint: Current has that of
// the row's tag, OtherTag that of "OTHER", which makes the stamp worthless for this tag.
enum class Record { None, Current, OtherTag };
enum class Viewer { Old, New };

// One call of updateFromServer: the first fields set up the folder, the server and the arguments,
// and those from `result` on say what must be found afterwards.
struct Case {
    const char* name;
    Record record;
    bool force;
    // Used up in order, one for each request; the row fails if any are left over.
    std::deque<Exchange> answers;
    std::optional<std::string> tag;
    DownloadProtections protections;
    bool result;
    Viewer viewer;
    // The exact content of the folder after the call, so a forgotten temporary file fails the row
    // too.
    std::set<std::string> files;
    std::vector<std::string> requests;
    std::vector<std::string> errors; // each a part of one ERROR line, in order
    // When set, the record must exist afterwards with this stamp and the tag's fingerprint. Rows
    // without it leave the record's content unchecked.
    std::optional<std::string> recordedStamp = std::nullopt;
};

class Download : public fakehttp::FakeTransportTest {
  protected:
    // The verbs in the order they were sent. For "request HEAD /x" the verb starts at 8 and the
    // next space is at 12, which gives the 4 letters of HEAD. Other calls noted by the transport
    // are passed over.
    std::vector<std::string> requests() const {
        std::vector<std::string> verbs;
        for (const std::string& call : fake.calls)
            if (call.starts_with("request "))
                verbs.push_back(call.substr(8, call.find(' ', 8) - 8));
        return verbs;
    }

};

// Replaces the stand-ins by the release; empty when it cannot be signed here.
std::optional<std::string> releaseBody(const std::string& chunk) {
    if (chunk == unsignedBody)
        return releaseContent();
    if (chunk != signedBody)
        return chunk;
#ifdef _WIN32
    return std::nullopt;
#else
    // Signed once: a signature carries its signing time.
    static const std::string release =
        TestSigner::shared() ? TestSigner::shared()->sign(releaseContent()) : "";
    // An empty release means that no signer was at hand or the signing gave nothing. The caller
    // then skips the row rather than failing it.
    if (release.empty())
        return std::nullopt;
    return release;
#endif
}

// Call it only for a row whose signed body could be made, as the result is dereferenced unchecked.
// It must start from the very bytes the server sent, which holds because releaseBody hands out the
// same signed release each time.
std::string expectedNewViewer(const std::optional<std::string>& tag) {
    std::string viewer = *releaseBody(signedBody);
    if (tag && !tag->empty()) {
        std::size_t at = viewer.find(tagMarker);
        // The tag and its closing zero byte replace as many bytes as they take: "SITE-TAG" covers
        // 9. Nothing behind them moves, so the rest of the signed file must match byte for byte.
        viewer.replace(at, tag->size() + 1, *tag + '\0');
    }
    return viewer;
}

// The fallback value is not put to the test: where there is no signer, the row that lists one has
// no signed body either and is skipped before this is called.
std::string listedSigner() {
#ifdef _WIN32
    return std::string(64, '0');
#else
    return TestSigner::shared() ? TestSigner::shared()->fingerprint() : std::string(64, '0');
#endif
}

TEST_F(Download, OverHttp) {
    const std::string address = "http://updates.example/dockrunner/orvane64.exe";
    const std::string notListed(64, 'a');
    const std::set<std::string> viewerOnly = {"orvane64.exe"};
    const std::set<std::string> viewerAndRecord = {"orvane64.exe", "orvane64.exe.inf"};
    // A refused build is remembered beside the viewer, so that it is not fetched again, and
    // as an event that the next call tells the server.
    const std::set<std::string> viewerAndRefused = {"orvane64.exe", "orvane64.exe.events",
                                                    "orvane64.exe.refused"};
    // A HEAD is sent only when a record fits the tag and nothing is forced. In "newer on the
    // server" it brings stampNew against the recorded stampOld, so a GET follows; with OtherTag or
    // `force` the GET comes at once. In the rows that break off, 6 of 4000 announced bytes arrive:
    // they stay only with `resume` set and a Last-Modified to note beside them. A refused file
    // arrived whole, so `resume` keeps nothing of it.
    Case cases[] = {
        {"record current: nothing is fetched",
         Record::Current,
         false,
         {{.lastModified = stampOld}},
         siteTag,
         {},
         true,
         Viewer::Old,
         viewerAndRecord,
         {"HEAD"},
         {},
         stampOld},
        {"newer on the server: replaced, stamped and recorded",
         Record::Current,
         false,
         {{.lastModified = stampNew}, {.lastModified = stampNew, .chunks = {signedBody}}},
         siteTag,
         {},
         true,
         Viewer::New,
         viewerAndRecord,
         {"HEAD", "GET"},
         {},
         stampNew},
        {"record of another tag: fetched without asking",
         Record::OtherTag,
         false,
         {{.lastModified = stampOld, .chunks = {signedBody}}},
         siteTag,
         {},
         true,
         Viewer::New,
         viewerAndRecord,
         {"GET"},
         {},
         stampOld},
        {"forced: fetched although the record is current",
         Record::Current,
         true,
         {{.lastModified = stampNew, .chunks = {signedBody}}},
         siteTag,
         {},
         true,
         Viewer::New,
         viewerAndRecord,
         {"GET"},
         {},
         stampNew},
        {"no tag text: installed as it came",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {signedBody}}},
         std::nullopt,
         {},
         true,
         Viewer::New,
         viewerAndRecord,
         {"GET"},
         {},
         stampOld},
        {"the question fails: viewer and record stay",
         Record::Current,
         false,
         {{.status = 500}},
         siteTag,
         {},
         false,
         Viewer::Old,
         viewerAndRecord,
         {"HEAD"},
         {"Error. Status code 500 returned."}},
        {"stale record and the download fails: the record stays with the viewer it names",
         Record::Current,
         false,
         {{.lastModified = stampNew}, {.status = 404}},
         siteTag,
         {},
         false,
         Viewer::Old,
         viewerAndRecord,
         {"HEAD", "GET"},
         {"Error. Status code 404 returned."},
         stampOld},
        {"unsigned with a tag: refused before stamping",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {unsignedBody}}},
         siteTag,
         {},
         false,
         Viewer::Old,
         viewerAndRefused,
         {"GET"},
         {"is not correctly signed"}},
        {"unsigned without a tag: refused",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {unsignedBody}}},
         std::nullopt,
         {},
         false,
         Viewer::Old,
         viewerAndRefused,
         {"GET"},
         {"is not correctly signed"}},
        {"publisher not listed: refused",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {signedBody}}},
         siteTag,
         {.signers = {notListed}},
         false,
         Viewer::Old,
         viewerAndRefused,
         {"GET"},
         {"is not signed by a publisher this site accepts"}},
        {"publisher listed: installed",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {signedBody}}},
         siteTag,
         {.signers = {"<listed>"}},
         true,
         Viewer::New,
         viewerAndRecord,
         {"GET"},
         {},
         stampOld},
        {"broken off without -resume: nothing is kept",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {"new vi"}, .contentLength = 4000}},
         siteTag,
         {},
         false,
         Viewer::Old,
         viewerOnly,
         {"GET"},
         {"in WinHttpQueryDataAvailable."}},
        {"broken off with -resume: kept for the next call",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {"new vi"}, .contentLength = 4000}},
         siteTag,
         {.signers = {}, .noDowngrade = false, .resume = true},
         false,
         Viewer::Old,
         {"orvane64.exe", "orvane64.exe.resume", "orvane64.exe.resume.inf"},
         {"GET"},
         {"in WinHttpQueryDataAvailable."}},
        {"broken off with -resume but no Last-Modified: not kept",
         Record::None,
         false,
         {{.chunks = {"new vi"}, .contentLength = 4000}},
         siteTag,
         {.signers = {}, .noDowngrade = false, .resume = true},
         false,
         Viewer::Old,
         viewerOnly,
         {"GET"},
         {"in WinHttpQueryDataAvailable."}},
        {"refused with -resume: not kept",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {unsignedBody}}},
         siteTag,
         {.signers = {}, .noDowngrade = false, .resume = true},
         false,
         Viewer::Old,
         viewerAndRefused,
         {"GET"},
         {"is not correctly signed"}},
        {"whole download with -resume: installed, nothing kept",
         Record::None,
         false,
         {{.lastModified = stampOld, .chunks = {signedBody}}},
         siteTag,
         {.signers = {}, .noDowngrade = false, .resume = true},
         true,
         Viewer::New,
         viewerAndRecord,
         {"GET"},
         {},
         stampOld},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool skip = false;
        for (Exchange& answer : c.answers)
            for (std::string& chunk : answer.chunks) {
                std::optional<std::string> body = releaseBody(chunk);
                // One body that cannot be made is enough to skip the row, even if the others can.
                skip = skip || !body;
                chunk = body.value_or("");
            }
        if (skip) {
            // Windows trusts no publisher a test can make.
            std::printf("skipped here: %s\n", c.name);
            continue;
        }
        // The fingerprint of the test's signer is known only at run time, so the table holds a
        // placeholder. This has to happen before the protections are passed on.
        for (std::string& signer : c.protections.signers)
            if (signer == "<listed>")
                signer = listedSigner();

        TestFolder folder("download");
        const std::string exe = folder.file("orvane64.exe"), inf = exe + ".inf";
        TestFolder::write(exe, oldViewer);
        // The record holds the scrambled tag, not its text. A call without a tag is matched by an
        // empty fingerprint.
        const std::string fingerprint = c.tag ? scrambleTag(*c.tag) : "";
        if (c.record != Record::None) {
            ASSERT_TRUE(writeRecordFile(
                inf, stampOld, c.record == Record::Current ? fingerprint : scrambleTag("OTHER")));
        }
        // The transport is shared by all rows, so the calls of the previous one must go, or
        // requests() would count them again.
        fake.calls.clear();
        fake.exchanges = c.answers;

        LogCapture log;
        EXPECT_EQ(updateFromServer(exe, inf, address, c.force, c.tag, std::nullopt, c.protections),
                  c.result);

        std::string installed = TestFolder::read(exe);
        // Compared inside EXPECT_TRUE so that a mismatch prints 40 bytes instead of two whole
        // binary files.
        EXPECT_TRUE(installed == (c.viewer == Viewer::Old ? oldViewer : expectedNewViewer(c.tag)))
            << installed.substr(0, 40);
        EXPECT_EQ(folder.names(), c.files);
        EXPECT_EQ(requests(), c.requests);
        std::vector<std::string> errors = fakehttp::errorLines(log);
        // ASSERT, not EXPECT: the loop below indexes both lists by the same number and would run
        // past the end of the shorter one.
        ASSERT_EQ(errors.size(), c.errors.size()) << log.text();
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_NE(errors[i].find(c.errors[i]), std::string::npos) << errors[i];
        // In the row where the download fails after a HEAD with stampNew, this must still be
        // stampOld. A record moved ahead of the viewer would make the next call believe that the
        // old file is current.
        if (c.recordedStamp) {
            std::string record = readRecordFile(inf);
            EXPECT_TRUE(recordMatchesFingerprint(record, fingerprint)) << record;
            EXPECT_EQ(storedHttpStamp(record, fingerprint), *c.recordedStamp);
        }
        EXPECT_TRUE(fake.exchanges.empty()) << "answers left unasked";
    }
}

// A first call keeps 6 of the file's 4000 bytes; what the server answers the
// second call's "Range: bytes=6-" decides what is appended.
TEST_F(Download, AKeptPartGoesOnOnlyWhereItEndsAndNeverPastTheFile) {
    const std::string address = "http://updates.example/dockrunner/orvane64.exe";
    const DownloadProtections resume{.signers = {}, .noDowngrade = false, .resume = true};
    // The answer to the first call in both rows: the connection ends after 6 of the announced 4000
    // bytes, and the Last-Modified allows the part to be kept.
    const Exchange cut{.lastModified = stampOld, .chunks = {"new vi"}, .contentLength = 4000};
    struct Row {
        const char* name;
        // The answers to the second call only. In the first row 6 kept bytes and 3994 new ones
        // make the full 4000, so the 10 bytes of the next chunk are too many, and the kept part is
        // dropped as well. In the second row the range starts at 2 instead of 6; appending it
        // would shift the content, so a second GET fetches the whole file.
        std::deque<Exchange> answers;
        bool result;
        std::set<std::string> files;
        std::vector<std::string> requests;
        std::vector<std::string> errors;
    } rows[] = {
        {"a chunked 206 that runs past the file's total: nothing of it is kept",
         {{.status = 206,
           .chunks = {std::string(3994, 'x'), "0123456789"},
           .contentRange = "bytes 6-3999/4000"}},
         false,
         {"orvane64.exe"},
         {"GET"},
         {"is larger than 4000 bytes and is not used"}},
        {"a chunked 206 that does not start at the kept size: the whole file again",
         {{.status = 206, .chunks = {std::string(3998, 'x')}, .contentRange = "bytes 2-3999/4000"},
          {.lastModified = stampOld, .chunks = {signedBody}}},
         true,
         {"orvane64.exe", "orvane64.exe.inf"},
         {"GET", "GET"},
         {}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool skip = false;
        for (Exchange& answer : row.answers)
            for (std::string& chunk : answer.chunks) {
                std::optional<std::string> body = releaseBody(chunk);
                skip = skip || !body;
                chunk = body.value_or("");
            }
        if (skip) {
            std::printf("skipped here: %s\n", row.name);
            continue;
        }
        TestFolder folder("download");
        const std::string exe = folder.file("orvane64.exe"), inf = exe + ".inf";
        TestFolder::write(exe, oldViewer);
        fake.exchanges = {cut};
        ASSERT_FALSE(updateFromServer(exe, inf, address, false, siteTag, std::nullopt, resume));
        // The precondition of the row: without these 6 bytes on disk the second call would be an
        // ordinary download and prove nothing about going on.
        ASSERT_EQ(TestFolder::read(exe + ".resume"), "new vi");

        // Drops the first call's GET, so that the requests checked below are those of the second
        // call alone.
        fake.calls.clear();
        fake.exchanges = row.answers;
        LogCapture log;
        EXPECT_EQ(updateFromServer(exe, inf, address, false, siteTag, std::nullopt, resume),
                  row.result);
        // The viewer must have changed exactly when the call reports success; a failure that
        // touched it, or a success that did not, fails here.
        EXPECT_EQ(TestFolder::read(exe) == oldViewer, !row.result);
        EXPECT_EQ(folder.names(), row.files);
        EXPECT_EQ(requests(), row.requests);
        std::vector<std::string> errors = fakehttp::errorLines(log);
        ASSERT_EQ(errors.size(), row.errors.size()) << log.text();
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_NE(errors[i].find(row.errors[i]), std::string::npos) << errors[i];
        EXPECT_TRUE(fake.exchanges.empty()) << "answers left unasked";
    }
}

TEST_F(Download, AddressThatDoesNotParseAsksNoServer) {
    TestFolder folder("download");
    const std::string exe = folder.file("orvane64.exe");
    TestFolder::write(exe, oldViewer);
    // The bracket opens an IPv6 address that never ends. Forced and without a record, the call
    // would go straight to a GET if the address were accepted.
    EXPECT_FALSE(updateFromServer(exe, exe + ".inf", "http://[", true, siteTag, std::nullopt, {}));
    // The whole list is compared, not just the requests, so even opening a connection would fail
    // the test.
    EXPECT_EQ(fake.calls, std::vector<std::string>{});
    EXPECT_EQ(TestFolder::read(exe), oldViewer);
}

} // namespace
