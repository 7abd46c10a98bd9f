// The checks of start --diagnose, in the order a call meets them. Only
// OS-independent code: the questions go to the other rooms' platform parts.
#include "startup/diagnose.h"

#include "request/site_configuration.h"
#include "request/start_options.h"
#include "signature/signature.h"
#include "startup/run_sequence.h"
#include "startup/start_or_hand_over.h"
#include "support/fitness.h"
#include "support/log.h"
#include "support/masking.h"
#include "support/system.h"
#include "transport/file_server_client.h"
#include "transport/http_client.h"
#include "transport/server_address.h"
#include "transport/site_text_check.h"
#include "startup/diagnose_steps.h"
#include "update/download_policy.h"
#include "viewer/port_owner.h"
#include "viewer/processes.h"
#include "viewer/viewer_command_line.h"

#include <cstring>
#include <vector>

namespace {

// What the checks' own code logs and shows while they run: the reasons.
std::vector<std::string>& heard() {
    static std::vector<std::string> lines;
    return lines;
}

void hearLine(LogLevel level, const std::string& text) {
    if (level == LogLevel::Info)
        return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty() && !line.starts_with("MessageBox "))
        heard().push_back(line);
}

void hearMessage(const char* text) {
    hearLine(LogLevel::Error, text);
}

std::string heardSince(std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < heard().size(); ++i) {
        std::string line = heard()[i];
        for (char& c : line)
            if (c == '\n')
                c = ' ';
        joined += (joined.empty() ? "" : "; ") + line;
    }
    return joined;
}

void checkSignature(Report& report, const std::string& programPath) {
    std::string self = moduleFileName();
    SignerFacts facts;
    SignatureCheck check = checkFileSignatureWithFacts(self.empty() ? programPath : self, facts);
    if (check.result != trust::ok) {
        std::string message = signatureFailureMessage(check, programPath);
        for (char& c : message)
            if (c == '\n')
                c = ' ';
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
        report.fail("signature", message,
                    "sign the starter after stamping it (tools/sign-file) with a code-signing "
                    "certificate this workstation trusts (guide, section 6).");
        return;
    }
    std::string detail = "valid, signer " + (facts.signerName.empty() ? "(no name)" : facts.signerName);
    if (facts.signerNotAfter) {
        detail += ", certificate valid until " + formatSigningTime(*facts.signerNotAfter);
        if (*facts.signerNotAfter - wholeSecondsNow() < 30LL * 86400)
            detail += " (renew it and re-sign soon)";
    }
    if (facts.signingTime)
        detail += ", signed at " + formatSigningTime(*facts.signingTime);
    report.ok("signature", detail);
}

// The site block's text, up to its NUL.
std::string stampedText(const char* block) {
    std::size_t room = siteBlockSize - siteBlockEndMarker.size();
    const void* nul = std::memchr(block, '\0', room);
    return std::string(block, nul ? static_cast<const char*>(nul) - block : room);
}

bool checkSiteBlock(Report& report, StartOptions& options) {
    const char* block = siteConfigurationBlock();
    if (!isSiteBlockStamped(block)) {
        report.fail("site block", "not stamped (every call shows \"Wrong Version\").",
                    "stamp it (stamp-config FILE --config TEXT), then sign it.");
        return false;
    }
    std::string text = stampedText(block);
    report.ok("site block", maskAddressPasswords(text));
    if (auto refusal = siteTextProblem(text))
        report.fail("site check", describeRefusal(*refusal) + ".",
                    "correct the text and stamp a fresh copy (stamp-config --check TEXT makes "
                    "this check).");
    else
        report.ok("site check", "the starter accepts this configuration");
    options.configText = block;
    options.configLength = siteBlockSize;
    return options.parseSiteConfiguration(block, siteBlockSize) == 0;
}

bool checkFolderAndLog(Report& report, StartOptions& options, const std::string& starterFileName) {
    if (options.folder.empty()) {
        options.folder = plannedTemporaryFolder();
        if (options.folder.empty()) {
            report.fail("working folder", "no fit temporary folder (every call shows \"No temp "
                                          "path\").",
                        "give the site a -folder, or set TMPDIR (guide, section 5).");
            return false;
        }
    } else if (auto expanded = expandEnvironment(options.folder)) {
        options.folder = *expanded;
    }
    removeTrailingSeparators(options.folder, pathSeparator());
    if (auto problem = folderProblem(options.folder))
        report.fail("working folder", options.folder + ": " + *problem + ".",
                    "give the site a -folder the user may write to (guide, section 5).");
    else
        report.ok("working folder", options.folder);
    std::string logPath = options.folder + pathSeparator() + starterFileName + ".log";
    if (auto problem = logFileProblem(logPath))
        report.fail("log", logPath + ": " + *problem + " (the run goes on without a log).",
                    "remove what stands there, or make it the user's own file (guide, "
                    "section 5).");
    else
        report.ok("log", logPath);
    return true;
}

std::string proxyText(const std::optional<std::string>& proxy) {
    if (!proxy)
        return "direct (-noproxy)";
    if (proxy->empty())
        return "the machine's proxy setting";
    return "proxy " + maskUserInfo(*proxy);
}

