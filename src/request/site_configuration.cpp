// The site configuration block and its parser.
#include "request/site_configuration.h"

#include "request/bridge_origins.h"
#include "request/option_table.h"
#include "support/decimal.h"
#include "support/log.h"
#include "support/system.h"

#include <array>
#include <cstring>

// Holds the site's settings inside the executable and turns them into StartOptions.
// siteConfigurationBlock copies the stamped bytes once; the small look-ups then inspect that copy
// before any full parse, and parseSiteConfiguration walks it option by option through the
// siteOptions table. Text after "-- " goes to the viewer unparsed. Most settings land in the
// record passed in, but "-sfi" sets the process-wide sfiValue.
std::int32_t sfiValue = 0;

#define STARTER_X10 "XXXXXXXXXX"
#define STARTER_X100                                                                               \
    STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10            \
        STARTER_X10 STARTER_X10 STARTER_X10

// Writable initialised data, so that stamp-config finds it in the file and
// overwrites bytes 0 to 511 in place. The tag marker plus 462 "X" fill 512 bytes.
extern "C" {
volatile char starterSiteConfigurationBlock[siteBlockSize + 1] =
    "XORVANEXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX" STARTER_X100 STARTER_X100 STARTER_X100
        STARTER_X100 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 STARTER_X10 "XX"
    "ENDOFMEM";
}
static_assert(sizeof starterSiteConfigurationBlock == siteBlockSize + 1);

const char* siteConfigurationBlock() {
    // The static is initialised on the first call, so later calls return the same pointer, valid
    // until the process ends.
    static const std::array<char, siteBlockSize> snapshot = [] {
        std::array<char, siteBlockSize> copy{};
        for (std::uint32_t i = 0; i < siteBlockSize; ++i)
            copy[i] = starterSiteConfigurationBlock[i];
        return copy;
    }();
    return snapshot.data();
}

// Looks at the first byte alone, so a configuration text must not begin with "X".
bool isSiteBlockStamped(const char* block) {
    return block[0] != 'X';
}

// A plain substring search: "-aes_only" counts wherever it stands before the NUL, even inside a
// longer word or the viewer's tag.
bool siteConfigurationDemandsAes(const char* block) {
    // The search stops before the end marker; without a NUL the whole 512-byte text area is taken.
    const void* nul = std::memchr(block, '\0', siteBlockSize - siteBlockEndMarker.size());
    std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - block
                                        : siteBlockSize - siteBlockEndMarker.size();
    return std::string_view(block, length).find("-aes_only") != std::string_view::npos;
}

bool siteConfigurationWantsSystemLog(const char* block) {
    const void* nul = std::memchr(block, '\0', siteBlockSize - siteBlockEndMarker.size());
    std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - block
                                        : siteBlockSize - siteBlockEndMarker.size();
    std::string_view text(block, length);
    // Words up to the viewer's tag, which may hold anything.
    while (!text.empty()) {
        // Two blanks in a row give an empty word, which matches nothing and is passed over.
        std::size_t blank = text.find(' ');
        std::string_view word = text.substr(0, blank);
        // Without a blank behind it "--" starts no tag, just as the parser matches "-- " with its
        // blank.
        if (word == "--" && blank != std::string_view::npos)
            return false;
        if (word == "-syslog")
            return true;
        if (blank == std::string_view::npos)
            break;
        text.remove_prefix(blank + 1);
    }
    return false;
}

bool isAcceptedSfiValue(std::int32_t value) {
    // Any bit outside 0x3300 refuses the number: 0x1100 passes, 1 does not, and neither does a
    // negative number, whose top bit is set. 0 passes, so a word without digits sets 0.
    return (value & ~0x3300) == 0;
}

