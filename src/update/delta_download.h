// The differential download of a -delta site: the new build is put together in
// the temporary file from the blocks the installed viewer already holds and the
// byte ranges fetched from the server, as the block index beside the build
// describes it. What it builds then goes through every check of a whole download;
// the build's SHA-256, which the index gives, is compared with the one that
// check takes on the way, or, where the check takes none, only when it refuses
// the build: a build put together wrongly is then told from a refused one.
#pragma once

#include "transport/http_client.h"
#include "update/block_index.h"
#include "update/sha256.h"
#include "update/update_files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What a HEAD for the build answered: its Last-Modified and its length (the
// Content-Length), when it gave them.
struct BuildHead {
    std::optional<std::string> lastModified;
    std::optional<std::uint64_t> length;
};

// The block index beside the build, as a differential download fetched it.
struct PublishedIndex {
    bool asked = false;              // the index was asked for
    std::optional<BlockIndex> index; // what came, when it was a well-formed index
};

struct DeltaRequest {
    // Opens a request to the update server (host, port, proxy, credentials).
    std::function<void(HttpRequest&)> open;
    // The build's path on the server; its block index is the path + ".blocks".
    std::u16string path;
    // The viewer installed now, whose blocks are taken.
    std::string installedPath;
    // The answer of the HEAD the update already sent for the build; without
    // one, the build's HEAD is sent first.
    std::optional<BuildHead> head;
    // When given, gets the block index as it came.
    PublishedIndex* published = nullptr;
};

// A build put together from blocks and ranges that match its index.
struct DeltaBuild {
    std::string lastModified; // the build's, for the record
    BlockIndex index;
    // Its first tag marker, when it was found on the way (`markerKnown`).
    bool markerKnown = false;
    std::optional<std::size_t> firstMarker;
    std::uint64_t fetchedBytes = 0; // the ranges and the index
    std::uint64_t reusedBytes = 0;  // taken from the installed viewer
};

// Builds the new build into `output`. Absent, after one INFO line that says
// why the whole file is fetched instead, unless the file was built and every
// fetched block matches the index.
std::optional<DeltaBuild> buildByDelta(const DeltaRequest& request, TemporaryFile& output);

// After the check of the build at `path`: whether it is the build its index
// describes, by `checkedHash` (the SHA-256 the check took on the way) or,
// without one, for a build the check did not pass (`passed`), by reading it.
// One that is gets the INFO line of what the update fetched; one that is not,
// the INFO line that says the whole file is fetched instead.
bool confirmDeltaBuild(const DeltaBuild& built, const std::string& path,
                       const std::optional<Sha256Digest>& checkedHash, bool passed);

// The block index beside the build at `path`, for the kept index of a whole
// download; absent when there is none or it is not well-formed. Logs nothing
// of a missing one.
std::optional<BlockIndex> fetchBlockIndex(const std::function<void(HttpRequest&)>& open,
                                          const std::u16string& path);
