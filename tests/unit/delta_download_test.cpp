// The differential download against a scripted server: the new build is put
// together from the installed viewer's blocks and the 206 answers to the
// ranges it lacks, and anything amiss with those answers means the whole file.
#include "fake_transport.h"
#include "log_capture.h"
#include "test_folder.h"
#include "update/block_index.h"
#include "update/delta_download.h"
#include "update/install_download.h"
#include "update/kept_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using fakehttp::Exchange;

constexpr std::uint64_t block = smallestBlockSize;
const std::string built = "Mon, 06 May 2024 07:08:09 GMT";
const std::string indexed = "Mon, 06 May 2024 07:09:09 GMT";

std::string randomText(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(count, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

std::string indexOf(const std::string& build) {
    std::FILE* file = std::tmpfile();
    std::fwrite(build.data(), 1, build.size(), file);
    std::rewind(file);
    std::optional<BlockIndex> index = indexFile(file, static_cast<std::uint32_t>(block));
    std::fclose(file);
    std::vector<unsigned char> bytes = serializeBlockIndex(*index);
    return std::string(bytes.begin(), bytes.end());
}

// A part of a multipart/byteranges answer: the bytes `first` to `last` of `build`.
std::string part(const std::string& build, std::uint64_t first, std::uint64_t last,
                 std::uint64_t total) {
    return "\r\n--P\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
           std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total) +
           "\r\n\r\n" + build.substr(first, last - first + 1);
}

Exchange multipart(const std::string& body) {
    return {.status = 206, .chunks = {body}, .contentType = "multipart/byteranges; boundary=P"};
}

// The build the server holds: the installed one with one byte changed in each
// of `blocks`, no two of them neighbours (so that each is a range of its own).
std::string changed(const std::string& installed, const std::vector<std::uint64_t>& blocks) {
    std::string build = installed;
    for (std::uint64_t number : blocks)
        build[number * block + 7] ^= 0x55;
    return build;
}

// The whole answer to a request for the changed `blocks`, in one part each.
std::string partsOf(const std::string& build, const std::vector<std::uint64_t>& blocks) {
    std::string body;
    for (std::uint64_t number : blocks)
        body += part(build, number * block, number * block + block - 1, build.size());
    return body + "\r\n--P--\r\n";
}

struct Row {
    const char* name;
    std::vector<std::uint64_t> blocks; // changed in the new build
    bool headSent;                     // the update already asked for the build's stamp
    // The answers to the range requests, given the new build.
    std::function<std::deque<Exchange>(const std::string&, const std::vector<std::uint64_t>&)>
        answers;
    const char* info; // a part of the INFO line that says how it went
    bool built;
};

std::deque<Exchange> asAsked(const std::string& build, const std::vector<std::uint64_t>& blocks) {
    std::deque<Exchange> answers;
    for (std::size_t first = 0; first < blocks.size(); first += 32) {
        std::vector<std::uint64_t> group(
            blocks.begin() + static_cast<std::ptrdiff_t>(first),
            blocks.begin() + static_cast<std::ptrdiff_t>(std::min(blocks.size(), first + 32)));
        answers.push_back(multipart(partsOf(build, group)));
    }
    return answers;
}

class DeltaDownload : public fakehttp::FakeTransportTest {
  protected:
    std::vector<std::string> asked() const {
        std::vector<std::string> calls;
        for (const std::string& call : fake.calls)
            if (call.starts_with("request ") || call.starts_with("ranges "))
                calls.push_back(call);
        return calls;
    }
};

TEST_F(DeltaDownload, BuildsFromTheInstalledBlocksAndTheFetchedRanges) {
    const std::string installed = randomText(80 * block + 300, 1);
    const std::vector<std::uint64_t> two = {3, 9};
    std::vector<std::uint64_t> many;
    for (std::uint64_t number = 0; number < 34; ++number)
        many.push_back(2 * number + 1);
    const Row rows[] = {
        {"two ranges in one multipart answer", two, false, asAsked, "Differential update: fetched ",
         true},
        {"the stamp of the HEAD already sent", two, true, asAsked, "Differential update: fetched ",
         true},
        {"more ranges than one request takes", many, false, asAsked,
         "Differential update: fetched ", true},
        {"one range in a single part by its Content-Range",
         {5},
         false,
         [](const std::string& build, const std::vector<std::uint64_t>&) {
             return std::deque<Exchange>{
                 {.status = 206,
                  .chunks = {build.substr(5 * block, block)},
                  .contentRange = "bytes 5120-6143/" + std::to_string(build.size())}};
         },
         "Differential update: fetched ",
         true},
        {"the server sends the whole file instead", two, false,
         [](const std::string& build, const std::vector<std::uint64_t>&) {
             return std::deque<Exchange>{{.lastModified = built, .chunks = {build}}};
         },
         "(the server does not serve ranges of this build)", false},
        {"a part left out", two, false,
         [](const std::string& build, const std::vector<std::uint64_t>&) {
             return std::deque<Exchange>{multipart(partsOf(build, {3}))};
         },
         "(a range did not arrive)", false},
        {"cut before the closing boundary", two, false,
         [](const std::string& build, const std::vector<std::uint64_t>& blocks) {
             return std::deque<Exchange>{multipart(partsOf(build, blocks).substr(0, 1500))};
         },
         "(a range did not arrive)", false},
        {"a part of another file", two, false,
         [](const std::string& build, const std::vector<std::uint64_t>&) {
             return std::deque<Exchange>{multipart(
                 part(build, 3 * block, 4 * block - 1, build.size() + 1) + "\r\n--P--\r\n")};
         },
         "(a part of another file)", false},
        // Written where they belong, and the build read back once to be checked.
        {"parts in the reverse order", two, false,
         [](const std::string& build, const std::vector<std::uint64_t>&) {
             return std::deque<Exchange>{multipart(partsOf(build, {9, 3}))};
         },
         "Differential update: fetched ", true},
        {"a part whose bytes differ from the index", two, false,
         [](const std::string& build, const std::vector<std::uint64_t>& blocks) {
             std::string body = partsOf(build, blocks);
             body[body.size() - 20] ^= 1;
             return std::deque<Exchange>{multipart(body)};
         },
         "(the built file does not match the block index)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestFolder folder("delta");
        const std::string exe = folder.file("orvane64.exe");
        TestFolder::write(exe, installed);
        const std::string build = changed(installed, row.blocks);
        const std::string index = indexOf(build);
        fake.calls.clear();
        fake.exchanges.clear();
        if (!row.headSent)
            fake.exchanges.push_back({.lastModified = built, .contentLength = build.size()});
        fake.exchanges.push_back({.lastModified = indexed, .chunks = {index}});
        for (Exchange& answer : row.answers(build, row.blocks))
            fake.exchanges.push_back(answer);

        DeltaRequest request{[](HttpRequest& r) { r.open(u"updates.example", 0, false, {}); },
                             u"/orvane64.exe", exe, std::nullopt};
        if (row.headSent)
            request.head = BuildHead{built, build.size()};
        TemporaryFile output(exe);
        LogCapture log;
        std::optional<DeltaBuild> made = buildByDelta(request, output);
        // The check of the build (POSIX's takes the hash of the whole file) passed it.
        if (made) {
            EXPECT_TRUE(confirmDeltaBuild(*made, output.path(), hashOfFile(output.path()), true));
        }

        EXPECT_NE(log.text().find(row.info), std::string::npos) << log.text();
        EXPECT_EQ(made.has_value(), row.built);
        EXPECT_TRUE(fake.exchanges.empty()) << "answers left unasked";
        std::vector<std::string> calls = asked();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0],
                  row.headSent ? "request GET /orvane64.exe.blocks" : "request HEAD /orvane64.exe");
        if (!row.built)
            continue;
        EXPECT_EQ(made->lastModified, built);
        EXPECT_EQ(made->index.length, build.size());
        EXPECT_TRUE(TestFolder::read(output.path()) == build) << "not the new build";
        // Only the changed blocks were asked for, in requests of at most 32 ranges.
        std::size_t rangesAsked = 0, requests = 0;
        for (const std::string& call : calls) {
            if (!call.starts_with("ranges "))
                continue;
            ++requests;
            std::string list = call.substr(7, call.find(" if ") - 7);
            rangesAsked += 1 + std::count(list.begin(), list.end(), ',');
            EXPECT_NE(call.find(" if " + built), std::string::npos) << call;
        }
        EXPECT_EQ(rangesAsked, row.blocks.size());
        EXPECT_EQ(requests, (row.blocks.size() + 31) / 32);
        std::string fetched = "fetched " +
                              std::to_string(row.blocks.size() * block + index.size()) + " of " +
                              std::to_string(build.size()) + " bytes";
        EXPECT_NE(log.text().find(fetched), std::string::npos) << log.text();
    }
}

