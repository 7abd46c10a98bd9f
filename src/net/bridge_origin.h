// Which web page a bridge request comes from, and whether the site lets that
// page use the bridge ("-bridgeorigin"): a browser names the page's origin in
// the Origin header of a cross-origin fetch, and in the Referer of a link or
// an image it follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RequestOrigin {
    std::optional<std::string> origin;  // the Origin header's value
    std::optional<std::string> referer; // the Referer header's value
};

// Notes the header line if it is the Origin or the Referer header (names
// without regard to case, the first of each counts).
void noteOriginHeader(RequestOrigin& request, std::string_view headerLine);

// The request's origin in the browser's form: the Origin header, else the
// scheme, host and port of the Referer; absent with neither (or one that is
// no http or https origin, as "null").
std::optional<std::string> originOf(const RequestOrigin& request);

// What the bridge does with a service request under the site's list.
struct OriginDecision {
    bool allowed = true;
    // Header lines the answer carries: none without a list; with one,
    // "Vary: Origin", and for an allowed origin "Access-Control-Allow-Origin: ORIGIN".
    std::vector<std::string> headerLines;
    std::string shownOrigin; // as the audit line names it
};

OriginDecision decideOrigin(const std::vector<std::string>& allowed, const RequestOrigin& request);
