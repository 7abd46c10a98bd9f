// The entry: split the command line, check the signature and the site block,
// fill the start options, run, and report how long the run took.
#include "startup/entry.h"

#include "request/site_configuration.h"
#include "request/start_options.h"
#include "signature/signature.h"
#include "startup/background_update.h"
#include "startup/diagnose.h"
#include "startup/run_sequence.h"
#include "startup/self_report.h"
#include "support/command_line_split.h"
#include "support/log.h"
#include "support/system.h"
#include "support/system_log.h"
#include "update/fleet_report.h"

SplitCommandLine splitCommandLine(const std::string& commandLine) {
    BasicCommandLineSplit<char> split = splitCommandLineText(commandLine);
    return {split.programPath, split.argumentText, split.starterFileName};
}

namespace {

int answerSelfReport(SelfReport asked, const SplitCommandLine& split) {
    if (asked == SelfReport::Version) {
        showReport(versionText(split.starterFileName, starterSiteFingerprint()),
                   split.starterFileName);
        return 0;
    }
    if (asked == SelfReport::Help) {
        showReport(helpText(split.starterFileName), split.starterFileName);
        return 0;
    }
    if (asked == SelfReport::CheckSignature) {
        SignatureReport report = ownSignatureReport(split.programPath);
        showReport(report.text, split.starterFileName);
        return report.passed ? 0 : 1;
    }
    Diagnosis diagnosis = diagnoseSetup(split.programPath, split.starterFileName);
    showReport(diagnosis.text, split.starterFileName);
    return diagnosis.passed ? 0 : 1;
}

} // namespace

int runStarter() {
    long long startTime = wholeSecondsNow();
    // The argument text outlives the record: rawArguments refers into it.
    const SplitCommandLine split = processCommandLineSplit();

    // Asked before the signature check: a broken installation can still say
    // what it is and what is wrong with it.
    if (SelfReport asked = selfReportAsked(split.argumentText); asked != SelfReport::None)
        return answerSelfReport(asked, split);
    // The background update lowers its priority before it checks anything.
    const std::optional<std::string_view> background = backgroundSwitchRest(split.argumentText);
    if (background)
        enterBackgroundRun();
    if (siteConfigurationWantsSystemLog(siteConfigurationBlock()))
        enableSystemLog(split.starterFileName);

    verifyOwnSignature(split.programPath);

    const char* block = siteConfigurationBlock();
    if (!isSiteBlockStamped(block)) {
        showMessage("Wrong Version");
        return 1;
    }

    StartOptions options;
    options.configText = block;
    options.configLength = siteBlockSize;
    options.programPath = split.programPath;
    int parsed = 0;
    if (background) {
        options.backgroundRun = true;
        options.rawArguments = split.argumentText;
        parsed = parseBackgroundArguments(options, *background, siteConfigurationDemandsAes(block));
    } else {
        parsed = siteConfigurationDemandsAes(block)
                     ? options.parseAesCommandLine(split.argumentText.c_str())
                     : options.parseCommandLine(split.argumentText.c_str());
    }
    if (parsed != 0) {
        options.release();
        return 1;
    }

    int exitCode = runSequence(split.starterFileName, options);

    if (std::FILE* log = logDestination()) {
        double seconds = static_cast<double>(wholeSecondsNow() - startTime);
        logInfo("ExitProcess after %6.3f seconds.\n", seconds);
        setLogDestination(nullptr);
        std::fclose(log);
    }
    return exitCode;
}
