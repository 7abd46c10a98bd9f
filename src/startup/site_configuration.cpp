// The site configuration block and its parser.
#include "startup/site_configuration.h"

#include "startup/option_readers.h"
#include "startup/start_options.h"
#include "support/log.h"
#include "support/system.h"

#include <array>
#include <cstring>

// Set by the "-sfi" option, outside StartOptions; it stays 0 when the site configuration has no
// such option.
std::int32_t sfiValue = 0;

#define STARTER_X10 "XXXXXXXXXX"
#define STARTER_X100                                                                               \
    STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10            \
        STARTER_X10 STARTER_X10 STARTER_X10

// Writable initialised data, so that stamp-config finds it in the file and
// overwrites bytes 0 to 511 in place. The tag marker plus 462 "X" fill 512 bytes.
extern "C" {
// Volatile makes the program read the bytes from memory at run time; otherwise the compiler could
// work with the initial text and miss what was stamped into the file.
volatile char starterSiteConfigurationBlock[siteBlockSize + 1] =
    "XORVANEXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX" STARTER_X100 STARTER_X100 STARTER_X100
        STARTER_X100 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 "XX"
    "ENDOFMEM";
}
static_assert(sizeof starterSiteConfigurationBlock == siteBlockSize + 1);

const char* siteConfigurationBlock() {
    // Copied once, on the first call, because the volatile bytes cannot be handed out as a plain
    // const char pointer. The copy lives until the program ends and has no NUL added, so readers
    // must keep to siteBlockSize.
    static const std::array<char, siteBlockSize> snapshot = [] {
        std::array<char, siteBlockSize> copy{};
        for (std::uint32_t i = 0; i < siteBlockSize; ++i)
            copy[i] = starterSiteConfigurationBlock[i];
        return copy;
    }();
    return snapshot.data();
}

bool isSiteBlockStamped(const char* block) {
    return block[0] != 'X';
}

// Searches the raw text before any parsing, up to the first NUL or, without one, up to the end
// marker. It is a plain substring search: the word also counts inside another option's value or in
// the viewer tag if no NUL comes before it.
bool siteConfigurationDemandsAes(const char* block) {
    const void* nul = std::memchr(block, '\0', siteBlockSize - siteBlockEndMarker.size());
    std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - block
                                        : siteBlockSize - siteBlockEndMarker.size();
    return std::string_view(block, length).find("-aes_only") != std::string_view::npos;
}

bool isAcceptedSfiValue(std::int32_t value) {
    // Only bits 8, 9, 12 and 13 may be set. 0x1100 (4352) and 0 pass; 0x0400 has a bit outside the
    // mask and is refused, as is every negative number, through its sign bit.
    return (value & ~0x3300) == 0;
}

