/*
 * Turns a comma-separated list of web origins into the one spelling a browser uses, so that
 * origins can be compared as plain strings. The list is cut at its commas and each item is checked
 * and rewritten on its own, with an empty string as the sign of a bad item. One bad item rejects
 * the whole list, and the caller's vector is touched only after the last item has passed. The way
 * back joins the stored origins with commas.
 */
#include "request/bridge_origins.h"

#include <cctype>

namespace {

// With '/', '@', '?' and blanks left out, a path, a user or a query makes the item fail.
bool isHostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '[' ||
           c == ']' || c == ':';
}

std::string lower(std::string_view text) {
    std::string result(text);
    // The cast is needed because `tolower` is undefined for a negative `char`.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// One origin in its browser form, or empty when it is none.
std::string normalOrigin(std::string_view item) {
    std::size_t separator = item.find("://");
    if (separator == std::string_view::npos)
        return {};
    std::string scheme = lower(item.substr(0, separator));
    if (scheme != "http" && scheme != "https")
        return {};
    std::string_view authority = item.substr(separator + 3);
    if (authority.empty())
        return {};
    for (char c : authority)
        if (!isHostCharacter(c))
            return {};
    std::string_view host = authority, port;
    // The last colon is taken, since an IPv6 address has several of its own.
    std::size_t colon = authority.rfind(':');
    // "[::1]:8080" has its port after the bracket; "[::1]" has none.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5)
            return {};
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return {};
        // Five digits at most, so the number cannot overflow and `stoul` does not throw.
        unsigned long number = std::stoul(std::string(port));
        if (number == 0 || number > 65535)
            return {};
        if ((scheme == "http" && number == 80) || (scheme == "https" && number == 443))
            port = {};
    }
    // An IPv6 address needs its brackets: "::1" is split into host ":" and port "1", and fails
    // here.
    if (host.empty() || (host.find(':') != std::string_view::npos && host.front() != '['))
        return {};
    std::string origin = scheme + "://" + lower(host);
    if (!port.empty())
        origin += ":" + std::string(port);
    return origin;
}

} // namespace

bool parseOriginList(std::string_view text, std::vector<std::string>& origins) {
    std::vector<std::string> read;
    while (true) {
        std::size_t comma = text.find(',');
        // Without a comma the count is `npos` and the item is the rest of the text. "a,,b" or a
        // comma at the end gives an empty item, which fails.
        std::string origin = normalOrigin(text.substr(0, comma));
        if (origin.empty())
            return false;
        read.push_back(origin);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    origins.insert(origins.end(), read.begin(), read.end());
    return true;
}

std::string joinOrigins(const std::vector<std::string>& origins) {
    std::string joined;
    for (const std::string& origin : origins)
        joined += (joined.empty() ? "" : ",") + origin;
    return joined;
}
