// Which rows of the TCP tables a connection to an IPv4 address reaches: IPv4
// rows, IPv6 rows of sockets open to both families (::, ::ffff:a.b.c.d) and
// the loopback of IPv6, and the other end of a connection in either table.
#include "viewer/tcp_rows.h"

#include "viewer/this_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tcprows::Address;
using tcprows::Endpoint;
using tcprows::Row;

std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

Address v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return tcprows::mapped(ipv4(a, b, c, d));
}

const Address any6{};
const Address loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Address other6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

// Owners 1xx are the caller's, 2xx another user's, 0 not known.
PortOwner ownerOf(unsigned long id) {
    return id == 0 ? PortOwner::Unknown : id < 200 ? PortOwner::Caller : PortOwner::Other;
}

Row listener(Address at, std::uint16_t port, unsigned long owner) {
    return {{at, port}, {}, owner};
}

TEST(TcpRows, TheListenerAConnectionReaches) {
    const std::uint32_t loopback = ipv4(127, 0, 0, 1), lan = ipv4(192, 168, 5, 9);
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::uint32_t address;
        PortOwner expected;
    } cases[] = {
        {"nothing on the port",
         {listener(v4(127, 0, 0, 1), 10201, 200)},
         loopback,
         PortOwner::Nobody},
        {"IPv4 on the address",
         {listener(v4(127, 0, 0, 1), 10200, 100)},
         loopback,
         PortOwner::Caller},
        {"IPv4 on every address",
         {listener(v4(0, 0, 0, 0), 10200, 200)},
         loopback,
         PortOwner::Other},
        {"IPv4 on another address",
         {listener(v4(127, 0, 0, 2), 10200, 200)},
         loopback,
         PortOwner::Nobody},
        {"both families on ::", {listener(any6, 10200, 200)}, loopback, PortOwner::Other},
        {"both families on ::, owner not known",
         {listener(any6, 10200, 0)},
         loopback,
         PortOwner::Unknown},
        {"::1 for a loopback address",
         {listener(loopback6, 10200, 200)},
         loopback,
         PortOwner::Other},
        {"::1 does not take another address",
         {listener(loopback6, 10200, 200)},
         lan,
         PortOwner::Nobody},
        {"another IPv6 address", {listener(other6, 10200, 200)}, loopback, PortOwner::Nobody},
        {"the address itself before every address",
         {listener(any6, 10200, 200), listener(v4(127, 0, 0, 1), 10200, 100)},
         loopback,
         PortOwner::Caller},
        {"another user's among the wide ones",
         {listener(v4(0, 0, 0, 0), 10200, 100), listener(any6, 10200, 200)},
         loopback,
         PortOwner::Other},
        {"one not known among the wide ones",
         {listener(v4(0, 0, 0, 0), 10200, 100), listener(any6, 10200, 0)},
         loopback,
         PortOwner::Unknown},
        {"another user's bound beside the caller's",
         {listener(v4(192, 168, 5, 9), 10200, 100), listener(v4(192, 168, 5, 9), 10200, 200)},
         lan,
         PortOwner::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tcprows::listenerOwner(c.rows, c.address, 10200, ownerOf), c.expected);
    }
}

TEST(TcpRows, TheOtherEndOfAConnection) {
    const Endpoint self{v4(127, 0, 0, 1), 50123}, peer{v4(127, 0, 0, 1), 10200};
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::optional<unsigned long> expected;
    } cases[] = {
        // The caller's own side is listed too, under its own owner.
        {"the peer's row", {{self, peer, 100}, {peer, self, 201}}, 201},
        {"another connection to the same port",
         {{peer, {v4(127, 0, 0, 1), 50124}, 203}, {{v4(127, 0, 0, 2), 10200}, self, 204}},
         std::nullopt},
        {"not listed", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tcprows::connectionOwner(c.rows, self, peer), c.expected);
    }
}

// The form in which the IPv6 table lists the IPv4 side of a socket of both
// families: its rows then match an IPv4 address as the IPv4 table's do.
TEST(TcpRows, IPv4AddressesAreHeldV4Mapped) {
    const Address expected{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    EXPECT_EQ(tcprows::mapped(ipv4(127, 0, 0, 1)), expected);
}

TEST(ThisMachine, LoopbackAndUnspecifiedAddressesButNotOthers) {
    EXPECT_TRUE(isThisMachine(ipv4(127, 0, 0, 1)));
    EXPECT_TRUE(isThisMachine(ipv4(127, 200, 1, 2)));
    EXPECT_TRUE(isThisMachine(ipv4(0, 0, 0, 0)));
    EXPECT_FALSE(isThisMachine(ipv4(192, 0, 2, 1))); // documentation range, on no machine
    EXPECT_FALSE(isThisMachine(ipv4(128, 0, 0, 1)));
}

} // namespace
