// The mistakes in a site configuration text that the starter's parser passes
// over but that no one makes on purpose, found word by word (for stamp-config
// --check): a word that is no option, an option given as another one's value,
// a double quote (the block has no quoting), a number option's value that is
// no number, a value option without its value.
#pragma once

#include "request/site_configuration_check.h"

#include <optional>
#include <string>
#include <string_view>

// The first such mistake before the viewer's tag, or absent.
std::optional<SiteConfigurationRefusal> wordProblem(const std::string& text);

// A refusal for the value option `word` written with nothing after it, or
// absent when `word` is no value option.
std::optional<SiteConfigurationRefusal> missingValue(std::string_view word);

// The one site option's name that `word` is a slip of the keys away from
// ("-mastr": "-master"), or absent when none or more than one is that close.
std::optional<std::string_view> nearOptionName(std::string_view word);
