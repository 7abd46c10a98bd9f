// A scripted TCP peer on a thread of its own, for tests of the socket layer and
// the protocols above it. It listens on 127.0.0.1 at a port the system picks
// and runs its script on each accepted connection.
#pragma once

#include "net/native_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

inline long long elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

class SocketPeer {
  public:
    using Script = std::function<int(NativeSocket& connection)>;

    // Serves `connections` connections (0: until the script returns non-zero).
    explicit SocketPeer(Script script, int connections = 1) : script_(std::move(script)) {
        bound_ = listener_.bindTo(0x7f000001, 0) == 0 && listener_.fillAddresses();
        port_ = listener_.state().localPort;
        thread_ = std::thread([this, connections] {
            if (bound_ && listener_.acceptOne(&SocketPeer::warmUp, this) != 0) {
                finished_ = true;
                return;
            }
            for (int served = 0; connections == 0 || served < connections; ++served) {
                int result = listener_.acceptOne(&SocketPeer::handle, this);
                lastResult_ = result;
                if (result != 0 && connections == 0)
                    break;
            }
            finished_ = true;
        });
        // A first connection that the script never sees: once it is through,
        // the listener listens and clients can connect at once.
        NativeSocket warmUp;
        for (int attempt = 0; bound_ && attempt < 500; ++attempt) {
            if (warmUp.connectTo("127.0.0.1", port_) == 0)
                break;
            pause(5);
        }
    }
    // A test that failed before it connected leaves the peer waiting in accept:
    // connections that close at once let it finish.
    ~SocketPeer() {
        release();
        if (thread_.joinable())
            thread_.join();
    }
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    bool bound() const { return bound_; }
    // Connects a client, waiting for the peer thread to begin listening.
    int connect(NativeSocket& client) {
        int result = -2;
        for (int attempt = 0; attempt < 200; ++attempt) {
            result = client.connectTo("127.0.0.1", port_);
            if (result != -2 || client.state().error != ConnectionRefused)
                break;
            pause(10);
        }
        return result;
    }
    std::uint16_t port() const { return port_; }
    // Waits for the peer to serve its connections, within a bound: a client that
    // never comes fails the test instead of hanging it.
    void join(int boundMs = 30000) {
        if (!thread_.joinable())
            return;
        auto since = std::chrono::steady_clock::now();
        while (!finished_ && elapsedMs(since) < boundMs)
            pause(10);
        if (!finished_) {
            ADD_FAILURE() << "the peer on port " << port_ << " was not done within " << boundMs
                          << " ms";
            release();
        }
        thread_.join();
    }
    int lastResult() const { return lastResult_; }

    static void pause(int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    static bool sendText(NativeSocket& connection, const std::string& bytes) {
        return connection.send(bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // Sends a block of any length in pieces the socket layer accepts.
    static bool sendAll(NativeSocket& connection, const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 30000) {
            if (!sendText(connection, bytes.substr(at, 30000)))
                return false;
        }
        return true;
    }

  private:
    void release() {
        for (int attempt = 0; bound_ && !finished_ && attempt < 500; ++attempt) {
            NativeSocket poke;
            if (poke.connectTo("127.0.0.1", port_) != 0) {
                pause(20);
                continue;
            }
            char byte;
            poke.receive(&byte, 1, 100); // also bounds the close that follows
        }
    }
    static int warmUp(NativeSocket&, void*) { return 0; }
    static int handle(NativeSocket& connection, void* context) {
        return static_cast<SocketPeer*>(context)->script_(connection);
    }

    Script script_;
    NativeSocket listener_;
    bool bound_ = false;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> lastResult_{0};
    std::atomic<bool> finished_{false};
};
