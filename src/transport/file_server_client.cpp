// The file-server protocol client: framed requests on port 5798.
#include "transport/file_server_client.h"

#include "support/file_server_codes.h"
#include "support/system.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Speaks the client side of a framed protocol over one TCP socket, to compare modification stamps
// and to transfer whole files. FClientCore owns the socket and turns payloads into frames and
// back; FClientUpdater builds its commands on that and connects by itself, to the name setServer
// stored, when no connection is open. For a file, requestFile sends the command and reads the
// header frame, then receiveRest passes the data frames to a FileSink. A transfer normally ends by
// closing the connection, while a stamp query that got its answer leaves it open.
constexpr char documentRoot[] = "/srv/www/htdocs/";
constexpr int greetingAnswerSize = 20;
constexpr int largestFrameSent = 29998;
constexpr int commandCapacity = 1000;
constexpr std::size_t pathLimit = 183;
constexpr std::size_t answerLimit = 11;
constexpr std::uint32_t largestFile = 2000000000;
constexpr int modificationTimeCommand = 516;
constexpr int readFileCommand = 403;
// How long the close after a failed receive still waits for the server: it has
// been silent for a whole time-out already.
constexpr int abandonedCloseMs = 100;

void putLittle16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value & 0xff);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

unsigned little16(const unsigned char* at) {
    return unsigned{at[0]} | (unsigned{at[1]} << 8);
}

std::uint32_t little32(const unsigned char* at) {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Closes the connection when a file transfer ends, unless told to leave it.
class ConnectionCloser {
  public:
    explicit ConnectionCloser(FClientCore& client) : client_(&client) {}
    // Also runs when readReplyLength has already closed the connection; closeConnection then finds
    // no socket and changes nothing.
    ~ConnectionCloser() {
        if (client_ != nullptr)
            client_->closeConnection();
    }
    ConnectionCloser(const ConnectionCloser&) = delete;
    ConnectionCloser& operator=(const ConnectionCloser&) = delete;

    void leaveOpen() { client_ = nullptr; }

  private:
    FClientCore* client_;
};

// Asks for the file and reads the header frame into `reply`: its size, or
// nothing when the server refused or the size is 0.
std::optional<std::uint32_t> requestFile(FClientCore& client, const char* folder, const char* name,
                                         unsigned char* reply) {
    if (client.sendCommand(folder, name, readFileCommand) == fileServer::failed)
        return std::nullopt;
    int length = client.readReply(reply);
    // A good header frame has exactly 8 bytes: a status of 0 in bytes 0 and 1, the size in bytes 2
    // to 5, and in bytes 6 and 7 the file's first two bytes, which readFileInto takes from the
    // same buffer.
    if (length == fileServer::failed || length != 8 || little16(reply) != 0)
        return std::nullopt;
    std::uint32_t total = little32(reply + 2);
    if (total == 0)
        return std::nullopt;
    return total;
}

// Hands the data frames of a file of `total` bytes to `sink`, after the two
// bytes the header frame brought. True when exactly `total` bytes arrived and
// the sink took them.
bool receiveRest(FClientCore& client, FileSink& sink, std::uint32_t total, unsigned char* reply) {
    // The total must be at least 2, or the subtraction below would wrap around; requestFile and
    // readFileInto end the transfers of sizes 0 and 1 before this. With a total of 10, one frame
    // of length 10 completes the file: 2 status bytes and 8 of data bring received from 2 to 10.
    std::uint32_t received = 2;
    while (received < total) {
        int last = client.readReplyLength();
        if (last == fileServer::failed)
            return false;
        if (last == 0)
            break;
        // A frame too short for its status, or data beyond the size: the transfer
        // has failed, whatever the frame holds.
        if (last < 2 || static_cast<std::uint32_t>(last - 2) > total - received)
            return false;
        if (client.readReplyPayload(reply, last) != fileServer::done || little16(reply) != 0)
            return false;
        std::uint32_t count = static_cast<std::uint32_t>(last - 2);
        if (!sink.take(reply + 2, count))
            return false;
        received += count;
    }
    return received == total;
}

// Collects a file in one block of its size, 100 bytes more, behind its bytes a NUL.
class BlockSink final : public FileSink {
  public:
    bool begin(std::uint32_t size) override {
        block_.reset(new (std::nothrow) char[std::size_t{size} + 100]);
        if (!block_)
            return false;
        prefaultMemory(block_.get(), std::size_t{size} + 100);
        return true;
    }
    // Copies without a check of its own: begin must have succeeded, and receiveRest sees to it
    // that the counts do not add up to more than the size.
    bool take(const unsigned char* bytes, std::uint32_t count) override {
        std::memcpy(block_.get() + used_, bytes, count);
        used_ += count;
        return true;
    }
    // Gives the block away, so it is to be called once, after a complete transfer. The NUL goes to
    // index used_, which then equals the size and lies in the 100 extra bytes.
    FileBlock finish() {
        block_[used_] = '\0';
        return std::move(block_);
    }

  private:
    FileBlock block_;
    std::size_t used_ = 0;
};

} // namespace

