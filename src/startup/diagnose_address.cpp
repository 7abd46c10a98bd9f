// start --diagnose: each update address (one HEAD), and the block index beside
// the master's build on a -delta site. Every failure names its real cause: the
// certificate and its missing root, the name DNS does not know, the proxy
// that does not answer.
#include "startup/diagnose_steps.h"

#include "request/site_configuration.h"
#include "request/start_options.h"
#include "startup/start_or_hand_over.h"
#include "support/http_date.h"
#include "support/masking.h"
#include "transport/file_server_client.h"
#include "transport/http_client.h"
#include "transport/server_address.h"
#include "update/block_index.h"
#include "update/index_request.h"

namespace {

// The three states of the proxy value: absent means direct, empty means the machine's setting, and
// a text is a named proxy, shown with its user info masked.
std::string proxyText(const std::optional<std::string>& proxy) {
    if (!proxy)
        return "direct (-noproxy)";
    if (proxy->empty())
        return "the machine's proxy setting";
    return "proxy " + maskUserInfo(*proxy);
}

// The proxy named by -proxy, which a failure to connect or to resolve blames;
// empty when the request goes direct or through the machine's setting.
std::string namedProxy(const std::optional<std::string>& proxy) {
    return proxy && !proxy->empty() ? maskUserInfo(*proxy) : "";
}

// Port 0 means there is no port to show: host `h` with port 8443 gives `h:8443`, with 0 just `h`.
std::string hostAndPort(const ServerAddress& server) {
    std::string host = server.host.value_or("");
    return server.port != 0 ? host + ":" + std::to_string(server.port) : host;
}

// `reason` is a clause without a full stop, because callers put it inside a longer sentence; `fix`
// is a sentence of its own.
struct Finding {
    std::string reason;
    std::string fix;
};

// Names every problem in the reason but gives one fix, chosen in the order missing root, wrong
// name, wrong dates. Without details of a refused certificate, the handshake itself is blamed.
Finding certificateFinding(const HttpRequest& head, const ServerAddress& server) {
    std::string host = server.host.value_or("");
    if (!head.refusedCertificate)
        return {"the TLS handshake with " + hostAndPort(server) + " failed",
                "let the port speak HTTPS (TLS 1.2 or 1.3) with a certificate for " + host + "."};
    const http::RefusedCertificate& refused = *head.refusedCertificate;
    std::string reason = describeRefusedCertificate(refused);
    // Replaces just the first character, so the description must begin with "The".
    reason[0] = 't'; // "the server's certificate ...", within the line
    std::string problems = certificateProblemNames(refused.problems);
    if (!problems.empty())
        reason += " (" + problems + ")";
    // Comes first: a certificate with an unknown root and a past date gets the root as its fix,
    // while the reason still lists both.
    if (!refused.missingRoot.empty())
        return {reason, "add the root \"" + refused.missingRoot +
                            "\" to this workstation's trust store (the site package's --ca, "
                            "guide, section 11), or give the server a certificate from a root "
                            "the workstation trusts."};
    // `problems` is a set of bits, so several can be set at once and each is tested with a mask.
    if ((refused.problems & http::certNameInvalid) != 0)
        return {reason, "give the server a certificate for the name " + host +
                            ", or write the name the certificate is for into the address."};
    if ((refused.problems & http::certDateInvalid) != 0)
        return {reason, "renew the server's certificate (or set this workstation's clock right)."};
    return {reason, "give the server a valid certificate for " + host +
                        " from a root this workstation trusts."};
}

// Why a HEAD brought no answer, from the transport's error.
Finding noAnswerFinding(const HttpRequest& head, const ServerAddress& server,
                        const std::optional<std::string>& proxy) {
    // With a named proxy the workstation looks up and connects to the proxy, not the server. The
    // name, connection and timeout cases therefore blame the proxy when this text is not empty.
    std::string viaProxy = namedProxy(proxy);
    std::string host = server.host.value_or("");
    switch (head.transportError) {
    case winhttpError::secureFailure:
        return certificateFinding(head, server);
    // There are no certificate details here to choose a fix by, so the advice lists everything the
    // certificate and the port must meet.
    case winhttpError::secureChannelError:
        return {"the TLS connection with " + hostAndPort(server) +
                    " failed, and the system tells no more",
                "check the server's certificate (from a root in the computer's trusted roots, "
                "for the name " + host + ", valid now) and that the port speaks HTTPS."};
    case winhttpError::nameNotResolved:
        if (!viaProxy.empty())
            return {"the proxy's name in " + viaProxy + " is not known to this workstation's DNS",
                    "correct -proxy, or enter the proxy's name in the DNS."};
        return {"the name " + host + " is not known to this workstation's DNS",
                "correct the host name in the address, or enter " + host +
                    " in the DNS (or the hosts file)."};
    case winhttpError::cannotConnect:
        if (!viaProxy.empty())
            return {"nothing answers at the proxy " + viaProxy,
                    "start the proxy, or correct -proxy (-noproxy goes direct)."};
        return {"nothing answers at " + hostAndPort(server),
                "start the server, or correct the address's host and port."};
    case winhttpError::timeout:
        return {"no answer in time from " + (viaProxy.empty() ? hostAndPort(server) : viaProxy),
                "let the workstation reach it (a firewall may drop the packets)."};
    // The brackets are what the caller adds from heardSince(), the only detail left for an error
    // without a case of its own.
    default:
        return {"no answer", "see the guide's troubleshooting table for the message in brackets."};
    }
}

std::string statusFix(std::uint32_t status, const std::optional<std::string>& proxy,
                      const ServerAddress& server) {
    switch (status) {
    case 404:
        return "publish the viewer at this path.";
    case 401:
        return "put the right user and password into the address.";
    case 407:
        return "the proxy wants credentials: check -proxy and the user's sign-in.";
    case 400:
        return "the address's scheme does not match the port (https to an HTTPS port, http to "
               "an HTTP port).";
    // A proxy can send these statuses itself when it does not reach the server, so a named proxy
    // is mentioned before the server's own log.
    case 500:
    case 502:
    case 503:
    case 504:
        if (!namedProxy(proxy).empty())
            return "the proxy " + namedProxy(proxy) + " answered for " + hostAndPort(server) +
                   ": check that the proxy reaches the server (its log says), and the "
                   "server's own log.";
        return "the server has a fault: see its own log.";
    // Takes in the remaining statuses, such as 403, where the file may exist but not be readable.
    default:
        return "publish the viewer at this path, readable by the server.";
    }
}

// ", TLS verified" or what -sfi tolerated.
std::string tlsVerdict(const HttpRequest& head) {
    // An absent value means that no tolerated problems were recorded. The wording then depends on
    // the global `sfiValue`, so that an answer under `-sfi` is not reported as verified.
    if (!head.toleratedCertificateProblems)
        return sfiValue != 0 ? ", TLS accepted under -sfi " + std::to_string(sfiValue)
                             : ", TLS verified";
    // A recorded value of 0 means that nothing had to be tolerated, so the certificate counts as
    // verified even under `-sfi`.
    if (*head.toleratedCertificateProblems == 0)
        return ", TLS verified";
    return ", TLS tolerated by -sfi (" +
           certificateProblemNames(*head.toleratedCertificateProblems) + ")";
}

// Sends one HEAD and turns the outcome into one report line. Only status 200 gives a reached
// result with the date and length that checkBlockIndex compares; each failure returns an empty
// AddressCheck, which makes that check leave the index out.
AddressCheck checkHttpAddress(Report& report, const std::string& topic,
                              const ServerAddress& server, const std::string& shown,
                              const std::optional<std::string>& proxy) {
    WideServerAddress wide(server, proxy);
    HttpHeadRequest head;
    // The mark is taken before the request opens, so that messages from opening and from sending
    // both end up in the brackets.
    std::size_t first = heardCount();
    bool secure = server.transport == TransportKind::Https;
    head.open(wide.host.value_or(u""), wide.port, secure, wide.proxy);
    // Credentials are set only when the address carries a user, and between open and send.
    if (wide.user)
        head.setCredentials(wide.user, wide.password);
    bool answered = head.send(u"HEAD", wide.path.value_or(u""));
    std::string heard = heardSince(first);
    std::string inBrackets = heard.empty() ? "" : " (" + heard + ")";
    // Status 0 means that no HTTP answer came, so the cause is taken from the transport error.
    // With a status, the server or a proxy did answer and statusFix chooses the advice.
    if (head.status == 0) {
        Finding finding = noAnswerFinding(head, server, proxy);
        report.fail(topic,
                    "HEAD " + shown + ": " + finding.reason + ", " + proxyText(proxy) +
                        inBrackets + ".",
                    finding.fix);
        return {};
    }
    std::string detail = "HEAD " + shown + ": status " + std::to_string(head.status);
    if (head.lastModified)
        detail += ", Last-Modified " + *head.lastModified;
    if (secure)
        detail += tlsVerdict(head);
    detail += ", " + proxyText(proxy);
    // Both are needed: a 404 is an answer but not a usable address, and a 200 whose exchange
    // failed does not count either.
    if (!answered || head.status != 200) {
        report.fail(topic, detail + inBrackets + ".", statusFix(head.status, proxy, server));
        return {};
    }
    report.ok(topic, detail + inBrackets);
    return {true, head.lastModified, head.announcedLength};
}

// Asks the file server for its stamp instead of sending a HEAD. It takes no proxy, and its result
// carries neither date nor length.
AddressCheck checkFileServerAddress(Report& report, const std::string& topic,
                                    const ServerAddress& server, const std::string& shown,
                                    const StartOptions& options) {
    std::size_t first = heardCount();
    FClientUpdater client;
    client.setServer(server.host ? server.host->c_str() : nullptr);
    std::string stamp;
    std::string tag = options.viewerArgs;
    // The stamp `0` is sent only to get an answer. Whether the server calls its own stamp equal or
    // different, it was reached and the check passes.
    fileServer::StampAnswer answer =
        client.queryModificationTime("0", server.path.value_or("").c_str(), tag.c_str(), stamp);
    if (answer != fileServer::stampDiffers && answer != fileServer::stampEqual) {
        std::string heard = heardSince(first);
        bool connected = answer != fileServer::noConnection;
        report.fail(topic, shown + ": " + (connected ? "no answer" : "no connection") +
                               (heard.empty() ? "" : " (" + heard + ")") + ".",
                    "start the file server on port 5798 and let the workstation reach it.");
        return {};
    }
    report.ok(topic, shown + ": file server stamp " + stamp);
    // The last value marks a file server, for which checkBlockIndex does nothing.
    return {true, std::nullopt, std::nullopt, true};
}

// The index fetched beside the master's build: newer than the build, readable,
// and for a build of the length the server has.
void checkIndexAgainstBuild(Report& report, const std::string& shown, const IndexRequest& get,
                            const AddressCheck& master, const std::string& publishFix) {
    // A missing date and one that cannot be parsed both end up absent, and the comparison below
    // then fails.
    std::optional<std::int64_t> built =
        master.lastModified ? parseHttpDate(*master.lastModified) : std::nullopt;
    std::optional<std::int64_t> indexed =
        get.lastModified ? parseHttpDate(*get.lastModified) : std::nullopt;
    // Equal times pass; an index even one second older than the build fails. This comes before
    // parsing, because an index for another build is of no use even when it is readable.
    if (!built || !indexed || *indexed < *built) {
        report.fail("block index",
                    shown + ": Last-Modified " + get.lastModified.value_or("none") +
                        ", older than the build's (" + master.lastModified.value_or("none") +
                        "): it describes another build, every update fetches the whole file.",
                    publishFix);
        return;
    }
    std::string problem;
    std::optional<BlockIndex> index =
        parseBlockIndex(get.bytes().data(), get.bytes().size(), problem);
    if (!index) {
        report.fail("block index", shown + ": cannot be read (" + problem + ").",
                    "make the index again with make-block-index and publish it whole.");
        return;
    }
    // The lengths are compared only when the server announced one; without it the dates alone must
    // do.
    if (master.length && *master.length != index->length) {
        report.fail("block index",
                    shown + ": describes a build of " + std::to_string(index->length) +
                        " bytes, the server's has " + std::to_string(*master.length) + ".",
                    publishFix);
        return;
    }
    // A block size of 65536 is shown as 64 KiB. The date is present here, because `indexed` was
    // parsed from it.
    report.ok("block index", shown + ": " + std::to_string(index->blocks.size()) +
                                 " blocks of " + std::to_string(index->blockSize / 1024) +
                                 " KiB, Last-Modified " + *get.lastModified +
                                 ", not older than the build");
}

} // namespace