namespace {

using O = StartOptions;

// Whole hours per wave, 1 to a year; anything else stops every start.
int readPhasedHours(O& o, OptionCursor& c) {
    std::string word = c.word();
    std::uint64_t hours = 0;
    // The range is checked in 64 bits before the narrowing cast below, so a huge number cannot
    // wrap into an accepted one.
    if (!parseDecimal(word, hours) || hours == 0 || hours > largestPhaseHours) {
        showMessage("Invalid phased hours \"%s\": give the hours between two waves, 1 to %u",
                    escapeForLog(word).c_str(), static_cast<unsigned>(largestPhaseHours));
        return 1;
    }
    o.downloadProtections.phasedHours = static_cast<std::uint32_t>(hours);
    return 0;
}

// The first matching row wins, so a longer option must precede one that is its beginning. A
// literal ending in a blank matches only with that blank: "-master" at the end of the text is
// unknown. One without it, such as "-sfi", leaves the blank to word(), so "-sfi256" and "-sfi 256"
// read alike.
const OptionRule siteOptions[] = {
    flagOption("-viewer", &O::viewerOnly),
    flagOption("-opengl", &O::openGl),
    flagOption("-raster", &O::raster),
    flagOption("-x32", &O::force32),
    flagOption("-x64", &O::force64),
    wordOption("-master ", &O::masterUrl),
    wordOption("-backup ", &O::backupUrl),
    wordOption("-proxy ", &O::proxy),
    wordOption("-appl ", &O::applName),
    wordOption("-folder ", &O::folder),
    flagOption("-sap", &O::sapMode),
    // Selects the encrypted parameter block; the entry has acted on it already.
    specialOption("-aes_only", [](O&, OptionCursor&) { return 0; }),
    wordOption("-caller ", &O::caller),
    specialOption("-compauthprefix",
                  [](O& o, OptionCursor& c) {
                      // Without a computer name the prefix stands alone.
                      o.computerAuthName = c.word() + computerName().value_or("");
                      return 0;
                  }),
    flagOption("-orvane", &O::orvaneMode),
    wordOption("-ext ", &O::ext),
    wordOption("-fixedname ", &O::fixedName),
    flagOption("-tagfixedname", &O::tagFixedName),
    flagOption("-cwapitool", &O::cwApiTool),
    // Before "-bridge", which would otherwise take these for itself.
    flagOption("-bridgelocal", &O::bridgeLocal),
    specialOption("-bridgeorigin",
                  [](O& o, OptionCursor& c) {
                      std::string list = c.word();
                      if (!parseOriginList(list, o.bridgeOrigins)) {
                          showMessage("Invalid bridge origin list \"%s\": give origins as "
                                      "scheme://host[:port], separated by commas",
                                      escapeForLog(list).c_str());
                          return 1;
                      }
                      return 0;
                  }),
    flagOption("-bridge", &O::bridge),
    specialOption("-httpbridgeport", readHttpBridgePort),
    flagOption("-noproxy", &O::noProxy),
    flagOption("-autoaddhyphen", &O::autoAddHyphen),
    flagOption("-pipe", &O::usePipe),
    flagOption("-syslog", &O::systemLog),
    specialOption("-sfi",
                  [](O&, OptionCursor& c) {
                      std::int32_t value = toNumber(c.word());
                      if (!isAcceptedSfiValue(value)) {
                          showMessage("Invalid sfi value %d", value);
                          return 1;
                      }
                      sfiValue = value;
                      return 0;
                  }),
    specialOption("-epicfolder ",
                  [](O& o, OptionCursor& c) {
                      // Set even when the value is passed over, or is empty.
                      o.epicFolderGiven = true;
                      if (!o.epicFolder) // a later value is passed over
                          o.epicFolder = c.word();
                      return 0;
                  }),
    specialOption("-signer",
                  [](O& o, OptionCursor& c) {
                      std::string list = c.word();
                      // A repeated "-signer" adds to the list, since parseSignerList appends.
                      if (!parseSignerList(list, o.downloadProtections.signers)) {
                          showMessage("Invalid signer list \"%s\": give SHA-256 fingerprints of "
                                      "64 hex digits, separated by commas",
                                      list.c_str());
                          return 1;
                      }
                      return 0;
                  }),
    specialOption("-nodowngrade",
                  [](O& o, OptionCursor&) {
                      // A flag row can name only a direct bool member of StartOptions; this one
                      // lies inside downloadProtections and needs a reader of its own, as do the
                      // settings below.
                      o.downloadProtections.noDowngrade = true;
                      return 0;
                  }),
    specialOption("-resume",
                  [](O& o, OptionCursor&) {
                      o.downloadProtections.resume = true;
                      return 0;
                  }),
    specialOption("-delta",
                  [](O& o, OptionCursor&) {
                      o.downloadProtections.delta = true;
                      return 0;
                  }),
    specialOption("-rollback",
                  [](O& o, OptionCursor&) {
                      o.downloadProtections.rollback = true;
                      return 0;
                  }),
    flagOption("-background", &O::backgroundUpdate),
    specialOption("-phased", readPhasedHours),
};

} // namespace