FClientCore::~FClientCore() {
    if (nativeSocket)
        nativeSocket->close();
}

bool FClientCore::canConnect() {
    return true;
}

fileServer::Result FClientCore::setServer(const char* name) {
    if (name == nullptr)
        return fileServer::done;
    if (*name == ':')
        ++name;
    // Compared without the colon, so ":files" and "files" are one server and keep the connection.
    // For another name it has to be closed, because the requests connect only when none is open
    // and would go on talking to the former server.
    if (serverName && *serverName == name)
        return fileServer::done;
    closeConnection();
    serverName = name;
    return fileServer::done;
}

bool FClientCore::isConnected() {
    return nativeSocket && nativeSocket->isConnected();
}

// Uses the name it is given and does not store it. An open connection is dropped first, even when
// the name is null. The server's 20-byte answer to the greeting only has to arrive; its content is
// not looked at.
fileServer::Result FClientCore::connect(const char* name) {
    if (!canConnect())
        return fileServer::failed;
    if (!nativeSocket)
        nativeSocket = std::make_unique<NativeSocket>();
    else if (nativeSocket->isConnected())
        nativeSocket->close();
    if (name == nullptr) {
        NativeSocket::traceToStderr("fssrv connect: servername==NULL, exit\n");
        return fileServer::failed;
    }
    if (nativeSocket->connectTo(name, port_) != 0)
        return fileServer::failed;
    const unsigned char greeting[2] = {1, 0};
    if (nativeSocket->send(greeting, 2) != 2)
        return fileServer::failed;
    unsigned char answer[greetingAnswerSize];
    if (nativeSocket->receive(answer, greetingAnswerSize, helloTimeoutMs) == 0)
        return fileServer::done;
    nativeSocket->setReceiveTimeout(abandonedCloseMs);
    if (nativeSocket->isConnected())
        nativeSocket->close();
    return fileServer::failed;
}

// Destroys the socket too, so the framing methods fail until connect makes a new one. A socket
// that exists but is no longer connected stays in place for connect to use again.
fileServer::Result FClientCore::closeConnection() {
    if (!nativeSocket || !nativeSocket->isConnected())
        return fileServer::failed;
    nativeSocket->close();
    nativeSocket.reset();
    return fileServer::done;
}

// The length field leaves out the fill byte: 5 bytes of data make a frame of 2 + 5 + 1 = 8, with 5
// in the field and a last byte of 0 from the vector's initial fill. The result is the payload
// length, which sendCommand compares with its own.
int FClientCore::fssrv_write(const void* data, int length) {
    if (length < 0 || length > largestFrameSent || !nativeSocket)
        return fileServer::failed;
    int frameLength = 2 + length + (length % 2);
    std::vector<unsigned char> frame(static_cast<std::size_t>(frameLength), 0);
    putLittle16(frame.data(), static_cast<unsigned>(length));
    if (length > 0)
        std::memcpy(frame.data() + 2, data, static_cast<std::size_t>(length));
    if (nativeSocket->send(frame.data(), frameLength) != frameLength)
        return fileServer::failed;
    return length;
}

fileServer::Result FClientCore::sendCommand(const char* firstText, const char* secondText,
                                            int code) {
    firstText = orEmpty(firstText);
    secondText = orEmpty(secondText);
    std::size_t first = std::strlen(firstText) + 1;
    std::size_t second = std::strlen(secondText) + 1;
    // The payload is built in 1000 bytes; texts that do not fit fail the command.
    if (first + second > commandCapacity - 2)
        return fileServer::failed;
    unsigned char payload[commandCapacity];
    putLittle16(payload, static_cast<unsigned>(code));
    std::memcpy(payload + 2, firstText, first);
    std::memcpy(payload + 2 + first, secondText, second);
    int length = static_cast<int>(2 + first + second);
    return fssrv_write(payload, length) == length ? fileServer::done : fileServer::failed;
}

int FClientCore::readReply(unsigned char* buffer) {
    int length = readReplyLength();
    // Passes on both an empty frame, which has no payload to wait for, and failed, which therefore
    // has to be below 0.
    if (length <= 0)
        return length;
    return readReplyPayload(buffer, length) == 0 ? length : fileServer::failed;
}

// Without a length the start of the next frame is unknown, so a failed receive closes the
// connection here. After a frame that is too large, closing is left to the caller, with the
// payload still unread.
int FClientCore::readReplyLength() {
    if (!nativeSocket)
        return fileServer::failed;
    unsigned char header[2];
    if (nativeSocket->receive(header, 2, replyTimeoutMs) != 0) {
        nativeSocket->setReceiveTimeout(abandonedCloseMs);
        closeConnection();
        return fileServer::failed;
    }
    int length = static_cast<int>(little16(header));
    // The fill byte needs room as well: 29999 takes 30000 bytes and passes, 30001 fails.
    return length + (length % 2) > replyCapacity ? fileServer::failed : length;
}

