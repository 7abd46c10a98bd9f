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
// since the viewer in place was installed (or while none is); then an INFO line says it is not
// fetched again. An empty stamp is never taken as known.
bool wasRefusedEarlier(const std::string& exePath, const DownloadProtections& protections,
                       const std::string& stamp, const std::optional<std::uint64_t>& size);

// A remembered refusal: the build's size and stamp, and why it was refused
// (empty in a file of an older starter).
struct RememberedRefusal {
    std::uint64_t size = 0;
    std::string stamp;
    std::string reason;
};

// The same test without a log line.
std::optional<RememberedRefusal> findRefusedBuild(const std::string& exePath,
                                                  const DownloadProtections& protections,
                                                  const std::string& stamp,
                                                  const std::optional<std::uint64_t>& size);

// Tells that `build` is not fetched again: an INFO line while a viewer is
// installed; without one an ERROR line with the reason of the refusal, which
// is then noted for the message box below.
void reportRefusedEarlier(const std::string& exePath, const RememberedRefusal& build,
                          bool viewerInstalled);

// A build refused earlier while no viewer is installed, told by
// showRefusalWithoutViewer in a message box (with its reason) once the update
// as a whole failed and the call has no viewer to start; the last one noted counts.
void noteRefusalWithoutViewer(const RememberedRefusal& build);
void clearRefusalWithoutViewer();
void showRefusalWithoutViewer();

// Whether anything is remembered at all (worth asking the server's stamp for).
bool anyRefusedBuild(const std::string& exePath);

// Remembers that the build with `stamp` and `size` bytes was refused, and
// `reason`. Nothing is remembered for an empty stamp.
void rememberRefusedBuild(const std::string& exePath, const DownloadProtections& protections,
                          const std::string& stamp, std::uint64_t size,
                          const std::string& reason = "");

// Forgets every refused build: a new viewer was installed, against which a
// refused one may now pass.
void forgetRefusedBuilds(const std::string& exePath);
