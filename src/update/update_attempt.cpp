/*
 * Gathers what one update attempt did in a single record shared by the whole process and sums it
 * up in one log line. Beginning an attempt clears the record and starts the clock, the note
 * functions fill in fields, and ending it picks the wording from them. Notes made before the
 * beginning are lost.
 */
#include "update/update_attempt.h"

#include "support/log.h"
#include "support/masking.h"

#include <chrono>
#include <optional>

namespace {

struct Attempt {
    // A steady clock, so setting the system time during a download does not distort the seconds
    // logged.
    std::chrono::steady_clock::time_point start;
    bool alreadyCurrent = false;
    std::optional<std::uint64_t> resumedFrom;
    std::optional<std::uint64_t> downloaded;
    std::optional<std::string> refusal;
};

Attempt& attempt() {
    static Attempt current;
    return current;
}

} // namespace

void beginUpdateAttempt(const std::string& address) {
    attempt() = Attempt();
    attempt().start = std::chrono::steady_clock::now();
    logInfo("Update address %s\n", escapeForLog(maskUserInfo(address)).c_str());
}

void noteAlreadyCurrent() {
    attempt().alreadyCurrent = true;
}

void noteResumedFrom(std::uint64_t offset) {
    attempt().resumedFrom = offset;
}

void noteDownloaded(std::uint64_t bytes) {
    attempt().downloaded = bytes;
}

void noteRefused(const std::string& reason) {
    attempt().refusal = reason;
}

void endUpdateAttempt(bool current) {
    const Attempt& a = attempt();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - a.start).count();
    // A download outranks the already-current note: with both set, the byte count is logged.
    if (current && a.alreadyCurrent && !a.downloaded) {
        logInfo("Update result: already current.\n");
    } else if (current && a.downloaded && a.resumedFrom) {
        logInfo("Update result: resumed from byte %llu, downloaded %llu bytes in %.1f s.\n",
                static_cast<unsigned long long>(*a.resumedFrom),
                static_cast<unsigned long long>(*a.downloaded), seconds);
    } else if (current && a.downloaded) {
        logInfo("Update result: downloaded %llu bytes in %.1f s.\n",
                static_cast<unsigned long long>(*a.downloaded), seconds);
    } else if (current) {
        logInfo("Update result: current.\n");
    } else if (a.refusal) {
        // Reached only when the attempt did not end current, so a refusal followed by success goes
        // unmentioned here.
        logInfo("Update result: refused: %s\n", escapeForLog(*a.refusal).c_str());
    } else {
        logInfo("Update result: failed (the lines above say why).\n");
    }
}
