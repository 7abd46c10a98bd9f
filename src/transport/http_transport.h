// The platform under the HTTP client: one session, one connection and one
// request at a time, shaped like synchronous WinHTTP. Every failure leaves a
// Windows error code in lastError() (winhttpError::, or systemError:: for
// the system's own codes); the POSIX backend maps its errors onto them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "support/system_errors.h"
#include "support/winhttp_errors.h"

namespace http {

constexpr std::uint32_t authSchemeBasic = 0x1;
constexpr std::uint32_t authSchemeNtlm = 0x2;
constexpr std::uint32_t authSchemePassport = 0x4;
constexpr std::uint32_t authSchemeDigest = 0x8;
constexpr std::uint32_t authSchemeNegotiate = 0x10;

constexpr std::uint32_t authTargetServer = 0;
constexpr std::uint32_t authTargetProxy = 1;

// Certificate problem flags as the secure-failure notification reports them.
constexpr std::uint32_t certRevocationFailed = 0x1;
constexpr std::uint32_t certInvalid = 0x2;
constexpr std::uint32_t certRevoked = 0x4;
constexpr std::uint32_t certInvalidCa = 0x8;
constexpr std::uint32_t certNameInvalid = 0x10;
constexpr std::uint32_t certDateInvalid = 0x20;
constexpr std::uint32_t certChannelError = 0x80000000;

// Security flags that tolerate certificate problems.
constexpr std::uint32_t ignoreUnknownCa = 0x100;
constexpr std::uint32_t ignoreWrongUsage = 0x200;
constexpr std::uint32_t ignoreNameInvalid = 0x1000;
constexpr std::uint32_t ignoreDateInvalid = 0x2000;

// Called with the problem flags when a secure connection fails.
using CertificateLogger = void (*)(std::uint32_t flags);

// The certificate a server presented when its check failed, its names in the
// one-line form "CN=name,O=org". `missingRoot` names the root the chain needs
// and the trust store lacks (empty when the chain reached a trusted root and
// failed for another reason).
struct RefusedCertificate {
    std::string subject;
    std::string issuer;
    std::string missingRoot;
    std::uint32_t problems = 0; // the cert* flags of the failure
};

} // namespace http

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;

    virtual bool openSession(const std::optional<std::u16string>& proxy) = 0;
    virtual bool connect(const std::u16string& host, std::uint16_t port) = 0;
    virtual bool isConnected() const = 0;

    virtual bool openRequest(const std::u16string& verb, const std::u16string& path,
                             bool secure) = 0;
    virtual bool hasRequest() const = 0;
    virtual void installCertificateLogger(http::CertificateLogger logger) = 0;
    virtual bool setSecurityFlags(std::uint32_t flags) = 0;
    virtual bool setCredentials(std::uint32_t target, std::uint32_t scheme,
                                const std::optional<std::u16string>& user,
                                const std::optional<std::u16string>& password) = 0;
    // Asks for the body from byte `offset` on, provided the server's file still
    // has the Last-Modified `ifRange` (Range and If-Range headers): the answer is
    // then 206 with the rest, else 200 with the whole file. Between openRequest
    // and the first sendRequest.
    virtual bool setRange(std::uint64_t offset, const std::u16string& ifRange) = 0;
    // Asks for the byte ranges `ranges` ("0-99,300-399") of the file, provided it
    // still has the Last-Modified `ifRange`: the answer is then 206 with the
    // ranges (one part, or multipart/byteranges), else 200 with the whole file.
    virtual bool setRanges(const std::string& ranges, const std::u16string& ifRange) = 0;
    // Adds the header "NAME: VALUE" to those the request sends. Between
    // openRequest and the first sendRequest.
    virtual bool addHeader(const std::string& name, const std::string& value) = 0;
    virtual bool sendRequest() = 0;
    virtual bool receiveResponse() = 0;
    virtual bool queryStatusCode(std::uint32_t& status) = 0;
    virtual bool queryAuthSchemes(std::uint32_t& supported, std::uint32_t& first,
                                  std::uint32_t& target) = 0;
    // With `buffer` null or `bytes` too small: false, lastError() 122 and the
    // size needed in bytes (the NUL included) in `bytes` when the header
    // exists. Otherwise the value and its size in bytes without the NUL.
    virtual bool queryLastModified(char16_t* buffer, std::uint32_t& bytes) = 0;
    // The Content-Length header as a number; false when absent or not a number.
    virtual bool queryContentLength(std::uint64_t& length) = 0;
    // The value of the answer's header `name` (an ASCII header such as
    // Content-Type or Content-Range); false when absent.
    virtual bool queryHeader(const std::string& name, std::string& value) = 0;
    virtual bool queryDataAvailable(std::uint32_t& count) = 0;
    virtual bool readData(unsigned char* buffer, std::uint32_t count, std::uint32_t& read) = 0;
    virtual void closeRequest() = 0;

    virtual std::uint32_t lastError() const = 0;
    // After a sendRequest that failed on the server's certificate: that
    // certificate, where the platform could see it.
    virtual std::optional<http::RefusedCertificate> refusedCertificate() const {
        return std::nullopt;
    }
    // After an answered request: the certificate problems (cert* flags) that
    // the security flags tolerated; absent where the platform does not tell.
    virtual std::optional<std::uint32_t> toleratedCertificateProblems() const {
        return std::nullopt;
    }
};

std::unique_ptr<HttpTransport> createHttpTransport();

// Makes the requests opened from now on use `factory` instead of the
// platform's transport (for tests); nullptr restores the platform's.
using HttpTransportFactory = std::unique_ptr<HttpTransport> (*)();
void setHttpTransportFactory(HttpTransportFactory factory);

// Creates or empties `path` for writing bytes unchanged; never inherited by
// started processes. Null when it cannot be opened.
std::FILE* createOutputFile(const std::string& path);
