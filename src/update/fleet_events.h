// Events of the viewer beside it that the update server has not been told yet:
// a build that was rolled back or refused. The requests of the next update call
// carry them (X-Orvane-Event), so that a site sees a failing build in its access
// log; once a server answered that call they are forgotten.
#pragma once

#include <string>
#include <vector>

// The file beside the viewer: the viewer's path and ".events".
std::string fleetEventsPath(const std::string& exePath);

// Remembers that the build with SHA-256 `sha256` (64 lowercase hex digits, as
// published) was rolled back, or refused by the check. Other texts are not kept.
void noteRolledBack(const std::string& exePath, const std::string& sha256);
void noteRefusedBuildEvent(const std::string& exePath, const std::string& sha256);

// The events not told yet, oldest first: "rolled-back HEX" or "refused HEX".
std::vector<std::string> pendingFleetEvents(const std::string& exePath);

// Forgets the events in `told`; events noted since stay for the next call.
void forgetToldFleetEvents(const std::string& exePath, const std::vector<std::string>& told);

// True for 64 lowercase hex digits.
bool isSha256Text(const std::string& text);
