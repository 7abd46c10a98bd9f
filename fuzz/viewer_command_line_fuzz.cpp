// The viewer's command line composed from texts that callers, web clients and
// other machines choose (patient, accession number, studies, user, key,
// groups, import path, the argument text and the site's text): split by the
// Windows rules, every value must come back as the one argument it was
// written as, and the line for the log must not show the key.
#include "fuzz_support.h"
#include "request/site_configuration.h"
#include "request/start_options.h"
#include "support/system.h"
#include "viewer/processes.h"
#include "viewer/viewer_command_line.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string text(FuzzedDataProvider& input, std::size_t longest) {
    std::string value = input.ConsumeRandomLengthString(longest);
    value.resize(std::strlen(value.c_str())); // the record's texts end at a NUL
    return value;
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

// The arguments the viewer must see, piece by piece.
std::vector<std::string> expectedArguments(const StartOptions& o, const std::string& arguments,
                                           const std::string& configuration) {
    std::vector<std::string> args{*o.viewerPath};
    auto optionAndValue = [&](const char* option, const std::string& value) {
        args.push_back(option);
        if (!value.empty())
            args.push_back(value);
    };
    if (o.cdViewer)
        args.push_back("-cdviewer");
    if (!o.accessionNumber.empty())
        optionAndValue("-acc", o.accessionNumber);
    if (!o.studyUids.empty())
        optionAndValue("-siuids", o.studyUids);
    if (!o.caller.empty())
        optionAndValue("-caller", o.caller);
    bool user = !o.remoteSystemUser.empty();
    if (user && o.sapMode)
        optionAndValue("-sapuser", o.remoteSystemUser);
    else if (user && !o.caller.empty())
        optionAndValue("-csuser", o.remoteSystemUser);
    if (o.sapMode)
        for (const std::string& group : o.groups)
            optionAndValue("-sapgroup", group);
    if (user && !o.key.empty() && !o.sapMode) {
        optionAndValue("-user", o.remoteSystemUser);
        optionAndValue("-password", o.key);
    }
    if (!o.computerAuthName.empty())
        optionAndValue("-sapuser", o.computerAuthName);
    if (o.noRisPort)
        args.push_back("-norisport");
    if (o.importPath)
        optionAndValue("-import", *o.importPath);
    if (o.orvaneMode) {
        args.push_back("-orvaneloaderinfo");
        args.push_back("#exe: " + moduleFileName() + "  #param: " + arguments +
                       "  #tag: " + configuration + " ###");
    }
    if (o.usePipe)
        args.push_back("-pipe");
    if (o.cwApiTool) {
        args.push_back("-regid");
        args.push_back("viewer");
    }
    if (!o.patientId.empty())
        args.push_back(o.patientId);
    if (user && o.key.empty() && !o.sapMode)
        args.push_back(o.remoteSystemUser);
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    StartOptions o;
    o.viewerPath = "C:\\Program Files\\orvane\\orvane64.exe";
    o.cdViewer = input.ConsumeBool();
    o.sapMode = input.ConsumeBool();
    o.noRisPort = input.ConsumeBool();
    o.orvaneMode = input.ConsumeBool();
    o.usePipe = input.ConsumeBool();
    o.cwApiTool = input.ConsumeBool();
    bool import = input.ConsumeBool();
    o.patientId = text(input, 80);
    o.accessionNumber = text(input, 40);
    o.studyUids = text(input, 80);
    o.caller = text(input, 20);
    o.remoteSystemUser = text(input, 30);
    o.key = text(input, 20);
    o.computerAuthName = text(input, 20);
    for (int groups = input.ConsumeIntegralInRange(0, 3); groups > 0; --groups)
        o.groups.push_back(text(input, 20));
    if (import)
        o.importPath = text(input, 60);
    std::string arguments = text(input, 200);
    std::string configuration = text(input, siteTextRoom);
    o.rawArguments = arguments;
    std::string block = configuration;
    block += '\0';
    block.resize(siteBlockSize - siteBlockEndMarker.size(), 'X');
    block += siteBlockEndMarker;
    o.configText = block.data();
    o.configLength = siteBlockSize;

    o.buildViewerCommandLine();
    std::vector<std::string> split = splitWindowsCommandLine(o.viewerCommandLine);
    FUZZ_CHECK(split == expectedArguments(o, arguments, configuration));

    // Where the key is given to the viewer as its password, the log shows the mask.
    bool passwordPiece = !o.remoteSystemUser.empty() && !o.key.empty() && !o.sapMode;
    std::string written = quoteArgument(o.key, false);
    if (passwordPiece && o.key.find('*') == std::string::npos)
        FUZZ_CHECK(occurrences(o.viewerCommandLineForLog, written) <
                   occurrences(o.viewerCommandLine, written));
    return 0;
}
