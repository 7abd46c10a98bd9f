// SHA-256 for the block index of differential updates (OpenSSL on POSIX, CNG on
// Windows).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const unsigned char* bytes, std::size_t count);
    // The digest of everything fed so far; the object starts afresh.
    Sha256Digest finish();

    static Sha256Digest of(const unsigned char* bytes, std::size_t count);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest in lowercase hex, 64 digits.
std::string hexDigest(const Sha256Digest& digest);