// Common entry for master and backup. A site without the address passes with "none", but the
// result is not reached, so nothing later builds on it.
AddressCheck checkAddress(Report& report, const std::string& topic, const std::string& address,
                          const StartOptions& options) {
    if (address.empty()) {
        report.ok(topic, "none");
        return {};
    }
    // Report lines use this masked form; the request itself is made from the unmasked address.
    std::string shown = maskUserInfo(address);
    ServerAddress server;
    if (!server.parseServerAddress(address.c_str())) {
        report.fail(topic, shown + " cannot be split into scheme, host and path.",
                    "write it as http://host/path, https://host/path or fclient://host/path.");
        return {};
    }
    if (server.transport == TransportKind::FileServer)
        return checkFileServerAddress(report, topic, server, shown, options);
    return checkHttpAddress(report, topic, server, shown, updateProxy(options));
}

// Needs the master's result, so it must run after checkAddress. It adds no line when the site has
// no `-delta`, the master was not reached or the master is a file server.
void checkBlockIndex(Report& report, const StartOptions& options, const AddressCheck& master) {
    if (!options.downloadProtections.delta || !master.reached || master.fileServer)
        return;
    ServerAddress server;
    // The result needs no test: `master.reached` means that checkAddress has already split this
    // same address.
    server.parseServerAddress(options.masterUrl.c_str());
    std::optional<std::string> proxy = updateProxy(options);
    WideServerAddress wide(server, proxy);
    std::string shown = maskUserInfo(options.masterUrl) + ".blocks";
    // The order in this advice matters, because checkIndexAgainstBuild refuses an index older than
    // the build.
    const std::string fix = "publish the build first, then its index (make-block-index BUILD "
                            "writes BUILD.blocks beside it; guide, section 7).";
    // Unlike the HEAD for the build this fetches the body, since the index has to be parsed.
    IndexRequest get;
    std::size_t first = heardCount();
    get.open(wide.host.value_or(u""), wide.port, server.transport == TransportKind::Https,
             wide.proxy);
    if (wide.user)
        get.setCredentials(wide.user, wide.password);
    // The suffix goes onto the path, with the master's host, port, proxy and credentials: for
    // `/v.exe` the request is `/v.exe.blocks`. On failure a 404 means the index is missing,
    // another status is shown as it is, and status 0 is explained by noAnswerFinding.
    if (!get.send(u"GET", wide.path.value_or(u"") + u".blocks")) {
        std::string heard = heardSince(first);
        report.fail("block index",
                    shown + ": " +
                        (get.status == 404 ? "not there: every update fetches the whole build"
                         : get.status != 0 ? "status " + std::to_string(get.status)
                                           : noAnswerFinding(get, server, proxy).reason) +
                        (heard.empty() ? "" : " (" + heard + ")") + ".",
                    get.status == 404 ? fix : "let the starter read the index as it reads the build.");
        return;
    }
    checkIndexAgainstBuild(report, shown, get, master, fix);
}
