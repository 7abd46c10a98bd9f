// The owners of a POSIX file descriptor, of a mapped file and of a folder listing.
#pragma once

#include "support/scoped_handle.h"

#include <cstddef>
#include <dirent.h>
#include <memory>
#include <unistd.h>

struct FileDescriptorTraits {
    using Handle = int;
    static constexpr int invalid() { return -1; }
    static bool close(int fd) { return ::close(fd) == 0; }
};

using FileDescriptor = ScopedHandle<FileDescriptorTraits>;

struct DirectoryListingClose {
    void operator()(DIR* listing) const { closedir(listing); }
};

using DirectoryListing = std::unique_ptr<DIR, DirectoryListingClose>;
