// "-phased HOURS": a new build reaches a site in seven waves. Each machine
// belongs to one group, 0 to 6, by a stable hash of the machine's ID, so that
// every user and session of a machine is in the same group; group g takes a
// new build once its Last-Modified is g x HOURS old. Group 0 is the canary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr int phaseGroups = 7;

// The group of the machine whose ID is `machineId` (surrounding white space
// does not count): the first eight bytes of the SHA-256 of the ID, read as a
// big-endian number, modulo 7.
int phaseGroupOf(const std::string& machineId);

// The machine's ID: Linux /etc/machine-id, else /var/lib/dbus/machine-id;
// Windows the MachineGuid under HKLM\SOFTWARE\Microsoft\Cryptography (64-bit
// view). Absent when none can be read.
std::optional<std::string> readMachineId();

// The group of this machine; a machine without an ID is in group 0 (it takes
// new builds at once, as without "-phased").
int thisMachinesPhaseGroup();

// Whether a new build is taken now, or from when.
struct PhaseDecision {
    bool takeNow = true;
    // When the build reaches the group (seconds since 1970); absent when it is
    // taken now for a reason other than its age.
    std::optional<std::int64_t> reachesAt;
};

// The decision for a new build whose Last-Modified is `lastModified` (seconds
// since 1970; absent when the server gave none that reads as a date) at
// `now`, for `group` under `hours` per wave. A machine without a viewer
// installed takes it at once, and so does every machine when no date is known.
PhaseDecision decidePhase(int group, std::uint32_t hours, std::optional<std::int64_t> lastModified,
                          std::int64_t now, bool viewerInstalled);
