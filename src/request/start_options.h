// The one record per process that carries the request, the site settings,
// everything derived from them and the composed viewer command line.
#pragma once

#include "request/site_protections.h"
#include "support/masking.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _json_value; // json-parser's json_value

class StartOptions {
  public:
    std::string viewerHost = "localhost";
    std::int32_t viewerPort = 10200;
    bool remoteViewer = false;
    bool cdViewer = false;
    bool sapMode = false;
    bool noRisPort = false;
    std::string patientId;
    std::string accessionNumber;
    std::string studyUids;
    std::string masterUrl;
    std::string backupUrl;
    std::string proxy;
    std::string folder;
    std::optional<std::string> viewerPath;
    std::string applName;
    std::string viewerArgs;
    std::string applicationVersion;
    std::string remoteSystemUser;
    std::string caller;
    std::vector<std::string> groups;
    std::string key;
    // Where the parser read each "-key " value, as positions in rawArguments.
    std::vector<TextRange> keyValueRanges;
    std::string passThroughArgs;
    std::optional<std::string> importPath;
    std::string computerAuthName;
    bool orvaneMode = false;
    const char* configText = nullptr; // view of the site configuration block
    std::uint32_t configLength = 0;
    bool terminate = false;
    std::optional<std::string_view> rawArguments; // view of the parser's argument text
    std::int32_t optionCount = 0;
    std::array<std::optional<std::string>, 5> positional;
    std::int32_t positionalCount = 0;
    bool viewerOnly = false;
    bool force32 = false;
    bool force64 = false;
    bool openGl = false;
    bool raster = false;
    bool cwApiTool = false;
    std::string unsupportedList; // at most 63 characters
    bool bridge = false;
    bool bridgeLocal = false; // the HTTP bridge listens on 127.0.0.1 only
    // The web origins ("scheme://host[:port]") whose pages may use the bridge;
    // empty: every caller, as without the option.
    std::vector<std::string> bridgeOrigins;
    bool systemLog = false; // warnings, errors and the outcome also go to the system log
    DownloadProtections downloadProtections;
    // "-background": with a checked viewer installed, the update runs after
    // the start, in a process of its own (startup/background_update.h).
    bool backgroundUpdate = false;
    // This process is that background update.
    bool backgroundRun = false;
    // The program path as the caller wrote it, and the working folder as the
    // arguments gave it (before the site block's replaces it): what the
    // background update is started with.
    std::string programPath;
    std::string argumentFolder;
    std::uint16_t httpBridgePort = 0;
    bool noProxy = false;
    bool autoAddHyphen = false;
    bool usePipe = false;
    std::string ext;
    std::string fixedName;
    bool tagFixedName = false;
    bool epicFolderGiven = false;
    std::optional<std::string> epicFolder;
    std::string viewerCommandLine;
    // viewerCommandLine as the log shows it, its secrets masked.
    std::string viewerCommandLineForLog;
    std::optional<std::string> aesPlainText;

    // Fills fields from the plain argument text. 0 on success, 1 for a bad
    // value or a sixth bare word, 3 for an unknown option; the failure has
    // already been shown in a message box.
    int parseCommandLine(const char* argumentText);

    // Fills fields from the encrypted parameter block ("-aes " and a base64
    // text). 0 on success; 1 when the text does not begin with an option; 3
    // for another option or a block that cannot be decrypted or read; -1 for a
    // known JSON key whose value is not a string; the plain command line's own
    // result otherwise. Failures other than -1 have already been shown.
    int parseAesCommandLine(const char* argumentText);

    // Applies the members of a decrypted JSON object: 0, or -1 at the first
    // known key whose value is not a string (the members before it stay applied).
    int applyJsonParameters(const _json_value& object);

    // Fills fields from the site configuration block. 0 parsed, -1 no end
    // marker, -2 an unknown option, 1 a refused value (already shown).
    int parseSiteConfiguration(const char* text, std::uint32_t length);

    // Appends an unsupported option's name (with its blank), within 63 characters.
    void addUnsupported(std::string_view optionName);

    // Composes viewerCommandLine (and its masked copy) from the record; see
    // viewer/viewer_command_line.h.
    void buildViewerCommandLine();

    // The start-or-hand-over sequence; see startup/start_or_hand_over.h.
    int startOrHandOver();
    int updateAndStart();
    int killAndRestart();

    // Releases everything the record owns (after a failed parse).
    void release() { *this = StartOptions(); }
};
