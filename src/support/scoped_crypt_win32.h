// Owners of the handles of the Windows crypto interfaces: a certificate store
// and a cryptographic message (wincrypt), an algorithm provider, a hash and a
// key (CNG).
#pragma once

#include "support/scoped_handle.h"
#include "support/win32_support.h"

#include <bcrypt.h>
#include <wincrypt.h>

// The handle types here are all plain pointers to the compiler, so the separate traits are what
// keep one kind of owner from being moved into another. A raw handle given to the wrong owner
// still compiles.
struct CertificateStoreTraits {
    using Handle = HCERTSTORE;
    // CertOpenStore returns null on failure, so its result can go straight into an owner.
    static Handle invalid() { return nullptr; }
    static bool close(Handle store) { return CertCloseStore(store, 0) != 0; }
};

struct CryptMessageTraits {
    using Handle = HCRYPTMSG;
    static Handle invalid() { return nullptr; }
    static bool close(Handle message) { return CryptMsgClose(message) != 0; }
};

// CNG calls return an NTSTATUS, where 0 is success, so the test is the reverse of the BOOL test
// for the wincrypt handles above.
struct AlgorithmProviderTraits {
    using Handle = BCRYPT_ALG_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool close(Handle provider) { return BCryptCloseAlgorithmProvider(provider, 0) == 0; }
};

struct HashTraits {
    using Handle = BCRYPT_HASH_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool close(Handle hash) { return BCryptDestroyHash(hash) == 0; }
};

struct KeyTraits {
    using Handle = BCRYPT_KEY_HANDLE;
    static Handle invalid() { return nullptr; }
    static bool close(Handle key) { return BCryptDestroyKey(key) == 0; }
};

using ScopedCertificateStore = ScopedHandle<CertificateStoreTraits>;
using ScopedCryptMessage = ScopedHandle<CryptMessageTraits>;
using ScopedAlgorithmProvider = ScopedHandle<AlgorithmProviderTraits>;
using ScopedHash = ScopedHandle<HashTraits>;
using ScopedKey = ScopedHandle<KeyTraits>;
