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
#include <string_view>

// Converts 8-bit text in the ANSI code page to UTF-16 for the wide Windows calls.
std::wstring ansiToWide(const std::string& text);

// UTF-16 to the ANSI code page without best fit: a character the code page
// does not hold becomes "?", never a look-alike.
std::string wideToAnsi(std::wstring_view wide);

// A path that comes from the system (module path, temporary folder, an
// expansion of the environment) in the ANSI form the portable code works on.
// When the code page cannot hold all of it, the wide form is kept, and
// pathToWide and commandLineToWide put it back.
std::string pathFromSystem(const std::wstring& wide);

// A path for the wide file calls: 8-bit text in the ANSI code page, except
// that a system path handed out by pathFromSystem is given back in full.
std::wstring pathToWide(const std::string& path);

// A command line for CreateProcessW, widened as pathToWide does for every
// system path that begins a word or a quoted part.
std::wstring commandLineToWide(const std::string& commandLine);

// Keeps the wide form of every path among the caller's arguments (a value
// holding a backslash) that the code page cannot hold, as pathFromSystem does.
void keepPathsAmongArguments(const std::wstring& argumentText);
