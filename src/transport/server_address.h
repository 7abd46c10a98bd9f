// Update server addresses: "HTTP://user:password@host:port/path?query" and the
// file-server form "FCLIENT://host/path", split into their pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TransportKind : std::int32_t {
    Http = 0,
    Https = 1,
    FileServer = 2,
    // No scheme, an unrecognised scheme, or not yet parsed.
    Unspecified = 3,
};

struct ServerAddress {
    std::optional<std::string> host;
    // Everything behind the "/" that ends the host or port part; a query stays in it.
    std::optional<std::string> path;
    // The port written in the address; 0 when none was written.
    std::uint16_t port = 0;
    TransportKind transport = TransportKind::Unspecified;
    std::optional<std::string> user;
    std::optional<std::string> password;

    // Splits `address` into the fields above with plain substring searches;
    // nothing is decoded or validated. False when the scheme is unknown, no "/"
    // follows the host (or the port) or the port text is longer than 5
    // characters; the fields filled before the failure keep their values.
    bool parseServerAddress(const char* address);
};

// The texts of a parsed address widened to 16 bits for the HTTP client, with
// the proxy beside them (absent: direct; empty: the machine's setting).
struct WideServerAddress {
    std::optional<std::u16string> host;
    std::optional<std::u16string> path;
    std::uint16_t port = 0;
    TransportKind transport = TransportKind::Unspecified;
    std::optional<std::u16string> user;
    std::optional<std::u16string> password;
    std::optional<std::u16string> proxy;

    WideServerAddress(const ServerAddress& address, const std::optional<std::string>& proxy);
};

// One 16-bit code unit of each 8-bit character; absent stays absent.
std::u16string widen(const std::string& text);
std::optional<std::u16string> widen(const std::optional<std::string>& text);
// The reverse for texts that are ASCII (header values): each unit cut to 8 bits.
std::string narrow(const std::u16string& text);
