// The differential download of a -delta site: the new build is put together in
// the temporary file from the blocks the installed viewer already holds and the
// byte ranges fetched from the server, as the block index beside the build
// describes it. What it builds then goes through every check of a whole download.
#pragma once

#include "transport/http_client.h"
#include "update/block_index.h"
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
};

// A build put together and matched against its index.
struct DeltaBuild {
    std::string lastModified;               // the build's, for the record
    BlockIndex index;                       // verified: the build has its length and SHA-256
    std::optional<std::size_t> firstMarker; // of the tag marker, found on the way
};

// Builds the new build into `output`. Absent, after one INFO line that says
// why the whole file is fetched instead, unless the file was built and
// matches the index's SHA-256.
std::optional<DeltaBuild> buildByDelta(const DeltaRequest& request, TemporaryFile& output);
