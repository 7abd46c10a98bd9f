// One decryption of a text in OpenSSL's salted "enc" format: base64 of
// "Salted__", an 8-byte salt and AES-128-CBC ciphertext with PKCS#7 padding;
// key and IV come from PBKDF2 with HMAC-SHA-256 (1000 iterations) over the
// passphrase and the salt. Shared by the starter and stamp-config.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Overwrites memory that held a secret, in a way the compiler cannot drop.
void wipeSecret(void* data, std::size_t size);

// A byte buffer that is wiped before its memory is given back.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    ~SecretBytes() { wipeSecret(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        wipeSecret(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
        return *this;
    }

    // Keeps the first `size` bytes; the cut-off ones are wiped first.
    void shrink(std::size_t size);
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::vector<unsigned char> bytes_;
};

// Wipes a text that holds a secret (a passphrase) when the guard goes, before
// the text itself is destroyed: declare it after the text.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() { wipeSecret(text_.data(), text_.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& text_;
};

// The decryption's steps, in order; a failure names the step and a status
// value, and the report written to standard output names the system call.
enum class AesStep {
    decodeSize,
    decode,
    openHashProvider,
    deriveKey,
    openAesProvider,
    setChainingMode,
    generateKey,
    allocateOutput,
    decrypt,
};

struct AesFailure {
    AesStep step = AesStep::decode;
    std::uint32_t status = 0;
};

// Decrypts `text` (one leading and one trailing double quote are dropped)
// with `passphrase`. The plain text up to its first NUL, or absent after the
// failing step's report ("**** Error 0x%x returned by ...") on standard output.
std::optional<std::string> decryptWithPassphrase(std::string_view text,
                                                 std::string_view passphrase);

// The report line of a failed step, with its line feed.
std::string aesFailureReport(const AesFailure& failure);

// Platform part.

// Standard base64 (as CryptStringToBinaryA with CRYPT_STRING_BASE64 reads it)
// into `bytes`. Failures: decodeSize or decode, status 1.
bool decodeBase64(std::string_view text, SecretBytes& bytes, AesFailure& failure);

// PBKDF2 with HMAC-SHA-256, `iterations` rounds, `out.size()` bytes.
// Failures: openHashProvider, deriveKey.
bool derivePbkdf2Sha256(std::string_view passphrase, const unsigned char* salt,
                        std::size_t saltSize, std::uint32_t iterations, SecretBytes& out,
                        AesFailure& failure);

// AES-128-CBC decryption with PKCS#7 padding removed; `plain` ends up holding
// exactly the plain bytes. Failures: openAesProvider, setChainingMode,
// generateKey, allocateOutput, decrypt (a wrong key shows as bad padding there).
bool decryptAes128Cbc(const unsigned char* key, const unsigned char* iv,
                      const unsigned char* cipher, std::size_t cipherSize, SecretBytes& plain,
                      AesFailure& failure);
