// The parts of start --diagnose shared by its files.
#pragma once

#include "startup/diagnose.h"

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
};

// The installed viewer: present, may be started, its record, current or not.
void checkViewer(Report& report, const StartOptions& options, const AddressCheck& master);
