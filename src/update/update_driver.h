// Bringing the viewer executable up to date from the master or the backup server.
#pragma once

#include "request/site_protections.h"

#include <optional>
#include <string>

// Makes sure the executable's folder exists, works out whether a download must
// be forced, then asks the master and, failing that, the backup server.
// True when one of them made the executable current. A usable executable is
// only ever replaced by a complete, checked and stamped download.
// `proxy` absent: no proxy; empty: the machine's setting. Every download must
// meet the site's `protections`.
bool updateViewer(const std::optional<std::string>& exePath, const std::string& masterAddress,
                  const std::string& backupAddress, const std::optional<std::string>& tagText,
                  const std::optional<std::string>& proxy, const DownloadProtections& protections);

// True when a viewer is installed that an update would only test for
// currency: the record file and the executable are sound, the executable may
// be started, the record was written for the fingerprint of `tagText`, and
// the protections it notes the viewer was checked under cover `protections`.
// Otherwise an update must download, or check the installed viewer again,
// before there is anything to start.
bool hasInstalledViewer(const std::string& exePath, const std::optional<std::string>& tagText,
                        const DownloadProtections& protections);
