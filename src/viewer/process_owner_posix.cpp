// A process's user on Linux: the real and effective ids of /proc/PID/status
// (the owner of /proc/PID is root for a process that is not dumpable).
#include "viewer/process_owner.h"

#include "support/file_stream.h"

#include <cstdio>
#include <string>
#include <unistd.h>

bool isCallersOwnProcess(unsigned long id) {
    std::string path = "/proc/" + std::to_string(id) + "/status";
    FileStream status(std::fopen(path.c_str(), "re"));
    if (!status)
        return false;
    char line[256];
    bool own = false;
    while (std::fgets(line, sizeof line, status.get()) != nullptr) {
        unsigned long real = 0, effective = 0;
        if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
            own = real == getuid() && effective == geteuid();
            break;
        }
    }
    return own;
}
