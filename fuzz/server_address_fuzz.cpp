// Update server addresses, and their 16-bit form for the HTTP client.
//
// The input is the address; a NUL inside it separates a proxy text after it.
#include "fuzz_support.h"
#include "transport/server_address.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t nul = input.find('\0');
    std::optional<std::string> proxy;
    if (nul != std::string::npos)
        proxy = input.substr(nul + 1);
    // Without a NUL, nul is npos, so the whole input becomes the address and proxy stays absent. A
    // NUL as the last byte gives a proxy that is present but empty.
    std::string address = input.substr(0, nul);

    ServerAddress parsed;
    bool complete = parsed.parseServerAddress(address.c_str());
    std::string_view text(address);
    if (complete) {
        FUZZ_CHECK(parsed.host.has_value() && parsed.path.has_value());
        FUZZ_CHECK(text.ends_with(*parsed.path));
        FUZZ_CHECK(text.find(*parsed.host) != std::string_view::npos);
    }
    // Checked whether or not parsing succeeded: the fields a refused address leaves behind must
    // still be pieces of it, and a password may not appear without a user.
    if (parsed.user)
        FUZZ_CHECK(text.find(*parsed.user) != std::string_view::npos);
    if (parsed.password)
        FUZZ_CHECK(parsed.user.has_value());

    WideServerAddress wide(parsed, proxy);
    FUZZ_CHECK(wide.host.has_value() == parsed.host.has_value());
    FUZZ_CHECK(wide.proxy.has_value() == proxy.has_value());
    // Equal sizes mean one 16-bit unit for each byte, so narrowing must give the path back
    // unchanged.
    if (parsed.path)
        FUZZ_CHECK(wide.path->size() == parsed.path->size() && narrow(*wide.path) == *parsed.path);
    return 0;
}
