// The check that stamp-config makes before it stamps a site configuration:
// the text read by the starter's own parser, the combinations of site options
// that the starter refuses at every start, and options written directly
// against more text, which the starter takes but passes the text over.
#pragma once

#include "request/start_options.h"

#include <optional>
#include <string>

struct SiteConfigurationRefusal {
    std::string word;   // as written in the text, e.g. "-sfi 1" or "-mastr"
    std::string reason; // with the starter's own message where it has one
};

struct SiteConfigurationCheck {
    StartOptions options; // as the text sets them
    std::optional<SiteConfigurationRefusal> refusal;
};

// Reads `text` as the starter reads its stamped block. Nothing is shown: the
// parser's messages become the refusal's reason. The text must fit the block
// (at most 511 characters, no NUL).
SiteConfigurationCheck checkSiteConfiguration(const std::string& text);
