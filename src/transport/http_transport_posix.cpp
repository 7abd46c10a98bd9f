// The HTTP transport on libcurl. One easy handle per request object keeps the
// connection between the exchanges of one request; a multi handle lets the
// body be pulled piece by piece like WinHttpQueryDataAvailable/ReadData.
// libcurl is loaded on the first session (curl_library.h).
#include "transport/http_transport.h"

#include "signature/trust_store.h"
#include "support/decimal.h"
#include "support/log.h"
#include "support/openssl_owner.h"
#include "transport/curl_library.h"
#include "transport/server_address.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Silence counts as a failure after these times, as WinHTTP's defaults have it.
constexpr long connectTimeoutSeconds = 60;
// Used as the low-speed window in configure(): it limits how long nothing may arrive, not how long
// the whole transfer may last.
constexpr long receiveTimeoutSeconds = 30;
// Bounds the memory a server can claim by repeating challenge headers; onHeader drops those past
// the 32nd, separately for server and proxy.
constexpr std::size_t maxChallenges = 32;
// Content-Type and Content-Range values are kept up to this length.
constexpr std::size_t maxHeaderValue = 1024;
// Body bytes held between the network and the reader before the transfer is paused.
constexpr std::size_t maxPendingBytes = 1024 * 1024;

// Pairs the cert* flag that reports a problem with the ignore* security flag that tolerates it. A
// toleratedBy of 0 means no security flag can excuse the problem.
struct CertificateRule {
    std::uint32_t flag;
    std::uint32_t toleratedBy;
};

// Translates an OpenSSL verification error for noteProblem. An expired certificate, for example,
// gives certDateInvalid (0x20), excused by ignoreDateInvalid (0x2000). Unlisted errors fall to
// certInvalid with no tolerating flag, so a new OpenSSL code is refused until it gets a case here.
CertificateRule certificateRule(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return {http::certInvalidCa, http::ignoreUnknownCa};
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return {http::certDateInvalid, http::ignoreDateInvalid};
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return {http::certNameInvalid, http::ignoreNameInvalid};
    case X509_V_ERR_INVALID_PURPOSE:
        return {http::certInvalid, http::ignoreWrongUsage};
    case X509_V_ERR_CERT_REVOKED:
        return {http::certRevoked, 0};
    default:
        return {http::certInvalid, 0};
    }
}

// Called only with a failed result; CURLE_OK has no case and would come out as internal.
// sendRequest replaces some of these codes afterwards, where the status or the certificate flags
// tell more than curl's code does.
std::uint32_t errorFor(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return winhttpError::nameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return winhttpError::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return winhttpError::timeout;
    case CURLE_URL_MALFORMAT:
        return winhttpError::invalidUrl;
    case CURLE_OUT_OF_MEMORY:
        return systemError::notEnoughMemory;
    case CURLE_TOO_MANY_REDIRECTS:
        return winhttpError::redirectFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return winhttpError::invalidServerResponse;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return winhttpError::secureFailure;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return winhttpError::connectionError;
    default:
        return winhttpError::internal;
    }
}

// Returns 0 for a scheme with no libcurl counterpart here, such as Passport or a combination of
// several bits; setCredentials uses that 0 to refuse the scheme.
long curlScheme(std::uint32_t scheme) {
    switch (scheme) {
    case http::authSchemeBasic:
        return CURLAUTH_BASIC;
    case http::authSchemeDigest:
        return CURLAUTH_DIGEST;
    case http::authSchemeNtlm:
        return CURLAUTH_NTLM;
    case http::authSchemeNegotiate:
        return CURLAUTH_NEGOTIATE;
    default:
        return 0;
    }
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter since tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Line ends are stripped only at the back, as libcurl hands over each header line with its CR LF.
// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool isTokenCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
}

// The schemes a challenge header offers: each comma-separated item that begins
// with a token not followed by "=" starts a challenge of that scheme.
void collectSchemes(std::string_view value, std::uint32_t& supported, std::uint32_t& first) {
    // Read once, on the first challenge. By then an exchange has taken place, so the library is
    // already loaded. NTLM and Negotiate depend on how libcurl was built, and a scheme it cannot
    // perform is never reported as supported.
    static const auto available = curl_version_info(CURLVERSION_NOW)->features;
    struct Known {
        std::string_view name;
        std::uint32_t scheme;
        bool offered;
    } known[] = {
        {"Basic", http::authSchemeBasic, true},
        {"Digest", http::authSchemeDigest, true},
        {"NTLM", http::authSchemeNtlm, (available & CURL_VERSION_NTLM) != 0},
        {"Negotiate", http::authSchemeNegotiate, (available & CURL_VERSION_SPNEGO) != 0},
    };
    // Commas inside a quoted string do not separate items. For Digest realm="a,b", qop="auth",
    // Basic realm="x" the items are the Digest one, qop="auth" and the Basic one, which gives
    // supported = 0x9 and first = 0x8.
    bool quoted = false;
    std::size_t start = 0;
    // Runs one step past the end so that the last item, which no comma follows, is handled like
    // the others.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            if (value[i] == '"')
                quoted = !quoted;
            else if (value[i] == '\\' && quoted)
                ++i;
            // The index is tested again because skipping an escaped character may have moved it to
            // the end of the text; what has been collected then counts as the last item.
            if (i < value.size() && (quoted || value[i] != ','))
                continue;
        }
        std::string_view item = trim(value.substr(start, std::min(i, value.size()) - start));
        start = i + 1;
        std::size_t end = 0;
        while (end < item.size() && isTokenCharacter(item[end]))
            ++end;
        // A token followed by "=", with or without blanks between, is a parameter of the preceding
        // challenge. An empty item, as between two commas, is skipped here as well.
        if (end == 0 || (end < item.size() && trim(item.substr(end)).starts_with("=")))
            continue;
        // A scheme name must stand alone or be followed by a blank; any other character after the
        // token disqualifies the item.
        if (end < item.size() && item[end] != ' ' && item[end] != '\t')
            continue;
        for (const Known& k : known) {
            if (k.offered && equalsIgnoringCase(item.substr(0, end), k.name)) {
                // Both outputs accumulate over several headers, so the caller must zero them once
                // before the first call. The first scheme is recorded only while nothing has been
                // found yet.
                if (supported == 0)
                    first = k.scheme;
                supported |= k.scheme;
            }
        }
    }
}

