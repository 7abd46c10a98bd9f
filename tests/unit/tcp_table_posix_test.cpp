// The Linux TCP tables as the owner check reads them when the kernel's socket
// diagnostics do not answer, from tables of the test's own: the row parser,
// both files, and which listener a connection reaches.
#include "test_folder.h"
#include "viewer/port_owner_posix.h"
#include "viewer/tcp_table_posix.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// First line of each table file; the reader has to pass over it, and parseRow must refuse it.
const char* const tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                              "retrnsmt   uid  timeout inode\n";
const char* const tcp6Header = "  sl  local_address                         remote_address         "
                               "               st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                               "timeout inode\n";

// One row as the kernel prints it.
std::string row(const std::string& local, const std::string& remote, const char* state,
                unsigned long uid, unsigned long inode) {
    // Split at blanks, the uid is the eighth field and the inode the tenth. The fields between and
    // after them are fixed filler, so a parser that miscounts yields 0 or 1 instead of the values
    // the cases expect.
    return "   0: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 " +
           std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

// The kernel prints an IPv6 address as four 32-bit words, each in the byte order of the machine.
// On a little-endian one the last word of ::1 therefore reads 01000000, and the ffff of a mapped
// address reads FFFF0000.
const std::string any6 = "00000000000000000000000000000000";
const std::string loopback6 = "00000000000000000000000001000000";      // ::1
const std::string mappedLoopback = "0000000000000000FFFF00000100007F"; // ::ffff:127.0.0.1

// In network order, as the parsed row holds it: on a little-endian machine this is 0x0100007F, the
// same digits as in the row text.
std::uint32_t loopback() {
    return htonl(0x7f000001);
}

TEST(TcpTable, RowsOfBothTables) {
    struct Case {
        const char* name;
        std::string line;
        bool six;
        // The two flags are read together. A listener on :: takes IPv4 connections too, so both
        // are true; one on ::1 has anyAddress true but ipv4 false, and must not be taken for an
        // IPv4 listener on every address.
        bool ipv4, anyAddress;
        std::uint32_t address;
        // In host order: 0x27D8 is 10200. The parsed row keeps network order, hence the htons in
        // the comparison.
        std::uint16_t port;
        unsigned state;
    };
    const Case cases[] = {
        {"loopback listener", row("0100007F:27D8", "00000000:0000", "0A", 1000, 4711), false, true,
         false, loopback(), 10200, tcptable::listening},
        {"any-address listener", row("00000000:27D8", "00000000:0000", "0A", 1000, 4711), false,
         true, true, 0, 10200, tcptable::listening},
        {"connection", row("0100007F:27D8", "0100007F:D431", "01", 1000, 4711), false, true, false,
         loopback(), 10200, tcptable::established},
        {"dual-stack :: listener", row(any6 + ":27D8", any6 + ":0000", "0A", 1000, 4711), true,
         true, true, 0, 10200, tcptable::listening},
        {"v4-mapped connection",
         row(mappedLoopback + ":27D8", mappedLoopback + ":D431", "01", 1000, 4711), true, true,
         false, loopback(), 10200, tcptable::established},
        {"::1 listener", row(loopback6 + ":27D8", any6 + ":0000", "0A", 1000, 4711), true, false,
         true, 0, 10200, tcptable::listening},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = tcptable::parseRow(c.line.c_str(), c.six);
        // Has to be an ASSERT, since the lines below dereference the result.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->ipv4, c.ipv4);
        EXPECT_EQ(parsed->anyAddress, c.anyAddress);
        EXPECT_EQ(parsed->local.address, c.address);
        EXPECT_EQ(parsed->local.port, htons(c.port));
        EXPECT_EQ(parsed->state, c.state);
        EXPECT_EQ(parsed->uid, 1000u);
        EXPECT_EQ(parsed->inode, 4711u);
    }
    // Neither header is a row, and a line that breaks off after the local address is refused
    // rather than half filled.
    EXPECT_FALSE(tcptable::parseRow(tcpHeader, false));
    EXPECT_FALSE(tcptable::parseRow(tcp6Header, true));
    EXPECT_FALSE(tcptable::parseRow("   0: 0100007F:27D8\n", false));
}

// Holds a folder with one file per table. What write() returns points into the strings of this
// object, so it must live until the tables have been read.
class Tables {
  public:
    Tables() : folder_("tcp-table") {}
    // Writes the tables; an absent one is not written.
    tcptable::Tables write(const std::vector<std::string>* tcp,
                           const std::vector<std::string>* tcp6) {
        // Both paths are returned even when a file was not written; the reader then meets a
        // missing file, as on a system without that table.
        put(tcp, tcpHeader, tcpPath_);
        put(tcp6, tcp6Header, tcp6Path_);
        return {tcpPath_.c_str(), tcp6Path_.c_str()};
    }

  private:
    // Null means no file at all, while an empty list gives a file with only its header. The owner
    // check tells these apart as Unknown and Nobody.
    void put(const std::vector<std::string>* rows, const char* header, const std::string& path) {
        if (rows == nullptr)
            return;
        std::ofstream file(path);
        file << header;
        for (const std::string& line : *rows)
            file << line;
    }
    TestFolder folder_;
    // Declared after folder_ because members are initialized in that order and both paths are made
    // from it.
    std::string tcpPath_ = folder_.file("tcp"), tcp6Path_ = folder_.file("tcp6");
};

// The inode serves as the name of a row: 11 and 12 stand in tcp, 13 in tcp6, and they must come in
// that order. One readable table is enough for success; only with neither is the result false.
TEST(TcpTable, EveryRowOfEitherTableIsVisited) {
    const std::vector<std::string> four = {row("0100007F:27D8", "00000000:0000", "0A", 1, 11),
                                           row("0100007F:27D8", "0100007F:D431", "01", 1, 12)};
    const std::vector<std::string> six = {row(any6 + ":27D8", any6 + ":0000", "0A", 1, 13)};
    struct Case {
        const char* name;
        const std::vector<std::string>*tcp, *tcp6;
        bool read;
        std::vector<unsigned long> inodes;
    };
    const Case cases[] = {
        {"both tables", &four, &six, true, {11, 12, 13}},
        {"only tcp6", nullptr, &six, true, {13}},
        {"only tcp", &four, nullptr, true, {11, 12}},
        {"neither", nullptr, nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tables tables;
        std::vector<unsigned long> inodes;
        bool read = tcptable::forEachRow([&](const tcptable::Row& r) { inodes.push_back(r.inode); },
                                         tables.write(c.tcp, c.tcp6));
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(inodes, c.inodes);
    }
}

// A listener on the exact address decides before those on every address, whichever file holds it
// and whatever the order of rows. Among those on every address, another user's outweighs the
// caller's. Rows on another address or port, on ::1, or in a state other than listening do not
// count, which leaves Nobody.
TEST(TcpTable, TheListenerAConnectionReaches) {
    // The Caller is whoever runs the test, so the uids cannot be constants; one more than the own
    // uid is enough for another user.
    const unsigned long own = geteuid(), other = geteuid() + 1;
    // The family follows from the length: "0100007F:27D8" has 13 characters, an IPv6 address with
    // its port 37. The remote side has to be of the same family for the row to be well formed.
    auto listener = [](const std::string& local, unsigned long uid) {
        bool six = local.size() > 13;
        return row(local, (six ? any6 : std::string("00000000")) + ":0000", "0A", uid, 1);
    };
    struct Case {
        const char* name;
        // Both lists are always written here, so an empty one is a table without rows, not an
        // absent table.
        std::vector<std::string> tcp, tcp6;
        PortOwner owner;
    };
    const Case cases[] = {
        {"own loopback listener before another's on every address",
         {listener("00000000:27D8", other), listener("0100007F:27D8", own)},
         {},
         PortOwner::Caller},
        {"another's loopback listener before the own one on every address",
         {listener("00000000:27D8", own)},
         {listener(mappedLoopback + ":27D8", other)},
         PortOwner::Other},
        {"another's dual-stack listener beside the own one on every address",
         {listener("00000000:27D8", own)},
         {listener(any6 + ":27D8", other)},
         PortOwner::Other},
        {"the own listener on every address",
         {},
         {listener(any6 + ":27D8", own)},
         PortOwner::Caller},
        {"another's listener on another address",
         {listener("0200007F:27D8", other)},
         {},
         PortOwner::Nobody},
        {"another's listener on another port",
         {listener("0100007F:27D9", other)},
         {},
         PortOwner::Nobody},
        {"another's listener on ::1 only",
         {},
         {listener(loopback6 + ":27D8", other)},
         PortOwner::Nobody},
        {"another's connection from the port",
         {row("0100007F:27D8", "0100007F:D431", "01", other, 1)},
         {},
         PortOwner::Nobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tables tables;
        EXPECT_EQ(portowner::listenerInTables(loopback(), 10200, tables.write(&c.tcp, &c.tcp6)),
                  c.owner);
    }
    // With no table to read the answer must be Unknown: Nobody would claim that the port had been
    // looked up and found free.
    Tables none;
    EXPECT_EQ(portowner::listenerInTables(loopback(), 10200, none.write(nullptr, nullptr)),
              PortOwner::Unknown);
}

} // namespace
