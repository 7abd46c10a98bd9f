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
    // Grows for the life of the process and is not cleared between checks. A check therefore notes
    // heardCount() before its work and reads its own lines with heardSince().
    static std::vector<std::string> lines;
    return lines;
}

void hearLine(LogLevel level, const std::string& text) {
    // Info lines are progress, not reasons, so they stay out of the report.
    if (level == LogLevel::Info)
        return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Message texts arrive through hearMessage without this prefix, so the prefixed log lines are
    // left out.
    if (!line.empty() && !line.starts_with("MessageBox "))
        heard().push_back(line);
}

// Passed on as an error so that the Info filter in hearLine keeps it.
void hearMessage(const char* text) {
    hearLine(LogLevel::Error, text);
}

} // namespace

std::size_t heardCount() {
    return heard().size();
}

// Turns the lines from index `first` on into one piece of a report line: "a\nb" and "c" become "a
// b; c". Empty when nothing was heard since the mark.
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

namespace {

// A starter whose signer's root is not trusted here is signed right: the
// workstation lacks the root. Anything else is a fault of the file.
std::string signatureFix(const SignatureCheck& check, const SignerFacts& facts) {
    // The root's name may be unknown even with this result, so the advice then speaks of the
    // signer's root in general.
    if (check.result == trust::untrustedRoot) {
        std::string root = facts.missingRoot.empty() ? "the signer's root"
                                                     : "the root \"" + facts.missingRoot + "\"";
        return "add " + root + " to this workstation's trust store (" + trustStoreInUse() +
               "): the site package's --ca does it (guide, section 11).";
    }
    if (check.result == trust::certExpired)
        return "sign the starter again with a certificate that is valid now (guide, section 1).";
    return "sign the starter after stamping it (sign-file) with a code-signing certificate from "
           "a root this workstation trusts (guide, section 1).";
}

// Checks the file this process runs from and falls back to the caller's path only when the system
// gives no name. The failure text still names the path as the caller wrote it.
void checkSignature(Report& report, const std::string& programPath) {
    std::string self = moduleFileName();
    SignerFacts facts;
    SignatureCheck check = checkFileSignatureWithFacts(self.empty() ? programPath : self, facts);
    if (check.result != trust::ok) {
        std::string message = signatureFailureMessage(check, programPath);
        // Each check is one report line, so line breaks become blanks, and those left at the end
        // are cut before the text is reported.
        for (char& c : message)
            if (c == '\n')
                c = ' ';
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
        report.fail("signature", message, signatureFix(check, facts));
        return;
    }
    std::string detail = "valid, signer " + (facts.signerName.empty() ? "(no name)" : facts.signerName);
    if (facts.signerNotAfter) {
        detail += ", certificate valid until " + formatSigningTime(*facts.signerNotAfter);
        // 30 days are 2592000 seconds. With 29 days left the check still passes, with the hint
        // added; a valid signature whose certificate has since run out gets it too, as the
        // difference is then negative.
        if (*facts.signerNotAfter - wholeSecondsNow() < 30LL * 86400)
            detail += " (renew it and re-sign soon)";
    }
    if (facts.signingTime)
        detail += ", signed at " + formatSigningTime(*facts.signingTime);
    report.ok("signature", detail);
}

// The site block's text, up to its NUL.
std::string stampedText(const char* block) {
    // The end marker at the block's tail is not part of the text. Without a NUL before it the text
    // fills the whole room.
    std::size_t room = siteBlockSize - siteBlockEndMarker.size();
    const void* nul = std::memchr(block, '\0', room);
    return std::string(block, nul ? static_cast<const char*>(nul) - block : room);
}

// Fills `options` from the block for the checks that follow. False when the block is not stamped
// or does not parse; the caller then leaves out the folder, address and viewer checks.
bool checkSiteBlock(Report& report, StartOptions& options) {
    const char* block = siteConfigurationBlock();
    if (!isSiteBlockStamped(block)) {
        report.fail("site block", "not stamped (every call shows \"Wrong Version\").",
                    "stamp it (stamp-config FILE --config TEXT), then sign it.");
        return false;
    }
    std::string text = stampedText(block);
    // Passwords inside addresses are masked because the report shows the configuration text.
    report.ok("site block", maskAddressPasswords(text));
    // A refusal is reported but does not return: the text is still parsed, so one run can show
    // later faults as well.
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

// Leaves the final folder in `options.folder`, from which the caller builds the viewer's path.
// False only when there is no folder at all; an unfit folder or log is reported and the later
// checks still run.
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
        // When the expansion gives nothing, the folder stays as the site wrote it and
        // folderProblem judges that text.
        options.folder = *expanded;
    }
    // The log and viewer paths add their own separator: `/srv/ov/` becomes `/srv/ov`, and with the
    // starter name `start` the log is `/srv/ov/start.log`.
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

// A free port passes, and so does one held by a viewer, since a call can hand over to it. Any
// other listener fails, whether or not its process can be named.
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
    // A listener without process details is reported as another user's.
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
    // The observer and the sink must be in place before the first check, because the checks take
    // their reasons from what is logged and shown. Both are taken out again before the return, so
    // a new early return would have to do the same.
    setLogObserver(hearLine);
    setMessageSink(hearMessage);

    checkSignature(report, programPath);
    StartOptions options;
    bool siteRead = checkSiteBlock(report, options);
    // Does not depend on the site block, so it runs even when that could not be read.
    if (auto problem = trustStoreProblem())
        report.fail("trust store", trustStoreInUse() + ": " + *problem + ".",
                    "point the variable at the trusted roots or unset it; install the system's "
                    "roots and the site's root (the site package's --ca; guide, section 11).");
    else
        report.ok("trust store", trustStoreInUse());
    if (siteRead && checkFolderAndLog(report, options, starterFileName)) {
        // Only an unnamed viewer gets a derived name. This must come before the path, the
        // arguments and the address checks, which use the name and the addresses.
        if (options.applName.empty() && options.orvaneMode)
            deriveViewerNameAndAddresses(options, systemBitness());
        options.viewerPath = options.folder + pathSeparator() + options.applName;
        // For the name `v.exe` and the arguments `-a` this gives `-fixedname v.exe -a`. It must
        // precede the address checks, since a file server is asked with these arguments as its
        // tag.
        if (options.tagFixedName)
            options.viewerArgs = "-fixedname " + options.applName + " " + options.viewerArgs;
        viewerProcessName = options.applName;
        // The master's answer is kept for the block index and viewer checks; the backup's only
        // goes into the report.
        AddressCheck master = checkAddress(report, "master", options.masterUrl, options);
        checkAddress(report, "backup", options.backupUrl, options);
        checkBlockIndex(report, options, master);
        checkViewer(report, options, master);
    }
    // Runs after a failed site block too, then with the port the options hold at that point.
    checkControlPort(report, options);

    setMessageSink(nullptr);
    setLogObserver(nullptr);
    return report.result();
}
