// The site configuration block stamped into the starter's executable.
//
// Layout, 520 bytes: the configuration text (at most 511 characters), a NUL,
// "X" in every remaining byte up to byte 511, then "ENDOFMEM". The unstamped
// template begins with the 50-character tag marker instead of a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

class StartOptions;

constexpr std::uint32_t siteBlockSize = 520;
constexpr std::uint32_t siteTextRoom = 511;
constexpr std::string_view siteBlockEndMarker = "ENDOFMEM";
// "X", "ORVANE", then 43 "X": where a stamped configuration text begins.
constexpr std::string_view tagMarker = "XORVANEXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
static_assert(tagMarker.size() == 50);

// Certificate errors that HTTPS requests tolerate (WinHTTP security flags).
extern std::int32_t sfiValue;

// The block as this executable carries it, read once through a volatile view
// so that the stamped contents are never folded into constants.
const char* siteConfigurationBlock();

// Whether the block's site options (before the viewer's tag) hold "-syslog":
// looked at before anything else, so that even the first refusals reach the
// system log.
bool siteConfigurationWantsSystemLog(const char* block);

// The entry's looks at the block: never stamped (first byte "X"), and whether
// the text up to its first NUL asks for the encrypted parameter block.
bool isSiteBlockStamped(const char* block);
bool siteConfigurationDemandsAes(const char* block);

// True for the numbers "-sfi" accepts: any combination of 0x100, 0x200, 0x1000, 0x2000.
bool isAcceptedSfiValue(std::int32_t value);

// Where a parse passed over an unknown option or stopped at a refused value,
// as byte positions into the text: what stamp-config's check reports.
struct SiteParseReport {
    std::optional<std::size_t> unrecognisedAt;                  // the first such minus
    std::optional<std::pair<std::size_t, std::size_t>> refused; // the option and its value
    // The first option that matched with more text directly behind it, which
    // is passed over ("-bridgelocal" reads as "-bridge"): its start and end.
    std::optional<std::pair<std::size_t, std::size_t>> runOn;
};

// StartOptions::parseSiteConfiguration, filling `report` (when given) as well.
int parseSiteConfigurationReporting(StartOptions& options, const char* text, std::uint32_t length,
                                    SiteParseReport* report);
