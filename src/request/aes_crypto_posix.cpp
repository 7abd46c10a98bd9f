// The decryption's system calls on POSIX: OpenSSL libcrypto.
#include "request/aes_crypto.h"

#include "support/openssl_owner.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace {

// NTSTATUS values the Windows build reports for the same failures.
constexpr std::uint32_t statusUnsuccessful = 0xC0000001;
constexpr std::uint32_t statusNoMemory = 0xC0000017;
constexpr std::uint32_t statusInvalidParameter = 0xC000000D;

using CipherContext = OpenSslOwner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EncodeContext = OpenSslOwner<EVP_ENCODE_CTX, EVP_ENCODE_CTX_free>;

bool isBase64Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void wipeSecret(void* data, std::size_t size) {
    if (data != nullptr && size > 0)
        OPENSSL_cleanse(data, size);
}

// Windows parses the whole text when it is asked for the decoded size, so
// every malformed text fails at that first call.
bool decodeBase64(std::string_view text, SecretBytes& bytes, AesFailure& failure) {
    // EVP_DecodeUpdate would stop at a '-' (a PEM line); such text is not base64.
    for (char c : text) {
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!alphabet && !isBase64Blank(c)) {
            failure = {AesStep::decodeSize, 1};
            return false;
        }
    }
    if (text.size() > INT_MAX / 2) {
        failure = {AesStep::decodeSize, 1};
        return false;
    }
    EncodeContext context(EVP_ENCODE_CTX_new());
    if (context == nullptr) {
        failure = {AesStep::decodeSize, 1};
        return false;
    }
    SecretBytes out(text.size() / 4 * 3 + 3);
    int written = 0, last = 0;
    EVP_DecodeInit(context.get());
    bool ok = EVP_DecodeUpdate(context.get(), out.data(), &written,
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size())) >= 0 &&
              EVP_DecodeFinal(context.get(), out.data() + written, &last) == 1;
    context.reset();
    if (!ok) {
        failure = {AesStep::decodeSize, 1};
        return false;
    }
    out.shrink(static_cast<std::size_t>(written + last));
    bytes = std::move(out);
    return true;
}

bool derivePbkdf2Sha256(std::string_view passphrase, const unsigned char* salt,
                        std::size_t saltSize, std::uint32_t iterations, SecretBytes& out,
                        AesFailure& failure) {
    const EVP_MD* sha256 = EVP_sha256();
    if (sha256 == nullptr) {
        failure = {AesStep::openHashProvider, statusUnsuccessful};
        return false;
    }
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt,
                          static_cast<int>(saltSize), static_cast<int>(iterations), sha256,
                          static_cast<int>(out.size()), out.data()) != 1) {
        failure = {AesStep::deriveKey, statusUnsuccessful};
        return false;
    }
    return true;
}

bool decryptAes128Cbc(const unsigned char* key, const unsigned char* iv,
                      const unsigned char* cipher, std::size_t cipherSize, SecretBytes& plain,
                      AesFailure& failure) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        failure = {AesStep::openAesProvider, statusNoMemory};
        return false;
    }
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) {
        failure = {AesStep::generateKey, statusUnsuccessful};
        return false;
    }
    if (cipherSize > INT_MAX - 32) {
        failure = {AesStep::allocateOutput, statusNoMemory};
        return false;
    }
    // Room for the ciphertext plus one block, as EVP_DecryptUpdate may need.
    SecretBytes out(cipherSize + 16);
    int written = 0, last = 0;
    if (EVP_DecryptUpdate(context.get(), out.data(), &written, cipher,
                          static_cast<int>(cipherSize)) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) != 1) {
        // A ciphertext that is not whole blocks, or bad padding (a wrong passphrase).
        failure = {AesStep::decrypt, statusInvalidParameter};
        return false;
    }
    out.shrink(static_cast<std::size_t>(written + last));
    plain = std::move(out);
    return true;
}
