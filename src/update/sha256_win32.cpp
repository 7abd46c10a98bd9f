// SHA-256 over CNG (bcrypt).
#include "support/win32_support.h"
#include "update/sha256.h"

#include <bcrypt.h>

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    State() {
        if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
            algorithm = nullptr;
        restart();
    }
    ~State() {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    void restart() {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        hash = nullptr;
        if (algorithm != nullptr && BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
            hash = nullptr;
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* bytes, std::size_t count) {
    // CNG takes at most 4 GiB a call; the callers feed far less.
    if (state_->hash != nullptr)
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(count), 0);
}

// A hash that could not be made gives all zeros, which no block index holds
// for real data: the download then falls back to the whole file.
Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (state_->hash != nullptr)
        BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    state_->restart();
    return digest;
}

Sha256Digest Sha256::of(const unsigned char* bytes, std::size_t count) {
    Sha256 hash;
    hash.update(bytes, count);
    return hash.finish();
}
