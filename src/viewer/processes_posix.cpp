#include "viewer/processes.h"

#include <cstring>
#include <sys/utsname.h>

int systemBitness() {
    utsname host{};
    if (uname(&host) != 0)
        return -1;
    if (std::strcmp(host.machine, "x86_64") == 0)
        return 64;
    if (host.machine[0] == 'i' && host.machine[1] >= '3' && host.machine[1] <= '6' &&
        std::strcmp(host.machine + 2, "86") == 0)
        return 32;
    return -1;
}
