// The new build of a differential update, written front to back: the blocks
// the installed viewer holds are copied just before the first fetched byte
// behind them, so that its first tag marker is found while it is written.
// Fetched bytes that come out of order still go where they belong; the marker
// is then looked for once the build passed its check. Every fetched block is
// compared with the strong hash the index gives it as it arrives; the build's
// SHA-256 is left to the signature check, which reads it anyway.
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
    // Both streams are best unbuffered: their pieces are large, and a
    // buffered stream cuts each in two requests to the system.
    OrderedBuild(const BlockIndex& index, const DeltaPlan& plan, std::FILE* installed,
                 std::FILE* output);

    // Fetched bytes that belong at `offset` of the build.
    bool writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t count);
    // Copies the blocks of the installed viewer not written yet. False when
    // the installed viewer could not be read or the build not be written.
    bool copyRest();
    // Whether every fetched block arrived whole, front to back, and has the
    // strong hash the index gives it.
    bool fetchedAsIndexed() const { return !fetchedFaulty_ && fetchedAt_ == fetchedEnd_; }
    // After copyRest: whether the build was written in order, and then its
    // first tag marker (absent: none).
    bool markerKnown() const { return ordered_ && next_ == index_.length; }
    std::optional<std::size_t> firstMarker() const { return scanner_.firstMarker(); }

  private:
    bool copyUpTo(std::uint64_t offset);
    std::size_t runBefore(std::size_t number, std::uint64_t offset) const;
    // Copies `size` bytes from where block `number` lies in the installed file.
    bool copyBlocks(std::size_t number, std::size_t size, bool inOrder);
    bool put(std::uint64_t offset, const unsigned char* bytes, std::size_t count);
    void compareFetched(std::uint64_t offset, const unsigned char* bytes, std::size_t count);
    void loseOrder();

    const BlockIndex& index_;
    const DeltaPlan& plan_;
    std::FILE* installed_;
    std::FILE* output_;
    std::vector<unsigned char> block_;
    TagMarkerScanner scanner_;
    // The fetched block whose bytes arrive now, hashed as they come: the next
    // byte belongs at `fetchedAt_`, the block ends at `fetchedEnd_` (equal:
    // none begun).
    Sha256 fetchedHash_;
    std::uint64_t fetchedAt_ = 0;
    std::uint64_t fetchedEnd_ = 0;
    bool fetchedFaulty_ = false;
    // The bytes before it are written and taken in order, while `ordered_`.
    std::uint64_t next_ = 0;
    bool ordered_ = true;
    // Once the order is lost: the first block that copyRest copies.
    std::size_t firstUncopied_ = 0;
    std::uint64_t outputAt_ = UINT64_MAX;
    std::uint64_t installedAt_ = UINT64_MAX;
};