namespace {

using Apply = int (*)(StartOptions&, OptionCursor&);

struct SiteOption {
    const char* text;
    Apply apply;
};

// The parser tries the entries from the top and takes the first match. An apply function returns 0
// to go on, or another value to end the parsing after showing its own message. "-aes_only" sets
// nothing here, since siteConfigurationDemandsAes looks for it, but without its entry the parser
// would report it as unrecognised.
const SiteOption siteOptions[] = {
    {"-viewer",
     [](StartOptions& o, OptionCursor&) {
         o.viewerOnly = true;
         return 0;
     }},
    {"-opengl",
     [](StartOptions& o, OptionCursor&) {
         o.openGl = true;
         return 0;
     }},
    {"-raster",
     [](StartOptions& o, OptionCursor&) {
         o.raster = true;
         return 0;
     }},
    {"-x32",
     [](StartOptions& o, OptionCursor&) {
         o.force32 = true;
         return 0;
     }},
    {"-x64",
     [](StartOptions& o, OptionCursor&) {
         o.force64 = true;
         return 0;
     }},
    {"-master ",
     [](StartOptions& o, OptionCursor& c) {
         o.masterUrl = c.word();
         return 0;
     }},
    {"-backup ",
     [](StartOptions& o, OptionCursor& c) {
         o.backupUrl = c.word();
         return 0;
     }},
    {"-proxy ",
     [](StartOptions& o, OptionCursor& c) {
         o.proxy = c.word();
         return 0;
     }},
    {"-appl ",
     [](StartOptions& o, OptionCursor& c) {
         o.applName = c.word();
         return 0;
     }},
    {"-folder ",
     [](StartOptions& o, OptionCursor& c) {
         // Replaces a folder given by the arguments; the run sequence has saved that one in
         // argumentFolder before parsing.
         o.folder = c.word();
         return 0;
     }},
    {"-sap",
     [](StartOptions& o, OptionCursor&) {
         o.sapMode = true;
         return 0;
     }},
    {"-aes_only", [](StartOptions&, OptionCursor&) { return 0; }},
    {"-caller ",
     [](StartOptions& o, OptionCursor& c) {
         o.caller = c.word();
         return 0;
     }},
    {"-compauthprefix",
     [](StartOptions& o, OptionCursor& c) {
         // Without a computer name the prefix stands alone.
         o.computerAuthName = c.word() + computerName().value_or("");
         return 0;
     }},
    {"-orvane",
     [](StartOptions& o, OptionCursor&) {
         o.orvaneMode = true;
         return 0;
     }},
    {"-ext ",
     [](StartOptions& o, OptionCursor& c) {
         o.ext = c.word();
         return 0;
     }},
    {"-fixedname ",
     [](StartOptions& o, OptionCursor& c) {
         o.fixedName = c.word();
         return 0;
     }},
    {"-tagfixedname",
     [](StartOptions& o, OptionCursor&) {
         o.tagFixedName = true;
         return 0;
     }},
    {"-cwapitool",
     [](StartOptions& o, OptionCursor&) {
         o.cwApiTool = true;
         return 0;
     }},
    {"-bridge",
     [](StartOptions& o, OptionCursor&) {
         o.bridge = true;
         return 0;
     }},
    {"-httpbridgeport",
     [](StartOptions& o, OptionCursor& c) {
         std::int32_t port = toNumber(c.word());
         // Port 0 is refused because httpBridgePort 0 means no HTTP bridge to the run sequence.
         // The check comes before the cast to 16 bits, which would turn 65537 into 1.
         if (port < 1 || port > 65534) {
             showMessage("Invalid httpbridgeport %d", port);
             return 1;
         }
         o.httpBridgePort = static_cast<std::uint16_t>(port);
         return 0;
     }},
    {"-noproxy",
     [](StartOptions& o, OptionCursor&) {
         o.noProxy = true;
         return 0;
     }},
    {"-autoaddhyphen",
     [](StartOptions& o, OptionCursor&) {
         o.autoAddHyphen = true;
         return 0;
     }},
    {"-pipe",
     [](StartOptions& o, OptionCursor&) {
         o.usePipe = true;
         return 0;
     }},
    {"-sfi",
     [](StartOptions&, OptionCursor& c) {
         std::int32_t value = toNumber(c.word());
         if (!isAcceptedSfiValue(value)) {
             showMessage("Invalid sfi value %d", value);
             return 1;
         }
         // Stored only after the check, so a refused value never reaches sfiValue.
         sfiValue = value;
         return 0;
     }},
    {"-epicfolder ",
     [](StartOptions& o, OptionCursor& c) {
         o.epicFolderGiven = true;
         // A folder that is already set is kept, so the first of several values wins.
         if (!o.epicFolder)
             o.epicFolder = c.word();
         return 0;
     }},
};

} // namespace

// Returns 0 on success, -1 when the text is null, too short or lacks the end marker, 1 when an
// option refused its value, and -2 when an option was unknown. The run sequence calls -1 a broken
// configuration and the other two wrong. Options applied before a failure stay set.
int StartOptions::parseSiteConfiguration(const char* text, std::uint32_t length) {
    constexpr std::size_t markerSize = siteBlockEndMarker.size();
    if (text == nullptr || length < markerSize ||
        std::memcmp(text + length - markerSize, siteBlockEndMarker.data(), markerSize) != 0)
        return -1;
    std::size_t n = length - markerSize;
    // Cuts the filler before the marker. A NUL behind the text stops the loop, so a last value
    // that itself ends in "X" keeps it.
    while (n > 0 && text[n - 1] == 'X')
        --n;
    bool unrecognised = false;
    std::size_t pos = 0;
    while (pos < n) {
        if (text[pos] == '-') {
            // Tested before the table, because everything behind "-- " belongs to the viewer and
            // must not be read as site options.
            if (matchOption("-- ", text, pos, n)) {
                // The tag runs to the NUL that ends the text.
                std::size_t tagLength = n > pos ? n - pos - 1 : 0;
                // For "-- abc", a NUL and then filler, n is 7 and pos 3, so the length is 3 and
                // the NUL stays out.
                viewerArgs.assign(text + pos, tagLength);
                break;
            }
            const SiteOption* matched = nullptr;
            for (const SiteOption& option : siteOptions) {
                if (matchOption(option.text, text, pos, n)) {
                    matched = &option;
                    break;
                }
            }
            if (matched == nullptr) {
                // Parsing goes on, so later options still take effect, and one that refuses its
                // value turns the result into 1 instead of -2.
                unrecognised = true;
            } else {
                OptionCursor cursor{text, pos, n};
                if (matched->apply(*this, cursor) != 0)
                    return 1;
            }
        }
        ++pos;
    }
    return unrecognised ? -2 : 0;
}
