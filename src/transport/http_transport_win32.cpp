// The HTTP transport on synchronous WinHTTP.
#include "transport/http_transport.h"

#include "transport/refused_certificate_win32.h"

#include "support/scoped_winhttp_win32.h"
#include "support/system.h"
#include "support/win32_support.h"

#include <string>

namespace {

// Runs one HTTP exchange at a time through blocking WinHTTP calls. A caller opens the session,
// connects, opens a request, sets its options and headers, sends it, receives the response, and
// then queries headers and reads the body. Nearly every WinHTTP result passes through checked(),
// which keeps the error code for lastError() when a call fails. The status callback has no object
// to write to, so it leaves certificate problem flags in a file-level variable, and sendRequest()
// joins them to the refused certificate.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// WinHTTP takes wchar_t text while the program holds char16_t; the assertion above guarantees
// equal unit size. The pointer borrows the string's buffer, so it is valid only while the string
// lives unchanged.
const wchar_t* wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// An absent text becomes a null pointer, which WinHTTP can tell apart from a present but empty
// one.
const wchar_t* wide(const std::optional<std::u16string>& text) {
    return text ? wide(*text) : nullptr;
}

// WinHTTP's status callback carries no pointer of ours; the program is single-threaded.
http::CertificateLogger activeLogger = nullptr;
// The problem flags of the last secure failure the callback reported.
DWORD lastFailureFlags = 0;

void CALLBACK onStatus(HINTERNET, DWORD_PTR, DWORD status, LPVOID information, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || information == nullptr ||
        length < sizeof(DWORD) || activeLogger == nullptr)
        return;
    // This must be stored before sendRequest() returns from WinHttpSendRequest, because it copies
    // the flags right after the failure.
    lastFailureFlags = *static_cast<const DWORD*>(information);
    activeLogger(lastFailureFlags);
}

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

// Windows 7 and 8.1 offer TLS 1.0 and 1.1 only, unless asked for 1.2: the
// session asks for 1.2 and 1.3, or for 1.2 alone where the system does not
// know 1.3. A system that knows neither keeps its own choice.
void askForCurrentTls(HINTERNET session) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
        return;
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
}

class WinHttpTransport final : public HttpTransport {
  public:
    bool openSession(const std::optional<std::u16string>& proxy) override {
        DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
        const wchar_t* name = WINHTTP_NO_PROXY_NAME;
        // Three cases: no proxy value means a direct connection, an empty one means WinHTTP's
        // default proxy setting, and a text such as "proxy:8080" names the proxy itself.
        if (proxy && proxy->empty()) {
            access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
        } else if (proxy) {
            access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            name = wide(*proxy);
        }
        session_.reset(WinHttpOpen(L"OrvaneStarter/1.0", access, name, WINHTTP_NO_PROXY_BYPASS, 0));
        // The TLS choice is made on the session so that requests opened later inherit it. It is
        // skipped when WinHttpOpen failed, so checked() still reads that call's error.
        if (session_.valid())
            askForCurrentTls(session_.get());
        return checked(session_.valid());
    }

    // WinHttpConnect only records the target and does not contact the server, so an unreachable
    // host shows up in sendRequest(). Port 0 lets WinHTTP choose 80 or 443 by the request's
    // security.
    bool connect(const std::u16string& host, std::uint16_t port) override {
        connection_.reset(WinHttpConnect(session_.get(), wide(host), port, 0));
        return checked(connection_.valid());
    }

    bool isConnected() const override { return connection_.valid(); }

    // Needs a connection. Headers, credentials, security flags and the callback belong to the
    // request handle, so they must be set again after each call.
    bool openRequest(const std::u16string& verb, const std::u16string& path, bool secure) override {
        closeRequest();
        request_.reset(WinHttpOpenRequest(connection_.get(), wide(verb), wide(path), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          secure ? WINHTTP_FLAG_SECURE : 0));
        return checked(request_.valid());
    }

    bool hasRequest() const override { return request_.valid(); }

    // Call it after openRequest() and before sendRequest(): the callback is attached to the
    // current request. The logger itself is shared by all transports and stays set after the
    // request closes.
    void installCertificateLogger(http::CertificateLogger logger) override {
        activeLogger = logger;
        WinHttpSetStatusCallback(request_.get(), onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0);
    }

