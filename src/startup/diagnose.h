// start --diagnose: checks everything a call needs and changes nothing. One
// line per check, "OK" or "FAIL" with the reason and the fix.
#pragma once

#include <string>

// The report's text and whether every check passed.
struct Diagnosis {
    std::string text;
    bool passed = true;
};

// Runs every check for the starter at `programPath` (as the caller wrote it)
// named `starterFileName`. Opens no log, downloads no body (the update
// addresses get a HEAD), starts nothing, writes nothing.
Diagnosis diagnoseSetup(const std::string& programPath, const std::string& starterFileName);
