// Only OS-independent code: files go through update_files.h.
#include "update/previous_build.h"

#include "support/file_stream.h"
#include "support/log.h"
#include "support/system.h"
#include "update/fleet_events.h"
#include "update/kept_index.h"
#include "update/line_record.h"
#include "update/record_file.h"
#include "update/refused_build.h"
#include "update/update_files.h"

#include <cstdio>
#include <vector>

namespace {

// Copies the file at `from` into a new private file beside `to` and installs
// it over `to`.
bool copyInto(const std::string& from, const std::string& to, bool executable) {
    FileStream source(openFile(from, "rb"));
    if (!source)
        return false;
    TemporaryFile copy(to);
    FileStream target(copy.openStream());
    if (!target)
        return false;
    std::vector<unsigned char> buffer(1 << 16);
    bool copied = true;
    while (copied) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), source.get());
        if (got == 0) {
            copied = std::ferror(source.get()) == 0;
            break;
        }
        copied = std::fwrite(buffer.data(), 1, got, target.get()) == got;
    }
    // Closed here: a write the stream held back and that fails is a failed copy.
    copied = std::fclose(target.release()) == 0 && copied;
    return copied && copy.installOver(to, executable);
}

} // namespace

std::string previousBuildPath(const std::string& exePath) {
    return exePath + ".previous";
}

std::string previousRecordPath(const std::string& exePath) {
    return previousBuildPath(exePath) + ".inf";
}

bool previousBuildKept(const std::string& exePath) {
    return fileStatus(previousBuildPath(exePath)).exists &&
           fileStatus(previousRecordPath(exePath)).exists;
}

void keepPreviousBuild(const std::string& exePath, const std::string& infPath) {
    std::string record = readRecordFile(infPath);
    if (record.empty() || !fileStatus(exePath).exists || untrustedExecutableReason(exePath))
        return;
    // A build that never showed it starts is no better a fallback than the one kept.
    if (!recordProven(record) && previousBuildKept(exePath))
        return;
    const std::string previous = previousBuildPath(exePath);
    const std::string previousRecord = previousRecordPath(exePath);
    // The record goes first: a previous build is one only with its record.
    deleteFile(previousRecord);
    if (copyInto(exePath, previous, true) && writeLineRecord(previousRecord, recordLines(record)))
        return;
    logError("Can not keep %s as the previous build: %s\n", escapeForLog(exePath).c_str(),
             systemErrorText(lastFileError()).c_str());
    deleteFile(previousRecord);
    deleteFile(previous);
}

bool putPreviousBuildBack(const std::string& exePath, const DownloadProtections& protections,
                          const std::string& stamp, std::uint64_t size) {
    const std::string previous = previousBuildPath(exePath);
    const std::string previousRecord = previousRecordPath(exePath);
    if (!previousBuildKept(exePath)) {
        logError("No previous build of %s is kept: nothing can be put back.\n",
                 escapeForLog(exePath).c_str());
        return false;
    }
    // The update server hears of the failed build with the next call.
    if (std::optional<std::string> failed = recordedSha256(readRecordFile(exePath + ".inf")))
        noteRolledBack(exePath, *failed);
    // The record of the failed build goes first: a viewer without a matching
    // record is never taken for current.
    deleteFile(exePath + ".inf");
    // The kept block index describes the failed build, not the one put back.
    forgetKeptIndex(exePath);
    std::uint32_t error = installFileOver(previous, exePath, true);
    if (error == 0)
        error = installFileOver(previousRecord, exePath + ".inf", false);
    if (error != 0) {
        logError("Can not put %s back over %s: %s\n", escapeForLog(previous).c_str(),
                 escapeForLog(exePath).c_str(), systemErrorText(error).c_str());
        return false;
    }
    rememberRefusedBuild(exePath, protections, stamp, size);
    return true;
}
