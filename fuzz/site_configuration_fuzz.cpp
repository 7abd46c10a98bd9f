// The site configuration parser over whole 520-byte blocks.
//
// An input of exactly 520 bytes is the block as it stands, end marker and
// filler included; any other input is taken as the configuration text and
// stamped into an otherwise well-formed block.
#include "fuzz_support.h"
#include "request/site_configuration.h"
#include "request/start_options.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A heap block of exactly the block's size, so a read past it is caught.
    auto block = std::make_unique<char[]>(siteBlockSize);
    if (size == siteBlockSize) {
        std::memcpy(block.get(), data, size);
    } else {
        std::size_t textLength = std::min<std::size_t>(size, siteTextRoom);
        std::memcpy(block.get(), data, textLength);
        block[textLength] = '\0';
        std::memset(block.get() + textLength + 1, 'X',
                    siteBlockSize - siteBlockEndMarker.size() - textLength - 1);
        std::memcpy(block.get() + siteBlockSize - siteBlockEndMarker.size(),
                    siteBlockEndMarker.data(), siteBlockEndMarker.size());
    }
    (void)isSiteBlockStamped(block.get());
    (void)siteConfigurationDemandsAes(block.get());

    StartOptions options;
    int result = options.parseSiteConfiguration(block.get(), siteBlockSize);
    FUZZ_CHECK(result == 0 || result == -1 || result == -2 || result == 1);
    FUZZ_CHECK(options.viewerArgs.size() < siteBlockSize);
    FUZZ_CHECK(isAcceptedSfiValue(sfiValue));
    // Only well-formed fingerprints are ever kept, in lower case.
    for (const std::string& fingerprint : options.downloadProtections.signers)
        FUZZ_CHECK(fingerprint.size() == 64 &&
                   fingerprint.find_first_not_of("0123456789abcdef") == std::string::npos);
    return 0;
}