    bool setSecurityFlags(std::uint32_t flags) override {
        DWORD value = flags;
        return checked(
            WinHttpSetOption(request_.get(), WINHTTP_OPTION_SECURITY_FLAGS, &value, sizeof value));
    }

    // The target and scheme normally come from queryAuthSchemes(); the credentials take effect
    // when the request is sent again.
    bool setCredentials(std::uint32_t target, std::uint32_t scheme,
                        const std::optional<std::u16string>& user,
                        const std::optional<std::u16string>& password) override {
        return checked(WinHttpSetCredentials(request_.get(), target, scheme, wide(user),
                                             wide(password), nullptr));
    }

    // One header a call: with REPLACE, WinHTTP takes only the first line of the text.
    bool setRange(std::uint64_t offset, const std::u16string& ifRange) override {
        // Offset 500 gives "Range: bytes=500-", meaning from byte 500 to the end. If-Range makes
        // the server send the whole file instead when its copy no longer matches the validator.
        std::u16string range = u"Range: bytes=";
        for (char c : std::to_string(offset))
            range += static_cast<char16_t>(c);
        range += u"-";
        return addHeader(range) && addHeader(u"If-Range: " + ifRange);
    }

    // Each header in a call of its own, added to what the request carries.
    bool setRanges(const std::string& ranges, const std::u16string& ifRange) override {
        // The text goes in as given, so "0-99,200-299" asks for two pieces in one request.
        std::u16string range = u"Range: bytes=";
        for (char c : ranges)
            range += static_cast<char16_t>(c);
        std::u16string condition = u"If-Range: " + ifRange;
        return checked(WinHttpAddRequestHeaders(request_.get(), wide(range), static_cast<DWORD>(-1),
                                                WINHTTP_ADDREQ_FLAG_ADD)) &&
               checked(WinHttpAddRequestHeaders(request_.get(), wide(condition),
                                                static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
    }

    // The value is printable ASCII (the client checked it), so it widens unchanged.
    bool addHeader(const std::string& name, const std::string& value) override {
        std::u16string line(name.begin(), name.end());
        line += u": ";
        line.append(value.begin(), value.end());
        return addHeader(line);
    }

    bool sendRequest() override {
        // Both are cleared first, so a refusal from an earlier attempt can't be reported for this
        // one.
        refused_.reset();
        lastFailureFlags = 0;
        bool sent = checked(WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                               WINHTTP_NO_REQUEST_DATA, 0, 0, 0));
        // error_ keeps old failures after a success, so it counts only when this send failed. It
        // was saved before the certificate lookup makes API calls of its own. Without an installed
        // logger the problem flags stay 0.
        if (!sent && error_ == ERROR_WINHTTP_SECURE_FAILURE)
            refused_ = refusedServerCertificate(request_.get());
        if (refused_)
            refused_->problems = lastFailureFlags;
        return sent;
    }

    // The result outlives closeRequest() and is replaced only by the next sendRequest().
    std::optional<http::RefusedCertificate> refusedCertificate() const override {
        return refused_;
    }

    bool receiveResponse() override {
        return checked(WinHttpReceiveResponse(request_.get(), nullptr));
    }

    bool queryStatusCode(std::uint32_t& status) override {
        DWORD value = 0, size = sizeof value;
        // The NUMBER flag makes WinHTTP convert the header text to a DWORD, so the buffer is an
        // integer and not a string.
        bool ok = checked(WinHttpQueryHeaders(
            request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &value, &size, WINHTTP_NO_HEADER_INDEX));
        status = value;
        return ok;
    }

    // Meaningful after a 401 or 407 response has been received; the target tells whether the
    // server or the proxy asked.
    bool queryAuthSchemes(std::uint32_t& supported, std::uint32_t& first,
                          std::uint32_t& target) override {
        DWORD s = 0, f = 0, t = 0;
        bool ok = checked(WinHttpQueryAuthSchemes(request_.get(), &s, &f, &t));
        supported = s;
        first = f;
        target = t;
        return ok;
    }

    // Meant for two calls. With a null buffer the query fails with ERROR_INSUFFICIENT_BUFFER and
    // `bytes` receives the size needed, terminator included: 60 for a 29-character date. The
    // second call passes a buffer of that size, and `bytes` then excludes the terminator.
    bool queryLastModified(char16_t* buffer, std::uint32_t& bytes) override {
        DWORD size = buffer != nullptr ? bytes : 0;
        bool ok = checked(WinHttpQueryHeaders(
            request_.get(), WINHTTP_QUERY_LAST_MODIFIED, WINHTTP_HEADER_NAME_BY_INDEX,
            buffer != nullptr ? static_cast<void*>(buffer) : WINHTTP_NO_OUTPUT_BUFFER, &size,
            WINHTTP_NO_HEADER_INDEX));
        bytes = size;
        return ok;
    }

    bool queryContentLength(std::uint64_t& length) override {
        // The length is read as text because the plain numeric query yields only 32 bits, too few
        // for files of 4 GB and more.
        wchar_t text[32] = {};
        DWORD size = sizeof text;
        if (!checked(WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                                         WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                                         WINHTTP_NO_HEADER_INDEX)))
            return false;
        std::uint64_t value = 0;
        int digits = 0;
        for (const wchar_t* c = text; *c != L'\0'; ++c, ++digits) {
            // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits; a
            // twentieth could overflow and is refused. On this exit `length` is unchanged.
            if (*c < L'0' || *c > L'9' || digits == 19)
                return false;
            value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
        }
        length = value;
        return digits > 0;
    }

