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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    int requests = input.ConsumeIntegralInRange(0, 2);
    std::string storedStamp = input.ConsumeRandomLengthString(16);
    std::string path = input.ConsumeRandomLengthString(260);
    std::string tagText = input.ConsumeRandomLengthString(64);
    std::vector<unsigned char> replies = input.ConsumeRemainingBytes<unsigned char>();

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
