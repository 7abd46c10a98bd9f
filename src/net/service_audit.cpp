/*
 * Turns connections, request records and result numbers into text for the log. The relay's message
 * handler combines the peer, study and reason texts into its own lines. For the bridge, one shared
 * record is written out as a single line, and its `logged` flag holds back repeats. Nothing here
 * clears that record, so it must be reset before another request can be logged.
 */
#include "net/service_audit.h"

#include "net/native_socket.h"
#include "net/native_socket_platform.h"
#include "net/remote_message.h"
#include "request/start_options.h"
#include "support/log.h"

std::string peerText(NativeSocket& connection) {
    SocketAddress address;
    if (socketsystem::peerAddress(connection.state().socket, &address) != 0)
        return "unknown peer";
    std::uint16_t port = 0;
    std::string host;
    NativeSocket::formatAddress(connection.state().socket, address, &port, &host);
    if (host.empty())
        return "unknown peer";
    return host + ":" + std::to_string(port);
}

std::string requestedStudy(const StartOptions& options) {
    return "patient " + escapeForLog(options.patientId) + ", accession " +
           escapeForLog(options.accessionNumber) + ", study UIDs " +
           escapeForLog(options.studyUids);
}

// The record is created on first use and shared by the whole process without a lock, so requests
// have to be served one at a time.
BridgeAudit& currentBridgeAudit() {
    static BridgeAudit audit;
    return audit;
}

void logBridgeAudit() {
    BridgeAudit& audit = currentBridgeAudit();
    if (audit.logged)
        return;
    audit.logged = true;
    std::string request = audit.requestLine ? "\"" + escapeForLog(*audit.requestLine) + "\""
                                            : std::string("no request line");
    // Missing parts vanish together with their separators, so a request with no line, answer or
    // study ends after "no request line".
    std::string answer = audit.answer.empty() ? "" : " -> " + audit.answer;
    std::string shown = audit.shown ? "; show " + *audit.shown : "";
    logInfo("Bridge request from %s: %s%s%s\n", audit.peer.c_str(), request.c_str(),
            answer.c_str(), shown.c_str());
}

// The ranges do not overlap: 1 and 2 come from accepting, the negative numbers from reading a
// field and those from 1000 from the message checks. An unlisted number such as 7 gives "result
// 7".
std::string relayEndReason(int result) {
    switch (result) {
    case 1:
        return "it could not listen";
    case 2:
        return "accepting a connection failed";
    case remoteMessageWrongMagic:
        return "a message did not begin with \"OrvaneRemoteMessage\"";
    case remoteMessageWrongVersion:
        return "a message was not of \"Version 1.0\"";
    case -1:
        return "a connection failed";
    case -2:
        return "a peer closed before its message was complete (a bare connect, as a port "
               "scanner's, does so)";
    case -3:
        return "a peer sent nothing for 10 seconds";
    case fieldLengthRefused:
        return "a message field was longer than a message may be";
    default:
        return "result " + std::to_string(result);
    }
}
