// The audit trail of the network services: one INFO line per accepted
// request, with the peer and what it asked for, and why a service ended.
#pragma once

#include <optional>
#include <string>

class NativeSocket;
class StartOptions;

// The peer of an accepted connection as "a.b.c.d:port"; "unknown peer" when
// the system cannot tell.
std::string peerText(NativeSocket& connection);

// "patient P, accession A, study UIDs U" from the record, each escaped as
// log text is.
std::string requestedStudy(const StartOptions& options);

// The bridge's request being served: its peer, its request line and its answer.
struct BridgeAudit {
    std::string peer;
    std::optional<std::string> requestLine;
    std::string answer;
    std::optional<std::string> shown; // what a "show" command made the record hold
    bool logged = false;
};

// The one request the bridge serves now.
BridgeAudit& currentBridgeAudit();

// "Bridge request from PEER: REQUEST-LINE -> ANSWER[; show ...]", once per request.
void logBridgeAudit();

// Why the relay listener's accept loop ended, from acceptOne's result.
std::string relayEndReason(int result);
