#include "transport/server_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Text = std::optional<std::string>;
constexpr auto none = std::nullopt;

struct AddressCase {
    const char* address;
    bool result;
    TransportKind transport;
    Text host, path;
    std::uint16_t port;
    Text user, password;
};

const AddressCase addressCases[] = {
    {"HTTP://srv/dockrunner/orvane64.exe?version=5.4", true, TransportKind::Http, "srv",
     "dockrunner/orvane64.exe?version=5.4", 0, none, none},
    {"https://srv:8443/a/b", true, TransportKind::Https, "srv", "a/b", 8443, none, none},
    {"fclient://fs1/update/orvane64.exe", true, TransportKind::FileServer, "fs1",
     "update/orvane64.exe", 0, none, none},
    {"FClient://fs1:99/x", true, TransportKind::FileServer, "fs1", "x", 99, none, none},
    {"https://anna:s3cret@srv/a", true, TransportKind::Https, "srv", "a", 0, "anna", "s3cret"},
    {"https://anna:s3cret@srv:444/a", true, TransportKind::Https, "srv", "a", 444, "anna",
     "s3cret"},
    {"https://anna@srv/a", true, TransportKind::Https, "srv", "a", 0, "anna", none},
    {"http://anna:@srv/a", true, TransportKind::Http, "srv", "a", 0, "anna", ""},
    {"http://@srv/a", true, TransportKind::Http, "srv", "a", 0, "", none},
    // The "@" is looked for anywhere, the path included.
    {"http://srv:81/a@b", false, TransportKind::Http, none, none, 0, "srv", "81/a"},
    {"http://srv:81/a@b/c", true, TransportKind::Http, "b", "c", 0, "srv", "81/a"},
    {"http://anna@srv:81/a", true, TransportKind::Http, "srv", "a", 81, "anna", none},
    {"https://srv", false, TransportKind::Https, none, none, 0, none, none},
    {"https://srv/", true, TransportKind::Https, "srv", "", 0, none, none},
    {"ftp://srv/x", false, TransportKind::Unspecified, none, none, 0, none, none},
    {"://srv/x", false, TransportKind::Unspecified, none, none, 0, none, none},
    {"httpx://srv/x", false, TransportKind::Unspecified, none, none, 0, none, none},
    {"srv/x", true, TransportKind::Unspecified, "srv", "x", 0, none, none},
    {"/dockrunner/orvane64.exe", true, TransportKind::Unspecified, "", "dockrunner/orvane64.exe", 0,
     none, none},
    {"https://srv:/x", true, TransportKind::Https, "srv", "x", 0, none, none},
    {"https://srv:123456/x", false, TransportKind::Https, "srv", none, 0, none, none},
    {"https://srv:81", false, TransportKind::Https, "srv", none, 0, none, none},
    {"https://srv:99999/x", true, TransportKind::Https, "srv", "x", 34463, none, none},
    {"https://srv:65535/x", true, TransportKind::Https, "srv", "x", 65535, none, none},
    {"https://srv:12ab/x", true, TransportKind::Https, "srv", "x", 12, none, none},
    {"https://srv:ab/x", true, TransportKind::Https, "srv", "x", 0, none, none},
    {"https://srv:-5/x", true, TransportKind::Https, "srv", "x", 0, none, none},
    {"https://srv: 5/x", true, TransportKind::Https, "srv", "x", 0, none, none},
    // IPv6 literals are not understood: the first ":" ends the host.
    {"https://[::1]:443/x", false, TransportKind::Https, "[", none, 0, none, none},
    {"", false, TransportKind::Unspecified, none, none, 0, none, none},
    {"srv", false, TransportKind::Unspecified, none, none, 0, none, none},
    {"http://srv/%41b c", true, TransportKind::Http, "srv", "%41b c", 0, none, none},
    // The first "://" decides the scheme, even inside a query.
    {"srv/x?u=http://y", false, TransportKind::Unspecified, none, none, 0, none, none},
};

TEST(ServerAddress, StartsUnparsed) {
    ServerAddress address;
    EXPECT_EQ(address.transport, TransportKind::Unspecified);
    EXPECT_EQ(address.port, 0);
    EXPECT_FALSE(address.host || address.path || address.user || address.password);
}

TEST(ServerAddress, SplitsAddresses) {
    for (const AddressCase& c : addressCases) {
        SCOPED_TRACE(c.address);
        ServerAddress address;
        EXPECT_EQ(address.parseServerAddress(c.address), c.result);
        EXPECT_EQ(address.transport, c.transport);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.path, c.path);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.user, c.user);
        EXPECT_EQ(address.password, c.password);
    }
}

TEST(ServerAddress, NoAddressFails) {
    ServerAddress address;
    EXPECT_FALSE(address.parseServerAddress(nullptr));
    EXPECT_EQ(address.transport, TransportKind::Unspecified);
}

TEST(ServerAddress, LeavesTheAddressUnchanged) {
    std::string text = "https://a:b@srv:8443/x";
    ServerAddress address;
    ASSERT_TRUE(address.parseServerAddress(text.c_str()));
    EXPECT_EQ(text, "https://a:b@srv:8443/x");
}

TEST(WideServerAddress, WidensEveryTextAndKeepsTheProxyForm) {
    ServerAddress address;
    ASSERT_TRUE(address.parseServerAddress("https://anna@srv:8443/a?b=\xe9"));
    struct {
        std::optional<std::string> proxy;
        std::optional<std::u16string> expected;
    } proxies[] = {{none, std::nullopt}, {"", u""}, {"proxy:3128", u"proxy:3128"}};
    for (const auto& p : proxies) {
        WideServerAddress wide(address, p.proxy);
        EXPECT_EQ(wide.host, u"srv");
        EXPECT_EQ(wide.path, u"a?b=\u00e9");
        EXPECT_EQ(wide.port, 8443);
        EXPECT_EQ(wide.transport, TransportKind::Https);
        EXPECT_EQ(wide.user, u"anna");
        EXPECT_EQ(wide.password, std::nullopt);
        EXPECT_EQ(wide.proxy, p.expected);
    }
}

} // namespace
