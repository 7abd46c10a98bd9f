// Refused builds beside the record file. Only OS-independent code.
//
// The file has the record file's way of being written (whole, never in part):
// a first line naming the protections the verdicts were given under, then one
// line per refused build, newest first: its size in bytes, a blank and the
// server's stamp. A change of the protections makes every line void.
#include "update/refused_build.h"

#include "support/log.h"
#include "update/record_file.h"
#include "update/update_files.h"

#include <vector>

namespace {

// Enough for a master and a backup that each changed their refused file a few times.
constexpr std::size_t rememberedBuilds = 8;

struct RefusedEntry {
    std::uint64_t size = 0;
    std::string stamp;
};

std::string conditionsOf(const DownloadProtections& protections) {
    return "signers=" + joinFingerprints(protections.signers) +
           (protections.noDowngrade ? " nodowngrade" : "");
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool parseSize(const std::string& text, std::uint64_t& size) {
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

// The entries remembered under `protections`; none when the file names others.
std::vector<RefusedEntry> readEntries(const std::string& exePath,
                                      const DownloadProtections& protections) {
    std::vector<std::string> lines = splitLines(readRecordFile(refusedBuildsPath(exePath)));
    std::vector<RefusedEntry> entries;
    if (lines.empty() || lines[0] != conditionsOf(protections))
        return entries;
    for (std::size_t i = 1; i < lines.size() && entries.size() < rememberedBuilds; ++i) {
        std::size_t blank = lines[i].find(' ');
        RefusedEntry entry;
        if (blank == std::string::npos || !parseSize(lines[i].substr(0, blank), entry.size))
            continue;
        entry.stamp = lines[i].substr(blank + 1);
        if (!entry.stamp.empty())
            entries.push_back(entry);
    }
    return entries;
}

} // namespace

std::string refusedBuildsPath(const std::string& exePath) {
    return exePath + ".refused";
}

bool anyRefusedBuild(const std::string& exePath) {
    return fileStatus(refusedBuildsPath(exePath)).exists;
}

bool wasRefusedEarlier(const std::string& exePath, const DownloadProtections& protections,
                       const std::string& stamp, const std::optional<std::uint64_t>& size) {
    if (stamp.empty())
        return false;
    for (const RefusedEntry& entry : readEntries(exePath, protections)) {
        if (entry.stamp == stamp && (!size || *size == entry.size)) {
            logInfo("The build on the server for %s (%s, %llu bytes) was refused earlier and is "
                    "not fetched again.\n",
                    escapeForLog(exePath).c_str(), escapeForLog(stamp).c_str(),
                    static_cast<unsigned long long>(entry.size));
            return true;
        }
    }
    return false;
}

void rememberRefusedBuild(const std::string& exePath, const DownloadProtections& protections,
                          const std::string& stamp, std::uint64_t size) {
    // A stamp with a line break could forge a line; no server's stamp has one.
    if (stamp.empty() || stamp.find_first_of("\r\n") != std::string::npos)
        return;
    std::string lines = std::to_string(size) + " " + stamp;
    std::size_t kept = 1;
    for (const RefusedEntry& entry : readEntries(exePath, protections)) {
        if (kept == rememberedBuilds)
            break;
        if (entry.stamp == stamp)
            continue;
        lines += "\r\n" + std::to_string(entry.size) + " " + entry.stamp;
        ++kept;
    }
    std::string path = refusedBuildsPath(exePath);
    if (!writeRecordFile(path, conditionsOf(protections), lines))
        logError("Can not write %s.\n", escapeForLog(path).c_str());
}

void forgetRefusedBuilds(const std::string& exePath) {
    deleteFile(refusedBuildsPath(exePath));
}
