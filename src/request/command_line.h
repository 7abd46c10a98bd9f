// The plain command-line parser: StartOptions::parseCommandLine.
#pragma once

#include <string>

// The value of "-epichash "; kept process-wide and not used further.
extern std::string epicHash;
