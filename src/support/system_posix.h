// POSIX only: main hands its arguments over, so that processCommandLine() can
// rebuild the command line a Windows caller would have passed.
#pragma once

void setProcessArguments(int argc, char** argv);

#include <string>

// The working folder's fixed names in /tmp for a user without a home:
// /tmp/orvane-starter-UID, and when that is someone else's,
// /tmp/orvane-starter-UID- and a suffix worked out from the user's name and
// id, the same at every call. Anyone can work both out, so either is taken
// only when it is a real folder of the user that nobody else may write to.
std::string firstFallbackFolder();
std::string secondFallbackFolder();
