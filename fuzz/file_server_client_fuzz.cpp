// The file-server client's reply handling, fed by a fake server.
//
// The client's connection is one end of a socket pair; the other end carries
// what the fake server sends (the rest of the input) and is then shut down,
// so a reply that stops early ends in the peer's close instead of a time-out.
// The first byte chooses the requests: the modification time, the file, or
// both on one connection as an update does.
#include "fuzz_support.h"
#include "update/file_server_client.h"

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
    void adopt(int descriptor) {
        NativeSocketState state;
        state.socket = static_cast<SocketHandle>(descriptor);
        state.connected = true;
        state.kind = TcpSocket;
        state.protocol = IPv4Protocol;
        nativeSocket = std::make_unique<NativeSocket>(state);
    }
};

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

    int ends[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    // The replies wait in the socket buffer; what does not fit is left out
    // rather than blocking the only thread.
    FUZZ_CHECK(fcntl(ends[1], F_SETFL, O_NONBLOCK) == 0);
    ssize_t written = replies.empty() ? 0 : write(ends[1], replies.data(), replies.size());
    (void)written;
    shutdown(ends[1], SHUT_WR);

    {
        FakeServerClient client;
        client.setServer("fake");
        client.setTimeouts(1000, 1000);
        client.adopt(ends[0]);
        if (requests != 1) {
            std::string answer;
            int result = client.queryModificationTime(storedStamp.c_str(), path.c_str(),
                                                      tagText.c_str(), answer);
            FUZZ_CHECK(result == 1 || result == 2 || result == 3);
            FUZZ_CHECK(answer.size() <= 11);
            if (result == 3)
                FUZZ_CHECK(answer == storedStamp.c_str());
        }
        if (requests != 0 && client.isConnected()) {
            std::uint32_t fileSize = 12345;
            FileBlock block = client.fetchFile(path.c_str(), fileSize);
            if (block) {
                FUZZ_CHECK(fileSize >= 2 && block[fileSize] == '\0');
                FUZZ_CHECK(!client.isConnected());
            }
        }
    }
    close(ends[1]);
    return 0;
}
