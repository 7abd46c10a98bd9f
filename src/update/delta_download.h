// The differential download of a -delta site: the new build is put together in
// the temporary file from the blocks the installed viewer already holds and the
// byte ranges fetched from the server, as the block index beside the build
// describes it. What it builds then goes through every check of a whole download.
#pragma once

#include "transport/http_client.h"
#include "update/sha256.h"
#include "update/update_files.h"

#include <functional>
#include <optional>
#include <string>

// What a HEAD for the build answered: its Last-Modified, when it gave one.
struct BuildHead {
    std::optional<std::string> lastModified;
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
    // Gets the SHA-256 of the build as published once the build matched it.
    Sha256Digest* publishedHash = nullptr;
};

// Builds the new build into `output`. The build's Last-Modified (for the
// record) when the file was built and matches the index's SHA-256; absent after
// one INFO line that says why the whole file is fetched instead.
std::optional<std::string> buildByDelta(const DeltaRequest& request, TemporaryFile& output);
