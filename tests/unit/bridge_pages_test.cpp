/*
 * Checks the HTTP bridge from request line to answer. routeRequestLine sorts a line into a route
 * and hands out the query, parseQuery splits a query into a QueryTable, and applyBridgeCommand
 * writes the table into StartOptions and returns status, message and whether to carry the command
 * out. The remaining tests pin the exact page text, the header lines and the binary layout of the
 * icon. Each case builds fresh options and a fresh table, so no state passes from one to the next.
 */
#include "net/bridge_icon.h"
#include "net/http_bridge.h"
#include "request/start_options.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// One query and what must come of it: the answer's status, message and carryOut, then the four
// option fields as they stand after the command.
struct CommandCase {
    const char* query;
    const char* status;
    const char* message;
    bool carryOut;
    const char* patientId;
    const char* accession;
    const char* studyUids;
    const char* user;
};

// Keys and the command match in any case, but values are kept as written, so "%41+1" is not
// decoded. A surplus key, a second patid included, turns the status into 400 while carryOut stays
// true and the known values are still applied. A trailing "&" counts as an item with an empty key
// and no value, shown as "(null)". A user without the exact prefix "RemoteSystemUser" is dropped
// without an error.
TEST(BridgeCommand, AnswersAndRecord) {
    const CommandCase cases[] = {
        {"command=show&patid=123456-7890&acc=A1", "200 OK", "done.", true, "123456-7890", "A1", "",
         ""},
        {"COMMAND=SHOW&PATID=Ab1&SIUID=1.2.3", "200 OK", "done.", true, "Ab1", "", "1.2.3", ""},
        {"command=Show&patid=1&foo=bar", "400 Bad Request",
         "failed: Unknown key value pairs: foo -> bar", true, "1", "", "", ""},
        {"command=show&patid=1&", "400 Bad Request", "failed: Unknown key value pairs:  -> (null)",
         true, "1", "", "", ""},
        {"command=show&patid=1&patid=2", "400 Bad Request",
         "failed: Unknown key value pairs: patid -> 2", true, "1", "", "", ""},
        {"command=show&user=bob", "200 OK", "done.", true, "", "", "", ""},
        {"command=show&user=RemoteSystemUserCHA&patid=7", "200 OK", "done.", true, "7", "", "",
         "RemoteSystemUserCHA"},
        {"command=show&user=remotesystemuserX", "200 OK", "done.", true, "", "", "", ""},
        {"command=show&command=show&patid=5", "200 OK", "done.", true, "5", "", "", ""},
        {"command=show&patid=%41+1", "200 OK", "done.", true, "%41+1", "", "", ""},
        {"command=show&patid", "200 OK", "done.", true, "", "", "", ""},
        {"command=show&patid=1&x=<script>&y", "400 Bad Request",
         "failed: Unknown key value pairs: x -> &lt;script&gt; | y -> (null)", true, "1", "", "",
         ""},
    };
    for (const auto& c : cases) {
        StartOptions options;
        // The old values show that an accepted command replaces the whole selection:
        // "command=show&patid=5" must also empty the accession number, the study UIDs and the
        // user, or data of the previous patient would stay mixed in.
        options.patientId = "old";
        options.accessionNumber = "oldAcc";
        options.studyUids = "oldUids";
        options.remoteSystemUser = "RemoteSystemUserOld";
        QueryTable table;
        parseQuery(table, c.query);
        BridgeAnswer reply = applyBridgeCommand(table, options);
        EXPECT_EQ(reply.status, c.status) << c.query;
        // Unknown keys and values are echoed into an HTML page, so "<script>" must arrive here as
        // "&lt;script&gt;".
        EXPECT_EQ(reply.message, c.message) << c.query;
        EXPECT_EQ(reply.carryOut, c.carryOut) << c.query;
        EXPECT_EQ(options.patientId, c.patientId) << c.query;
        EXPECT_EQ(options.accessionNumber, c.accession) << c.query;
        EXPECT_EQ(options.studyUids, c.studyUids) << c.query;
        EXPECT_EQ(options.remoteSystemUser, c.user) << c.query;
    }
}

// A missing command and an unknown one get different messages. "command" without "=" counts as
// missing, "command=" as unknown, and "shows" must not pass as a longer "show".
TEST(BridgeCommand, RefusedCommandsChangeNothing) {
    struct {
        const char* query;
        const char* message;
    } cases[] = {
        {"", "failed: Missing command."},
        {"patid=1", "failed: Missing command."},
        {"command&patid=1", "failed: Missing command."},
        {"command=open&patid=1", "failed: Unknown command."},
        {"command=&patid=1", "failed: Unknown command."},
        {"command=shows", "failed: Unknown command."},
    };
    for (const auto& c : cases) {
        StartOptions options;
        // These values must survive, since a refused command may not touch the options even when
        // the query holds a valid patid.
        options.patientId = "old";
        options.remoteSystemUser = "RemoteSystemUserOld";
        QueryTable table;
        parseQuery(table, c.query);
        BridgeAnswer reply = applyBridgeCommand(table, options);
        EXPECT_EQ(reply.status, "400 Bad Request") << c.query;
        EXPECT_EQ(reply.message, c.message) << c.query;
        EXPECT_FALSE(reply.carryOut) << c.query;
        EXPECT_EQ(options.patientId, "old") << c.query;
        EXPECT_EQ(options.remoteSystemUser, "RemoteSystemUserOld") << c.query;
    }
}

