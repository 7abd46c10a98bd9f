// Builds 520-byte site configuration blocks for tests.
#pragma once

#include "request/site_configuration.h"

#include <string>

inline std::string siteBlock(const std::string& text, const char* endMarker = "ENDOFMEM") {
    std::string block = text;
    block += '\0';
    block.resize(siteBlockSize - 8, 'X');
    block += endMarker;
    return block;
}
