// The encrypted parameter block with a fixed test passphrase pair.
//
// The first input byte chooses what the rest is: the argument text as it
// stands (base64, header, padding and the option around it), or a plain text
// that is encrypted here with the test inner passphrase and handed over as
// "-aes " and its base64 text, so that the JSON and command-line readers
// behind the decryption are reached.
#include "fuzz_support.h"
#include "request/aes_parameters.h"
#include "request/passphrase_block.h"
#include "request/start_options.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Test passphrases only: the sealed text is the inner passphrase encrypted
// with the outer one (openssl enc -aes-128-cbc -md sha256 -pbkdf2 -iter 1000).
constexpr const char* outerPassphrase = "c2l0ZS10ZXN0LW91dGVyLXBhc3NwaHJh";
constexpr const char* innerPassphrase = "dGVzdC1pbm5lci1wYXNzcGhy";
constexpr const char* sealedInnerPassphrase =
    "U2FsdGVkX1+SmTN0qpZmxYBVDcMNAfmy2o90fcNdKonHGeI9GX7Ua+2pMH++U6VP";

void stampTestPassphrases() {
    std::string area(passphraseTextArea, 'X');
    writePassphraseBlock(area.data(), outerPassphrase, sealedInnerPassphrase);
    for (std::size_t i = 0; i < area.size(); ++i)
        starterPassphraseBlock[i] = area[i];
}

// OpenSSL's salted "enc" format with a fixed salt, in base64. The key is
// derived once: the decryption under test derives its own keys every time.
const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
unsigned char keyAndIv[32];

void deriveTestKey() {
    std::string passphrase = innerPassphrase;
    FUZZ_CHECK(PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt,
                                 sizeof salt, 1000, EVP_sha256(), sizeof keyAndIv, keyAndIv) == 1);
}

std::string encrypt(const std::string& plain) {
    std::vector<unsigned char> block(16 + plain.size() + 16);
    std::memcpy(block.data(), "Salted__", 8);
    std::memcpy(block.data() + 8, salt, 8);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0, last = 0;
    FUZZ_CHECK(EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, keyAndIv, keyAndIv + 16) ==
               1);
    FUZZ_CHECK(EVP_EncryptUpdate(context, block.data() + 16, &written,
                                 reinterpret_cast<const unsigned char*>(plain.data()),
                                 static_cast<int>(plain.size())) == 1);
    FUZZ_CHECK(EVP_EncryptFinal_ex(context, block.data() + 16 + written, &last) == 1);
    EVP_CIPHER_CTX_free(context);
    block.resize(16 + static_cast<std::size_t>(written + last));
    std::string text(4 * ((block.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), block.data(),
                                 static_cast<int>(block.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string plainText(const std::string& rest) {
    return rest.substr(0, rest.find('\0'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    stampTestPassphrases();
    deriveTestKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 8192)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string argumentText;
    if (data[0] & 1) {
        // "-aes " and the encrypted plain text; after a NUL, what follows the
        // value (behind a blank).
        std::size_t nul = rest.find('\0');
        std::string plain = plainText(rest);
        std::string after = nul == std::string::npos ? "" : rest.substr(nul + 1);
        std::string value = encrypt(plain);
        if (data[0] & 2)
            value = "\"" + value + "\"";
        argumentText = "-aes " + value + (after.empty() ? "" : " " + after);
    } else {
        argumentText = rest;
    }
    StartOptions options;
    int result = options.parseAesCommandLine(argumentText.c_str());
    FUZZ_CHECK(result == 0 || result == 1 || result == 3 || result == -1);
    if (data[0] & 1)
        FUZZ_CHECK(options.aesPlainText == plainText(rest));
    return 0;
}
