// The record file beside the viewer executable: the server's modification
// stamp of the executable, "\r\n", and the fingerprint of the tag text stamped
// into it. It tells whether the local copy is current. On a "-nodowngrade"
// site two lines follow the stamp, each with its "\r\n": "signed=" and
// "version=" with what the check found of the installed build (the seconds
// since the epoch, "A.B.C.D"; empty when it had none). Further "key=value"
// lines may stand there: "checked=" the protections the build was checked
// under, "size=" the installed file's size after the stamp, "sha256=" (64
// lowercase hex digits: the build as published, before the tag was stamped),
// "proven=1" once its first start passed. Readers look lines up by their
// words, so that an older record, or one with lines it does not know, reads.
#pragma once

#include "update/download_policy.h"

#include <cstdint>
#include <optional>
#include <string>

// At most the first 4096 bytes of the record file; a missing file reads as empty.
std::string readRecordFile(const std::string& path);

// The lines a record may hold between its stamp and its fingerprint.
struct RecordDetails {
    // "-nodowngrade": what the check found of the installed build ("signed=", "version=").
    std::optional<BuildAge> age;
    // The protections it was checked under, as protectionsText gives them
    // ("checked="); empty: checked under none, no line.
    std::string checks;
    // The installed file's size on disk, after the stamp ("size="); absent: no line.
    std::optional<std::uint64_t> size;
    // The build as published, before the tag text was stamped ("sha256="); empty: no line.
    std::string sha256;
};

// Writes the record file at once; false when it cannot be written. Another
// starter reading it meanwhile sees the old or the new content, never a part.
bool writeRecordFile(const std::string& path, const std::string& stamp,
                     const std::string& fingerprint, const RecordDetails& details = {});

// The SHA-256 the record names for the installed build as published: 64
// lowercase hex digits; absent for a record without that line.
std::optional<std::string> recordedSha256(const std::string& record);

// True when the record says the installed build passed its first start.
bool recordProven(const std::string& record);

// The protections the installed build was checked under; absent for a record
// without that line (checked under none, or by an older starter).
std::optional<std::string> recordedChecks(const std::string& record);

// Writes the record at `path` again with the line "KEY=VALUE" among its
// lines (one of the same key is replaced); false when there is no record or
// it cannot be written.
bool addRecordLine(const std::string& path, const std::string& key, const std::string& value);

// The installed file's size the record names; absent for a record without
// that line.
std::optional<std::uint64_t> recordedSize(const std::string& record);

// What the record says was checked of the installed build; absent for a
// record without those lines (written without "-nodowngrade", or by an older
// starter).
std::optional<BuildAge> storedBuildAge(const std::string& record);

// True when `record` ends with `fingerprint` and has room for the separator
// before it; otherwise the local copy must be downloaded again.
bool recordMatchesFingerprint(const std::string& record, const std::string& fingerprint);

// The stamp an HTTP server gave: what stands before the separator and the
// fingerprint, up to the first line end. Only meaningful when
// recordMatchesFingerprint holds.
std::string storedHttpStamp(const std::string& record, const std::string& fingerprint);

// The stamp to tell the file server: the record's first line, or "0" when that
// line holds a "," or ":" (an HTTP date, which the file server never gives).
std::string storedFileServerStamp(const std::string& record);

// The HTTP currency test: the server's Last-Modified is the stored stamp byte
// for byte. An answer without Last-Modified is never current.
bool httpStampIsCurrent(const std::string& storedStamp,
                        const std::optional<std::string>& lastModified);
