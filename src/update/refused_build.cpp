// Refused builds beside the record file. Only OS-independent code.
//
// The file is a line record (line_record.h): a first line naming the
// protections the verdicts were given under, then one line per refused build,
// newest first: its size in bytes, a blank and the server's stamp, each
// followed by a line "why=" with the reason of the refusal (a file of an older
// starter has none; an older starter passes these lines over). A change of the
// protections makes every line void.
#include "update/refused_build.h"

#include "support/decimal.h"
#include "support/log.h"
#include "update/line_record.h"
#include "update/update_files.h"

#include <vector>

namespace {

// Enough for a master and a backup that each changed their refused file a few times.
constexpr std::size_t rememberedBuilds = 8;

constexpr char whyWord[] = "why=";

using RefusedEntry = RememberedRefusal;

// The reason as one line of the file: line breaks become blanks.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

std::string reasonOf(const RememberedRefusal& build) {
    return build.reason.empty() ? "the reason was not kept" : build.reason;
}

// The refusal of this update that left no viewer to start, until it is shown.
std::optional<RememberedRefusal>& pendingRefusal() {
    static std::optional<RememberedRefusal> build;
    return build;
}

void appendEntry(std::vector<std::string>& lines, const RefusedEntry& entry) {
    lines.push_back(std::to_string(entry.size) + " " + entry.stamp);
    if (!entry.reason.empty())
        lines.push_back(whyWord + oneLine(entry.reason));
}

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
        if (i + 1 < lines.size() && lines[i + 1].starts_with(whyWord))
            entry.reason = lines[i + 1].substr(sizeof whyWord - 1);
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

std::optional<RememberedRefusal> findRefusedBuild(const std::string& exePath,
                                                  const DownloadProtections& protections,
                                                  const std::string& stamp,
                                                  const std::optional<std::uint64_t>& size) {
    if (stamp.empty())
        return std::nullopt;
    for (const RefusedEntry& entry : readEntries(exePath, protections))
        if (entry.stamp == stamp && (!size || *size == entry.size))
            return entry;
    return std::nullopt;
}

bool wasRefusedEarlier(const std::string& exePath, const DownloadProtections& protections,
                       const std::string& stamp, const std::optional<std::uint64_t>& size) {
    std::optional<RememberedRefusal> entry = findRefusedBuild(exePath, protections, stamp, size);
    if (!entry)
        return false;
    reportRefusedEarlier(exePath, *entry, true);
    return true;
}

void reportRefusedEarlier(const std::string& exePath, const RememberedRefusal& build,
                          bool viewerInstalled) {
    std::string path = escapeForLog(exePath);
    std::string stamp = escapeForLog(build.stamp);
    auto size = static_cast<unsigned long long>(build.size);
    if (viewerInstalled) {
        logInfo("The build on the server for %s (%s, %llu bytes) was refused earlier and is "
                "not fetched again.\n",
                path.c_str(), stamp.c_str(), size);
        return;
    }
    logError("The build on the server for %s (%s, %llu bytes) was refused earlier and is not "
             "fetched again, and no viewer is installed to start instead: %s\n",
             path.c_str(), stamp.c_str(), size, escapeForLog(reasonOf(build)).c_str());
    noteRefusalWithoutViewer(build);
}

void noteRefusalWithoutViewer(const RememberedRefusal& build) {
    pendingRefusal() = build;
}

void clearRefusalWithoutViewer() {
    pendingRefusal().reset();
}

void showRefusalWithoutViewer() {
    std::optional<RememberedRefusal>& build = pendingRefusal();
    if (!build)
        return;
    showMessage("The viewer's build on the server (%s, %llu bytes) was refused, and no viewer "
                "is installed on this computer:\n%s",
                escapeForLog(build->stamp).c_str(), static_cast<unsigned long long>(build->size),
                escapeForLog(reasonOf(*build)).c_str());
    build.reset();
}

void rememberRefusedBuild(const std::string& exePath, const DownloadProtections& protections,
                          const std::string& stamp, std::uint64_t size, const std::string& reason) {
    // A stamp with a line break could forge a line; no server's stamp has one.
    if (stamp.empty() || stamp.find_first_of("\r\n") != std::string::npos)
        return;
    std::vector<std::string> lines = {conditionsOf(protections)};
    appendEntry(lines, {size, stamp, reason});
    std::size_t kept = 1;
    for (const RefusedEntry& entry : readEntries(exePath, protections)) {
        if (kept == rememberedBuilds)
            break;
        if (entry.stamp == stamp)
            continue;
        appendEntry(lines, entry);
        ++kept;
    }
    std::string path = refusedBuildsPath(exePath);
    if (!writeLineRecord(path, lines))
        logError("Can not write %s.\n", escapeForLog(path).c_str());
}

void forgetRefusedBuilds(const std::string& exePath) {
    deleteFile(refusedBuildsPath(exePath));
}
