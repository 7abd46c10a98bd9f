// The file-server client's reply handling, fed by a fake server.
//
// The client's connection is one end of a socket pair; the other end carries
// what the fake server sends (the rest of the input) and is then shut down,
// so a reply that stops early ends in the peer's close instead of a time-out.
// The first byte chooses the requests: the modification time, the file, or
// both on one connection as an update does.
#include "fuzz_support.h"
#include "socket_pair.h"
#include "transport/file_server_client.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

class FakeServerClient : public FClientUpdater {
  public:
    // Takes the connection over as if connect had made it.
    void adopt(std::unique_ptr<NativeSocket> connection) { nativeSocket = std::move(connection); }
};

using Bytes = std::string;

unsigned little16(const Bytes& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The frames of a byte stream, as far as they are complete (fill bytes dropped;
// the client's own must be 0, the server's are not looked at).
std::vector<Bytes> framesOf(const Bytes& bytes, bool& allComplete, bool zeroFill = false) {
    std::vector<Bytes> frames;
    std::size_t at = 0;
    allComplete = true;
    while (at < bytes.size()) {
        if (at + 2 > bytes.size()) {
            allComplete = false;
            break;
        }
        std::size_t length = little16(bytes, at);
        std::size_t withFill = length + length % 2;
        if (at + 2 + withFill > bytes.size()) {
            allComplete = false;
            break;
        }
        if (zeroFill && length % 2 == 1)
            FUZZ_CHECK(bytes[at + 2 + length] == '\0');
        frames.push_back(bytes.substr(at + 2, length));
        at += 2 + withFill;
    }
    return frames;
}

// What the fake server's stream holds as a file, read as the protocol says;
// absent where a correct client has to refuse it.
std::optional<Bytes> fileIn(const std::vector<Bytes>& frames, std::size_t first) {
    if (first >= frames.size() || frames[first].size() != 8 || little16(frames[first], 0) != 0)
        return std::nullopt;
    const Bytes& header = frames[first];
    std::uint32_t size =
        little16(header, 2) | (static_cast<std::uint32_t>(little16(header, 4)) << 16);
    if (size < 2 || size > 2000000000u)
        return std::nullopt;
    Bytes file = header.substr(6, 2);
    for (std::size_t i = first + 1; i < frames.size() && file.size() < size; ++i) {
        const Bytes& frame = frames[i];
        if (frame.empty())
            break;
        if (frame.size() < 2 || little16(frame, 0) != 0 || frame.size() - 2 > size - file.size())
            return std::nullopt;
        file += frame.substr(2);
    }
    if (file.size() != size)
        return std::nullopt;
    return file;
}

// The command frames the client sent: a 16-bit code and two NUL-terminated texts.
void checkCommands(const Bytes& sent, int requests, const std::string& modificationText,
                   const std::string& fullName) {
    bool complete = false;
    std::vector<Bytes> frames = framesOf(sent, complete, true);
    FUZZ_CHECK(complete && frames.size() <= 2);
    std::size_t next = 0;
    if (requests != 1 && modificationText.size() + 1 + 6 <= 998) {
        FUZZ_CHECK(next < frames.size());
        FUZZ_CHECK(frames[next++] == Bytes("\x04\x02mtime\0", 8) + modificationText + '\0');
    }
    if (next < frames.size()) {
        const Bytes& frame = frames[next++];
        FUZZ_CHECK(frame.size() >= 4 && little16(frame, 0) == 403 && frame.back() == '\0');
        Bytes texts = frame.substr(2, frame.size() - 3);
        std::size_t nul = texts.find('\0');
        FUZZ_CHECK(nul != Bytes::npos);
        FUZZ_CHECK(texts.substr(0, nul) + "/" + texts.substr(nul + 1) == fullName);
    }
    FUZZ_CHECK(next == frames.size());
}

// The file size that the reply to the file request announces, if the replies
// get that far: behind the modification-time reply when both requests run.
std::optional<std::uint32_t> announcedFileSize(const std::vector<unsigned char>& replies,
                                               int requests) {
    std::size_t at = 0;
    if (requests == 2) {
        if (replies.size() < 2)
            return std::nullopt;
        std::size_t length = replies[0] | (replies[1] << 8);
        at = 2 + length + length % 2;
    }
    if (at + 8 > replies.size())
        return std::nullopt;
    const unsigned char* size = replies.data() + at + 4;
    return static_cast<std::uint32_t>(size[0] | (size[1] << 8) | (size[2] << 16) |
                                      (static_cast<std::uint32_t>(size[3]) << 24));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    int requests = input.ConsumeIntegralInRange(0, 2);
    std::string storedStamp = input.ConsumeRandomLengthString(16);
    std::string path = input.ConsumeRandomLengthString(260);
    std::string tagText = input.ConsumeRandomLengthString(64);
    std::vector<unsigned char> replies = input.ConsumeRemainingBytes<unsigned char>();
    // The client takes the whole announced size up front, as it must. Under
    // the sanitizer a block of a gigabyte costs seconds, so sizes between a
    // mebibyte and the refused ones (above 2000000000) are left out here.
    if (std::optional<std::uint32_t> announced = announcedFileSize(replies, requests);
        requests != 0 && announced && *announced > (1u << 20) && *announced <= 2000000000u)
        return 0;

    SocketPairPeer server(Bytes(replies.begin(), replies.end()));
    // Texts end at their first NUL, as the client reads them.
    storedStamp.resize(std::strlen(storedStamp.c_str()));
    path.resize(std::strlen(path.c_str()));
    tagText.resize(std::strlen(tagText.c_str()));
    bool fetched = false;
    {
        FakeServerClient client;
        client.setServer("fake");
        client.setTimeouts(1000, 1000);
        client.adopt(server.connection());
        if (requests != 1) {
            std::string answer;
            int result = client.queryModificationTime(storedStamp.c_str(), path.c_str(),
                                                      tagText.c_str(), answer);
            FUZZ_CHECK(result == 1 || result == 2 || result == 3);
            FUZZ_CHECK(answer.size() <= 11);
            if (result == 3)
                FUZZ_CHECK(answer == storedStamp);
        }
        if (requests != 0 && client.isConnected()) {
            fetched = true;
            std::uint32_t fileSize = 12345;
            FileBlock block = client.fetchFile(path.c_str(), fileSize);
            if (block) {
                bool complete = false;
                std::optional<Bytes> file =
                    fileIn(framesOf(Bytes(replies.begin(), replies.end()), complete),
                           requests == 2 ? 1 : 0);
                FUZZ_CHECK(file && fileSize == file->size() && block[fileSize] == '\0');
                FUZZ_CHECK(std::memcmp(block.get(), file->data(), fileSize) == 0);
                FUZZ_CHECK(!client.isConnected());
            }
        }
    }
    std::string fullName = "/srv/www/htdocs/" + path.substr(0, 183);
    checkCommands(server.received(), fetched ? requests : 0,
                  storedStamp + " /srv/www/htdocs/" + path + " tag: '" + tagText + "'", fullName);
    return 0;
}
