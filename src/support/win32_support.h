// The one place besides the _win32 files that includes <windows.h>.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

// Converts 8-bit text in the ANSI code page to UTF-16 for the wide Windows calls.
std::wstring ansiToWide(const std::string& text);
