// Processes and host facts the launch logic asks about.
#pragma once

#include <string>

// The viewer executable's file name for this run (empty until the run
// sequence sets it before it hands over to a mode).
extern std::string viewerProcessName;
// The file name that terminateProcessesNamed closes.
extern std::string closeProcessName;

// The bitness of the host's processor: 64, 32, or -1 for any other
// architecture. A 32-bit starter on a 64-bit system still gives 64.
int systemBitness();
