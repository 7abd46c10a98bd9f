// The record file beside the viewer executable: the server's modification
// stamp of the executable, "\r\n", and the fingerprint of the tag text stamped
// into it. It tells whether the local copy is current. On a "-nodowngrade"
// site two lines follow the stamp, each with its "\r\n": "signed=" and
// "version=" with what the check found of the installed build (the seconds
// since the epoch, "A.B.C.D"; empty when it had none). A record of this
// starter then has "size=" (the installed file's size after the stamp) and,
// when it was computed, "sha256=" (64 lowercase hex digits: the build as
// published, before the tag was stamped). Readers look lines up by their
// words, so that an older record, or one with lines it does not know, reads.
#pragma once

#include "update/download_policy.h"
#include "update/sha256.h"

#include <cstdint>
#include <optional>
#include <string>

// At most the first 4096 bytes of the record file; a missing file reads as empty.
std::string readRecordFile(const std::string& path);

// Writes the record file at once; false when it cannot be written. Another
// starter reading it meanwhile sees the old or the new content, never a part.
bool writeRecordFile(const std::string& path, const std::string& stamp,
                     const std::string& fingerprint);
// The same with the lines of the installed build's `age`.
bool writeRecordFile(const std::string& path, const std::string& stamp,
                     const std::string& fingerprint, const BuildAge& age);

// What a record says of the installed file beside the stamp.
struct InstalledFacts {
    std::optional<BuildAge> age;           // on a "-nodowngrade" site
    std::optional<std::uint64_t> size;     // on disk, after the stamp
    std::optional<Sha256Digest> published; // the build as the server sent it
};
bool writeRecordFile(const std::string& path, const std::string& stamp,
                     const std::string& fingerprint, const InstalledFacts& facts);

// The "size=" and "sha256=" lines; absent in a record without them.
std::optional<std::uint64_t> recordedSize(const std::string& record);
std::optional<std::string> recordedSha256(const std::string& record);

// "sha256=" as the record writes it.
std::string hexDigest(const Sha256Digest& digest);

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
