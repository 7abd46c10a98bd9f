// The kept part of a cut HTTP(S) download: one file beside the viewer with the
// bytes that arrived, and a small stamp file naming the server, the
// Last-Modified and the whole file's size they belong to, so that the next
// update asks only for the rest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

struct ResumeFiles {
    std::string dataPath;  // the viewer's path and ".resume"
    std::string stampPath; // the viewer's path and ".resume.inf"
};

ResumeFiles resumeFilesFor(const std::string& exePath);

// Where a download from `address` can go on: the bytes kept, the
// Last-Modified they belong to and the whole file's size. Absent when nothing
// is kept for that server, when the kept bytes are not fewer than that size
// or the size is above `largest`.
struct ResumePoint {
    std::uint64_t offset = 0;
    std::string lastModified;
    std::uint64_t total = 0;
};
std::optional<ResumePoint> findResumePoint(const ResumeFiles& files, const std::string& address,
                                           std::uint64_t largest);

// Notes that the bytes in the data file belong to `lastModified` on `address`,
// a file of `total` bytes.
bool writeResumeStamp(const ResumeFiles& files, const std::string& address,
                      const std::string& lastModified, std::uint64_t total);

// True when a 206 answer with the Content-Range `range` (and `announcedLength`)
// brings exactly the bytes after the `kept` ones of a file of `total` bytes.
bool continuesKeptPart(const std::optional<std::string>& range,
                       const std::optional<std::uint64_t>& announcedLength, std::uint64_t kept,
                       std::uint64_t total);

// Removes both files.
void removeResumeFiles(const ResumeFiles& files);

// Platform part: opens the data file for appending, creating it (mode 0600)
// when it is missing and emptying it unless `keep`. Never follows a symbolic
// link and is never inherited; held exclusively, so that a second starter
// updating at the same time gets null (and downloads as it would without).
std::FILE* openResumeData(const std::string& path, bool keep);

// Platform part: empties a file opened by openResumeData, which keeps it.
bool emptyResumeData(std::FILE* file);
