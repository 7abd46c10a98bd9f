// The site's protections applied to a download that passed the trust check.
#pragma once

#include "request/site_protections.h"
#include "signature/signature.h"

#include <cstdint>
#include <optional>
#include <string>

// Empty when the download meets `protections`; otherwise the ERROR line of
// its refusal, naming `exePath`: the fingerprints its signer's chain holds,
// or both signing times. `installedSigningTime` is that of the viewer
// installed now (absent: none readable, which does not block a download).
std::string protectionRefusal(const SignerFacts& download,
                              const std::optional<std::int64_t>& installedSigningTime,
                              const DownloadProtections& protections, const std::string& exePath);

// "2026-12-18 23:50:59 UTC".
std::string formatSigningTime(std::int64_t secondsSinceEpoch);
