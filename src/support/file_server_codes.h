// The results of the file-server client's calls, in the numbers its callers
// have always tested.
#pragma once

namespace fileServer {

// A call that returns no length: done, or failed. A call that returns a
// length returns `failed` in its place.
enum Result : int {
    done = 0,
    failed = -1,
};

// The answer to a modification-stamp query.
enum StampAnswer : int {
    noConnection = 0,
    noAnswer = 1,
    stampDiffers = 2, // the server's stamp differs from the stored one
    stampEqual = 3,
};

} // namespace fileServer