    bool queryHeader(const std::string& name, std::string& value) override {
        std::u16string wideName(name.begin(), name.end());
        wchar_t text[1024] = {};
        // One character is held back, 2046 of 2048 bytes, so the zeroed array stays terminated. A
        // longer value makes the query fail and leaves `value` unchanged.
        DWORD size = sizeof text - sizeof text[0];
        if (!checked(WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_CUSTOM, wide(wideName), text,
                                         &size, WINHTTP_NO_HEADER_INDEX)))
            return false;
        value.clear();
        // Characters outside ASCII become "?", so 0xE9 is not passed on as a byte of unknown
        // encoding.
        for (const wchar_t* c = text; *c != L'\0'; ++c)
            value += *c < 0x80 ? static_cast<char>(*c) : '?';
        return true;
    }

    // Blocks until data arrives; success with a count of 0 marks the end of the body.
    bool queryDataAvailable(std::uint32_t& count) override {
        DWORD value = 0;
        bool ok = checked(WinHttpQueryDataAvailable(request_.get(), &value));
        count = value;
        return ok;
    }

    // `read` may be smaller than `count`, so callers must advance by `read`; success with 0 means
    // the body has ended.
    bool readData(unsigned char* buffer, std::uint32_t count, std::uint32_t& read) override {
        DWORD value = 0;
        bool ok = checked(WinHttpReadData(request_.get(), buffer, count, &value));
        read = value;
        return ok;
    }

    // Session and connection stay open, so openRequest() can follow without connecting again.
    void closeRequest() override { request_.reset(); }

    std::uint32_t lastError() const override { return error_; }

  private:
    // Must wrap the WinHTTP call directly, since another API call in between could replace the
    // thread's error code. Success does not clear error_, so lastError() is meaningful only after
    // a false result.
    bool checked(bool ok) {
        if (!ok)
            error_ = GetLastError();
        return ok;
    }

    bool addHeader(const std::u16string& header) {
        return checked(WinHttpAddRequestHeaders(request_.get(), wide(header),
                                                static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
    }

    // Closed in the reverse order: the request, the connection, the session.
    ScopedWinHttpHandle session_;
    ScopedWinHttpHandle connection_;
    ScopedWinHttpHandle request_;
    DWORD error_ = 0;
    std::optional<http::RefusedCertificate> refused_;
};

} // namespace

// Transports made here have their own handles but share the file-level logger and failure flags.
std::unique_ptr<HttpTransport> createHttpTransport() {
    return std::make_unique<WinHttpTransport>();
}

std::FILE* createOutputFile(const std::string& path) {
    // Binary mode keeps line-feed bytes from being expanded on Windows; "w" empties an existing
    // file.
    return openFile(path, "wb");
}
