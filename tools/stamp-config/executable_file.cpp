// Finds the site configuration and passphrase blocks in a starter file, stamps them, and writes the file back.
#include "executable_file.h"

#include "request/aes_crypto.h"
#include "request/passphrase_block.h"
#include "request/site_configuration.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Works on a whole executable held in memory. The two searches look for an end marker, step back
// over the text before it and check that the bytes there have the form of a block; they report how
// many blocks fit and where the first begins. The reading and stamping functions take such an
// offset without checking it, so it should come from the matching search on the same bytes.
// Stamping overwrites in place and leaves the file's size and the end markers as they are.
// Signature detection is independent of the blocks.
constexpr std::size_t textArea = siteBlockSize - siteBlockEndMarker.size(); // 512
constexpr std::string_view appendedSignatureMagic = "~Module signature appended~\n";

bool allX(const unsigned char* begin, const unsigned char* end) {
    return std::all_of(begin, end, [](unsigned char c) { return c == 'X'; });
}

// Needs textArea readable bytes from `offset`, which the search ensures by finding the end marker
// right behind them.
bool isBlockAt(const Bytes& file, std::size_t offset) {
    const unsigned char* area = file.data() + offset;
    if (std::memcmp(area, tagMarker.data(), tagMarker.size()) == 0 &&
        allX(area + tagMarker.size(), area + textArea))
        return true;
    // The stamped form: for "abc", the NUL is at 3 and bytes 4 to 511 are all "X". A text of 511
    // characters leaves no filler, and allX accepts the empty range.
    const void* nul = std::memchr(area, '\0', textArea);
    if (nul == nullptr)
        return false;
    auto* afterNul = static_cast<const unsigned char*>(nul) + 1;
    // A leading "X" is refused because stampedText takes it as the sign of an unstamped block.
    return area[0] != 'X' && allX(afterNul, area + textArea);
}

// Lowest byte first, whatever the host's order: 78 56 34 12 gives 0x12345678. The caller must have
// checked that four bytes are there.
std::uint32_t readLittle32(const Bytes& file, std::size_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
           std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
}

bool hasAuthenticodeTable(const Bytes& file) {
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z')
        return false;
    std::size_t pe = readLittle32(file, 0x3C);
    // The first test keeps the subtraction from wrapping around. The 24 bytes are the 4-byte
    // signature and the 20-byte COFF header; the other 2 are the optional header's magic read
    // below.
    if (pe > file.size() || file.size() - pe < 24 + 2 || std::memcmp(&file[pe], "PE\0\0", 4) != 0)
        return false;
    std::size_t optional = pe + 24;
    unsigned magic = file[optional] | file[optional + 1] << 8;
    // The data directories start at 112 in a PE32+ optional header (magic 0x20b) and at 96 in a
    // PE32 one. Each entry has 8 bytes, so in PE32+ entry 4 lies at pe + 24 + 112 + 32.
    std::size_t directories = optional + (magic == 0x20b ? 112 : 96);
    std::size_t security = directories + 4 * 8; // entry 4: the certificate table
    if (security + 8 > file.size())
        return false;
    // The second half of the entry is the table's size; zero means there is no certificate table.
    return readLittle32(file, security + 4) != 0;
}

} // namespace

BlockSearch findSiteConfigurationBlocks(const Bytes& file) {
    BlockSearch search;
    if (file.size() < siteBlockSize)
        return search;
    // Starting textArea bytes in means that each marker found has a full text area before it, so
    // the offset can not go below zero. The size check above keeps this start inside the file.
    auto begin = file.begin() + textArea;
    const auto* marker = reinterpret_cast<const unsigned char*>(siteBlockEndMarker.data());
    for (auto at = std::search(begin, file.end(), marker, marker + siteBlockEndMarker.size());
         at != file.end();
         at = std::search(at + 1, file.end(), marker, marker + siteBlockEndMarker.size())) {
        std::size_t offset = static_cast<std::size_t>(at - file.begin()) - textArea;
        if (isBlockAt(file, offset)) {
            // Only the first hit sets the offset; later ones just raise the count, so a caller can
            // tell a single block from several.
            if (search.count++ == 0)
                search.offset = offset;
        }
    }
    return search;
}

BlockSearch findPassphraseBlocks(const Bytes& file) {
    BlockSearch search;
    const auto* marker = reinterpret_cast<const unsigned char*>(passphraseBlockEndMarker.data());
    const std::size_t markerSize = passphraseBlockEndMarker.size();
    if (file.size() < passphraseBlockSize)
        return search;
    for (auto at = std::search(file.begin() + passphraseTextArea, file.end(), marker,
                               marker + markerSize);
         at != file.end(); at = std::search(at + 1, file.end(), marker, marker + markerSize)) {
        std::size_t offset = static_cast<std::size_t>(at - file.begin()) - passphraseTextArea;
        std::string outer, sealed;
        // Declared after the strings they guard, so they are destroyed first, while the strings
        // still exist. This happens on each pass of the loop.
        const WipeOnExit wipeOuter(outer), wipeSealed(sealed);
        // Unstamped and stamped blocks both count; a marker without a valid block before it is
        // passed over.
        if (readPassphraseBlock(reinterpret_cast<const char*>(file.data() + offset), outer,
                                sealed) != PassphraseBlockState::invalid) {
            if (search.count++ == 0)
                search.offset = offset;
        }
    }
    return search;
}

bool hasStampedPassphrases(const Bytes& file, std::size_t offset) {
    std::string outer, sealed;
    const WipeOnExit wipeOuter(outer), wipeSealed(sealed);
    return readPassphraseBlock(reinterpret_cast<const char*>(file.data() + offset), outer,
                               sealed) == PassphraseBlockState::stamped;
}

void stampPassphrases(Bytes& file, std::size_t offset, const std::string& outer,
                      const std::string& sealed) {
    writePassphraseBlock(reinterpret_cast<char*>(file.data() + offset), outer, sealed);
}

std::optional<std::string> stampedText(const Bytes& file, std::size_t offset) {
    const char* area = reinterpret_cast<const char*>(file.data() + offset);
    if (area[0] == 'X')
        return std::nullopt;
    // The bounded length keeps the read inside the text area even if no NUL is there.
    return std::string(area, strnlen(area, textArea));
}

// The length of `text` is not checked here. With 511 characters the NUL takes the last byte and
// the fill is empty; anything longer would run into the end marker.
void stampText(Bytes& file, std::size_t offset, const std::string& text) {
    unsigned char* area = file.data() + offset;
    std::memcpy(area, text.data(), text.size());
    area[text.size()] = '\0';
    std::fill(area + text.size() + 1, area + textArea, 'X');
}

bool isSigned(const Bytes& file) {
    // The size comparison comes first so that the subtraction stays within the buffer. The magic
    // counts only as the very last bytes of the file, and the signature itself is not verified.
    if (file.size() >= appendedSignatureMagic.size() &&
        std::memcmp(file.data() + file.size() - appendedSignatureMagic.size(),
                    appendedSignatureMagic.data(), appendedSignatureMagic.size()) == 0)
        return true;
    return hasAuthenticodeTable(file);
}
