// The decision at the heart of an ordinary call: hand the request to a running
// viewer over its named pipe or control socket, or bring the viewer executable
// up to date and start it. The operations are members of StartOptions:
//
//   int startOrHandOver();  0 success, 1 failure (a remote viewer that never
//                           answered, a value with a colon, a pipe fallback
//                           whose start failed)
//   int updateAndStart();   update, then start the viewer; always 0
//   int killAndRestart();   close and terminate running viewers, then
//                           updateAndStart(); always 0
//
// All three expect viewerCommandLine to have been built from the current record.
#pragma once

#include <optional>
#include <string>

class StartOptions;

// The proxy the update uses: absent with noProxy, else the configured text.
std::optional<std::string> updateProxy(const StartOptions& options);

// Runs the update driver for the record's viewer; its result is only logged
// by the driver itself.
void updateViewerOf(const StartOptions& options);
