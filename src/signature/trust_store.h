// The system's trust store for the OpenSSL chain checks (POSIX only): the
// signature check and the HTTPS certificate check both trust exactly these roots.
#pragma once

#include <openssl/x509_vfy.h>

#include <functional>

namespace truststore {

// True for the verify errors that say a chain reached no trusted anchor.
bool isMissingAnchor(int verifyError);

// Calls `verify` with a store that looks issuers up by subject hash in the
// certificate folder (SSL_CERT_DIR, else OpenSSL's default folder), which reads
// only the certificates a chain needs. When `verify` returns false (the folder
// gave no anchor), calls it once more with OpenSSL's default store: the bundle
// file (SSL_CERT_FILE, else the default file), parsed whole, and the folder.
// When the bundle holds trust settings (which may reject a root the folder
// holds plain), only the default store is asked. False when no store could be made.
bool verifyWithSystemStore(const std::function<bool(X509_STORE* store)>& verify);

} // namespace truststore
