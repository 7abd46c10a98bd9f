// The run sequence: validate the options in a fixed order, prepare the working
// folder and the log, derive the viewer's name and update addresses, run one mode.
#pragma once

#include "request/start_options.h"
#include "support/path_cuts.h"

#include <string>

// Returns the process exit code.
int runSequence(const std::string& starterFileName, StartOptions& options);

// The rules the run sequence applies, exposed for their tests.

// "1234567890" becomes "123456-7890": a hyphen after the sixth character when
// the ID is longer than six and its seventh character is not already one.
void insertAutomaticHyphen(std::string& patientId);

// With orvane mode and no configured viewer name: the viewer's file name and the
// server paths for the host's bitness, and the "?version=" query on web addresses.
void deriveViewerNameAndAddresses(StartOptions& options, int bitness);

// The argument text as the start line shows it: every "-key " value that the
// parser read is masked, and nothing else.
std::string loggedArguments(const StartOptions& options);
