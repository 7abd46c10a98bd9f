// The parts of start --diagnose shared by its files.
#pragma once

#include "startup/diagnose.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class StartOptions;

class Report {
  public:
    void ok(const std::string& topic, const std::string& detail) {
        text_ += "OK    " + topic + ": " + detail + "\n";
    }
    void fail(const std::string& topic, const std::string& reason, const std::string& fix) {
        text_ += "FAIL  " + topic + ": " + reason + (fix.empty() ? "" : " Fix: " + fix) + "\n";
        passed_ = false;
    }
    Diagnosis result() const { return {text_, passed_}; }

  private:
    std::string text_;
    bool passed_ = true;
};

// What the HEAD of an update address found.
struct AddressCheck {
    bool reached = false;
    std::optional<std::string> lastModified;
    std::optional<std::uint64_t> length; // the build's Content-Length
    bool fileServer = false;
};

// How many WARNING and ERROR lines the checks' own code has logged so far,
// and those from line `first` on, joined with "; ".
std::size_t heardCount();
std::string heardSince(std::size_t first);

// One update address: a HEAD of the build (an fclient:// address: the file
// server's modification query).
AddressCheck checkAddress(Report& report, const std::string& topic, const std::string& address,
                          const StartOptions& options);

// On a -delta site: the block index beside the master's build.
void checkBlockIndex(Report& report, const StartOptions& options, const AddressCheck& master);

// The installed viewer: present, may be started, its record, current or not.
void checkViewer(Report& report, const StartOptions& options, const AddressCheck& master);