// Bytes a URL cannot carry as they are; everything else goes on the request line unchanged.
std::string escapeForUrl(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        // The percent sign is not in the list, so sequences the caller has already escaped pass
        // through and are not escaped twice.
        if (b <= 0x20 || b >= 0x7F || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\' ||
            c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
            out.push_back('%');
            // The high half of the byte comes first, then the low half: a blank, 0x20, becomes
            // "%20".
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Text that parseDecimal refuses gives an empty result, so queryContentLength treats a malformed
// length like a missing one.
std::optional<std::uint64_t> parseLength(std::string_view text) {
    std::uint64_t value = 0;
    if (!parseDecimal(text, value))
        return std::nullopt;
    return value;
}

// Must run after loadCurlLibrary has succeeded and before any handle is created. The once-flag
// lets several transports, also on different threads, open their sessions without initialising
// libcurl twice.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The slot under which verifyChain stores the transport in its verification context. OpenSSL's
// verify callback has no user pointer, so noteProblem finds its object through this index. It is
// allocated once for the process.
int transportIndex() {
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The calls go openSession, connect, openRequest, the request's options, sendRequest, then the
// queries and the alternation of queryDataAvailable and readData. No thread of its own is
// involved: the libcurl and OpenSSL callbacks run inside drive() or curl_easy_pause on the
// caller's thread and write straight into the members. The callbacks hold a plain pointer to the
// object, so it must stay where it is while a transfer is attached.
class CurlTransport final : public HttpTransport {
  public:
    // Takes the easy handle out of the multi handle while both still exist.
    ~CurlTransport() override { closeRequest(); }

    bool openSession(const std::optional<std::u16string>& proxy) override {
        std::string problem;
        if (!loadCurlLibrary(problem)) {
            // Every exchange then fails as with a server that cannot be reached.
            logError("libcurl could not be loaded, no HTTP or HTTPS transfer is possible: %s\n",
                     problem.c_str());
            // connect and openRequest go on succeeding with this set; openRequest leaves url_
            // empty, and sendRequest turns that into cannotConnect.
            curlMissing_ = true;
            return true;
        }
        initialiseCurl();
        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (easy_ == nullptr || multi_ == nullptr) {
            error_ = systemError::notEnoughMemory;
            return false;
        }
        // An absent proxy and an empty one mean different things later, so proxy_ is set only when
        // a text was given.
        if (proxy)
            proxy_ = narrow(*proxy);
        return true;
    }

    // Touches no network: host and port are only remembered, and the connection is made by the
    // first sendRequest. A host that cannot be resolved or reached therefore shows up there and
    // not here.
    bool connect(const std::u16string& host, std::uint16_t port) override {
        if (easy_ == nullptr && !curlMissing_) {
            error_ = systemError::invalidParameter;
            return false;
        }
        host_ = narrow(host);
        port_ = port;
        connected_ = true;
        return true;
    }

    bool isConnected() const override { return connected_; }

    // Starts from a clean request: scheme choices, security flags, logger and extra headers of the
    // previous one are dropped, so they must be set after this call. Host, port and proxy stay. On
    // failure no request is open.
    bool openRequest(const std::u16string& verb, const std::u16string& path, bool secure) override {
        closeRequest();
        verb_ = narrow(verb);
        secure_ = secure;
        securityFlags_ = 0;
        logger_ = nullptr;
        serverScheme_ = proxyScheme_ = 0;
        requestHeaders_.reset();
        // An empty url_ is the mark by which sendRequest recognises that there is nothing to
        // connect to.
        url_.clear();
        if (host_.empty() || curlMissing_) {
            // Nothing to connect to or with; the send fails as a connection would.
            requestOpen_ = true;
            return true;
        }
        std::string object = narrow(path);
        if (object.empty() || object[0] != '/')
            object.insert(object.begin(), '/');
        // Path and query are split at the first question mark before escaping and are set
        // separately: "/a b?x=1" gives the path "/a%20b" and the query "x=1". Further question
        // marks stay in the query.
        std::size_t query = object.find('?');

        CURLU* url = curl_url();
        std::string portText = std::to_string(port_);
        std::string pathPart = escapeForUrl(object.substr(0, query));
        // The chain stops at the first part libcurl rejects. The null test has to come first
        // because curl_url returns null when memory runs out.
        bool built =
            url != nullptr &&
            curl_url_set(url, CURLUPART_SCHEME, secure ? "https" : "http", 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_HOST, host_.c_str(), 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_PORT, portText.c_str(), 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_PATH, pathPart.c_str(), 0) == CURLUE_OK;
        if (built && query != std::string::npos) {
            std::string queryPart = escapeForUrl(object.substr(query + 1));
            built = curl_url_set(url, CURLUPART_QUERY, queryPart.c_str(), 0) == CURLUE_OK;
        }
        char* text = nullptr;
        if (built && curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            // The text belongs to libcurl, so it is copied and then released with curl_free.
            url_ = text;
            curl_free(text);
        } else {
            built = false;
        }
        if (url != nullptr)
            curl_url_cleanup(url);
        if (!built) {
            error_ = winhttpError::invalidUrl;
            return false;
        }

        requestOpen_ = true;
        return true;
    }

    bool hasRequest() const override { return requestOpen_; }

    // Kept for the current request only; sendRequest calls it before returning a secure failure,
    // so it must be installed before the send.
    void installCertificateLogger(http::CertificateLogger logger) override { logger_ = logger; }

    // Takes effect in the next TLS handshake, where noteProblem compares each problem with these
    // flags. They are not checked here.
    bool setSecurityFlags(std::uint32_t flags) override {
        securityFlags_ = flags;
        return true;
    }

    // Only records the choice; the next sendRequest passes it to libcurl. After a 401 or 407 the
    // order is queryAuthSchemes, setCredentials, sendRequest again on the same open request. For
    // the proxy target the user and password arguments are not used.
    bool setCredentials(std::uint32_t target, std::uint32_t scheme,
                        const std::optional<std::u16string>& user,
                        const std::optional<std::u16string>& password) override {
        if (!requestOpen_ || curlScheme(scheme) == 0) {
            error_ = systemError::invalidParameter;
            return false;
        }
        // Only the schemes that can stand on the current user's logon work without a
        // name and password, as with WinHTTP; a proxy text may carry its own credentials.
        bool needsCredentials = scheme == http::authSchemeBasic || scheme == http::authSchemeDigest;
        if (target == http::authTargetProxy) {
            // An "@" in the proxy text is taken as the sign that it carries its own name and
            // password.
            bool named = proxy_ && proxy_->find('@') != std::string::npos;
            if (needsCredentials && !named) {
                error_ = systemError::invalidParameter;
                return false;
            }
            proxyScheme_ = scheme;
        } else {
            if (needsCredentials && (!user || !password)) {
                error_ = systemError::invalidParameter;
                return false;
            }
            // May be changed to NTLM just below. That test reads offeredSchemes_, which
            // queryAuthSchemes fills, so the schemes must have been queried before the credentials
            // are set.
            serverScheme_ = scheme;
            // Negotiate with a name and password of our own: libcurl's Negotiate is Kerberos
            // through GSS-API only and cannot use them, so fall back to NTLM as Windows does
            // when the server offers it.
            if (scheme == http::authSchemeNegotiate && user &&
                (offeredSchemes_ & http::authSchemeNtlm) != 0)
                serverScheme_ = http::authSchemeNtlm;
            // Without a name or password the members become empty strings, which also removes
            // those of an earlier attempt.
            user_ = user ? narrow(*user) : std::string();
            password_ = password ? narrow(*password) : std::string();
        }
        return true;
    }

    // An open-ended range: offset 1000 sends "Range: bytes=1000-".
    bool setRange(std::uint64_t offset, const std::u16string& ifRange) override {
        return setRanges(std::to_string(offset) + "-", ifRange);
    }

    // Headers are appended and never replaced, so a second call on the same request would add a
    // second pair. If-Range is what keeps a changed file from being mixed with the parts already
    // held.
    bool setRanges(const std::string& ranges, const std::u16string& ifRange) override {
        if (!requestOpen_) {
            error_ = systemError::invalidParameter;
            return false;
        }
        return appendHeader("Range: bytes=" + ranges) &&
               appendHeader("If-Range: " + narrow(ifRange));
    }

    bool addHeader(const std::string& name, const std::string& value) override {
        if (!requestOpen_) {
            error_ = systemError::invalidParameter;
            return false;
        }
        return appendHeader(name + ": " + value);
    }

    // Performs the exchange up to the point where the final answer's headers are known; the body
    // is left for queryDataAvailable. May be called again on the same open request, for instance
    // with credentials: each call starts a new exchange, and the multi handle can reuse the
    // connection. An HTTP error status counts as success here.
    bool sendRequest() override {
        if (!requestOpen_) {
            error_ = systemError::invalidParameter;
            return false;
        }
        // An easy handle cannot be added to a multi handle twice, and its options should not
        // change during a transfer, so the previous exchange is ended before anything is reset.
        detach();
        resetExchange();
        if (url_.empty()) {
            error_ = winhttpError::cannotConnect;
            return false;
        }
        configure();
        if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
            error_ = winhttpError::internal;
            return false;
        }
        attached_ = true;

        // headersDone_ is set by the first body byte and not by a header, because the headers of a
        // redirect being followed are not yet the answer. An answer without a body, as to HEAD,
        // ends the loop through transferDone_.
        while (!headersDone_ && !transferDone_)
            drive();
        if (headersDone_)
            return true;

        // With an HTTPS request through a proxy, a refusal such as 407 makes curl report a failed
        // transfer although headers arrived. When the CONNECT status equals the last status seen,
        // that answer is passed on, so the caller can query the proxy's schemes.
        long connectCode = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // A proxy that refuses the tunnel answers for the server.
        if (connectCode >= 300 && status_ == static_cast<std::uint32_t>(connectCode)) {
            headersDone_ = true;
            return true;
        }
        // The transfer finished without a body byte, so the headers seen last belong to the final
        // answer.
        if (result_ == CURLE_OK) {
            headersDone_ = true;
            return true;
        }
        // The general mapping comes first; the tests below then overwrite it where more is known.
        error_ = errorFor(result_);
        // libcurl reports headers beyond its limit as running out of memory.
        if (result_ == CURLE_OUT_OF_MEMORY)
            error_ = winhttpError::chunkedHeaderSizeOverflow;
        // A redirect to a scheme that is not allowed (HTTPS down to HTTP).
        if (result_ == CURLE_UNSUPPORTED_PROTOCOL && status_ >= 300 && status_ < 400)
            error_ = winhttpError::redirectFailed;
        // curl may report a refused certificate under a code that does not map to secureFailure,
        // so noted certificate problems count as well. A handshake that failed without any gets
        // certChannelError, so the logger is never called with 0.
        if (secure_ && (error_ == winhttpError::secureFailure || certificateFlags_ != 0)) {
            error_ = winhttpError::secureFailure;
            if (certificateFlags_ == 0)
                certificateFlags_ = http::certChannelError;
            if (logger_ != nullptr)
                logger_(certificateFlags_);
        }
        return false;
    }

    // sendRequest has already waited for the headers, so this only reports whether an answer is
    // there.
    bool receiveResponse() override { return headersDone_; }

    bool queryHeader(const std::string& name, std::string& value) override {
        // Only these two headers are kept by onHeader. Any other name is answered as not found,
        // even if the server sent it; a further header needs a member, a branch in onHeader and a
        // reset in resetResponse.
        const std::optional<std::string>& kept =
            equalsIgnoringCase(name, "Content-Type")    ? contentType_
            : equalsIgnoringCase(name, "Content-Range") ? contentRange_
                                                        : std::nullopt;
        if (!headersDone_ || !kept) {
            error_ = winhttpError::headerNotFound;
            return false;
        }
        value = *kept;
        return true;
    }

    bool queryStatusCode(std::uint32_t& status) override {
        // A status of 0 means that no status line with three digits was seen.
        if (!headersDone_ || status_ == 0) {
            error_ = winhttpError::invalidServerResponse;
            return false;
        }
        status = status_;
        return true;
    }

    bool queryAuthSchemes(std::uint32_t& supported, std::uint32_t& first,
                          std::uint32_t& target) override {
        // Zeroed once here, as collectSchemes adds to both over all the challenge headers.
        supported = first = 0;
        // Only the side that refused counts: status 407 selects the proxy's challenges, any other
        // status the server's.
        const auto& challenges = status_ == 407 ? proxyChallenges_ : serverChallenges_;
        for (const std::string& value : challenges)
            collectSchemes(value, supported, first);
        // Remembered for setCredentials, which decides from it whether Negotiate can fall back to
        // NTLM.
        offeredSchemes_ = supported;
        if (supported == 0) {
            error_ = winhttpError::headerNotFound;
            return false;
        }
        target = status_ == 407 ? http::authTargetProxy : http::authTargetServer;
        return true;
    }

    bool queryLastModified(char16_t* buffer, std::uint32_t& bytes) override {
        if (!lastModified_) {
            error_ = winhttpError::headerNotFound;
            return false;
        }
        std::u16string wide = widen(*lastModified_);
        // Sizes are in bytes of UTF-16 text. A value of 29 characters needs (29 + 1) * 2 = 60
        // bytes, and after success the caller gets 58, the size without the terminator.
        std::uint32_t needed = static_cast<std::uint32_t>((wide.size() + 1) * 2);
        if (buffer == nullptr || bytes < needed) {
            bytes = needed;
            error_ = systemError::insufficientBuffer;
            return false;
        }
        std::copy(wide.begin(), wide.end(), buffer);
        buffer[wide.size()] = u'\0';
        bytes = needed - 2;
        return true;
    }

    bool queryContentLength(std::uint64_t& length) override {
        if (!contentLength_) {
            error_ = winhttpError::headerNotFound;
            return false;
        }
        length = *contentLength_;
        return true;
    }

    // Blocks until bytes are buffered or the transfer has ended. True with a count of 0 is the
    // regular end of the body. It consumes nothing, so calling it twice without readData gives the
    // same bytes again.
    bool queryDataAvailable(std::uint32_t& count) override {
        for (;;) {
            // Buffered bytes are offered before the result is looked at, so what arrived before a
            // broken connection can still be read; the failure is reported once the buffer is
            // empty.
            if (pendingOffset_ < pending_.size()) {
                count = static_cast<std::uint32_t>(pending_.size() - pendingOffset_);
                return true;
            }
            if (transferDone_) {
                if (result_ != CURLE_OK) {
                    error_ = errorFor(result_);
                    return false;
                }
                count = 0;
                return true;
            }
            if (paused_) {
                // Cleared before resuming, because curl_easy_pause may deliver the held piece
                // through onBody at once, and onBody may set the flag again.
                paused_ = false;
                curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
            }
            drive();
        }
    }

    // Never waits: it hands out at most what is already buffered. Reading 0 bytes here therefore
    // does not mean the end of the body; only queryDataAvailable tells that.
    bool readData(unsigned char* buffer, std::uint32_t count, std::uint32_t& read) override {
        std::size_t n = std::min<std::size_t>(count, pending_.size() - pendingOffset_);
        if (n > 0)
            std::memcpy(buffer, pending_.data() + pendingOffset_, n);
        pendingOffset_ += n;
        // Once all is read the buffer is emptied and the offset returns to 0; the next
        // queryDataAvailable then drives the transfer on.
        if (pendingOffset_ == pending_.size()) {
            pending_.clear();
            pendingOffset_ = 0;
        }
        read = static_cast<std::uint32_t>(n);
        return true;
    }

    // Ends a transfer that is still running. The easy handle is kept for the next openRequest, and
    // calling this without an open request does nothing harmful.
    void closeRequest() override {
        detach();
        requestOpen_ = false;
    }

    std::uint32_t lastError() const override { return error_; }

  private:
    // attached_ mirrors whether the easy handle is in the multi handle, so this may be called at
    // any time and more than once.
    void detach() {
        if (attached_) {
            curl_multi_remove_handle(multi_.get(), easy_.get());
            attached_ = false;
        }
    }

    // Clears what belongs to one sendRequest. The certificate state is reset here and not in
    // resetResponse, since it must outlast the several answers of one exchange, such as a redirect
    // followed by the file.
    void resetExchange() {
        headersDone_ = transferDone_ = paused_ = false;
        result_ = CURLE_OK;
        pending_.clear();
        pendingOffset_ = 0;
        resetResponse();
        certificateFlags_ = 0;
        refused_.reset();
    }

    // Clears what belongs to one answer. onHeader also calls this at each status line, so headers
    // of a redirect or an authentication round never mix with those of the final answer.
    void resetResponse() {
        status_ = 0;
        serverChallenges_.clear();
        proxyChallenges_.clear();
        lastModified_.reset();
        contentLength_.reset();
        contentType_.reset();
        contentRange_.reset();
    }

    // The easy handle keeps its options from one exchange to the next, so whatever may differ is
    // set again each time, including the values that switch something off.
    void configure() {
        curl_easy_setopt(easy_.get(), CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy_.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        // Like WinHTTP: redirects are followed, but never from HTTPS down to HTTP.
        curl_easy_setopt(easy_.get(), CURLOPT_FOLLOWLOCATION, 1L);
        // The eleventh redirect fails with CURLE_TOO_MANY_REDIRECTS, which errorFor maps to
        // redirectFailed.
        curl_easy_setopt(easy_.get(), CURLOPT_MAXREDIRS, 10L);
        // A redirect refused by this list ends as CURLE_UNSUPPORTED_PROTOCOL while status_ still
        // holds the 3xx code; sendRequest recognises it by that pair.
        curl_easy_setopt(easy_.get(), CURLOPT_REDIR_PROTOCOLS_STR,
                         secure_ ? "https" : "http,https");
        curl_easy_setopt(easy_.get(), CURLOPT_USERAGENT, "OrvaneStarter/1.0");
        curl_easy_setopt(easy_.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        // Keeps libcurl from using signals for its timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
        // Together with the next option: less than one byte per second over 30 seconds ends the
        // transfer as a timeout. A slow download that keeps moving has no time limit.
        curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_TIME, receiveTimeoutSeconds);

        // The handle may have served another request of the same update.
        curl_easy_setopt(easy_.get(), CURLOPT_CUSTOMREQUEST, nullptr);
        if (verb_ == "HEAD") {
            curl_easy_setopt(easy_.get(), CURLOPT_NOBODY, 1L);
        } else if (verb_ == "GET") {
            // Setting this also switches off the no-body mode that an earlier HEAD left on the
            // handle.
            curl_easy_setopt(easy_.get(), CURLOPT_HTTPGET, 1L);
        } else {
            // The custom verb below only replaces the word on the request line, so the no-body
            // mode has to be cleared separately.
            curl_easy_setopt(easy_.get(), CURLOPT_NOBODY, 0L);
            curl_easy_setopt(easy_.get(), CURLOPT_CUSTOMREQUEST, verb_.c_str());
        }

        configureProxyAndAuthentication();

        // libcurl does not copy this list, so requestHeaders_ must stay alive while the transfer
        // runs. A null list takes away the headers of an earlier request.
        curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, requestHeaders_.get());
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, &CurlTransport::onHeader);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &CurlTransport::onBody);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);

        // Certificates are checked by our own callback against the system's trust
        // store; the host name is checked there too, so curl's check is off.
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYHOST, 0L);
        // The roots come from verifyWithSystemStore, so no bundle file or folder is given to curl.
        curl_easy_setopt(easy_.get(), CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy_.get(), CURLOPT_CAPATH, nullptr);
        // Called for each new TLS connection, hence again when a redirect leads to another host.
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_CTX_FUNCTION, &CurlTransport::onSslContext);
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_CTX_DATA, this);
        // Tolerated problems differ between requests; a cached session would skip the check.
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }

    void configureProxyAndAuthentication() {
        // Absent: direct, whatever the environment says; empty: the environment's proxies.
        const char* proxy = !proxy_ ? "" : proxy_->empty() ? nullptr : proxy_->c_str();
        // libcurl reads an empty string as no proxy at all, and null as its default, which looks
        // at the environment variables.
        curl_easy_setopt(easy_.get(), CURLOPT_PROXY, proxy);
        if (proxyScheme_ != 0) {
            curl_easy_setopt(easy_.get(), CURLOPT_PROXYAUTH, curlScheme(proxyScheme_));
            // The current user's credentials: none of our own, unless the proxy text names some.
            bool named = proxy_ && proxy_->find('@') != std::string::npos;
            // Null leaves the name and password inside the proxy text in force; an empty string
            // makes libcurl start the authentication without a name of its own.
            curl_easy_setopt(easy_.get(), CURLOPT_PROXYUSERNAME, named ? nullptr : "");
            curl_easy_setopt(easy_.get(), CURLOPT_PROXYPASSWORD, named ? nullptr : "");
        }
        if (serverScheme_ != 0) {
            curl_easy_setopt(easy_.get(), CURLOPT_HTTPAUTH, curlScheme(serverScheme_));
            // Passed even when empty: libcurl starts NTLM or Negotiate only when a user name has
            // been set, and an empty one stands for the current logon.
            curl_easy_setopt(easy_.get(), CURLOPT_USERNAME, user_.c_str());
            curl_easy_setopt(easy_.get(), CURLOPT_PASSWORD, password_.c_str());
        } else {
            // Clears the scheme and the credentials that an earlier exchange may have left on the
            // reused handle.
            curl_easy_setopt(easy_.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(easy_.get(), CURLOPT_USERNAME, nullptr);
            curl_easy_setopt(easy_.get(), CURLOPT_PASSWORD, nullptr);
        }
    }

    // One step of the transfer: let libcurl work, collect its result, then wait for the network if
    // there is nothing to do. The callers loop over it until the state they need is reached; the
    // callbacks set that state during curl_multi_perform.
    void drive() {
        int running = 0;
        if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
            // Recorded as the end of the transfer, as otherwise the loops in sendRequest and
            // queryDataAvailable would go on for ever.
            finish(CURLE_OUT_OF_MEMORY);
            return;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get())
                finish(message->data.result);
        }
        // Waits only when the reader has nothing to fetch and the transfer is still going. Network
        // activity ends the wait early; one second is the upper limit.
        if (!transferDone_ && pendingOffset_ >= pending_.size())
            curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }

    void finish(CURLcode result) {
        transferDone_ = true;
        result_ = result;
    }

    // Called by libcurl once per header line, with text that has no terminating NUL. Each path
    // must return the full size, as any other value makes libcurl abort the transfer.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlTransport*>(user);
        std::string_view line(data, size * count);
        // A status line begins a new answer, so everything kept from the previous one is dropped
        // first.
        if (line.starts_with("HTTP/")) {
            self->resetResponse();
            std::size_t blank = line.find(' ');
            std::uint32_t status = 0;
            int digits = 0;
            // Reads up to three digits after the first blank: "HTTP/1.1 206 Partial Content" gives
            // 206. With no blank the loop does not run, and with fewer than three digits status_
            // becomes 0, which queryStatusCode reports as an invalid answer.
            for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
                 i < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[i]));
                 ++i, ++digits)
                status = status * 10 + static_cast<std::uint32_t>(line[i] - '0');
            self->status_ = digits == 3 ? status : 0;
            return size * count;
        }
        // Only the first colon separates name and value, so the colons of a time in Last-Modified
        // stay in the value. The blank line that ends the headers has none and is passed over.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return size * count;
        std::string_view name = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "WWW-Authenticate")) {
            if (self->serverChallenges_.size() < maxChallenges)
                self->serverChallenges_.emplace_back(value);
        } else if (equalsIgnoringCase(name, "Proxy-Authenticate")) {
            if (self->proxyChallenges_.size() < maxChallenges)
                self->proxyChallenges_.emplace_back(value);
        } else if (equalsIgnoringCase(name, "Last-Modified")) {
            self->lastModified_ = std::string(value);
        } else if (equalsIgnoringCase(name, "Content-Length")) {
            self->contentLength_ = parseLength(value);
        } else if (equalsIgnoringCase(name, "Content-Type")) {
            self->contentType_ = std::string(value.substr(0, maxHeaderValue));
        } else if (equalsIgnoringCase(name, "Content-Range")) {
            self->contentRange_ = std::string(value.substr(0, maxHeaderValue));
        }
        return size * count;
    }

    // Moves one received piece into pending_, or takes none of it and pauses the transfer; a piece
    // is never accepted in part.
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlTransport*>(user);
        // libcurl does not pass on the body of a redirect it follows, so the first byte here shows
        // that the headers kept are those of the final answer.
        self->headersDone_ = true;
        std::size_t bytes = size * count;
        std::size_t unread = self->pending_.size() - self->pendingOffset_;
        // With 1,040,000 unread bytes a piece of 16,384 would make 1,056,384, above the limit of
        // 1,048,576, and is held back. An empty buffer accepts a piece of any size; otherwise one
        // larger than the limit could never be delivered.
        if (unread > 0 && unread + bytes > maxPendingBytes) {
            // The reader is behind; curl keeps this piece until the transfer is resumed.
            self->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // The bytes already read are dropped before the new ones are added, so pending_ does not
        // grow with the length of the body.
        self->pending_.erase(self->pending_.begin(),
                             self->pending_.begin() +
                                 static_cast<std::ptrdiff_t>(self->pendingOffset_));
        self->pendingOffset_ = 0;
        // Same element type on both sides: one bulk copy, not a conversion per byte.
        const auto* received = reinterpret_cast<const unsigned char*>(data);
        self->pending_.insert(self->pending_.end(), received, received + bytes);
        return bytes;
    }

    // The host the TLS connection is for: after a redirect no longer the one we connected to.
    static std::string currentHost(CURL* easy, const std::string& fallback) {
        char* url = nullptr;
        // Stays the result if any step below fails, so the check is always made against some host
        // name.
        std::string host = fallback;
        CURLU* parsed = curl_url();
        char* part = nullptr;
        if (parsed != nullptr &&
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr &&
            curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            // Copied before curl_free releases the part. An IPv6 address comes in brackets, which
            // the address parser in onSslContext does not accept.
            host = part;
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
        }
        // Reached on success and failure alike; both release functions accept null.
        curl_free(part);
        curl_url_cleanup(parsed);
        return host;
    }

    // Runs after curl has set up the TLS context and before the handshake. It stores the expected
    // host in the context's parameters and replaces OpenSSL's chain check with verifyChain.
    static CURLcode onSslContext(CURL* easy, void* context, void* user) {
        auto* self = static_cast<CurlTransport*>(user);
        auto* ctx = static_cast<SSL_CTX*>(context);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        std::string host = currentHost(easy, self->host_);
        // Tried as an IP address first, since a certificate lists addresses apart from names; only
        // text that is not an address is set as a host name.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, &CurlTransport::verifyChain, self);
        return CURLE_OK;
    }

    // The chain the server sent is verified against the system's trust store (the
    // certificate folder, then the bundle file) in a context of our own; the verdict
    // and the chain go back to the TLS layer's context.
    static int verifyChain(X509_STORE_CTX* connection, void* user) {
        auto* self = static_cast<CurlTransport*>(user);
        // Problems noted in an earlier TLS connection of the same exchange, before a redirect for
        // example, are kept, while those of an abandoned store attempt are taken back.
        std::uint32_t flagsBefore = self->certificateFlags_;
        int verified = -1;
        OpenSslOwner<X509_STORE_CTX, X509_STORE_CTX_free> last;
        // The function may run for more than one store, so each run starts by discarding the
        // results of the one before. Returning true settles the matter; false asks for the next
        // store.
        bool stored = truststore::verifyWithSystemStore([&](X509_STORE* store) {
            self->certificateFlags_ = flagsBefore;
            self->untolerated_ = self->missingAnchor_ = self->rejectedAnchor_ = false;
            last.reset(X509_STORE_CTX_new());
            // Stays -1 if the context cannot be set up, so running out of memory ends in a refusal
            // below and not in an accepted certificate.
            verified = -1;
            if (!last ||
                X509_STORE_CTX_init(last.get(), store, X509_STORE_CTX_get0_cert(connection),
                                    X509_STORE_CTX_get0_untrusted(connection)) != 1 ||
                X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(last.get()),
                                       X509_STORE_CTX_get0_param(connection)) != 1)
                return true;
            // Set after X509_STORE_CTX_init, which initialises the context, and before the
            // verification, whose callback needs the pointer. The parameters copied above bring
            // along the host that onSslContext set.
            X509_STORE_CTX_set_ex_data(last.get(), transportIndex(), self);
            X509_STORE_CTX_set_verify_cb(last.get(), &CurlTransport::noteProblem);
            verified = X509_verify_cert(last.get());
            // Only a missing root is a reason to try another store; an expired certificate would
            // be just as expired there.
            return !self->missingAnchor_;
        });
        // The return value of X509_verify_cert is not enough to decide, as noteProblem lets the
        // verification go on past each problem. Whether one of them was not tolerated is in
        // untolerated_.
        if (!stored || verified < 0 || self->untolerated_) {
            self->refused_ = describeRefused(connection, last.get(),
                                             self->missingAnchor_ && !self->rejectedAnchor_);
            self->refused_->problems = self->certificateFlags_;
            // A refusal must not leave X509_V_OK on the connection, so an unspecified error stands
            // in when the context has none to give.
            int error = last ? X509_STORE_CTX_get_error(last.get()) : X509_V_OK;
            X509_STORE_CTX_set_error(connection,
                                     error != X509_V_OK ? error : X509_V_ERR_UNSPECIFIED);
            return 0;
        }
        // The get1 call yields a chain of our own and the set0 call hands its ownership to the
        // connection, so nothing is freed here.
        X509_STORE_CTX_set0_verified_chain(connection, X509_STORE_CTX_get1_chain(last.get()));
        // curl looks at the verification result after the handshake; an error left from a
        // tolerated problem would make it give up the connection.
        X509_STORE_CTX_set_error(connection, X509_V_OK);
        return 1;
    }

    // Every problem of the chain is noted; the verification goes on so that all are seen.
    static int noteProblem(int ok, X509_STORE_CTX* store) {
        // OpenSSL also calls this for certificates that pass; there is nothing to note then.
        if (ok == 1)
            return 1;
        auto* self =
            static_cast<CurlTransport*>(X509_STORE_CTX_get_ex_data(store, transportIndex()));
        if (self == nullptr)
            return 0;
        int error = X509_STORE_CTX_get_error(store);
        if (truststore::isMissingAnchor(error))
            self->missingAnchor_ = true;
        // A root the store holds but rejects is not a missing one.
        if (error == X509_V_ERR_CERT_REJECTED)
            self->rejectedAnchor_ = true;
        // The flag is recorded even when the problem is tolerated; that is what
        // toleratedCertificateProblems reports later.
        CertificateRule rule = certificateRule(error);
        self->certificateFlags_ |= rule.flag;
        // With securityFlags_ = 0x1100, an unknown root (0x100) and a wrong name (0x1000) are
        // excused, but an expired certificate needs 0x2000, and 0x1100 & 0x2000 is 0, so the chain
        // is refused.
        if ((self->securityFlags_ & rule.toleratedBy) == 0 || rule.toleratedBy == 0)
            self->untolerated_ = true;
        return 1;
    }

    // The server's certificate and, when no trusted anchor was found, the root
    // its chain needs.
    static http::RefusedCertificate describeRefused(X509_STORE_CTX* connection,
                                                    X509_STORE_CTX* last, bool missingAnchor) {
        http::RefusedCertificate refused;
        // Borrowed from the connection's context, so it must not be freed.
        X509* leaf = X509_STORE_CTX_get0_cert(connection);
        if (leaf == nullptr)
            return refused;
        refused.subject = truststore::nameText(X509_get_subject_name(leaf));
        refused.issuer = truststore::nameText(X509_get_issuer_name(leaf));
        if (missingAnchor && last != nullptr)
            refused.missingRoot = truststore::missingRootOf(last);
        return refused;
    }

    // Filled by verifyChain and emptied at the start of the next sendRequest, so it must be read
    // before sending again.
    std::optional<http::RefusedCertificate> refusedCertificate() const override {
        return refused_;
    }

    // Meaningful only once an answer has arrived: the handshake then succeeded, so each flag noted
    // was tolerated. Plain HTTP gives 0, not an absent value.
    std::optional<std::uint32_t> toleratedCertificateProblems() const override {
        return secure_ ? certificateFlags_ : 0;
    }

    bool curlMissing_ = false;
    struct CleanUpEasy {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    struct CleanUpMulti {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    // The multi handle is cleaned up first, as the easy one was added to it.
    std::unique_ptr<CURL, CleanUpEasy> easy_;
    std::unique_ptr<CURLM, CleanUpMulti> multi_;
    // Absent, empty and filled are three different cases; configureProxyAndAuthentication tells
    // them apart.
    std::optional<std::string> proxy_;
    std::string host_;
    std::uint16_t port_ = 0;
    bool connected_ = false;

    bool requestOpen_ = false;
    std::string url_;
    struct FreeHeaders {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    // Range and If-Range of a resumed download; null for a whole one.
    std::unique_ptr<curl_slist, FreeHeaders> requestHeaders_;

    // Adds one header line to those the request sends. Without libcurl there is
    // nothing to add it to: the send fails as a connection would.
    bool appendHeader(const std::string& line) {
        if (curlMissing_)
            return true;
        // On failure curl_slist_append returns null and leaves the old list untouched, still owned
        // by requestHeaders_.
        curl_slist* list = curl_slist_append(requestHeaders_.get(), line.c_str());
        if (list == nullptr) {
            error_ = systemError::notEnoughMemory;
            return false;
        }
        // For a list that already exists the returned head is the same pointer. Without the
        // release, reset would free the very list it is given.
        requestHeaders_.release();
        requestHeaders_.reset(list);
        return true;
    }
    std::string verb_;
    bool secure_ = false;
    std::uint32_t securityFlags_ = 0;
    http::CertificateLogger logger_ = nullptr;
    std::uint32_t serverScheme_ = 0;
    std::uint32_t proxyScheme_ = 0;
    // Not cleared by openRequest; it holds the outcome of the latest queryAuthSchemes.
    std::uint32_t offeredSchemes_ = 0;
    std::string user_;
    std::string password_;

    bool attached_ = false;
    bool headersDone_ = false;
    bool transferDone_ = false;
    bool paused_ = false;
    CURLcode result_ = CURLE_OK;
    std::vector<unsigned char> pending_;
    // Position of the first unread byte, never beyond pending_.size(); the subtractions in
    // readData and onBody rely on that.
    std::size_t pendingOffset_ = 0;
    std::uint32_t status_ = 0;
    std::vector<std::string> serverChallenges_;
    std::vector<std::string> proxyChallenges_;
    std::optional<std::string> lastModified_;
    std::optional<std::uint64_t> contentLength_;
    std::optional<std::string> contentType_;
    std::optional<std::string> contentRange_;
    std::uint32_t certificateFlags_ = 0;
    // This and the next two describe the latest store attempt in verifyChain and are set by
    // noteProblem.
    bool untolerated_ = false;
    bool missingAnchor_ = false;
    bool rejectedAnchor_ = false;
    std::optional<http::RefusedCertificate> refused_;

    // Written on failure only and not cleared by a success, so it means something only right after
    // a call that returned false.
    std::uint32_t error_ = 0;
};

} // namespace

std::unique_ptr<HttpTransport> createHttpTransport() {
    return std::make_unique<CurlTransport>();
}

std::FILE* createOutputFile(const std::string& path) {
    // The "e" sets close-on-exec as part of the open itself, which leaves no moment in which a
    // process started by another thread could inherit the file.
    return std::fopen(path.c_str(), "wbe");
}
