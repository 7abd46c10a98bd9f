// Builds on a server that a check refused, remembered beside the record file so
// that a workstation does not fetch the same refused file at every start.
#pragma once

#include "request/site_protections.h"

#include <cstdint>
#include <optional>
#include <string>

// The file beside the viewer: the viewer's path and ".refused".
std::string refusedBuildsPath(const std::string& exePath);

// True when the server's file with modification stamp `stamp` (and, when the
// server told it, `size` bytes) was refused under the same `protections`
// since the viewer in place was installed; then an INFO line says it is not
// fetched again. An empty stamp is never taken as known.
bool wasRefusedEarlier(const std::string& exePath, const DownloadProtections& protections,
                       const std::string& stamp, const std::optional<std::uint64_t>& size);

// Whether anything is remembered at all (worth asking the server's stamp for).
bool anyRefusedBuild(const std::string& exePath);

// Remembers that the build with `stamp` and `size` bytes was refused. Nothing
// is remembered for an empty stamp.
void rememberRefusedBuild(const std::string& exePath, const DownloadProtections& protections,
                          const std::string& stamp, std::uint64_t size);

// Forgets every refused build: a new viewer was installed, against which a
// refused one may now pass.
void forgetRefusedBuilds(const std::string& exePath);
