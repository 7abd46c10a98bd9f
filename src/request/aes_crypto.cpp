// The decryption of OpenSSL's salted "enc" format; only OS-independent code.
#include "request/aes_crypto.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view saltedHeader = "Salted__";
constexpr std::size_t saltSize = 8;
// 8 + 8 = 16, the offset at which the ciphertext starts in the decoded bytes.
constexpr std::size_t headerSize = saltedHeader.size() + saltSize;
constexpr std::size_t blockSize = 16;
constexpr std::size_t keySize = 16;
constexpr std::uint32_t iterations = 1000;

// The flush pushes the line out at once, even when standard output is a pipe or a file and would
// otherwise hold it back in its buffer.
void report(const AesFailure& failure) {
    std::fputs(aesFailureReport(failure).c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

// The wipe has to come before the resize: a vector that gets smaller keeps its memory, and the
// destructor wipes only the first `size()` bytes of it. A `size` at or above the current one
// changes nothing, so this never grows the buffer.
void SecretBytes::shrink(std::size_t size) {
    if (size >= bytes_.size())
        return;
    wipeSecret(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
}

std::string aesFailureReport(const AesFailure& failure) {
    const char* call = "CryptStringToBinaryA";
    switch (failure.step) {
    case AesStep::decodeSize:
        call = "CryptStringToBinaryA: get size";
        break;
    case AesStep::decode:
        call = "CryptStringToBinaryA";
        break;
    case AesStep::openHashProvider:
        call = "BCryptOpenAlgorithmProvider";
        break;
    case AesStep::deriveKey:
        call = "BCryptDeriveKeyPBKDF2";
        break;
    case AesStep::openAesProvider:
        call = "BCryptOpenAlgorithmProvider: BCRYPT_AES_ALGORITHM";
        break;
    case AesStep::setChainingMode:
        call = "BCryptSetProperty: BCRYPT_CHAIN_MODE_CBC";
        break;
    case AesStep::generateKey:
        call = "BCryptGenerateSymmetricKey";
        break;
    case AesStep::allocateOutput:
        call = "HeapAlloc: pbPlainText";
        break;
    case AesStep::decrypt:
        call = "BCryptDecrypt";
        break;
    }
    // The longest line is the one for `openAesProvider`: 13 characters, up to 8 hex digits, 13
    // more, the 49 of the call and the line feed make 84, so nothing is cut off.
    char line[128];
    std::snprintf(line, sizeof line, "**** Error 0x%x returned by %s\n",
                  static_cast<unsigned>(failure.status), call);
    return line;
}

std::optional<std::string> decryptWithPassphrase(std::string_view text,
                                                 std::string_view passphrase) {
    if (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    // Tested for emptiness again, because a text of one single quote is empty by now and `back()`
    // needs a character.
    if (!text.empty() && text.back() == '"')
        text.remove_suffix(1);

    AesFailure failure;
    SecretBytes decoded;
    if (!decodeBase64(text, decoded, failure)) {
        report(failure);
        return std::nullopt;
    }
    // Header, salt and at least one cipher block.
    if (decoded.size() < headerSize + blockSize ||
        std::memcmp(decoded.data(), saltedHeader.data(), saltedHeader.size()) != 0) {
        // No system call failed here, so the mismatch is reported as a decoding error: "**** Error
        // 0x1 returned by CryptStringToBinaryA".
        report({AesStep::decode, 1});
        return std::nullopt;
    }
    const unsigned char* salt = decoded.data() + saltedHeader.size();

    // One derivation gives 32 bytes: the first 16 are the key, the last 16 the IV. The buffer's
    // size tells the derivation how much to produce.
    SecretBytes derived(keySize + blockSize);
    if (!derivePbkdf2Sha256(passphrase, salt, saltSize, iterations, derived, failure)) {
        report(failure);
        return std::nullopt;
    }
    SecretBytes plain;
    if (!decryptAes128Cbc(derived.data(), derived.data() + keySize, decoded.data() + headerSize,
                          decoded.size() - headerSize, plain, failure)) {
        report(failure);
        return std::nullopt;
    }
    const char* begin = reinterpret_cast<const char*>(plain.data());
    // Plain bytes "ab", NUL, "cd" give a length of 2; without a NUL the whole plain text counts.
    const void* nul = std::memchr(begin, '\0', plain.size());
    std::size_t length = nul != nullptr
                             ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin)
                             : plain.size();
    // This copy is an ordinary string that nothing here wipes; a caller that gets a secret back
    // has to guard it, as decryptAesParameter does with the inner passphrase.
    return std::string(begin, length);
}
