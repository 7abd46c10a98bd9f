// What the starter says about itself when asked with one argument alone:
// its version, a short usage, or the check of its own setup. None of them
// opens the log, downloads or starts anything.
#pragma once

#include <string>

enum class SelfReport { None, Version, Help, Diagnose, CheckSignature };

// Which report the argument text asks for: "--version", "--help",
// "--diagnose" or "--check-signature" as the only argument; None for every
// other text.
SelfReport selfReportAsked(const std::string& argumentText);

// "start 1.0.0 (commit 1a2b3c4d5e6f) site 0123456789ab", the commit left out
// when unknown; `site` is the fingerprint of the stamped site block, as the
// update requests tell it the server.
std::string versionText(const std::string& starterFileName, const std::string& site);
std::string helpText(const std::string& starterFileName);

// The answer to "--check-signature": one line, the signature check's verdict
// on the running image (its success line or its failure message), for a
// package's install script. `passed` decides the exit code alone.
struct SignatureReport {
    std::string text;
    bool passed;
};
SignatureReport ownSignatureReport(const std::string& programPath);

// Platform part: shows a report. POSIX: standard output. Windows: the
// standard output handle when the caller gave one, else the parent's
// console, else a message box (captioned with `caption`).
void showReport(const std::string& text, const std::string& caption);