AddressCheck checkHttpAddress(Report& report, const std::string& topic,
                              const ServerAddress& server, const std::string& shown,
                              const std::optional<std::string>& proxy) {
    WideServerAddress wide(server, proxy);
    HttpHeadRequest head;
    std::size_t first = heard().size();
    bool secure = server.transport == TransportKind::Https;
    head.open(wide.host.value_or(u""), wide.port, secure, wide.proxy);
    if (wide.user)
        head.setCredentials(wide.user, wide.password);
    bool answered = head.send(u"HEAD", wide.path.value_or(u""));
    std::string heardText = heardSince(first);
    std::string detail = "HEAD " + shown + ": ";
    detail += head.status != 0 ? "status " + std::to_string(head.status) : "no answer";
    if (head.lastModified)
        detail += ", Last-Modified " + *head.lastModified;
    if (secure)
        detail += head.status == 0 ? "" : heardText.empty() ? ", TLS verified"
                                                            : ", TLS tolerated by -sfi";
    detail += ", " + proxyText(proxy);
    if (!answered || head.status != 200) {
        std::string fix =
            head.status == 404   ? "publish the viewer at this path."
            : head.status == 401 ? "put the right user and password into the address."
            : head.status == 407 ? "the proxy wants credentials: check -proxy and the user's sign-in."
            : head.status == 400 ? "the address's scheme does not match the port (https to an "
                                   "HTTPS port, http to an HTTP port)."
            : heardText.find("12029") != std::string::npos
                ? "nothing answers at this host and port: start the server or correct the address."
                : "see the guide's troubleshooting table for the message in brackets.";
        report.fail(topic, detail + (heardText.empty() ? "" : " (" + heardText + ")") + ".", fix);
        return {};
    }
    report.ok(topic, detail + (heardText.empty() ? "" : " (" + heardText + ")"));
    return {true, head.lastModified};
}

AddressCheck checkAddress(Report& report, const std::string& topic, const std::string& address,
                          const StartOptions& options) {
    if (address.empty()) {
        report.ok(topic, "none");
        return {};
    }
    std::string shown = maskUserInfo(address);
    ServerAddress server;
    if (!server.parseServerAddress(address.c_str())) {
        report.fail(topic, shown + " cannot be split into scheme, host and path.",
                    "write it as http://host/path, https://host/path or fclient://host/path.");
        return {};
    }
    if (server.transport != TransportKind::FileServer)
        return checkHttpAddress(report, topic, server, shown, updateProxy(options));
    std::size_t first = heard().size();
    FClientUpdater client;
    client.setServer(server.host ? server.host->c_str() : nullptr);
    std::string stamp;
    std::string tag = options.viewerArgs;
    fileServer::StampAnswer answer =
        client.queryModificationTime("0", server.path.value_or("").c_str(), tag.c_str(), stamp);
    if (answer != fileServer::stampDiffers && answer != fileServer::stampEqual) {
        std::string heardText = heardSince(first);
        bool connected = answer != fileServer::noConnection;
        report.fail(topic, shown + ": " + (connected ? "no answer" : "no connection") +
                               (heardText.empty() ? "" : " (" + heardText + ")") + ".",
                    "start the file server on port 5798 and let the workstation reach it.");
        return {};
    }
    report.ok(topic, shown + ": file server stamp " + stamp);
    return {true, std::nullopt};
}

void checkControlPort(Report& report, const StartOptions& options) {
    auto port = static_cast<std::uint16_t>(options.viewerPort);
    std::string topic = "control port " + std::to_string(port);
    PortHolder holder = portHolder(port);
    if (!holder.listening) {
        report.ok(topic, "free (no viewer runs)");
        return;
    }
    if (holder.process && isViewerProcessName(holder.process->exeName)) {
        report.ok(topic, "held by the viewer " + holder.process->exeName + " (process " +
                             std::to_string(holder.process->id) + ")");
        return;
    }
    std::string who = holder.process ? holder.process->exeName + " (process " +
                                           std::to_string(holder.process->id) + ")"
                                     : "a process of another user";
    report.fail(topic, "held by " + who + ", not by a viewer: a call's hand-over fails there "
                                          "(\"OrvaneSocket::connect: Can't connect to localhost\") "
                                          "and the starter ends the running viewer.",
                "end that program or move it to another port.");
}

} // namespace

Diagnosis diagnoseSetup(const std::string& programPath, const std::string& starterFileName) {
    Report report;
    setLogObserver(hearLine);
    setMessageSink(hearMessage);

    checkSignature(report, programPath);
    StartOptions options;
    bool siteRead = checkSiteBlock(report, options);
    report.ok("trust store", trustStoreInUse());
    if (siteRead && checkFolderAndLog(report, options, starterFileName)) {
        if (options.applName.empty() && options.orvaneMode)
            deriveViewerNameAndAddresses(options, systemBitness());
        options.viewerPath = options.folder + pathSeparator() + options.applName;
        if (options.tagFixedName)
            options.viewerArgs = "-fixedname " + options.applName + " " + options.viewerArgs;
        viewerProcessName = options.applName;
        AddressCheck master = checkAddress(report, "master", options.masterUrl, options);
        checkAddress(report, "backup", options.backupUrl, options);
        checkViewer(report, options, master);
    }
    checkControlPort(report, options);

    setMessageSink(nullptr);
    setLogObserver(nullptr);
    return report.result();
}
