// The machine's ID on Linux: the systemd file, else the D-Bus one.
#include "update/phased_rollout.h"

#include "update/line_record.h"

std::optional<std::string> readMachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string text = readLineRecord(path);
        if (text.find_first_not_of(" \t\r\n") != std::string::npos)
            return text;
    }
    return std::nullopt;
}
