// The decryption's system calls on Windows: CryptStringToBinaryA and CNG.
#include "request/aes_crypto.h"
#include "support/scoped_crypt_win32.h"
#include "support/win32_support.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>

namespace {

constexpr std::uint32_t statusNoMemory = 0xC0000017;

// NTSTATUS is signed; the cast keeps its bits, so that the report shows a failure in the usual
// form, such as 0xc000000d.
std::uint32_t statusValue(NTSTATUS status) {
    return static_cast<std::uint32_t>(status);
}

// The plain text's buffer, wiped before it goes back to the heap.
class HeapOutput {
  public:
    // A failed HeapAlloc leaves `data_` null instead of throwing, so the user of this class has to
    // test `data()` before writing.
    explicit HeapOutput(std::size_t size)
        : size_(size), data_(static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, size))) {}
    ~HeapOutput() {
        // Null after a failed allocation, when there is nothing to wipe or to free.
        if (data_ != nullptr) {
            SecureZeroMemory(data_, size_);
            HeapFree(GetProcessHeap(), 0, data_);
        }
    }
    // A copy would hold the same pointer, and the block would be freed twice.
    HeapOutput(const HeapOutput&) = delete;
    HeapOutput& operator=(const HeapOutput&) = delete;
    unsigned char* data() { return data_; }

  private:
    std::size_t size_;
    unsigned char* data_;
};

} // namespace

void wipeSecret(void* data, std::size_t size) {
    // The buffer of an empty SecretBytes may have a null `data()`; its destructor and move
    // assignment still call this.
    if (data != nullptr && size > 0)
        SecureZeroMemory(data, size);
}

bool decodeBase64(std::string_view text, SecretBytes& bytes, AesFailure& failure) {
    // A length of 0 would make CryptStringToBinaryA read up to a NUL instead.
    if (text.empty()) {
        // Counts as success here; decryptWithPassphrase then refuses the 0 bytes as shorter than
        // its minimum of 32.
        bytes = SecretBytes();
        return true;
    }
    // Asked twice: the first call has no buffer and only yields the size needed, the second one
    // writes the bytes.
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr)) {
        failure = {AesStep::decodeSize, 1};
        return false;
    }
    SecretBytes decoded(size);
    // `size` works both ways: it goes in as the room in `decoded` and comes back as the number of
    // bytes written, which is what the buffer is then cut to.
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              decoded.data(), &size, nullptr, nullptr)) {
        failure = {AesStep::decode, 1};
        return false;
    }
    decoded.shrink(size);
    bytes = std::move(decoded);
    return true;
}

bool derivePbkdf2Sha256(std::string_view passphrase, const unsigned char* salt,
                        std::size_t saltSize, std::uint32_t iterations, SecretBytes& out,
                        AesFailure& failure) {
    BCRYPT_ALG_HANDLE opened = nullptr;
    // The HMAC flag opens the hash in its keyed form, which PBKDF2 needs as its pseudo-random
    // function.
    NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG);
    // The owner gets the handle only when the open succeeded, so it never holds the value of a
    // failed call. The AES provider and the key below follow the same pattern.
    ScopedAlgorithmProvider sha256(BCRYPT_SUCCESS(status) ? opened : nullptr);
    if (!BCRYPT_SUCCESS(status)) {
        failure = {AesStep::openHashProvider, statusValue(status)};
        return false;
    }
    // CNG takes non-const buffers but does not write to the password or salt.
    status = BCryptDeriveKeyPBKDF2(
        sha256.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(passphrase.data())),
        static_cast<ULONG>(passphrase.size()), const_cast<PUCHAR>(salt),
        static_cast<ULONG>(saltSize), iterations, out.data(), static_cast<ULONG>(out.size()), 0);
    if (!BCRYPT_SUCCESS(status)) {
        failure = {AesStep::deriveKey, statusValue(status)};
        return false;
    }
    return true;
}

bool decryptAes128Cbc(const unsigned char* key, const unsigned char* iv,
                      const unsigned char* cipher, std::size_t cipherSize, SecretBytes& plain,
                      AesFailure& failure) {
    BCRYPT_ALG_HANDLE opened = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_AES_ALGORITHM, nullptr, 0);
    ScopedAlgorithmProvider aes(BCRYPT_SUCCESS(status) ? opened : nullptr);
    if (!BCRYPT_SUCCESS(status)) {
        failure = {AesStep::openAesProvider, statusValue(status)};
        return false;
    }
    // Set on the provider before the key is generated, because the key takes its chaining mode
    // from there. The size is in bytes and includes the closing NUL of the wide string, which
    // `sizeof` of the literal gives.
    status =
        BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                          sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
    if (!BCRYPT_SUCCESS(status)) {
        failure = {AesStep::setChainingMode, statusValue(status)};
        return false;
    }
    BCRYPT_KEY_HANDLE generated = nullptr;
    // The null pointer and 0 leave the memory of the key object to CNG. The 16 is the key's length
    // in bytes, which makes it AES-128.
    status = BCryptGenerateSymmetricKey(aes.get(), &generated, nullptr, 0, const_cast<PUCHAR>(key),
                                        16, 0);
    // Declared after `aes` and so destroyed before it: the key goes before the provider it was
    // made from.
    ScopedKey symmetricKey(BCRYPT_SUCCESS(status) ? generated : nullptr);
    if (!BCRYPT_SUCCESS(status)) {
        failure = {AesStep::generateKey, statusValue(status)};
        return false;
    }
    // PKCS#7 adds 1 to 16 bytes, so the plain text is shorter than the ciphertext: 32 bytes of
    // ciphertext hold 16 to 31 plain ones. BCryptDecrypt is told of `cipherSize` bytes only; the
    // extra one stays unused.
    HeapOutput output(cipherSize + 1);
    if (output.data() == nullptr) {
        failure = {AesStep::allocateOutput, statusNoMemory};
        return false;
    }
    // BCryptDecrypt updates the IV in place.
    unsigned char chainIv[16];
    // The work is done on a copy, since `iv` points to const bytes that belong to the caller.
    std::memcpy(chainIv, iv, sizeof chainIv);
    ULONG plainSize = 0;
    status = BCryptDecrypt(symmetricKey.get(), const_cast<PUCHAR>(cipher),
                           static_cast<ULONG>(cipherSize), nullptr, chainIv, sizeof chainIv,
                           output.data(), static_cast<ULONG>(cipherSize), &plainSize,
                           BCRYPT_BLOCK_PADDING);
    // Wiped before the status is looked at, so that the failing path is covered too.
    SecureZeroMemory(chainIv, sizeof chainIv);
    if (!BCRYPT_SUCCESS(status)) {
        failure = {AesStep::decrypt, statusValue(status)};
        return false;
    }
    // Copied at its exact size, without the padding; `output` wipes the first copy when the
    // function returns.
    SecretBytes result(plainSize);
    std::memcpy(result.data(), output.data(), plainSize);
    plain = std::move(result);
    return true;
}
