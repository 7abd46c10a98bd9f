// The build a new one replaced, kept beside it with "-rollback" so that a
// build that fails its first start can be put back: NAME.previous and its
// record NAME.previous.inf. Only one previous build is kept.
#pragma once

#include "request/site_protections.h"

#include <cstdint>
#include <string>

std::string previousBuildPath(const std::string& exePath);
std::string previousRecordPath(const std::string& exePath);

// Whether a previous build and its record are kept beside `exePath`.
bool previousBuildKept(const std::string& exePath);

// Keeps the viewer at `exePath` and its record (at `infPath`, written as it
// stands) as the previous build, before a new build replaces them: each
// copied to a new private file and installed over the previous name, flushed
// first. A viewer that has not passed its first start does not replace a
// previous build that is kept already. Nothing is kept for a viewer without a
// record, or one that may not be started; a copy that fails is logged and
// leaves no previous build.
void keepPreviousBuild(const std::string& exePath, const std::string& infPath);

// Puts the previous build and its record back over the viewer at `exePath`
// (each in one step), then remembers the failed build (the server's `stamp`
// of it and its `size`) as refused under `protections`. False, with
// an ERROR line, when there is no previous build or it cannot be put back.
bool putPreviousBuildBack(const std::string& exePath, const DownloadProtections& protections,
                          const std::string& stamp, std::uint64_t size);
