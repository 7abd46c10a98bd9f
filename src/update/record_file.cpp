// The record file beside the viewer: the server's stamp and the tag fingerprint.
#include "update/record_file.h"

#include "support/decimal.h"
#include "update/fleet_events.h"
#include "update/line_record.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Builds, updates and reads the text of a viewer's record: the stamp on the first line, the
// fingerprint on the last, `KEY=value` lines between. Writers assemble a list of lines and have it
// written whole; apart from `addRecordLine`, the readers work on text already loaded, so one read
// can serve several questions. Searches for a key skip the first and last line, so a stamp or
// fingerprint that looks like a key line is not taken for one. `storedHttpStamp` relies on
// `recordMatchesFingerprint` having accepted the same pair.
std::string readRecordFile(const std::string& path) {
    return readLineRecord(path);
}

namespace {

// Names ending in "=" are whole line prefixes, cut off with `sizeof - 1`; the bare keys go through
// `recordValue`, which adds the "=" itself.
constexpr char signedLine[] = "signed=";
constexpr char versionLine[] = "version=";
constexpr char checkedKey[] = "checked";
constexpr char provenKey[] = "proven";
constexpr char sizeLine[] = "size=";
constexpr char sha256Line[] = "sha256=";

bool readNumber(const std::string& text, std::uint64_t& value, std::uint64_t largest) {
    return parseDecimal(text, value) && value <= largest;
}

std::optional<std::uint64_t> readFileVersionText(const std::string& text) {
    std::uint64_t version = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t end = part < 3 ? text.find('.', at) : text.size();
        std::uint64_t value = 0;
        if (end == std::string::npos || !readNumber(text.substr(at, end - at), value, 0xffff))
            return std::nullopt;
        version = (version << 16) | value;
        at = end + 1;
    }
    return version;
}

// An unknown value still gets its line, with nothing after the "=", so that `storedBuildAge` can
// tell an age that was noted but unknown from one never noted.
std::vector<std::string> buildAgeLines(const BuildAge& age) {
    return {signedLine + (age.signingTime ? std::to_string(*age.signingTime) : ""),
            versionLine + (age.fileVersion ? formatFileVersion(*age.fileVersion) : "")};
}

// The value of the first "KEY=" line between the stamp and the fingerprint.
std::optional<std::string> recordValue(const std::string& record, const std::string& key) {
    std::vector<std::string> lines = recordLines(record);
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        if (lines[i].rfind(key + "=", 0) == 0)
            return lines[i].substr(key.size() + 1);
    return std::nullopt;
}

} // namespace

bool writeRecordFile(const std::string& path, const std::string& stamp,
                     const std::string& fingerprint, const RecordDetails& details) {
    std::vector<std::string> lines = {stamp};
    if (details.age)
        for (std::string& line : buildAgeLines(*details.age))
            lines.push_back(std::move(line));
    // The parentheses make the sum start from a string, as two character arrays can not be added.
    if (!details.checks.empty())
        lines.push_back(checkedKey + ("=" + details.checks));
    if (details.size)
        lines.push_back(sizeLine + std::to_string(*details.size));
    if (!details.sha256.empty())
        lines.push_back(sha256Line + details.sha256);
    // Must stay last: `recordMatchesFingerprint` compares the record's tail.
    lines.push_back(fingerprint);
    return writeLineRecord(path, lines);
}

bool recordProven(const std::string& record) {
    // An absent value compares unequal to "1", so a record without the line is not proven.
    return recordValue(record, provenKey) == "1";
}

std::optional<std::string> recordedChecks(const std::string& record) {
    return recordValue(record, checkedKey);
}

bool addRecordLine(const std::string& path, const std::string& key, const std::string& value) {
    std::string record = readRecordFile(path);
    // A value with a line break would forge a line.
    if (record.empty() || value.find_first_of("\r\n") != std::string::npos)
        return false;
    std::vector<std::string> lines = recordLines(record);
    if (lines.size() < 2)
        return false;
    // Removes every earlier line of the key, since `recordValue` would return the first. Stepping
    // `i` back after an erase makes the loop look at the line that moved into the gap.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        if (lines[i].rfind(key + "=", 0) == 0)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i--));
    // Inserted before the last line, so the fingerprint keeps its place.
    lines.insert(lines.end() - 1, key + "=" + value);
    return writeLineRecord(path, lines);
}

std::optional<std::string> recordedSha256(const std::string& record) {
    std::optional<std::string> hex = recordValue(record, "sha256");
    if (hex && isSha256Text(*hex))
        return hex;
    return std::nullopt;
}

std::optional<std::uint64_t> recordedSize(const std::string& record) {
    std::uint64_t size = 0;
    if (std::optional<std::string> value = recordValue(record, "size");
        value && parseDecimal(*value, size))
        return size;
    return std::nullopt;
}

std::optional<BuildAge> storedBuildAge(const std::string& record) {
    // Between the stamp's line and the fingerprint, which holds no line end.
    std::vector<std::string> lines = recordLines(record);
    std::optional<BuildAge> age;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::uint64_t seconds = 0;
        if (line.rfind(signedLine, 0) == 0) {
            // The line's presence alone makes the age present, even if its number does not parse.
            // A version line counts only after it, the order `writeRecordFile` keeps.
            age.emplace(age.value_or(BuildAge{}));
            if (readNumber(line.substr(sizeof signedLine - 1), seconds, INT64_MAX))
                age->signingTime = static_cast<std::int64_t>(seconds);
        } else if (line.rfind(versionLine, 0) == 0 && age) {
            age->fileVersion = readFileVersionText(line.substr(sizeof versionLine - 1));
        }
    }
    return age;
}

bool recordMatchesFingerprint(const std::string& record, const std::string& fingerprint) {
    if (record.size() < fingerprint.size() + 2)
        return false;
    // Compared as text: a NUL in the record ends the comparison (the
    // fingerprint itself never holds one).
    std::string tail = record.substr(record.size() - fingerprint.size());
    return std::string(tail.c_str()) == fingerprint;
}

std::string storedHttpStamp(const std::string& record, const std::string& fingerprint) {
    // Drops the fingerprint and the two characters of the line end before it. For a record shorter
    // than that the subtraction would wrap round and nothing would be cut.
    std::string head = record.substr(0, record.size() - fingerprint.size() - 2);
    return head.substr(0, head.find("\r\n"));
}

std::string storedFileServerStamp(const std::string& record) {
    std::string line = record.substr(0, record.find_first_of("\r\n"));
    if (line.size() > 511)
        line.resize(511);
    // An HTTP date holds both a comma and colons, so a stamp left by a web server reads as "0"
    // here.
    if (line.find_first_of(",:") != std::string::npos)
        return "0";
    return line;
}

bool httpStampIsCurrent(const std::string& storedStamp,
                        const std::optional<std::string>& lastModified) {
    // Compares text, not time: a different date counts as not current even if it is older, and so
    // does a missing one.
    return lastModified.has_value() && *lastModified == storedStamp;
}
