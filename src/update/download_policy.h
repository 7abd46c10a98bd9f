// The site's protections applied to a download that passed the trust check.
#pragma once

#include "request/site_protections.h"
#include "signature/signature.h"

#include <cstdint>
#include <optional>
#include <string>

// What "-nodowngrade" compares of a build, both signed by its publisher.
struct BuildAge {
    std::optional<std::int64_t> signingTime;  // seconds since the epoch
    std::optional<std::uint64_t> fileVersion; // Windows: VS_FIXEDFILEINFO's
};

// A signing time further ahead of this computer's clock is not trusted.
constexpr std::int64_t largestClockLead = 86400;

// Empty when the download meets `protections`; otherwise the ERROR line of
// its refusal, naming `exePath`: the fingerprints its signer's chain holds,
// a signing time too far ahead of `now`, or both file versions (when both
// builds have one) or both signing times. `installed` is what was checked of
// the viewer installed now (a value absent does not block a download).
std::string protectionRefusal(const SignerFacts& download, const BuildAge& installed,
                              const DownloadProtections& protections, const std::string& exePath,
                              std::int64_t now);

// "2026-12-18 23:50:59 UTC".
std::string formatSigningTime(std::int64_t secondsSinceEpoch);

// "1.0.3.12".
std::string formatFileVersion(std::uint64_t version);