// Expects a length that readReplyLength has checked. The fill byte must be read along with the
// payload, or it would be taken for the start of the next frame.
fileServer::Result FClientCore::readReplyPayload(unsigned char* buffer, int length) {
    if (!nativeSocket)
        return fileServer::failed;
    if (nativeSocket->receive(buffer, length + (length % 2), replyTimeoutMs) != 0) {
        nativeSocket->setReceiveTimeout(abandonedCloseMs); // the caller closes
        return fileServer::failed;
    }
    return fileServer::done;
}

fileServer::StampAnswer FClientUpdater::queryModificationTime(const char* storedStamp,
                                                              const char* path, const char* tagText,
                                                              std::string& answer) {
    answer.clear();
    if (!isConnected() && connect(serverName ? serverName->c_str() : nullptr) == fileServer::failed)
        return fileServer::noConnection;
    storedStamp = orEmpty(storedStamp);
    std::string second = std::string(storedStamp) + " " + documentRoot + orEmpty(path) + " tag: '" +
                         orEmpty(tagText) + "'";
    // A command that could not go out would only be waited for in vain.
    if (sendCommand("mtime", second.c_str(), modificationTimeCommand) != fileServer::done) {
        closeConnection();
        return fileServer::noAnswer;
    }
    unsigned char reply[replyCapacity];
    int length = readReply(reply);
    // readReply can fail with the connection still open; left so, the remains of this answer could
    // be read as the reply to the next command.
    if (length == fileServer::failed) {
        closeConnection();
        return fileServer::noAnswer;
    }
    const char* text = reinterpret_cast<const char*>(reply);
    std::size_t end = 0;
    while (end < static_cast<std::size_t>(length) && text[end] != '\0')
        ++end;
    answer.assign(text, end);
    // The newline goes before the cut, so eleven characters and a newline keep all eleven. The
    // comparison below uses the cut text, which means that a stored stamp of more than 11
    // characters differs in any case.
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    if (answer.size() > answerLimit)
        answer.resize(answerLimit);
    return answer == storedStamp ? fileServer::stampEqual : fileServer::stampDiffers;
}

namespace {

// "/srv/www/htdocs/" + `path` split at its last "/" into folder and name.
std::pair<std::string, std::string> serverFolderAndName(const char* path) {
    // documentRoot ends in "/", so rfind finds one for any path. "a/b.txt" gives
    // "/srv/www/htdocs/a" and "b.txt"; "b.txt" alone gives "/srv/www/htdocs" and "b.txt". Of a
    // longer path, the first 183 characters are used.
    std::string fullName = documentRoot;
    std::string rest = orEmpty(path);
    fullName += rest.substr(0, pathLimit);
    std::size_t slash = fullName.rfind('/');
    return {fullName.substr(0, slash), fullName.substr(slash + 1)};
}

} // namespace

FileBlock FClientUpdater::fetchFile(const char* path, std::uint32_t& size) {
    auto [folder, name] = serverFolderAndName(path);
    return readFile(folder.c_str(), name.c_str(), size);
}

bool FClientUpdater::fetchFileInto(const char* path, FileSink& sink, std::uint32_t& size) {
    auto [folder, name] = serverFolderAndName(path);
    return readFileInto(folder.c_str(), name.c_str(), sink, size);
}

// After a transfer that broke off, size can still hold the announced size, so callers have to test
// the block instead.
FileBlock FClientUpdater::readFile(const char* folder, const char* name, std::uint32_t& size) {
    BlockSink sink;
    if (!readFileInto(folder, name, sink, size))
        return nullptr;
    return sink.finish();
}

bool FClientUpdater::readFileInto(const char* folder, const char* name, FileSink& sink,
                                  std::uint32_t& size) {
    size = 0;
    if (folder == nullptr || name == nullptr)
        return false;
    if (!isConnected() && connect(serverName ? serverName->c_str() : nullptr) == fileServer::failed)
        return false;
    ConnectionCloser closer(*this);
    std::vector<unsigned char> reply(replyCapacity);
    std::optional<std::uint32_t> total = requestFile(*this, folder, name, reply.data());
    if (!total)
        return false;
    // A file too large, or no room for it: the connection stays as it is.
    if (*total > largestFile || !sink.begin(*total)) {
        closer.leaveOpen();
        return false;
    }
    size = *total;
    if (*total == 1) {
        // The header already holds two bytes of a one-byte file: whatever follows, it fails.
        readReply(reply.data());
        return false;
    }
    // The header's two file bytes must be taken first, since receiveRest reads the data frames
    // into the same buffer.
    return sink.take(reply.data() + 6, 2) && receiveRest(*this, sink, *total, reply.data());
}
