/*
 * Works out which origin a request comes from and whether the site's list admits it. Header lines
 * go through noteOriginHeader one at a time, and decideOrigin must wait until they have all been
 * noted. It has originOf reduce the two noted values to one normalized origin, then looks for
 * exactly that string in the list, so list entries have to be in the same form.
 */
#include "net/bridge_origin.h"

#include "request/bridge_origins.h"

#include <algorithm>
#include <cctype>

namespace {

// Only the line is lowered, so name must be given in lower case. The size test comes first because
// it guards the index of the colon, which must follow the name directly: "Origin : x" does not
// match.
bool startsWithName(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return false;
    return true;
}

std::string valueAfterName(std::string_view line, std::size_t nameLength) {
    std::string_view value = line.substr(nameLength + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return std::string(value);
}

// "scheme://host:port" of an address, without what follows the authority.
std::string_view originPart(std::string_view address) {
    std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::size_t end = address.find_first_of("/?#", scheme + 3);
    return address.substr(0, end);
}

std::optional<std::string> browserForm(std::string_view text) {
    std::vector<std::string> one;
    // parseOriginList reads lists, so a comma is refused beforehand; otherwise a header naming
    // several origins would be judged by its first.
    if (text.empty() || text.find(',') != std::string_view::npos || !parseOriginList(text, one))
        return std::nullopt;
    return one.front();
}

} // namespace

void noteOriginHeader(RequestOrigin& request, std::string_view headerLine) {
    if (!request.origin && startsWithName(headerLine, "origin"))
        request.origin = valueAfterName(headerLine, 6);
    else if (!request.referer && startsWithName(headerLine, "referer"))
        request.referer = valueAfterName(headerLine, 7);
}

std::optional<std::string> originOf(const RequestOrigin& request) {
    // A present Origin header decides alone: if it has no browser form, the Referer is not
    // consulted.
    if (request.origin)
        return browserForm(*request.origin);
    if (request.referer)
        return browserForm(originPart(*request.referer));
    return std::nullopt;
}

OriginDecision decideOrigin(const std::vector<std::string>& allowed,
                            const RequestOrigin& request) {
    OriginDecision decision;
    if (allowed.empty())
        return decision;
    std::optional<std::string> origin = originOf(request);
    // Added before the outcome is known, so a refusal carries it too.
    decision.headerLines.push_back("Vary: Origin");
    decision.shownOrigin = origin ? *origin
                           : request.origin ? "\"" + *request.origin + "\""
                                            : std::string("no origin");
    decision.allowed =
        origin && std::find(allowed.begin(), allowed.end(), *origin) != allowed.end();
    if (decision.allowed)
        decision.headerLines.insert(decision.headerLines.begin(),
                                    "Access-Control-Allow-Origin: " + *origin);
    return decision;
}