int StartOptions::parseSiteConfiguration(const char* text, std::uint32_t length) {
    return parseSiteConfigurationReporting(*this, text, length, nullptr);
}

// Returns 0 when the text was read, -1 when there is no block with its end marker, 1 at the first
// refused value and -2 when an option was unknown. The last is returned only after the whole text
// was walked, so later options still take effect. Whatever was set before a failure stays in
// `options`.
int parseSiteConfigurationReporting(StartOptions& options, const char* text, std::uint32_t length,
                                    SiteParseReport* report) {
    constexpr std::size_t markerSize = siteBlockEndMarker.size();
    // The length test must precede memcmp, which would otherwise read before the start of a short
    // text.
    if (text == nullptr || length < markerSize ||
        std::memcmp(text + length - markerSize, siteBlockEndMarker.data(), markerSize) != 0)
        return -1;
    std::size_t n = length - markerSize;
    // Strips the filler from the back. The NUL stops this, so a configuration text that itself
    // ends in "X" keeps it, and `n` counts the NUL.
    while (n > 0 && text[n - 1] == 'X')
        --n;
    bool unrecognised = false;
    std::size_t pos = 0;
    while (pos < n) {
        if (text[pos] == '-') {
            // Tried before the table, because the tag may contain minuses that must not be read as
            // site options.
            if (matchOption("-- ", text, pos, n)) {
                // The tag runs to the NUL that ends the text.
                std::size_t tagLength = n > pos ? n - pos - 1 : 0;
                // For "-pipe -- a=1" and its NUL, `n` is 13 and `pos` is 9 after the match, so the
                // tag is the 3 characters "a=1".
                options.viewerArgs.assign(text + pos, tagLength);
                break;
            }
            // A match moves `pos`, so the start is kept for the report.
            std::size_t optionStart = pos;
            int result = applyFirstMatchingOption(siteOptions, options, text, pos, n);
            if (result == noOptionMatched) {
                // Only the first unknown option is reported. The walk goes on one byte later, so a
                // minus further inside the same word is tried as an option too.
                if (report != nullptr && !unrecognised)
                    report->unrecognisedAt = optionStart;
                unrecognised = true;
            } else if (result != 0) {
                if (report != nullptr)
                    report->refused = {optionStart, pos};
                // A refused value ends the parse at once, and its message has been shown by then.
                return 1;
            } else if (report != nullptr && !report->runOn && pos < n && text[pos] != ' ' &&
                       text[pos] != '\0' && text[pos - 1] != ' ') {
                // For "-pipe2" the match ends at 5 on the "2", giving 0 and 5. A blank just before
                // `pos` is no run-on: a repeated "-epicfolder " leaves its value unread and `pos`
                // right behind its own blank.
                report->runOn = {optionStart, pos};
            }
        }
        // Steps over the blank behind an option, or over a byte that starts none.
        ++pos;
    }
    return unrecognised ? -2 : 0;
}
