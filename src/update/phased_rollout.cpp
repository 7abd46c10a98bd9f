// Only OS-independent code; the machine's ID comes from phased_rollout_posix.cpp
// or phased_rollout_win32.cpp.
#include "update/phased_rollout.h"

#include "update/sha256.h"

int phaseGroupOf(const std::string& machineId) {
    std::size_t first = machineId.find_first_not_of(" \t\r\n");
    std::size_t last = machineId.find_last_not_of(" \t\r\n");
    std::string id = first == std::string::npos ? "" : machineId.substr(first, last - first + 1);
    Sha256Digest digest = Sha256::of(reinterpret_cast<const unsigned char*>(id.data()), id.size());
    std::uint64_t number = 0;
    for (int i = 0; i < 8; ++i)
        number = (number << 8) | digest[static_cast<std::size_t>(i)];
    return static_cast<int>(number % phaseGroups);
}

int thisMachinesPhaseGroup() {
    std::optional<std::string> id = readMachineId();
    return id ? phaseGroupOf(*id) : 0;
}

PhaseDecision decidePhase(int group, std::uint32_t hours, std::optional<std::int64_t> lastModified,
                          std::int64_t now, bool viewerInstalled) {
    if (!viewerInstalled || !lastModified)
        return {};
    std::int64_t reachesAt = *lastModified + static_cast<std::int64_t>(group) * hours * 3600;
    // The canary wave takes a build at once, even one dated ahead of this clock.
    return {group == 0 || now >= reachesAt, reachesAt};
}
