// The start options record's own small operations.
#include "request/start_options.h"

#include <algorithm>

void StartOptions::addUnsupported(std::string_view optionName) {
    constexpr std::size_t capacity = 63;
    // A list that would outgrow the field is cut; any non-empty list stops the run anyway.
    std::size_t room = capacity - std::min(capacity, unsupportedList.size());
    unsupportedList.append(optionName.substr(0, room));
}
