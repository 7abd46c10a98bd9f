// The first start of a newly installed viewer on a "-rollback" site, whoever
// installed it, is watched: until the viewer's control port (or its pipe)
// answers for the caller's own viewer, 10 s have passed, or the viewer ended.
// A viewer that ends within that time with a non-zero exit code or a signal
// has failed its first start: an ERROR line names the build, the previous
// build is put back (update/previous_build.h), the failed one is remembered
// as refused, and the previous one is started with the same request (and
// watched as well). A start that passed is noted in the record, so that later
// starts cost nothing more.
#pragma once

#include "viewer/processes.h"

#include <functional>
#include <optional>
#include <string>

class StartOptions;

constexpr unsigned firstStartWindowMilliseconds = 10000;

// Whether the start of the record's viewer is watched: "-rollback" on, and a
// record that does not say the installed build passed its first start.
bool firstStartIsWatched(const StartOptions& options);

// Starts the record's viewer as startViewerProcess does, watched as above.
// True when a viewer runs for the request: the new build, or the previous
// one put back in its place.
bool startWatchingFirstStart(const StartOptions& options);

// Watches `process` in steps of `stepMilliseconds` until `answers` says the
// viewer answers, `windowMilliseconds` have passed, or the process ended:
// its end, or absent when it did not end within the watch.
std::optional<ProcessEnd> watchFirstStart(WatchedProcess& process,
                                          const std::function<bool()>& answers,
                                          unsigned windowMilliseconds, unsigned stepMilliseconds);

// True for the end of a failed first start: a non-zero exit code or a signal.
bool failedFirstStart(const std::optional<ProcessEnd>& end);

// "exit code N" or "signal N".
std::string processEndText(const ProcessEnd& end);
