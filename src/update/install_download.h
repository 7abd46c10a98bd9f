// The tail every download of the viewer ends in, whichever the server sent it:
// the check of its signature and of the site's protections, the tag text
// stamped over its marker, the install over the executable in one step and the
// record file. A build the check refuses is remembered here, and only here, so
// that it is not fetched again.
#pragma once

#include "request/site_protections.h"
#include "update/download_policy.h"
#include "update/resume_file.h"
#include "update/sha256.h"
#include "update/tagging.h"
#include "update/update_files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What one update works with, whichever the server.
struct UpdateTarget {
    const std::string& exePath;
    const std::string& infPath;
    const std::optional<std::string>& tagText;
    const std::string& fingerprint;
    const DownloadProtections& protections;
};

// What the check found of a download that passed it.
struct CheckedBuild {
    BuildAge age;       // what "-nodowngrade" compares
    std::string sha256; // of the build as published, before the tag text was stamped
};

// A checked and stamped download: a temporary file beside the executable, or
// the kept data file of a resumable download, whose files go either way.
struct CheckedDownload {
    TemporaryFile* temporary = nullptr;
    const ResumeFiles* kept = nullptr;
};

// What the check of a complete download found, before anything of it is
// logged or remembered.
struct DownloadVerdict {
    // An executable of this system with a valid, trusted signature that meets
    // the site's protections against the viewer in place. The other system's
    // build is told apart first: its signature is not this system's to judge,
    // and "not signed" would point at the wrong fault.
    bool passed = false;
    std::string errorLine; // of a refusal: the ERROR line that names the executable and why
    std::string reason;    // the same in one line
    BuildAge age;          // of a build that passed: what "-nodowngrade" compares
    // The SHA-256 of the whole file, when the signature check took it on the way.
    std::optional<Sha256Digest> fileHash;
};

// Checks the complete download at `path`; logs nothing.
DownloadVerdict judgeDownload(const std::string& path, const UpdateTarget& target);

// A verdict that passed fills `checked`, with `sha256` (of the build as
// published; empty: unknown, no "sha256=" line). A refusal gets its ERROR
// line, and the build (the server's `stamp` of it and its `size`) is
// remembered as refused, also as an event for the server (fleet_events.h).
bool takeVerdict(const DownloadVerdict& verdict, const UpdateTarget& target,
                 const std::string& stamp, std::uint64_t size, const std::string& sha256,
                 CheckedBuild& checked);

// Both in one: true when the download passed. `published`: the SHA-256 of the
// build as the server sent it, hashed while it arrived; absent, the check's
// own, or the file is read for it.
bool checkDownload(const std::string& path, const UpdateTarget& target, const std::string& stamp,
                   std::uint64_t size, const std::optional<Sha256Digest>& published,
                   CheckedBuild& checked);

// The SHA-256 of the file at `path`; absent when it cannot be read.
std::optional<Sha256Digest> hashOfFile(const std::string& path);

// Where the tag text of `tagLength` characters goes in a checked build of
// `size` bytes whose first tag marker lies at `marker`. A build without a
// marker that counts is deleted and ends the process after the message
// "Unable to load correct version".
std::size_t tagPlaceOrEnd(const std::string& path, std::optional<std::size_t> marker,
                          std::size_t size, std::size_t tagLength);

// Writes `tagText` with its NUL at `at` in the file at `path`; a write that
// fails is logged with the system's reason.
bool stampTagAt(const std::string& path, const std::string& tagText, std::size_t at);

// Where the tag text goes in a download checked as a whole file.
struct TagPlace {
    // Found in its bytes before they went to the file; absent: none that
    // counts, and the build is not used.
    std::optional<std::size_t> found;
    // Not looked for yet: it is looked for in the file once the file passed
    // the check, as a whole download's marker is.
    bool inFile = false;
    // With `inFile`: the file's first tag marker (absent: none) was already
    // found while the file was written, and the file is not read for it again.
    bool markerKnown = false;
    std::optional<std::size_t> marker;
};

// The tail of a download that is whole in `download`: checked (a refusal is
// remembered under `stamp` and `size`), stamped at `place`, installed and
// recorded. True when the new viewer is in place.
// `published`: the SHA-256 of the build as the server sent it, when known.
bool installWholeDownload(TemporaryFile& download, const UpdateTarget& target,
                          const std::string& stamp, std::uint64_t size, const TagPlace& place,
                          const std::optional<Sha256Digest>& published);

// The same for a download that passed the check already; `stampedAt` gets
// where the tag text went, when it was looked for in the file.
bool installCheckedDownload(TemporaryFile& download, const UpdateTarget& target,
                            const std::string& stamp, const TagPlace& place,
                            const CheckedBuild& checked, std::optional<std::size_t>& stampedAt);

// The last step of every download: the download replaces the executable in
// one step, and the record names the server's `stamp` of what is installed now
// (on a "-nodowngrade" site also what the check found of its age), the
// installed file's size and the build's SHA-256 as published, when known. No
// build is refused against the new viewer yet.
bool installAndRecord(const CheckedDownload& download, const UpdateTarget& target,
                      const std::string& stamp, const CheckedBuild& checked);

// Feeds the first `count` bytes of the file at `path` to the scanner and the
// hash (each when given).
bool feedKeptBytes(const std::string& path, std::uint64_t count, TagMarkerScanner* scanner,
                   Sha256* hash);

// Writes `count` bytes as the whole content of `file`; a failure is logged.
bool writeWholeFile(TemporaryFile& file, const unsigned char* bytes, std::size_t count);

// The ERROR line of a write to `path` that failed, with the system's reason.
void logWriteFailure(const std::string& path);
