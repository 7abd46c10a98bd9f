// Refused builds beside the record file. Only OS-independent code.
//
// The file is a line record (line_record.h): a first line naming the
// protections the verdicts were given under, then one line per refused build,
// newest first: its size in bytes, a blank and the server's stamp. A change of the protections
// makes every line void.
#include "update/refused_build.h"

#include "support/decimal.h"
#include "support/log.h"
#include "update/line_record.h"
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
    return protectionsText(protections);
}

// The entries remembered under `protections`; none when the file names others.
std::vector<RefusedEntry> readEntries(const std::string& exePath,
                                      const DownloadProtections& protections) {
    std::vector<std::string> lines = recordLines(readLineRecord(refusedBuildsPath(exePath)));
    std::vector<RefusedEntry> entries;
    if (lines.empty() || lines[0] != conditionsOf(protections))
        return entries;
    for (std::size_t i = 1; i < lines.size() && entries.size() < rememberedBuilds; ++i) {
        std::size_t blank = lines[i].find(' ');
        RefusedEntry entry;
        if (blank == std::string::npos || !parseDecimal(lines[i].substr(0, blank), entry.size))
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
    std::vector<std::string> lines = {conditionsOf(protections),
                                      std::to_string(size) + " " + stamp};
    for (const RefusedEntry& entry : readEntries(exePath, protections)) {
        if (lines.size() == rememberedBuilds + 1)
            break;
        if (entry.stamp == stamp)
            continue;
        lines.push_back(std::to_string(entry.size) + " " + entry.stamp);
    }
    std::string path = refusedBuildsPath(exePath);
    if (!writeLineRecord(path, lines))
        logError("Can not write %s.\n", escapeForLog(path).c_str());
}

void forgetRefusedBuilds(const std::string& exePath) {
    deleteFile(refusedBuildsPath(exePath));
}
