// The stamp of a kept download. Only OS-independent code.
#include "update/resume_file.h"

#include "support/decimal.h"
#include "update/byte_ranges.h"
#include "update/line_record.h"
#include "update/update_files.h"

#include <vector>

ResumeFiles resumeFilesFor(const std::string& exePath) {
    return {exePath + ".resume", exePath + ".resume.inf"};
}

// The stamp file is a line record (line_record.h): the Last-Modified, the
// whole file's size and the server's address. One without the size (written
// by an older starter) is not used.
std::optional<ResumePoint> findResumePoint(const ResumeFiles& files, const std::string& address,
                                           std::uint64_t largest) {
    FileStatus data = fileStatus(files.dataPath);
    if (!data.exists || data.isDirectory || data.size == 0 || address.empty())
        return std::nullopt;
    // The address is all that follows the size, even a line end it holds.
    std::vector<std::string> lines = recordLines(readLineRecord(files.stampPath), 3);
    if (lines.size() != 3 || lines[2] != address)
        return std::nullopt;
    ResumePoint point{data.size, lines[0], 0};
    if (point.lastModified.empty() ||
        point.lastModified.find_first_of("\r\n") != std::string::npos ||
        !parseDecimal(lines[1], point.total) || point.total > largest ||
        point.offset >= point.total)
        return std::nullopt;
    return point;
}

bool writeResumeStamp(const ResumeFiles& files, const std::string& address,
                      const std::string& lastModified, std::uint64_t total) {
    if (lastModified.find_first_of("\r\n") != std::string::npos)
        return false;
    return writeLineRecord(files.stampPath, {lastModified, std::to_string(total), address});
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
