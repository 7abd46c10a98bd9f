// The bridge's decisions and page texts, apart from the sockets.
#include "net/http_bridge.h"

#include "request/start_options.h"

namespace {

constexpr std::string_view servicePath = "/callOrvane?";
constexpr std::string_view iconPath = "/favicon.ico";

BridgeAnswer badRequest(std::string message, bool carryOut = false) {
    return {"400 Bad Request", std::move(message), carryOut};
}

} // namespace

// The message is inserted as markup, unescaped, so callers must escape request text themselves, as
// the 405 answer does with htmlEscape.
std::string pageBody(std::string_view message) {
    std::string body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\">"
                       "<title>ORVANEDockRunner</title></head><body>";
    body += message;
    body += "</body></html>";
    return body;
}

// The lines carry no line ends; sendHeaderLine adds them. contentLength has to be the byte size of
// the finished body, not of the message.
std::vector<std::string> pageHeaderLines(std::string_view status, std::size_t contentLength) {
    return {
        "HTTP/1.1 " + std::string(status),
        "Server: Orvane/5.4.0",
        "Content-Length: " + std::to_string(contentLength),
        "Content-Language: en",
        "Connection: close",
        "Content-Type: text/html",
    };
}

// On Service, query is a view into line, so the text behind line must outlive it; on other routes
// query is left untouched. The protocol may be missing altogether: "GET /callOrvane?command=show"
// yields the query "command=show".
RequestRoute routeRequestLine(std::string_view line, std::string_view& query) {
    if (line.substr(0, 4) != "GET ")
        return RequestRoute::MethodNotAllowed;
    std::string_view rest = line.substr(4);
    std::size_t space = rest.find(' ');
    std::string_view path = rest.substr(0, space);
    // Compared before the protocol check, so the icon is served whatever follows the path.
    if (path == iconPath)
        return RequestRoute::Icon;
    if (space != std::string_view::npos && rest.substr(space + 1, 5) != "HTTP/")
        return RequestRoute::UnknownProtocol;
    if (path.size() >= servicePath.size() &&
        equalsIgnoringCase(path.substr(0, servicePath.size()), servicePath)) {
        query = path.substr(servicePath.size());
        return RequestRoute::Service;
    }
    return RequestRoute::UnknownService;
}

BridgeAnswer applyBridgeCommand(QueryTable& table, StartOptions& options) {
    const QueryPair* command = nullptr;
    for (const auto& slot : table) {
        if (slot && equalsIgnoringCase(slot->name, "command")) {
            command = &*slot;
            break;
        }
    }
    // The first pair named "command" decides, even if a later one has a usable value. Both
    // refusals return before options is touched.
    if (command == nullptr || !command->value)
        return badRequest("failed: Missing command.");
    if (!equalsIgnoringCase(*command->value, "show"))
        return badRequest("failed: Unknown command.");
    removeAll(table, "command");

    // The bridge reuses the same options for each request, so a key missing from this query must
    // not leave the previous request's value in place.
    options.patientId.clear();
    options.accessionNumber.clear();
    options.studyUids.clear();
    options.remoteSystemUser.clear();
    if (auto value = takeValue(table, "patid"))
        options.patientId = std::move(*value);
    if (auto value = takeValue(table, "acc"))
        options.accessionNumber = std::move(*value);
    if (auto value = takeValue(table, "siuid"))
        options.studyUids = std::move(*value);
    if (auto value = takeValue(table, "user"); value && value->starts_with("RemoteSystemUser"))
        options.remoteSystemUser = std::move(*value);

    // Pairs still in the table are unknown, but options is already filled and carryOut is true:
    // "command=show&patid=7&x=1" is answered with 400, and handleBridgeCommand still starts the
    // request for patient 7.
    if (countPairs(table) != 0)
        return badRequest("failed: Unknown key value pairs: " + listPairs(table, true), true);
    return {"200 OK", "done.", true};
}
