// The system's trust store for the OpenSSL chain checks (POSIX only): the
// signature check and the HTTPS certificate check both trust exactly these roots.
#pragma once

#include <openssl/x509_vfy.h>

#include <functional>
#include <string>

namespace truststore {

// True for the verify errors that say a chain reached no trusted anchor.
bool isMissingAnchor(int verifyError);

// A certificate name as "CN=name,O=org", control and non-ASCII bytes escaped.
std::string nameText(const X509_NAME* name);

// The root a chain that reached no trusted anchor needs, as nameText: its top
// certificate when that is self-signed, else the top's issuer. Empty without a chain.
std::string missingRootOf(X509_STORE_CTX* context);

// Calls `verify` with a store that looks issuers up by subject hash in the
// certificate folder (SSL_CERT_DIR, else OpenSSL's default folder), which reads
// only the certificates a chain needs. When `verify` returns false (the folder
// gave no anchor), calls it once more with OpenSSL's default store: the bundle
// file (SSL_CERT_FILE, else the default file), parsed whole, and the folder.
// When the bundle holds trust settings (which may reject a root the folder
// holds plain), only the default store is asked. False when no store could be made.
bool verifyWithSystemStore(const std::function<bool(X509_STORE* store)>& verify);

} // namespace truststore