TEST(BridgeCommand, CommandBeyondTheThirtySecondItemIsDropped) {
    std::string query;
    // Items x0 to x31 fill the 32 places, so the command appended below is the 33rd. The answer is
    // then "Missing command", not a complaint about the unknown keys.
    for (int i = 0; i < 32; ++i)
        query += "x" + std::to_string(i) + "=1&";
    QueryTable table;
    parseQuery(table, query + "command=show");
    StartOptions options;
    EXPECT_EQ(applyBridgeCommand(table, options).message, "failed: Missing command.");
}

// The method is judged first and in exact case, so "get" is not allowed. The service path matches
// in any case but needs its "?", while the icon path matches only in lower case. The protocol
// matters for the service alone: "/favicon.ico FTP/1.0" still gets the icon, and a service line
// with no protocol at all is accepted.
TEST(BridgeRequestLine, Routes) {
    struct {
        const char* line;
        RequestRoute route;
        const char* query;
    } cases[] = {
        {"GET /callOrvane?command=show HTTP/1.1", RequestRoute::Service, "command=show"},
        {"GET /CALLORVANE?a=b HTTP/1.0", RequestRoute::Service, "a=b"},
        {"GET /callOrvane?x", RequestRoute::Service, "x"}, // no protocol part at all
        {"GET /callOrvane? HTTP/1.1", RequestRoute::Service, ""},
        {"GET /callOrvane HTTP/1.1", RequestRoute::UnknownService, ""},
        {"GET / HTTP/1.1", RequestRoute::UnknownService, ""},
        {"GET /callOrvane?a FTP/1.0", RequestRoute::UnknownProtocol, ""},
        {"GET /callOrvane?a http/1.1", RequestRoute::UnknownProtocol, ""},
        {"GET /favicon.ico HTTP/1.1", RequestRoute::Icon, ""},
        {"GET /favicon.ico FTP/1.0", RequestRoute::Icon, ""},
        {"GET /FAVICON.ICO HTTP/1.1", RequestRoute::UnknownService, ""},
        {"POST /callOrvane?command=show HTTP/1.1", RequestRoute::MethodNotAllowed, ""},
        {"get /callOrvane?command=show HTTP/1.1", RequestRoute::MethodNotAllowed, ""},
        {"GET", RequestRoute::MethodNotAllowed, ""},
        {"GET ", RequestRoute::UnknownService, ""},
    };
    for (const auto& c : cases) {
        std::string_view query;
        EXPECT_EQ(routeRequestLine(c.line, query), c.route) << c.line;
        // The query is compared for the service route only; nothing is required of it for the
        // others.
        if (c.route == RequestRoute::Service) {
            EXPECT_EQ(query, c.query) << c.line;
        }
    }
}

TEST(BridgePage, Composition) {
    std::string body = pageBody("done.");
    EXPECT_EQ(body, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\">"
                    "<title>ORVANEDockRunner</title></head><body>done.</body></html>");
    // The comparison is of whole vectors, so the order of the lines counts as well. The length is
    // passed in by the caller and not taken from a body, hence the free choice of 123.
    std::vector<std::string> expected = {
        "HTTP/1.1 400 Bad Request", "Server: Orvane/5.4.0", "Content-Length: 123",
        "Content-Language: en",     "Connection: close",    "Content-Type: text/html",
    };
    EXPECT_EQ(pageHeaderLines("400 Bad Request", 123), expected);
}

TEST(BridgeIcon, IsAnIcoWithTwoThirtyTwoBitImages) {
    std::string_view icon = bridgeIcon();
    // The size follows from the layout: a 6-byte header and two 16-byte entries make 38. The
    // 24-pixel image takes 40 + 2304 + 96 = 2440 bytes for header, pixels and mask, the 32-pixel
    // one 40 + 4096 + 128 = 4264, together 6742.
    ASSERT_EQ(icon.size(), 6742u);
    // Without the cast, bytes from 0x80 up would turn negative where char is signed and spoil the
    // sums below.
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(icon[at]); };
    // ICO numbers are little-endian: the bytes 0x56 0x1A give 0x1A56, which is 6742.
    auto word = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
    auto dword = [&](std::size_t at) {
        return std::uint32_t(word(at)) | std::uint32_t(word(at + 2)) << 16;
    };
    EXPECT_EQ(word(0), 0);
    EXPECT_EQ(word(2), 1);
    // Fatal on a mismatch, because the loop reads exactly two directory entries.
    ASSERT_EQ(word(4), 2);
    int sizes[] = {24, 32};
    for (int i = 0; i < 2; ++i) {
        // The entries start at 6 and 22, right behind the header.
        std::size_t entry = 6 + 16 * i;
        EXPECT_EQ(byte(entry), sizes[i]);
        EXPECT_EQ(byte(entry + 1), sizes[i]);
        EXPECT_EQ(word(entry + 6), 32); // bits per pixel
        std::uint32_t length = dword(entry + 8), offset = dword(entry + 12);
        // Checked before the image header is read through this offset.
        ASSERT_LE(offset + length, icon.size());
        EXPECT_EQ(dword(offset), 40u); // BITMAPINFOHEADER
        // Within the image header, the width is at offset 4 and the bit depth at 14.
        EXPECT_EQ(dword(offset + 4), std::uint32_t(sizes[i]));
        EXPECT_EQ(word(offset + 14), 32);
    }
}

} // namespace
