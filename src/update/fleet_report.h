// What every request of an update call tells the update server about this
// workstation's starter and viewer, so that a site can read from its access log
// which build each workstation runs:
//   X-Orvane-Starter: VERSION COMMIT SITE
//   X-Orvane-Installed: SHA256     (the installed viewer as published; absent without one)
//   X-Orvane-Event: EVENT, ...     (rolled back or refused builds not told yet)
//   X-Orvane-Group: G              (the workstation's group on a phased site)
// No patient data, user name or host name goes into them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// The first 12 hex digits of the SHA-256 of a stamped site configuration
// text; "unstamped" for a block that never was stamped.
std::string siteFingerprint(const char* block);
// The same for this executable's own block.
std::string starterSiteFingerprint();

// "VERSION COMMIT SITE" of this starter ("unknown" for a commit not known).
std::string starterIdentity();

// The headers for the viewer at `exePath` as it stands now, with the `events`
// not told yet and the workstation's `group` on a phased site.
RequestHeaders fleetHeaders(const std::string& exePath, const std::vector<std::string>& events,
                            const std::optional<std::string>& group);

// One update call: while it lasts, currentFleetHeaders() gives its headers.
// When it ends and a server answered one of its requests, the events they
// carried are forgotten.
class FleetCall {
  public:
    FleetCall(const std::string& exePath, const std::optional<std::string>& group);
    ~FleetCall();
    FleetCall(const FleetCall&) = delete;
    FleetCall& operator=(const FleetCall&) = delete;

  private:
    std::string exePath_;
    std::vector<std::string> events_;
    unsigned long long answersBefore_;
};

// The headers of the update call under way; none outside one.
const RequestHeaders& currentFleetHeaders();
