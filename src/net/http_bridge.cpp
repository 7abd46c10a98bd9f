// The HTTP bridge's accept loop and request handling over the socket layer.
#include "net/http_bridge.h"

#include "net/bridge_icon.h"
#include "net/bridge_origin.h"
#include "net/line_reader.h"
#include "net/native_socket.h"
#include "net/request_handler.h"
#include "net/service_audit.h"
#include "request/start_options.h"
#include "support/log.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int lineBufferSize = 4096;
constexpr int idlePollLimit = 200;
constexpr int idlePollMs = 5;
// After the answer the bridge half-closes and waits this long for the client
// to close: one silent client delays the next by the request-line wait and
// this, about 2 s in all.
constexpr int closeWaitMs = 1000;

// One idle poll: returns as soon as bytes of the request arrive, at the latest
// after `idlePollMs`. A closed or failed connection is readable at once with
// nothing to read; it still takes the whole pause, so that about one second of
// idle polls passes before "no input" whatever the client did.
void awaitInput(NativeSocket& connection) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(idlePollMs);
    if (connection.waitReadable(idlePollMs) && connection.bytesAvailable() > 0)
        return;
    std::this_thread::sleep_until(end);
}

void closeAnswered(NativeSocket& connection) {
    connection.setReceiveTimeout(closeWaitMs);
    connection.close();
}

void answer(NativeSocket& connection, std::string_view status, std::string_view message,
            const std::vector<std::string>& headerLines = {}) {
    currentBridgeAudit().answer = status;
    sendPage(connection, status, message, headerLines);
    closeAnswered(connection);
}

void sendIcon(NativeSocket& connection) {
    currentBridgeAudit().answer = "200 OK (icon)";
    std::string_view icon = bridgeIcon();
    std::string header = "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(icon.size()) +
                         "\nConnection: close\nContent-Type: image/x-icon\n\n";
    if (connection.send(header.data(), static_cast<int>(header.size())) ==
        static_cast<int>(header.size()))
        connection.send(icon.data(), static_cast<int>(icon.size()));
    closeAnswered(connection);
}

// The request line, waited for while the client stays connected; absent after
// the 400 answer when none comes.
std::optional<std::string> readRequestLine(NativeSocket& connection, LineReader& reader) {
    char line[lineBufferSize];
    int result = 0;
    for (int idlePolls = 1;; ++idlePolls) {
        result = reader.readLine(line, lineBufferSize);
        if (result != 0)
            break;
        if (idlePolls > idlePollLimit) {
            answer(connection, "400 Bad Request", "failed: Bad Request no input");
            return std::nullopt;
        }
        awaitInput(connection);
        if (!connection.isConnected())
            break;
    }
    if (result <= 0) {
        answer(connection, "400 Bad Request",
               "failed: Bad Request (error:" + std::to_string(result) + ").");
        return std::nullopt;
    }
    return std::string(line, result);
}

// Answers the routes that need no headers; true when the request is done then.
bool answeredWithoutHeaders(NativeSocket& connection, RequestRoute route,
                            const std::string& requestLine) {
    switch (route) {
    case RequestRoute::MethodNotAllowed:
        answer(connection, "405 Method Not Allowed",
               "failed: Method Not Allowed.<br>" + htmlEscape(requestLine) + "<br>");
        return true;
    case RequestRoute::Icon:
        sendIcon(connection);
        return true;
    case RequestRoute::UnknownProtocol:
        answer(connection, "400 Bad Request", "failed: Unknown protocol.");
        return true;
    case RequestRoute::Service:
    case RequestRoute::UnknownService:
        break;
    }
    return false;
}

void serveRequest(NativeSocket& connection, LineReader& reader, ServiceContext& service) {
    std::optional<std::string> requestLine = readRequestLine(connection, reader);
    if (!requestLine)
        return;
    currentBridgeAudit().requestLine = *requestLine;
    std::string_view query;
    RequestRoute route = routeRequestLine(*requestLine, query);
    if (answeredWithoutHeaders(connection, route, *requestLine))
        return;

    char header[lineBufferSize];
    RequestOrigin origin;
    for (int length; (length = reader.readLine(header, lineBufferSize)) > 0;)
        noteOriginHeader(origin, std::string_view(header, static_cast<std::size_t>(length)));

    if (route == RequestRoute::UnknownService) {
        answer(connection, "400 Bad Request", "failed: Unknown service.");
        return;
    }
    // A page the site has not listed may not make the bridge show anything.
    OriginDecision decision = decideOrigin(service.options.bridgeOrigins, origin);
    if (!decision.allowed) {
        answer(connection, "403 Forbidden", "failed: Origin not allowed.", decision.headerLines);
        currentBridgeAudit().answer += " (origin " + escapeForLog(decision.shownOrigin) + ")";
        return;
    }
    QueryTable table;
    parseQuery(table, query);
    handleBridgeCommand(connection, table, service, decision.headerLines);
    clearTable(table);
}

} // namespace

int sendHeaderLine(NativeSocket& connection, std::string_view text) {
    int length = static_cast<int>(text.size());
    int sent = connection.send(text.data(), length);
    if (sent < 0)
        return sent;
    if (sent != length)
        return bridgeStatusLinePartlySent;
    sent = connection.send("\r\n", 2);
    if (sent < 0)
        return sent;
    return sent == 2 ? 0 : bridgeLineEndPartlySent;
}

int sendPage(NativeSocket& connection, std::string_view status, std::string_view message,
             const std::vector<std::string>& headerLines) {
    std::string body = pageBody(message);
    std::vector<std::string> lines = pageHeaderLines(status, body.size());
    lines.insert(lines.end(), headerLines.begin(), headerLines.end());
    for (const std::string& line : lines) {
        int result = sendHeaderLine(connection, line);
        if (result != 0)
            return result;
    }
    int result = sendHeaderLine(connection, "");
    if (result != 0)
        return result;
    int sent = connection.send(body.data(), static_cast<int>(body.size()));
    if (sent < 0)
        return sent;
    return sent == static_cast<int>(body.size()) ? 0 : bridgeStatusLinePartlySent;
}

void handleBridgeCommand(NativeSocket& connection, QueryTable& table, ServiceContext& service,
                         const std::vector<std::string>& headerLines) {
    BridgeAnswer reply = applyBridgeCommand(table, service.options);
    answer(connection, reply.status, reply.message, headerLines);
    if (reply.carryOut)
        currentBridgeAudit().shown = requestedStudy(service.options);
    // Before the request is carried out, so that its lines follow.
    logBridgeAudit();
    if (reply.carryOut)
        service.startRequest(service.options);
}

int bridgeRequestHandler(NativeSocket& connection, void* context) {
    LineReader reader(&connection);
    currentBridgeAudit() = BridgeAudit();
    currentBridgeAudit().peer = peerText(connection);
    serveRequest(connection, reader, *static_cast<ServiceContext*>(context));
    logBridgeAudit();
    return 0;
}

int HttpBridge::serve() {
    NativeSocket listener;
    // A failed bind shows as a failed accept below.
    if (service_.options.bridgeLocal)
        listener.listenOnLoopback(service_.options.httpBridgePort);
    else
        listener.listenOn(service_.options.httpBridgePort);
    int ended;
    while ((ended = listener.acceptOne(bridgeRequestHandler, &service_)) == 0) {
    }
    if (ended == 2)
        logError("The HTTP bridge ends: accepting a connection failed.\n");
    couldNotListen_ = ended == AcceptListenFailed;
    return 1;
}
