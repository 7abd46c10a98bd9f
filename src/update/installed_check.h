// A viewer installed under weaker protections than this starter's own (by
// another site package in the same working folder, or before the site set
// "-signer" or "-nodowngrade") is checked again before it is started: the
// record notes the protections each build was checked under ("checked="), and
// when those do not cover this starter's, the installed file, with the tag
// text taken out again, must pass the signature check and this site's
// protections as a download must.
#pragma once

#include "request/site_protections.h"

#include <optional>
#include <string>

enum class InstalledCheck {
    covered, // checked under protections at least as strong, or nothing to check
    passed,  // checked again now; the record notes this starter's protections
    refused, // it fails them (an ERROR line says why): it must not be started
};

// True when `record` (a record file's text) notes that its viewer was checked
// under protections that cover `protections`, or there is nothing to cover.
// A record without the note was checked under none (or by an older starter).
bool recordChecksCover(const std::string& record, const DownloadProtections& protections);

// The check of the viewer at `exePath` whose record is at `infPath`, stamped
// with `tagText`, against `protections`. A viewer the record does not
// describe (no record, another tag text) is not checked here: it is
// downloaded again anyway.
InstalledCheck checkInstalledViewer(const std::string& exePath, const std::string& infPath,
                                    const std::optional<std::string>& tagText,
                                    const DownloadProtections& protections);

// Writes the tag marker back over `tagText` and its NUL where they were
// stamped in `bytes` (the first place where they stand before the marker's
// filler); false when they are not found.
bool unstampTag(std::string& bytes, const std::string& tagText);
