// The icon the HTTP bridge serves for "/favicon.ico" (resources/favicon.ico,
// built into the program).
#pragma once

#include <string_view>

std::string_view bridgeIcon();
