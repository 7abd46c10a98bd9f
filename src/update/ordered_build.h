// The new build of a differential update, written front to back: the blocks
// the installed viewer holds are copied just before the first fetched byte
// behind them, so that the build's SHA-256 and its first tag marker are taken
// while it is written and the file is not read back. Fetched bytes that come
// out of order still go where they belong; the file is then read once at the
// end instead.
#pragma once

#include "update/block_index.h"
#include "update/block_match.h"
#include "update/sha256.h"
#include "update/tagging.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class OrderedBuild {
  public:
    // Blocks come from `installed` as `plan` says; the build goes to `output`.
    OrderedBuild(const BlockIndex& index, const DeltaPlan& plan, std::FILE* installed,
                 std::FILE* output);

    // Fetched bytes that belong at `offset` of the build.
    bool writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t count);
    // Copies the blocks of the installed viewer not written yet. False when
    // the installed viewer could not be read or the build not be written.
    bool copyRest();
    // After copyRest and the close of the output at `path`: whether the build
    // has the index's length and SHA-256; `marker` gets its first tag marker.
    bool matchesIndex(const std::string& path, std::optional<std::size_t>& marker);

  private:
    bool copyUpTo(std::uint64_t offset);
    bool copyBlock(std::size_t number, bool inOrder);
    bool put(std::uint64_t offset, const unsigned char* bytes, std::size_t count);
    void take(const unsigned char* bytes, std::size_t count);
    void loseOrder();

    const BlockIndex& index_;
    const DeltaPlan& plan_;
    std::FILE* installed_;
    std::FILE* output_;
    std::vector<unsigned char> block_;
    Sha256 hash_;
    TagMarkerScanner scanner_;
    // The bytes before it are written and taken in order, while `ordered_`.
    std::uint64_t next_ = 0;
    bool ordered_ = true;
    // Once the order is lost: the first block that copyRest copies.
    std::size_t firstUncopied_ = 0;
    std::uint64_t outputAt_ = UINT64_MAX;
    std::uint64_t installedAt_ = UINT64_MAX;
};
