// stamp-config's check of a site configuration text, on the starter's own parser.
#include "request/site_configuration_check.h"

#include "request/site_configuration.h"
#include "request/site_text_words.h"
#include "support/log.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The message sink receives nothing but the text, so the collected messages live in a static that
// keepMessage and checkSiteConfiguration share.
std::string& shownMessages() {
    static std::string shown;
    return shown;
}

void keepMessage(const char* text) {
    std::string& shown = shownMessages();
    if (!shown.empty())
        shown += "; ";
    shown += text;
}

// The option at `at` as written: up to the next blank or the end.
std::string wordAt(const std::string& text, std::size_t at) {
    // `at` must not lie beyond the end of the text, or substr throws.
    std::size_t end = text.find(' ', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A tab, line end or other control character among the site options: the
// starter separates options by blanks alone, so the words around it run into
// one. The viewer's tag after "-- " is the viewer's own business.
std::optional<SiteConfigurationRefusal> controlCharacter(const std::string& text) {
    // Without a tag the whole text is examined.
    std::size_t tag = text.find("-- ");
    std::size_t end = tag == std::string::npos ? text.size() : tag;
    for (std::size_t i = 0; i < end; ++i) {
        // Made unsigned first: where char is signed, a byte above 0x7f would be negative and pass
        // for a control character.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= ' ' && c != 0x7f)
            continue;
        // Goes back to the start of the word. In "-sap -pipe\t-x64" the tab is at 10 and the last
        // blank before it at 4, so the word starts at 5 and is reported with the tab escaped.
        std::size_t from = text.rfind(' ', i);
        from = from == std::string::npos ? 0 : from + 1;
        std::string word = escapeForLog(wordAt(text, from));
        const char* what = c == '\t'                ? "a tab"
                           : c == '\n' || c == '\r' ? "a line end"
                                                    : "a control character";
        return SiteConfigurationRefusal{
            word, std::string("holds ") + what +
                      ": the starter separates site options by blanks only and reads this as "
                      "one word; write a blank"};
    }
    return std::nullopt;
}

// Names the first conflict it finds and no further ones. It needs options from a parse that
// succeeded, since a parse that stopped early may lack half of a pair.
std::optional<SiteConfigurationRefusal> refusedCombination(const StartOptions& o) {
    // The same order as the run sequence's own checks.
    if (o.openGl && o.raster)
        return SiteConfigurationRefusal{"-opengl -raster", "the starter refuses every start with "
                                                           "\"Wrong Graphic Configuration\""};
    if (o.force32 && o.force64)
        return SiteConfigurationRefusal{"-x32 -x64", "the starter refuses every start with "
                                                     "\"Wrong Processor Configuration\""};
    // The dependency runs one way: "-orvane" without "-ext" is accepted.
    if (!o.ext.empty() && !o.orvaneMode)
        return SiteConfigurationRefusal{"-ext " + o.ext, "\"-ext\" needs \"-orvane\": the "
                                                         "starter refuses every start"};
    if (!o.applName.empty() && o.orvaneMode)
        return SiteConfigurationRefusal{"-appl " + o.applName,
                                        "\"-appl\" is not supported with \"-orvane\" (which "
                                        "derives the viewer's name): the starter refuses every "
                                        "start"};
    // Settings of the HTTP bridge on a site that runs none would protect nothing.
    if (o.httpBridgePort == 0 && o.bridgeLocal)
        return SiteConfigurationRefusal{"-bridgelocal", "\"-bridgelocal\" needs "
                                                        "\"-httpbridgeport\": without a bridge "
                                                        "it does nothing"};
    if (o.httpBridgePort == 0 && !o.bridgeOrigins.empty())
        return SiteConfigurationRefusal{"-bridgeorigin", "\"-bridgeorigin\" needs "
                                                         "\"-httpbridgeport\": without a bridge "
                                                         "it does nothing"};
    return std::nullopt;
}

} // namespace

// Builds a stamped block in memory, parses it and turns the first problem into the refusal. The
// message sink, the collected messages and sfiValue are process-wide, so two checks must not run
// at the same time.
SiteConfigurationCheck checkSiteConfiguration(const std::string& text) {
    SiteConfigurationCheck check;
    // Comes before the parse, which would take a tab as part of a word and blame the wrong thing.
    if (auto control = controlCharacter(text)) {
        check.refusal = control;
        return check;
    }
    std::array<char, siteBlockSize> block;
    block.fill('X');
    // Keeps the copy inside the block; characters beyond 511 would not be checked.
    std::size_t length = std::min<std::size_t>(text.size(), siteTextRoom);
    std::memcpy(block.data(), text.data(), length);
    block[length] = '\0';
    // Without the end marker the parser would return -1 before reading any option.
    std::memcpy(block.data() + siteBlockSize - siteBlockEndMarker.size(), siteBlockEndMarker.data(),
                siteBlockEndMarker.size());

    // The static may still hold the messages of an earlier check.
    shownMessages().clear();
    std::int32_t sfiBefore = sfiValue; // the parser sets the process-wide value
    setMessageSink(keepMessage);
    SiteParseReport report;
    int result =
        parseSiteConfigurationReporting(check.options, block.data(), siteBlockSize, &report);
    // The sink is taken out straight after the parse, so that later messages are not collected
    // here.
    setMessageSink(nullptr);
    sfiValue = sfiBefore;

    // The text starts at byte 0 of the block, so the reported positions fit `text` as well. For
    // "-sfi 1" they are 0 and 6, which gives the option with its value. A refused value goes
    // before an unknown option found earlier, because the parser then returns 1.
    if (result == 1 && report.refused) {
        auto [from, to] = *report.refused;
        check.refusal = SiteConfigurationRefusal{text.substr(from, to - from),
                                                 "the starter refuses this value (\"" +
                                                     shownMessages() + "\")"};
    } else if (result != 0 && report.unrecognisedAt &&
               missingValue(wordAt(text, *report.unrecognisedAt))) {
        // An option whose table literal ends in a blank fails to match when nothing follows it.
        // Such a word gets missingValue's own answer rather than being called unknown.
        check.refusal = missingValue(wordAt(text, *report.unrecognisedAt));
    } else if (result != 0 && report.unrecognisedAt) {
        std::string word = wordAt(text, *report.unrecognisedAt);
        // A similar name, if there is one, is offered as a suggestion; otherwise the hint is that
        // viewer options belong in the tag.
        std::optional<std::string_view> near = nearOptionName(word);
        check.refusal = SiteConfigurationRefusal{
            word, "not a site option (the starter shows \"Wrong Configuration\"); " +
                      (near ? "did you mean " + std::string(*near) + "?"
                            : std::string("options for the viewer belong after \"-- \""))};
    } else if (result != 0) {
        // Remains for a failure that came with no position.
        check.refusal = SiteConfigurationRefusal{text, "the starter cannot read this text"};
    } else if (auto problem = wordProblem(text)) {
        // From here on the parser has accepted the text, and the tests are stricter than the
        // starter.
        check.refusal = problem;
    } else if (report.runOn) {
        // The starter takes it, but no one writes an option that way on purpose.
        auto [from, to] = *report.runOn;
        // "-pipe2" is reported as read as "-pipe" with "2" passed over.
        check.refusal = SiteConfigurationRefusal{
            wordAt(text, from), "the starter reads this as \"" + text.substr(from, to - from) +
                                    "\" and passes over \"" + wordAt(text, to) + "\""};
    } else {
        // Comes last, so that a fault in a single word is named before a conflict between options.
        check.refusal = refusedCombination(check.options);
    }
    return check;
}
