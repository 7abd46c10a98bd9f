// The remote message service's framing: readField and remoteMessageHandler
// over a socket pair.
//
// The first byte chooses what the rest is: the bytes a sender puts on the
// connection, as they stand; or the five texts of a message, which
// sendRemoteMessage frames and the handler must then read back unchanged.
#include "fuzz_support.h"
#include "net/remote_message.h"
#include "net/request_handler.h"
#include "request/start_options.h"
#include "socket_pair.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

int startRequests = 0;

int countRequest(StartOptions& options) {
    ++startRequests;
    options.buildViewerCommandLine();
    return 0;
}

bool knownResult(int result) {
    return result == 0 || result == remoteMessageWrongMagic ||
           result == remoteMessageWrongVersion || result == ReceiveFailed ||
           result == ReceivePeerClosed || result == ReceiveTimedOut || result == fieldLengthRefused;
}

int handle(const std::string& bytes, StartOptions& options) {
    SocketPairPeer peer(bytes);
    std::unique_ptr<NativeSocket> connection = peer.connection();
    startRequests = 0;
    ServiceContext service{options, countRequest};
    int result = remoteMessageHandler(*connection, &service);
    FUZZ_CHECK(knownResult(result));
    FUZZ_CHECK(startRequests == (result == 0 ? 1 : 0));
    return result;
}

void handleRawBytes(const std::string& bytes) {
    StartOptions options;
    options.patientId = "before";
    options.accessionNumber = "before";
    int result = handle(bytes, options);
    if (result == 0)
        FUZZ_CHECK(options.patientId.find('-') != std::string::npos);
    else
        FUZZ_CHECK(options.patientId == "before" && options.accessionNumber == "before");

    // The same bytes field by field, as far as they are well framed.
    SocketPairPeer peer(bytes);
    std::unique_ptr<NativeSocket> connection = peer.connection();
    std::string text;
    std::size_t consumed = 0;
    while (readField(*connection, text) == 0) {
        consumed += 4 + text.size();
        FUZZ_CHECK(consumed <= bytes.size());
    }
}

void roundTrip(FuzzedDataProvider& input) {
    std::string texts[5];
    for (std::string& text : texts)
        text = input.ConsumeRandomLengthString(4000);

    SocketPairPeer wire("");
    std::string bytes;
    {
        std::unique_ptr<NativeSocket> sender = wire.connection();
        FUZZ_CHECK(sendRemoteMessage(*sender, texts[0], texts[1], texts[2], texts[3], texts[4]) ==
                   0);
        bytes = wire.received();
    }
    std::size_t expected = 7 * 4 + 19 + 11;
    for (const std::string& text : texts)
        expected += text.size();
    FUZZ_CHECK(bytes.size() == expected);

    StartOptions options;
    FUZZ_CHECK(handle(bytes, options) == 0);
    FUZZ_CHECK(options.patientId == texts[0] + "-" + texts[1]);
    FUZZ_CHECK(options.accessionNumber == texts[3] && options.studyUids == texts[4]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        FuzzedDataProvider input(data + 1, size - 1);
        roundTrip(input);
    } else {
        handleRawBytes(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    return 0;
}
