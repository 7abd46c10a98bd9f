// Parses an update server address into scheme, host, port, path and credentials.
#include "transport/server_address.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Cuts an address into its parts from left to right with one moving pointer, then widens them for
// the UTF-16 transport interface. The order matters: scheme and credentials may contain colons, so
// they must be gone before the host step looks for its port. A failing step ends the parse but
// leaves the fields filled so far.
struct Scheme {
    const char* text;
    TransportKind kind;
};

constexpr Scheme schemes[] = {
    {"HTTP", TransportKind::Http},
    {"HTTPS", TransportKind::Https},
    {"FCLIENT", TransportKind::FileServer},
};

bool equalsIgnoringCase(const char* text, std::size_t length, const char* word) {
    // `text` does not end at `length`, so the lengths must match first; this also keeps "HTTP"
    // from matching "HTTPS".
    if (std::strlen(word) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        // std::toupper is undefined for negative values, which a plain char above 0x7F can have.
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(word[i]);
        if (std::toupper(a) != std::toupper(b))
            return false;
    }
    return true;
}

// Each reading step takes its piece at `rest`, fills its fields and moves
// `rest` behind the piece; false ends the parse.

// An optional scheme and its "://"; an unknown one is refused.
bool readScheme(const char*& rest, TransportKind& transport) {
    const char* separator = std::strstr(rest, "://");
    // Without a scheme `transport` keeps the value it had, and parsing goes on from the same
    // place.
    if (separator == nullptr)
        return true;
    std::size_t length = static_cast<std::size_t>(separator - rest);
    for (const Scheme& scheme : schemes) {
        if (equalsIgnoringCase(rest, length, scheme.text)) {
            transport = scheme.kind;
            rest = separator + 3;
            return true;
        }
    }
    transport = TransportKind::Unspecified;
    return false;
}

// "user@" or "user:password@", when an "@" follows.
void readUserInformation(const char*& rest, std::optional<std::string>& user,
                         std::optional<std::string>& password) {
    const char* at = std::strchr(rest, '@');
    if (at == nullptr)
        return;
    // The first colon splits, so "bob:a:b@" gives the password "a:b". In "bob@host:80/" the colon
    // lies behind the "@" and belongs to the port, so the password stays absent.
    const char* colon = std::strchr(rest, ':');
    if (colon != nullptr && colon < at) {
        user = std::string(rest, colon);
        password = std::string(colon + 1, at);
    } else {
        user = std::string(rest, at);
    }
    rest = at + 1;
}

// The leading decimal digits of `text` (at most 99999), kept in 16 bits.
std::uint16_t portNumber(const std::string& text) {
    // "8080" gives 8080, "80x" gives 80 and an empty text gives 0. The caller's limit of five
    // characters keeps the sum far below 32 bits.
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::uint16_t>(value);
}

// The host, an optional ":port" of at most 5 characters, and the "/" that ends them.
bool readHostAndPort(const char*& rest, std::optional<std::string>& host, std::uint16_t& port) {
    const char* colon = std::strchr(rest, ':');
    // Without a colon `port` is left as it was.
    if (colon == nullptr) {
        const char* slash = std::strchr(rest, '/');
        if (slash == nullptr)
            return false;
        host = std::string(rest, slash);
        rest = slash + 1;
        return true;
    }
    host = std::string(rest, colon);
    const char* slash = std::strchr(colon + 1, '/');
    if (slash == nullptr)
        return false;
    std::string portText(colon + 1, slash);
    if (portText.size() > 5)
        return false;
    port = portNumber(portText);
    rest = slash + 1;
    return true;
}

} // namespace

bool ServerAddress::parseServerAddress(const char* address) {
    if (address == nullptr)
        return false;
    const char* rest = address;
    if (!readScheme(rest, transport))
        return false;
    readUserInformation(rest, user, password);
    if (!readHostAndPort(rest, host, port))
        return false;
    path = std::string(rest);
    return true;
}

std::u16string widen(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
}

// Absence is kept, since openSession() treats an absent proxy and an empty one differently.
std::optional<std::u16string> widen(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return widen(*text);
}

// Undoes widen(); higher characters lose their upper byte, so U+0141 becomes "A".
std::string narrow(const std::u16string& text) {
    std::string result;
    result.reserve(text.size());
    for (char16_t c : text)
        result.push_back(static_cast<char>(c & 0xFF));
    return result;
}

// Copies everything, so later changes to `address` do not show here.
WideServerAddress::WideServerAddress(const ServerAddress& address,
                                     const std::optional<std::string>& proxyText)
    : host(widen(address.host)), path(widen(address.path)), port(address.port),
      transport(address.transport), user(widen(address.user)), password(widen(address.password)),
      proxy(widen(proxyText)) {}
