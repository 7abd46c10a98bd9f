// The verified block index of the installed build, kept beside the viewer as
// "NAME.index", so that the next differential update is planned by comparing
// two indexes instead of reading and hashing the whole installed viewer.
#pragma once

#include "update/block_index.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

std::string keptIndexPath(const std::string& exePath);

// The kept index of the viewer at `exePath`, when there is one that parses and
// describes a build of the installed file's `installedSize`.
std::optional<BlockIndex> readKeptIndex(const std::string& exePath, std::uint64_t installedSize);

// Keeps `index` (of the build just installed at `exePath`) beside it; the
// blocks that the `tagBytes` stamped at `tagAt` changed are marked as changed,
// so that no plan takes them. Written to a new private file, flushed and moved
// over the old one. False when it could not be written.
bool keepIndex(const std::string& exePath, BlockIndex index, std::optional<std::size_t> tagAt,
               std::size_t tagBytes);

// The kept index describes the viewer no longer once another is installed.
void forgetKeptIndex(const std::string& exePath);
