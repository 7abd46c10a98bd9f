// Opening the record's viewer executable for a start: the checked open of
// viewer/checked_start.h, with the ERROR lines (and, for a working folder
// that cannot be trusted, the message box) of a viewer that may not or cannot
// be started.
#pragma once

#include "viewer/checked_start.h"

#include <optional>
#include <string>

class StartOptions;

// The executable at the record's viewerPath, opened and Fit; absent after
// the ERROR line that says why not.
std::optional<CheckedExecutable> openViewerForStart(const StartOptions& options);

// The ERROR line of a start of the viewer at viewerPath that failed with `error`.
void logStartFailure(const StartOptions& options, PlatformError error);