// An index of many entries that all name one block of the installed viewer,
// for a build of `length` bytes in blocks of `blockSize`.
std::string hostileIndex(const std::string& installed, std::uint32_t blockSize,
                         std::uint64_t length) {
    BlockIndex index;
    index.blockSize = blockSize;
    index.length = length;
    const auto* first = reinterpret_cast<const unsigned char*>(installed.data());
    const std::size_t size = std::min<std::size_t>(blockSize, installed.size());
    BlockEntry entry{RollingChecksum(first, size).value(), strongHashOf(first, size)};
    index.blocks.assign((length + blockSize - 1) / blockSize, entry);
    std::vector<unsigned char> bytes = serializeBlockIndex(index);
    return std::string(bytes.begin(), bytes.end());
}

// The index's build length decides how much is written: one that is not the
// length the server announces for the build, or that no viewer has, is
// refused before a byte is written, and the whole file is fetched instead.
TEST_F(DeltaDownload, AnIndexForABuildOfAnotherLengthWritesNothing) {
    const std::string installed = randomText(64 * block, 2);
    constexpr std::uint64_t giant = 3000000000;
    struct LengthRow {
        const char* name;
        std::string index;
        std::optional<std::uint64_t> announced;
        const char* info;
    } rows[] = {
        {"far longer than announced", hostileIndex(installed, block, 50000 * block),
         installed.size(), "(the block index describes a build of another length)"},
        {"one byte short", hostileIndex(installed, block, installed.size() - 1), installed.size(),
         "(the block index describes a build of another length)"},
        {"no length announced", indexOf(installed), std::nullopt,
         "(the server gives no length of the build)"},
        {"announced, but larger than any viewer", hostileIndex(installed, largestBlockSize, giant),
         giant, "(the block index describes a build larger than any viewer)"},
    };
    for (LengthRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestFolder folder("delta-length");
        const std::string exe = folder.file("orvane64.exe");
        TestFolder::write(exe, installed);
        fake.calls.clear();
        fake.exchanges.clear();
        fake.exchanges.push_back({.lastModified = indexed, .chunks = {row.index}});
        DeltaRequest request{[](HttpRequest& r) { r.open(u"updates.example", 0, false, {}); },
                             u"/orvane64.exe", exe, BuildHead{built, row.announced}};
        TemporaryFile output(exe);
        LogCapture log;
        EXPECT_FALSE(buildByDelta(request, output).has_value());
        EXPECT_NE(log.text().find("INFO: Differential update not used " + std::string(row.info) +
                                  ": fetching the whole file.\n"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(asked(), std::vector<std::string>{"request GET /orvane64.exe.blocks"});
        EXPECT_EQ(TestFolder::read(output.path()), "") << "written before the refusal";
    }
}

// The kept index of the installed build plans the update without a scan of
// the installed file, unless it no longer describes that file or blocks moved.
TEST_F(DeltaDownload, PlansFromTheKeptIndexOfTheInstalledBuild) {
    const std::string installed = randomText(40 * block + 300, 2);
    struct KeptRow {
        const char* name;
        std::string build;
        bool installedGrew; // the installed file changed after its index was kept
        std::vector<std::uint64_t> fetched;
    };
    const KeptRow rows[] = {
        // Block 5 held the stamped tag: the kept index marks it changed.
        {"the same length", changed(installed, {3, 9}), false, {3, 5, 9}},
        {"an index for another size of the file", changed(installed, {3, 9}), true, {3, 9}},
        // Everything behind the insertion moved: the scan finds it.
        {"bytes inserted",
         installed.substr(0, 20 * block) + "x" + installed.substr(20 * block),
         false,
         {20}},
    };
    for (const KeptRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestFolder folder("kept");
        const std::string exe = folder.file("orvane64.exe");
        TestFolder::write(exe, installed);
        std::string problem;
        std::string keptBytes = indexOf(installed);
        std::optional<BlockIndex> kept = parseBlockIndex(
            reinterpret_cast<const unsigned char*>(keptBytes.data()), keptBytes.size(), problem);
        ASSERT_TRUE(keepIndex(exe, *kept, 5 * block + 1000, 20));
        if (row.installedGrew)
            TestFolder::write(exe, installed + "y");
        fake.calls.clear();
        fake.exchanges.clear();
        fake.exchanges.push_back({.lastModified = indexed, .chunks = {indexOf(row.build)}});
        std::string body;
        for (std::uint64_t number : row.fetched)
            body += part(row.build, number * block,
                         std::min<std::uint64_t>(number * block + block, row.build.size()) - 1,
                         row.build.size());
        fake.exchanges.push_back(multipart(body + "\r\n--P--\r\n"));
        DeltaRequest request{[](HttpRequest& r) { r.open(u"updates.example", 0, false, {}); },
                             u"/orvane64.exe", exe, BuildHead{built, row.build.size()}};
        TemporaryFile output(exe);
        LogCapture log;
        ASSERT_TRUE(buildByDelta(request, output)) << log.text();
        EXPECT_TRUE(TestFolder::read(output.path()) == row.build);
        std::vector<std::string> calls = asked();
        ASSERT_EQ(calls.size(), 3u); // the index, then one request for the ranges
        std::string list;
        for (std::uint64_t number : row.fetched)
            list += (list.empty() ? "" : ",") + std::to_string(number * block) + "-" +
                    std::to_string(
                        std::min<std::uint64_t>(number * block + block, row.build.size()) - 1);
        EXPECT_EQ(calls[2].substr(0, calls[2].find(" if ")), "ranges " + list);
    }
}

// After the check: a build put together wrongly means the whole file, never
// a refusal, whether the check took the build's hash on the way (POSIX) or
// not (Windows, where the file is read only for a build the check refused).
TEST(ConfirmDeltaBuild, TellsABuildPutTogetherWronglyFromOneTheCheckJudged) {
    const std::string build = randomText(8 * block + 100, 3);
    const std::string wrong = changed(build, {2});
    const Sha256Digest buildHash =
        Sha256::of(reinterpret_cast<const unsigned char*>(build.data()), build.size());
    const Sha256Digest wrongHash =
        Sha256::of(reinterpret_cast<const unsigned char*>(wrong.data()), wrong.size());
    struct ConfirmRow {
        const char* name;
        const std::string& written;
        std::optional<Sha256Digest> checkedHash;
        bool passed;
        bool confirmed;
    } rows[] = {
        {"hashed by the check, passed", build, buildHash, true, true},
        {"hashed by the check, refused: a refusal", build, buildHash, false, true},
        {"hashed by the check, another file that passed", wrong, wrongHash, true, false},
        {"hashed by the check, another file refused", wrong, wrongHash, false, false},
        {"not hashed, passed", build, std::nullopt, true, true},
        {"not hashed, refused: read, a refusal", build, std::nullopt, false, true},
        {"not hashed, refused: read, another file", wrong, std::nullopt, false, false},
    };
    std::string bytes = indexOf(build);
    std::string problem;
    std::optional<BlockIndex> index = parseBlockIndex(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), problem);
    ASSERT_TRUE(index);
    for (const ConfirmRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestFolder folder("confirm");
        const std::string path = folder.file("orvane64.exe.download");
        TestFolder::write(path, row.written);
        DeltaBuild made{built, *index, true, std::nullopt, 3000, build.size() - 2000};
        LogCapture log;
        EXPECT_EQ(confirmDeltaBuild(made, path, row.checkedHash, row.passed), row.confirmed);
        const char* line = row.confirmed
                               ? "INFO: Differential update: fetched 3000 of 8292 bytes (36.2 %), "
                                 "6292 from the installed viewer.\n"
                               : "INFO: Differential update not used (the built file does not "
                                 "match the block index): fetching the whole file.\n";
        EXPECT_EQ(log.text().find(line) != std::string::npos, true) << log.text();
    }
}

} // namespace
