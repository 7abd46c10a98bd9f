// The whole check of a site configuration text that stamp-config makes before
// it stamps, and start --diagnose makes on the stamped block: the starter's
// own site parser, the combinations it refuses, and the update addresses as
// the starter will split them.
#pragma once

#include "request/site_configuration_check.h"

#include <optional>
#include <string>
#include <vector>

// The text's refusal in the starter's terms, or absent when the starter takes it.
std::optional<SiteConfigurationRefusal> siteTextProblem(const std::string& text);

// What the starter takes but a site rarely means, one line each: a backup
// that is the master, a master without a scheme, an update site without a
// master. Only for a text siteTextProblem takes.
std::vector<std::string> siteTextWarnings(const std::string& text);

// A refusal as one line: "\"word\": reason", or the reason alone.
std::string describeRefusal(const SiteConfigurationRefusal& refusal);
