// The HTTP bridge's handling of one connection: request line, headers and
// query in, the answer out, over a socket pair.
//
// Inputs that begin with a line end (or are empty) are left out: the bridge
// waits for a request line in 5 ms pauses for about a second there, as it
// must, and that waiting is all they would exercise.
#include "fuzz_support.h"
#include "net/bridge_icon.h"
#include "net/http_bridge.h"
#include "net/request_handler.h"
#include "request/start_options.h"
#include "socket_pair.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

SocketPairPeer* currentPeer = nullptr;
int startRequests = 0;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Request text in a page is escaped: no mark-up but the page's own "<br>" and
// the " -> " between a name and its value in the list of unknown items.
void checkEscaped(std::string message) {
    for (std::string_view own : {"<br>", " -> "})
        for (std::size_t at; (at = message.find(own)) != std::string::npos;)
            message.erase(at, own.size());
    FUZZ_CHECK(message.find_first_of("<>\"") == std::string::npos);
    for (std::size_t at = message.find('&'); at != std::string::npos;
         at = message.find('&', at + 1)) {
        std::string_view rest = std::string_view(message).substr(at);
        FUZZ_CHECK(startsWith(rest, "&amp;") || startsWith(rest, "&lt;") ||
                   startsWith(rest, "&gt;") || startsWith(rest, "&quot;"));
    }
}

void checkIconAnswer(const std::string& answer) {
    std::string_view icon = bridgeIcon();
    std::string header = "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(icon.size()) +
                         "\nConnection: close\nContent-Type: image/x-icon\n\n";
    FUZZ_CHECK(answer.size() == header.size() + icon.size());
    FUZZ_CHECK(startsWith(answer, header) &&
               std::string_view(answer).substr(header.size()) == icon);
}

// Returns the page's message.
std::string checkPageAnswer(const std::string& answer) {
    std::size_t headerEnd = answer.find("\r\n\r\n");
    FUZZ_CHECK(headerEnd != std::string::npos);
    std::string header = answer.substr(0, headerEnd + 2);
    std::string body = answer.substr(headerEnd + 4);
    for (std::size_t at = header.find('\n'); at != std::string::npos;
         at = header.find('\n', at + 1))
        FUZZ_CHECK(at > 0 && header[at - 1] == '\r');
    std::string length = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    FUZZ_CHECK(header.find(length) != std::string::npos);
    const std::string_view open = "<body>", close = "</body></html>";
    FUZZ_CHECK(startsWith(body, "<!DOCTYPE html>\n") && body.ends_with(close));
    std::size_t begin = body.find(open);
    FUZZ_CHECK(begin != std::string::npos);
    begin += open.size();
    std::string message = body.substr(begin, body.size() - close.size() - begin);
    checkEscaped(message);
    return message;
}

// The request is carried out only after its answer has gone out in full.
int countRequest(StartOptions& options) {
    ++startRequests;
    FUZZ_CHECK(currentPeer != nullptr && currentPeer->hasUnread());
    options.buildViewerCommandLine();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] == '\r' || data[0] == '\n' || data[0] == '\0')
        return 0;
    SocketPairPeer peer(std::string_view(reinterpret_cast<const char*>(data), size));
    currentPeer = &peer;
    startRequests = 0;
    StartOptions options;
    options.patientId = "before";
    options.remoteSystemUser = "before";
    {
        std::unique_ptr<NativeSocket> connection = peer.connection();
        ServiceContext service{options, countRequest};
        FUZZ_CHECK(bridgeRequestHandler(*connection, &service) == 0);
    }
    currentPeer = nullptr;

    std::string answer = peer.received();
    FUZZ_CHECK(startsWith(answer, "HTTP/1.1 "));
    if (startsWith(answer, "HTTP/1.1 200 OK\n")) {
        checkIconAnswer(answer);
        FUZZ_CHECK(startRequests == 0);
        return 0;
    }
    std::string message = checkPageAnswer(answer);
    bool carriedOut =
        message == "done." || startsWith(message, "failed: Unknown key value pairs: ");
    FUZZ_CHECK(startRequests == (carriedOut ? 1 : 0));
    FUZZ_CHECK(startsWith(answer, message == "done." ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 4"));
    if (!carriedOut)
        FUZZ_CHECK(options.patientId == "before" && options.remoteSystemUser == "before");
    else if (!options.remoteSystemUser.empty())
        FUZZ_CHECK(startsWith(options.remoteSystemUser, "RemoteSystemUser"));
    return 0;
}
