/*
 * Checks the exact bytes of the bridge's HTML page over a real local connection, and its result
 * when the connection is already closed. A peer thread runs sendPage while the test connects as
 * the client. The message arrives with its entities unchanged, so escaping is up to the caller,
 * and Content-Length counts the body alone.
 */
#include "net/http_bridge.h"

#include "net/native_socket.h"
#include "socket_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The peer listens once its thread is in acceptOne: until then a connect is refused.
bool connectToPeer(NativeSocket& client, const SocketPeer& peer) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (client.connectTo("127.0.0.1", peer.port()) == 0)
            return true;
        SocketPeer::pause(10);
    }
    return false;
}

std::string receiveAll(NativeSocket& connection) {
    std::string all;
    char byte;
    // Any non-zero result ends the read, be it the peer's close, an error or the timeout, so the
    // peer has to close for the page to end promptly.
    while (connection.receive(&byte, 1, 5000) == 0)
        all += byte;
    return all;
}

TEST(BridgePage, SentBytes) {
    SocketPeer peer([](NativeSocket& connection) {
        return sendPage(connection, "400 Bad Request",
                        "failed: Unknown key value pairs: a -> &lt;b&gt;");
    });
    ASSERT_TRUE(peer.bound());
    std::string page;
    {
        NativeSocket client;
        ASSERT_TRUE(connectToPeer(client, peer));
        page = receiveAll(client);
    }
    peer.join();
    EXPECT_EQ(peer.lastResult(), 0);
    const std::string body =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>ORVANEDockRunner"
        "</title></head><body>failed: Unknown key value pairs: a -> &lt;b&gt;</body></html>";
    EXPECT_EQ(page, "HTTP/1.1 400 Bad Request\r\nServer: Orvane/5.4.0\r\nContent-Length: " +
                        std::to_string(body.size()) +
                        "\r\nContent-Language: en\r\nConnection: close\r\n"
                        "Content-Type: text/html\r\n\r\n" +
                        body);
}

TEST(BridgePage, SendingToAClosedConnectionFails) {
    SocketPeer peer([](NativeSocket& connection) {
        // Closing its own end first makes the send fail whatever the client does.
        connection.close();
        return sendPage(connection, "200 OK", "done.");
    });
    ASSERT_TRUE(peer.bound());
    {
        NativeSocket client;
        ASSERT_TRUE(connectToPeer(client, peer));
    }
    // Joining first makes sure that the handler has returned before its result is read.
    peer.join();
    EXPECT_EQ(peer.lastResult(), -1);
}

} // namespace
