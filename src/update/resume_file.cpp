// The stamp of a kept download. Only OS-independent code.
#include "update/resume_file.h"

#include "update/byte_ranges.h"
#include "update/record_file.h"
#include "update/update_files.h"

ResumeFiles resumeFilesFor(const std::string& exePath) {
    return {exePath + ".resume", exePath + ".resume.inf"};
}

namespace {

bool readSize(const std::string& text, std::uint64_t& size) {
    if (text.empty() || text.size() > 19)
        return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

} // namespace

// The stamp file has the record file's layout: the Last-Modified, "\r\n", the
// whole file's size, "\r\n", and the server's address in place of the
// fingerprint. One without the size (written by an older starter) is not used.
std::optional<ResumePoint> findResumePoint(const ResumeFiles& files, const std::string& address,
                                           std::uint64_t largest) {
    FileStatus data = fileStatus(files.dataPath);
    if (!data.exists || data.isDirectory || data.size == 0 || address.empty())
        return std::nullopt;
    std::string stamp = readRecordFile(files.stampPath);
    if (!recordMatchesFingerprint(stamp, address) ||
        stamp.compare(stamp.size() - address.size() - 2, 2, "\r\n") != 0)
        return std::nullopt;
    std::string head = stamp.substr(0, stamp.size() - address.size() - 2);
    std::size_t separator = head.find("\r\n");
    if (separator == std::string::npos)
        return std::nullopt;
    ResumePoint point{data.size, head.substr(0, separator), 0};
    if (point.lastModified.empty() || point.lastModified.find_first_of("\r\n") != std::string::npos ||
        !readSize(head.substr(separator + 2), point.total) || point.total > largest ||
        point.offset >= point.total)
        return std::nullopt;
    return point;
}

bool writeResumeStamp(const ResumeFiles& files, const std::string& address,
                      const std::string& lastModified, std::uint64_t total) {
    if (lastModified.find_first_of("\r\n") != std::string::npos)
        return false;
    return writeRecordFile(files.stampPath, lastModified + "\r\n" + std::to_string(total),
                           address);
}

bool continuesKeptPart(const std::optional<std::string>& rangeText,
                       const std::optional<std::uint64_t>& announcedLength, std::uint64_t kept,
                       std::uint64_t total) {
    std::optional<ContentRange> range = rangeText ? parseContentRange(*rangeText) : std::nullopt;
    if (!range || range->first != kept || range->total != total || range->last + 1 != total)
        return false;
    return !announcedLength || *announcedLength == total - kept;
}

void removeResumeFiles(const ResumeFiles& files) {
    deleteFile(files.dataPath);
    deleteFile(files.stampPath);
}
