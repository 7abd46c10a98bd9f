// The modes a run ends in. Each returns the run's exit code.
#pragma once

#include "request/start_options.h"

int runTerminate();
int runPlainViewerStart(StartOptions& options);
int runHttpBridge(StartOptions& options);
int runStartOrHandOver(StartOptions& options);
int runRelayListener(StartOptions& options);
int runRelayLocal(StartOptions& options);
int runRelaySend(StartOptions& options);
// The background update (startup/background_update.h): the ordinary update
// under the update lock; 0 when it left the viewer current, else 1.
int runBackgroundUpdate(StartOptions& options);

// The name of the mode the record selects, as the run sequence chooses it
// (not the terminate mode, which is chosen before the site block is read).
const char* modeNameOf(const StartOptions& options);

// Relay local form: IDs of 8 characters or more always get a hyphen after the sixth.
void insertRelayHyphen(std::string& patientId);
