/*
 * Turns the starter's argument text into one of a few reports and builds the text of three of
 * them. selfReportAsked picks the report, and versionText, helpText and ownSignatureReport each
 * return finished text without showing it; showReport puts a text before the user. No state is
 * kept between the calls.
 */
#include "startup/self_report.h"

#include "signature/signature.h"
#include "support/build_commit.h"
#include "support/version.h"

SelfReport selfReportAsked(const std::string& argumentText) {
    std::string word = argumentText;
    // Drops trailing blanks and control characters, so "--version \r\n" still matches. The cast
    // keeps bytes from 0x80 up from counting as negative and being cut too. Leading blanks stay,
    // and " --help" gives None.
    while (!word.empty() && static_cast<unsigned char>(word.back()) <= ' ')
        word.pop_back();
    if (word == "--version")
        return SelfReport::Version;
    if (word == "--help")
        return SelfReport::Help;
    if (word == "--diagnose")
        return SelfReport::Diagnose;
    if (word == "--check-signature")
        return SelfReport::CheckSignature;
    return SelfReport::None;
}

std::string versionText(const std::string& starterFileName, const std::string& site) {
    std::string text = starterFileName + " " + STARTER_VERSION;
    std::string commit = STARTER_BUILD_COMMIT;
    if (!commit.empty())
        text += " (commit " + commit + ")";
    return text + " site " + site + "\n";
}

std::string helpText(const std::string& starterFileName) {
    const std::string& s = starterFileName;
    return "usage: " + s + " -patid ID [-acc ACCESSION] [-siuid UIDS] [options]\n"
           "       " + s + " -terminate\n"
           "       " + s + " --diagnose   check this installation's setup; changes nothing\n"
           "       " + s + " --check-signature   check this file's own signature only\n"
           "       " + s + " --version\n"
           "       " + s + " --help\n"
           "Shows the patient or study in the ORVANE viewer: hands the request to a\n"
           "running viewer, or updates the viewer from the site's server and starts it.\n"
           "Every option, the site configuration, the exit codes and a troubleshooting\n"
           "table of every message: the integrator's guide (docs/integrators-guide.md).\n";
}

SignatureReport ownSignatureReport(const std::string& programPath) {
    // The check takes no path: it judges the running image, and programPath only names the file in
    // the text.
    SignatureCheck check = checkRunningImageSignature();
    if (check.result == trust::ok)
        return {"The file \"" + programPath + "\" is signed and the signature was verified.\n",
                true};
    return {signatureFailureMessage(check, programPath), false};
}
