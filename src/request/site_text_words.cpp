#include "request/site_text_words.h"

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
constexpr std::array<std::string_view, 35> optionNames = {
    "-viewer",
    "-opengl",
    "-raster",
    "-x32",
    "-x64",
    "-master",
    "-backup",
    "-proxy",
    "-appl",
    "-folder",
    "-sap",
    "-aes_only",
    "-caller",
    "-compauthprefix",
    "-orvane",
    "-ext",
    "-fixedname",
    "-tagfixedname",
    "-cwapitool",
    "-bridgelocal",
    "-bridgeorigin",
    "-bridge",
    "-httpbridgeport",
    "-noproxy",
    "-autoaddhyphen",
    "-pipe",
    "-syslog",
    "-sfi",
    "-epicfolder",
    "-signer",
    "-nodowngrade",
    "-resume",
    "-delta",
    "-rollback",
    "-phased",
};

const ValueOption* valueOption(std::string_view word) {
    for (const ValueOption& option : valueOptions)
        if (option.name == word)
            return &option;
    return nullptr;
}

bool isOptionName(std::string_view word) {
    for (std::string_view name : optionNames)
        if (word.starts_with(name))
            return true;
    return false;
}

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
    std::size_t tag = text.starts_with("-- ") ? 0 : text.find(" -- ");
    if (tag != std::string_view::npos)
        text = text.substr(0, tag);
    std::vector<std::string_view> words;
    while (!text.empty()) {
        std::size_t blank = text.find(' ');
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

} // namespace

std::optional<SiteConfigurationRefusal> missingValue(std::string_view word) {
    if (valueOption(word) == nullptr)
        return std::nullopt;
    return refusal(std::string(word), "\"" + std::string(word) +
                                          "\" needs a value (the starter shows \"Wrong "
                                          "Configuration\")");
}

std::optional<SiteConfigurationRefusal> wordProblem(const std::string& text) {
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
        expecting = valueOption(word);
    }
    if (expecting != nullptr)
        return missingValue(expecting->name);
    return std::nullopt;
}
