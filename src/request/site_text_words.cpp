/*
 * Splits a site configuration text at its blanks and reports the first word that breaks a rule,
 * with the wording that explains it. wordProblem drives the check: siteWords cuts the text into
 * views, and a pointer into valueOptions carries from one word to the next whether a value is due.
 * missingValue supplies the refusal when the words run out while one is due. nearOptionName stands
 * apart from that path and ranks the option names by their edit distance to a word. Both tables
 * are constant, so nothing is kept between calls.
 */
#include "request/site_text_words.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace {

// The site options that take the next word as their value; the numeric ones
// read it as a number (no digits give 0, which the starter takes silently).
struct ValueOption {
    std::string_view name;
    bool numeric;
};
// Each name here also stands in optionNames, so that wordProblem notices it in the place of
// another option's value. A new entry has to raise the count as well.
constexpr std::array<ValueOption, 15> valueOptions = {{
    {"-master", false},
    {"-backup", false},
    {"-proxy", false},
    {"-appl", false},
    {"-folder", false},
    {"-caller", false},
    {"-compauthprefix", false},
    {"-ext", false},
    {"-fixedname", false},
    {"-httpbridgeport", true},
    {"-sfi", true},
    {"-epicfolder", false},
    {"-signer", false},
    {"-bridgeorigin", false},
    {"-phased", true},
}};

// Every site option's name, for telling an option given as a value.
constexpr std::array<std::string_view, 36> optionNames = {
    "-viewer",      "-opengl",      "-raster",        "-x32",         "-x64",
    "-master",      "-backup",      "-proxy",         "-appl",        "-folder",
    "-sap",         "-aes_only",    "-caller",        "-compauthprefix", "-orvane",
    "-ext",         "-fixedname",   "-tagfixedname",  "-cwapitool",   "-bridgelocal",
    "-bridgeorigin", "-bridge",     "-httpbridgeport", "-noproxy",    "-autoaddhyphen",
    "-pipe",        "-syslog",      "-sfi",           "-epicfolder",  "-signer",
    "-nodowngrade", "-resume",      "-delta",         "-rollback",
    "-phased",      "-background",
};

// Compares the whole word, case included. The pointer leads into the constant table, so it stays
// valid while wordProblem goes on to the next word.
const ValueOption* valueOption(std::string_view word) {
    for (const ValueOption& option : valueOptions)
        if (option.name == word)
            return &option;
    return nullptr;
}

// A prefix is enough here, unlike in valueOption: "-phased24" counts because it begins with
// "-phased".
bool isOptionName(std::string_view word) {
    for (std::string_view name : optionNames)
        if (word.starts_with(name))
            return true;
    return false;
}

// Accepts one sign and then digits only: "-5" and "+12" pass, "-", "12h" and an empty word do not.
// The size of the number is not looked at.
bool isNumber(std::string_view word) {
    if (!word.empty() && (word.front() == '-' || word.front() == '+'))
        word.remove_prefix(1);
    if (word.empty())
        return false;
    for (char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The words before the viewer's tag ("-- " and what follows).
std::vector<std::string_view> siteWords(std::string_view text) {
    // A tag at the very start has no blank before it, so it is tested on its own; it leaves no
    // site words at all.
    std::size_t tag = text.starts_with("-- ") ? 0 : text.find(" -- ");
    if (tag != std::string_view::npos)
        text = text.substr(0, tag);
    std::vector<std::string_view> words;
    while (!text.empty()) {
        std::size_t blank = text.find(' ');
        // A blank at position 0 comes from a run of blanks or a leading one and yields no word: "a
        // b" gives "a" and "b".
        if (blank != 0)
            words.push_back(text.substr(0, blank));
        if (blank == std::string_view::npos)
            break;
        text.remove_prefix(blank + 1);
    }
    return words;
}

SiteConfigurationRefusal refusal(std::string word, std::string reason) {
    return SiteConfigurationRefusal{std::move(word), std::move(reason)};
}

// Edits (insert, delete, replace, swap of neighbours) that turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
    // extra row and column stand for the empty prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours costs one edit instead of two replacements, so "-porxy" is 1
            // away from "-proxy".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::optional<std::string_view> nearOptionName(std::string_view word) {
    std::optional<std::string_view> best;
    std::size_t bestDistance = 3; // two edits at most, fewer for short names
    bool tie = false;
    for (std::string_view name : optionNames) {
        std::size_t distance = editDistance(word, name);
        // Names of up to five characters, such as "-x32", allow one edit, since two would make
        // nearly unlike words match.
        if (distance > (name.size() <= 5 ? 1u : 2u))
            continue;
        if (distance < bestDistance) {
            // A strictly closer name also clears a tie found among the farther ones.
            best = name, bestDistance = distance, tie = false;
        } else if (distance == bestDistance) {
            tie = true;
        }
    }
    // "-x62" is one edit from both "-x32" and "-x64", so neither is offered.
    if (tie)
        return std::nullopt;
    return best;
}

std::optional<SiteConfigurationRefusal> missingValue(std::string_view word) {
    if (valueOption(word) == nullptr)
        return std::nullopt;
    return refusal(std::string(word), "\"" + std::string(word) +
                                          "\" needs a value (the starter shows \"Wrong "
                                          "Configuration\")");
}

std::optional<SiteConfigurationRefusal> wordProblem(const std::string& text) {
    // The option whose value the next word must be, or null when an option is due.
    const ValueOption* expecting = nullptr;
    for (std::string_view word : siteWords(text)) {
        std::string shown(word);
        if (word.find('"') != std::string_view::npos)
            return refusal(expecting ? std::string(expecting->name) + " " + shown : shown,
                           "the site block has no quoting: the double quote stays part "
                           "of the value, and a blank ends it (give a path without "
                           "blanks, or its short form)");
        if (expecting != nullptr) {
            std::string pair = std::string(expecting->name) + " " + shown;
            // Tested before the number rule, so "-sfi -pipe" is reported as a swallowed option and
            // not as a bad number. A value such as "-5" begins with no option name and goes on.
            if (word.starts_with("-") && isOptionName(word))
                return refusal(pair, "\"" + std::string(expecting->name) + "\" takes \"" + shown +
                                         "\" as its value: give \"" + std::string(expecting->name) +
                                         "\" its value first");
            if (expecting->numeric && !isNumber(word))
                return refusal(pair, "\"" + std::string(expecting->name) +
                                         "\" needs a number (the starter reads \"" + shown +
                                         "\" as 0)");
            expecting = nullptr;
            continue;
        }
        if (!word.starts_with("-"))
            return refusal(shown, "a word that is no option: the starter passes it over (is its "
                                  "leading minus missing?)");
        // An unknown option gives null here and is not refused, but a bare word after it is.
        expecting = valueOption(word);
    }
    if (expecting != nullptr)
        return missingValue(expecting->name);
    return std::nullopt;
}
