// Client of the file server (fssrv, TCP port 5798): modification stamps and
// whole files below "/srv/www/htdocs/", in frames of at most 30000 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/native_socket.h"
#include "support/file_server_codes.h"

// The connection and the framing: a 16-bit little-endian payload length, the
// payload, and one fill byte of 0 when the length is odd.
class FClientCore {
  public:
    static constexpr std::uint16_t defaultPort = 5798;
    static constexpr int replyCapacity = 30000; // room readReply needs

    FClientCore() = default;
    virtual ~FClientCore();
    FClientCore(const FClientCore&) = delete;
    FClientCore& operator=(const FClientCore&) = delete;

    // Asked by connect before anything else.
    virtual bool canConnect();

    // Absent: no change. A leading ":" is passed over; a new name closes an
    // open connection. Always done.
    fileServer::Result setServer(const char* name);
    bool isConnected();
    // Connects and greets the server.
    fileServer::Result connect(const char* name);
    // Done when an open connection was closed; failed when there was none.
    fileServer::Result closeConnection();
    // Sends one frame of `length` (at most 29998) bytes; `length` or failed.
    int fssrv_write(const void* data, int length);
    // Sends the 16-bit code and the two NUL-terminated texts (together at most
    // 998 bytes with their NULs) as one frame.
    fileServer::Result sendCommand(const char* firstText, const char* secondText, int code);
    // Reads one frame into `buffer` (replyCapacity bytes, the fill byte
    // included); the payload length, 0 for an empty payload, or failed.
    int readReply(unsigned char* buffer);
    // readReply in two steps: the payload length (0, or failed when it cannot
    // be read or the frame would not fit replyCapacity), then the payload with
    // its fill byte into `buffer`, so that it can go straight to its place.
    int readReplyLength();
    fileServer::Result readReplyPayload(unsigned char* buffer, int length);

    // For test servers elsewhere than at the standard port and for tests
    // that cannot wait out the standard time-outs.
    void setPort(std::uint16_t port) { port_ = port; }
    void setTimeouts(int helloMs, int replyMs) {
        helloTimeoutMs = helloMs;
        replyTimeoutMs = replyMs;
    }

  protected:
    std::optional<std::string> serverName;
    int helloTimeoutMs = 10000;
    std::unique_ptr<NativeSocket> nativeSocket;
    int replyTimeoutMs = 200000; // from the last byte received

  private:
    std::uint16_t port_ = defaultPort;
};

// A file's bytes followed by one NUL; empty when the transfer failed.
using FileBlock = std::unique_ptr<char[]>;

// Where the bytes of a fetched file go, in order, as they arrive.
class FileSink {
  public:
    virtual ~FileSink() = default;
    // The file's size, before any of its bytes; false: no room for it, and the
    // transfer is not begun.
    virtual bool begin(std::uint32_t size) = 0;
    // The next `count` bytes of the file; false ends the transfer.
    virtual bool take(const unsigned char* bytes, std::uint32_t count) = 0;
};

class FClientUpdater : public FClientCore {
  public:
    // Whether the server's stamp differs from `storedStamp`, unless there was
    // no connection or no answer. `answer` gets the server's stamp, at most 11
    // characters, without a final newline.
    fileServer::StampAnswer queryModificationTime(const char* storedStamp, const char* path,
                                                  const char* tagText, std::string& answer);
    // The file "/srv/www/htdocs/" + `path`; `size` gets its size.
    FileBlock fetchFile(const char* path, std::uint32_t& size);
    // The transfer behind fetchFile; closes the connection afterwards.
    FileBlock readFile(const char* folder, const char* name, std::uint32_t& size);
    // The same, with the file's bytes going to `sink` as they arrive instead
    // of into one block: true when all of them arrived and the sink took them.
    bool fetchFileInto(const char* path, FileSink& sink, std::uint32_t& size);
    bool readFileInto(const char* folder, const char* name, FileSink& sink, std::uint32_t& size);
};
