// Reading the record file beside the viewer executable, and the currency
// decisions taken from it.
//
// The input is the record file's content; its first byte chooses whether a
// tag text follows it after a NUL (so that matching fingerprints are reached).
#include "fuzz_support.h"
#include "update/line_record.h"
#include "update/record_file.h"
#include "update/tagging.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string folder;

void removeFolder() {
    std::remove((folder + "/orvane.exe.inf").c_str());
    rmdir(folder.c_str());
}

// A private folder, in memory where the system has one: the file is written
// and read once per input.
std::string recordPath() {
    static const std::string path = [] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/record-file-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        std::atexit(removeFolder);
        return folder + "/orvane.exe.inf";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string tagText;
    if (data[0] & 1) {
        // "record NUL tag": the record ends with the tag text's own fingerprint.
        std::size_t nul = content.find('\0');
        if (nul != std::string::npos) {
            tagText = content.substr(nul + 1);
            content.resize(nul);
            if (!tagText.empty())
                content += "\r\n" + scrambleTag(tagText);
        }
    } else {
        tagText = content.substr(0, content.find('\0'));
    }
    std::string fingerprint = tagText.empty() ? std::string() : scrambleTag(tagText);
    if (!tagText.empty())
        FUZZ_CHECK(fingerprint.size() == 2 * tagText.size() + 2);

    std::FILE* file = std::fopen(recordPath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
    std::fclose(file);

    std::string record = readRecordFile(recordPath());
    FUZZ_CHECK(record == content.substr(0, 4096));
    if (recordMatchesFingerprint(record, fingerprint)) {
        std::string stamp = storedHttpStamp(record, fingerprint);
        // The stamp is the record's first line; the lines after it, up to the
        // fingerprint, carry what was checked of the installed build.
        FUZZ_CHECK(stamp.size() + 2 + fingerprint.size() <= record.size());
        FUZZ_CHECK(record.compare(0, stamp.size(), stamp) == 0);
        FUZZ_CHECK(stamp.find("\r\n") == std::string::npos);
        FUZZ_CHECK(httpStampIsCurrent(stamp, stamp));
        FUZZ_CHECK(!httpStampIsCurrent(stamp, std::nullopt));
        // A line added after the first start to a record as the starter writes it
        // (its last line is the fingerprint) keeps the stamp and the fingerprint.
        std::vector<std::string> lines = recordLines(record);
        if (lines.size() >= 2 && lines.back() == fingerprint && record.size() + 16 <= 4096 &&
            addRecordLine(recordPath(), "proven", "1")) {
            std::string proven = readRecordFile(recordPath());
            FUZZ_CHECK(recordProven(proven));
            FUZZ_CHECK(recordMatchesFingerprint(proven, fingerprint));
            FUZZ_CHECK(storedHttpStamp(proven, fingerprint) == stamp);
            FUZZ_CHECK(storedFileServerStamp(proven) == storedFileServerStamp(record));
        }
    }
    if (std::optional<std::string> checks = recordedChecks(record))
        FUZZ_CHECK(checks->find("\r\n") == std::string::npos);
    // The published build's hash, when the record names one: 64 lowercase hex
    // digits on a line of their own between the stamp and the fingerprint.
    if (std::optional<std::string> sha256 = recordedSha256(record)) {
        FUZZ_CHECK(sha256->size() == 64);
        FUZZ_CHECK(sha256->find_first_not_of("0123456789abcdef") == std::string::npos);
        FUZZ_CHECK(record.find("\r\nsha256=" + *sha256 + "\r\n") != std::string::npos);
    }
    // The installed file's size and hash, when the record has well-formed lines
    // of them; a record written from what was read says the same.
    std::optional<std::uint64_t> installedSize = recordedSize(record);
    std::optional<std::string> sha256 = recordedSha256(record);
    if (sha256)
        FUZZ_CHECK(sha256->size() == 64 &&
                   sha256->find_first_not_of("0123456789abcdef") == std::string::npos);
    if (installedSize || sha256) {
        std::string stamp = record.substr(0, record.find("\r\n"));
        if (stamp.find('\n') == std::string::npos && stamp.size() < 1000) {
            FUZZ_CHECK(writeRecordFile(recordPath(), stamp, fingerprint,
                                       {.age = std::nullopt,
                                        .checks = "",
                                        .size = installedSize,
                                        .sha256 = sha256.value_or("")}));
            std::string rewritten = readRecordFile(recordPath());
            FUZZ_CHECK(recordedSize(rewritten) == installedSize);
            FUZZ_CHECK(recordedSha256(rewritten) == sha256);
        }
    }
    std::string fileServerStamp = storedFileServerStamp(record);
    FUZZ_CHECK(fileServerStamp.size() <= 511);
    FUZZ_CHECK(fileServerStamp.find_first_of("\r\n") == std::string::npos);
    return 0;
}
