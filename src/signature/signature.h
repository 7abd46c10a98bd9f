// Code-signature checks of the starter itself and of downloaded executables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/trust_results.h"

struct SignatureCheck {
    std::int32_t result;     // 0: present, valid and trusted; else a trust:: error
    std::uint32_t lastError; // the thread's last error right after the check
};

// Platform part: the trust provider's verdict on the file at `path`. Shows nothing.
SignatureCheck checkFileSignatureDetailed(const std::string& path);

// Who signed a file and when, as its signature says.
struct SignerFacts {
    // SHA-256 fingerprints (lower-case hex) of the signer's certificate chain,
    // the signer's own first.
    std::vector<std::string> chainFingerprints;
    // The signing time among the signer's authenticated attributes, in seconds
    // since the epoch; never a time stamp added beside the signature, which
    // anyone can add to any signed file.
    std::optional<std::int64_t> signingTime;
    // The signer certificate's subject name (its common name where it has
    // one) and the end of its validity, seconds since the epoch.
    std::string signerName;
    std::optional<std::int64_t> signerNotAfter;
    // Windows: the file version of the version resource (VS_FIXEDFILEINFO,
    // dwFileVersionMS in the high half), which the signature covers.
    std::optional<std::uint64_t> fileVersion;
    // When the chain reached no trusted root: the root it needs, as
    // "CN=name,O=org" (filled also when the check fails).
    std::string missingRoot;
};

// The SHA-256 of a whole file.
using FileDigest = std::array<unsigned char, 32>;

// Platform part: as checkFileSignatureDetailed; when the result is 0 it also
// fills `facts`. With `fileHash`, it gets the SHA-256 of the whole file
// whenever the check read all of it, whatever the verdict (see
// signatureCheckHashesFile).
SignatureCheck checkFileSignatureWithFacts(const std::string& path, SignerFacts& facts,
                                           std::optional<FileDigest>* fileHash = nullptr);

// Platform part: whether the check of a signed file hashes all of it, so that
// a caller need not: true on POSIX, where the signed content is the whole file
// but its appended signature; false on Windows, whose trust provider reads the
// file on its own.
bool signatureCheckHashesFile();

// The genTime of an RFC 3161 timestamp's TSTInfo (DER), in seconds since the
// epoch; absent when it cannot be read.
std::optional<std::int64_t> timestampTokenTime(const unsigned char* tstInfo, std::size_t size);

// Platform part: the signing time among the authenticated attributes of the
// signature of the file at `path`, without checking the signature against the
// content (the installed viewer's bytes were changed by stamping after it was
// signed). Absent when the file has no signature or no such attribute.
std::optional<std::int64_t> readSigningTime(const std::string& path);

// Platform part: the file version of the version resource of the file at
// `path` (Windows), unchecked; absent on POSIX and for a file without one.
std::optional<std::uint64_t> readFileVersion(const std::string& path);

// Platform part: the verdict on the image this process was loaded from (not on
// a path to it, which may name another file by the time it is opened).
SignatureCheck checkRunningImageSignature();

// Platform part: which trust store the checks use, in words for an administrator.
std::string trustStoreInUse();
// Platform part: why that store cannot work (a variable naming a place that is
// not there, no certificate at all); absent when it can.
std::optional<std::string> trustStoreProblem();

// The trust provider's result for the file at `path`, without any message.
std::int32_t checkFileSignature(const std::string& path);

// Checks the file this process runs from; `programPath` is the path as the
// caller wrote it, which the messages name. Returns true when verified; on any
// failure shows its message and ends the process with exit code 1.
bool verifyOwnSignature(const std::string& programPath);

// The message for a failed check, naming `programPath`.
std::string signatureFailureMessage(const SignatureCheck& check, const std::string& programPath);
