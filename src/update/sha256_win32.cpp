// SHA-256 over CNG (bcrypt).
#include "support/scoped_crypt_win32.h"
#include "support/win32_support.h"
#include "update/sha256.h"

struct Sha256::State {
    // Declared first, so that it is closed after the hash made with it.
    ScopedAlgorithmProvider algorithm;
    ScopedHash hash;
    State() {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0)
            algorithm.reset(opened);
        restart();
    }
    void restart() {
        hash.reset();
        BCRYPT_HASH_HANDLE made = nullptr;
        if (algorithm && BCryptCreateHash(algorithm.get(), &made, nullptr, 0, nullptr, 0, 0) == 0)
            hash.reset(made);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* bytes, std::size_t count) {
    // CNG takes at most 4 GiB a call; the callers feed far less.
    if (state_->hash)
        BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(bytes), static_cast<ULONG>(count), 0);
}

// A hash that could not be made gives all zeros, which no block index holds
// for real data: the download then falls back to the whole file.
Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (state_->hash)
        BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    state_->restart();
    return digest;
}

Sha256Digest Sha256::of(const unsigned char* bytes, std::size_t count) {
    Sha256 hash;
    hash.update(bytes, count);
    return hash.finish();
}
