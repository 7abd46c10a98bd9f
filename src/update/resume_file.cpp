// The stamp of a kept download. Only OS-independent code.
#include "update/resume_file.h"

#include "update/record_file.h"
#include "update/update_files.h"

ResumeFiles resumeFilesFor(const std::string& exePath) {
    return {exePath + ".resume", exePath + ".resume.inf"};
}

// The stamp file has the record file's layout: the Last-Modified, "\r\n", and
// the server's address in place of the fingerprint.
std::optional<ResumePoint> findResumePoint(const ResumeFiles& files, const std::string& address) {
    FileStatus data = fileStatus(files.dataPath);
    if (!data.exists || data.isDirectory || data.size == 0 || address.empty())
        return std::nullopt;
    std::string stamp = readRecordFile(files.stampPath);
    if (!recordMatchesFingerprint(stamp, address) ||
        stamp.compare(stamp.size() - address.size() - 2, 2, "\r\n") != 0)
        return std::nullopt;
    std::string lastModified = storedHttpStamp(stamp, address);
    if (lastModified.empty() || lastModified.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    return ResumePoint{data.size, lastModified};
}

bool writeResumeStamp(const ResumeFiles& files, const std::string& address,
                      const std::string& lastModified) {
    return writeRecordFile(files.stampPath, lastModified, address);
}

void removeResumeFiles(const ResumeFiles& files) {
    deleteFile(files.dataPath);
    deleteFile(files.stampPath);
}
