// SHA-256 over OpenSSL's EVP interface.
#include "update/sha256.h"

#include "support/openssl_owner.h"

#include <openssl/evp.h>

struct Sha256::State {
    OpenSslOwner<EVP_MD_CTX, EVP_MD_CTX_free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* bytes, std::size_t count) {
    EVP_DigestUpdate(state_->context.get(), bytes, count);
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size);
    // A finalised context takes no more data until it is initialised again, so this step is what
    // lets the same object hash another message.
    EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr);
    return digest;
}

Sha256Digest Sha256::of(const unsigned char* bytes, std::size_t count) {
    Sha256Digest digest{};
    unsigned int size = 0;
    // Hashes in one call without a Sha256 object, so a digest being built up elsewhere is not
    // disturbed.
    EVP_Digest(bytes, count, digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}
