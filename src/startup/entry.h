// The entry: from the process command line to the run sequence and the exit code.
#pragma once

#include <string>

#include "support/system.h"

// Splits a process command line into program path, argument text and the
// starter's file name, by the rules Windows callers write command lines with.
SplitCommandLine splitCommandLine(const std::string& commandLine);

// One whole run of the starter; returns the process exit code. The log's
// closing line is written and the log closed before it returns.
int runStarter();
