// The HTTP bridge: answers GET requests on "/callOrvane?" and "/favicon.ico",
// one connection after the other, and shows the requested patient or study.
#pragma once

#include "net/query_table.h"
#include "net/request_handler.h"

#include <string>
#include <string_view>
#include <vector>

class NativeSocket;
class StartOptions;

class HttpBridge {
  public:
    HttpBridge(StartOptions& options, RequestHandler startRequest)
        : service_{options, startRequest} {}

    // Listens on the configured port and serves until listening or accepting
    // fails; always 1.
    int serve();
    // After serve: it ended because the port could not be listened on.
    bool couldNotListen() const { return couldNotListen_; }

  private:
    ServiceContext service_;
    bool couldNotListen_ = false;
};

// The per-connection handler; `context` is the ServiceContext. Always 0.
int bridgeRequestHandler(NativeSocket& connection, void* context);

// Answers a request on the service path and closes the connection; a "show"
// command is then carried out.
// `headerLines` go into the answer after the usual ones.
void handleBridgeCommand(NativeSocket& connection, QueryTable& table, ServiceContext& service,
                         const std::vector<std::string>& headerLines = {});

// One answer page. 0, a negative `send` result, -1002 when a status or header
// line went out in part, -1003 when a line end did.
// `headerLines` follow the usual ones.
int sendPage(NativeSocket& connection, std::string_view status, std::string_view message,
             const std::vector<std::string>& headerLines = {});
int sendHeaderLine(NativeSocket& connection, std::string_view text);

// The parts of the bridge that decide, apart from the sockets.

struct BridgeAnswer {
    std::string status;
    std::string message; // HTML; request text in it is escaped
    bool carryOut = false;
};

// What a service-path request is answered, and the record filled for a "show".
BridgeAnswer applyBridgeCommand(QueryTable& table, StartOptions& options);

std::string pageBody(std::string_view message);
std::vector<std::string> pageHeaderLines(std::string_view status, std::size_t contentLength);

enum class RequestRoute { MethodNotAllowed, Icon, UnknownProtocol, Service, UnknownService };

// How a request line is answered; for the service path `query` is the text
// after "/callOrvane?".
RequestRoute routeRequestLine(std::string_view line, std::string_view& query);

constexpr int bridgeStatusLinePartlySent = -1002;
constexpr int bridgeLineEndPartlySent = -1003;
