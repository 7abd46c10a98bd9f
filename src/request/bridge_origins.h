// The "-bridgeorigin" list of the site block: the web origins whose pages may
// use the HTTP bridge.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Reads "ORIGIN[,ORIGIN...]", each "http://host[:port]" or "https://host[:port]"
// (no path, no user), into `origins` as a browser writes them in its Origin
// header: scheme and host in lower case, a default port (80, 443) left out.
// False, and nothing appended, for any other text.
bool parseOriginList(std::string_view text, std::vector<std::string>& origins);

// The origins as the log and stamp-config show them: comma-separated.
std::string joinOrigins(const std::vector<std::string>& origins);
