// The background update of a "-background" site. With a checked viewer
// installed, a call does not ask the update server before the start: it
// hands over or starts the installed viewer, and then starts a detached copy
// of its own executable with the background switch. That copy reads its own
// site block and derives the working folder and the viewer exactly as the
// call did, runs the ordinary update at low priority under the update lock,
// and ends; it never starts a viewer. Its lines are marked in the log.
//
// The switch grants nothing an ordinary call of the same site could not do:
// it takes no value, only the call's "-folder" and "-application_version"
// values may follow it (none on an "-aes_only" site, whose plain calls are
// refused), and it is refused on a site without "-background".
#pragma once

#include "request/start_options.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view backgroundSwitch = "--background-update";

// The prefix of every line of the background update, in the log and the
// system log.
inline constexpr const char* backgroundLinePrefix = "Background update: ";

// The text after the switch when `argumentText` begins with it (followed by
// a blank or the end); absent for every other text.
std::optional<std::string_view> backgroundSwitchRest(std::string_view argumentText);

// Makes this process the background update: low priority, no window, no
// message box (its text is logged and goes to standard error), its lines
// marked.
void enterBackgroundRun();

// Reads what follows the switch into `options`: nothing, or " -folder VALUE"
// and then " -application_version VALUE", each at most once; nothing at all
// when `aesOnly`. 0, or 1 after the message "The switch --background-update
// ... takes no other options: %s".
int parseBackgroundArguments(StartOptions& options, std::string_view rest, bool aesOnly);

// The background update's command line for this call: the program path as
// the call was given it, the switch, and the call's own folder and version.
// Absent when the background update could not derive them as the call did
// (a value that cannot be passed on unchanged, or one from the arguments of
// an "-aes_only" site).
std::optional<std::string> backgroundCommandLine(const StartOptions& options);

// True when this call leaves its update to the background update: a
// "-background" site with a checked viewer installed, whose update can be
// started as described. An INFO line says so; when the site wants it but it
// cannot be, an INFO line says why and the update comes first.
bool defersUpdate(const StartOptions& options);

// After the start: starts the background update unless one runs already
// (an INFO line says so), and waits a little while for it to take the
// update lock, so that the next call does not start another.
void startBackgroundUpdate(const StartOptions& options);
