// The owners of a POSIX file descriptor, of a mapped file and of a folder listing.
#pragma once

#include "support/scoped_handle.h"

#include <cstddef>
#include <dirent.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

struct FileDescriptorTraits {
    using Handle = int;
    static constexpr int invalid() { return -1; }
    static bool close(int fd) { return ::close(fd) == 0; }
};

using FileDescriptor = ScopedHandle<FileDescriptorTraits>;

// A file's bytes as mmap gave them.
struct MappedBytes {
    void* address;
    std::size_t size;
    bool operator==(const MappedBytes&) const = default;
};

struct MappedBytesTraits {
    using Handle = MappedBytes;
    static Handle invalid() { return {MAP_FAILED, 0}; }
    static bool close(Handle mapped) { return munmap(mapped.address, mapped.size) == 0; }
};

using MappedFile = ScopedHandle<MappedBytesTraits>;

struct DirectoryListingClose {
    void operator()(DIR* listing) const { closedir(listing); }
};

using DirectoryListing = std::unique_ptr<DIR, DirectoryListingClose>;
