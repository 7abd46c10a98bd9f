// The HTTP client's request loop; the exchanges themselves go through the
// platform's HttpTransport.
#include "transport/http_client.h"

#include "request/site_configuration.h"
#include "support/log.h"
#include "transport/http_transport.h"

#include <new>

namespace {

// Runs HTTP requests over an HttpTransport and leaves the outcome in a bool and in the fields of
// the request object. Once open has set the transport, send opens a request on it, repeats the
// exchange in runChallengeRounds until an answer is final, reads the headers and pumps the body
// into the subclass's onData. The request is closed whichever step ends it, and onComplete runs
// after that. The certificate helpers share one table of flags and names; the transport factory
// and the count of answers are shared by the whole process.
struct CertificateLine {
    std::uint32_t flag;
    const char* line;
};

// Each text needs its newline: logCertificateFailure logs it as it stands, and
// certificateProblemNames cuts off the last character. Both give the problems in the order of this
// table.
constexpr CertificateLine certificateLines[] = {
    {http::certRevocationFailed, "CERT_REV_FAILED\n"},
    {http::certInvalid, "INVALID_CERT\n"},
    {http::certRevoked, "CERT_REVOKED\n"},
    {http::certInvalidCa, "INVALID_CA\n"},
    {http::certNameInvalid, "CERT_CN_INVALID\n"},
    {http::certDateInvalid, "CERT_DATE_INVALID\n"},
    {http::certChannelError, "SECURITY_CHANNEL_ERROR\n"},
};

// chooseAuthScheme takes the first match, so Basic, which sends the password merely encoded, is
// chosen only when none of the others is supported.
constexpr std::uint32_t schemePreference[] = {
    http::authSchemeNegotiate, http::authSchemeNtlm,  http::authSchemePassport,
    http::authSchemeDigest,    http::authSchemeBasic,
};

HttpTransportFactory transportFactory = nullptr;

// Counts each status line exchangeOnce reads, so a send that answers one challenge and then
// succeeds adds 2.
std::uint64_t answersRead = 0;

constexpr std::uint32_t statusOk = 200;
constexpr std::uint32_t statusNoContent = 204;
constexpr std::uint32_t statusPartialContent = 206;
constexpr std::uint32_t statusUnauthorized = 401;
constexpr std::uint32_t statusProxyAuthenticationRequired = 407;

// Resends of one request after the connection was dropped.
constexpr int maxResends = 3;

// Closes the request handle when send ends, whichever way it ends.
class RequestCloser {
  public:
    explicit RequestCloser(HttpTransport& transport) : transport_(transport) {}
    // Also runs when openRequest got no handle, so a transport has to accept closeRequest without
    // an open request.
    ~RequestCloser() { transport_.closeRequest(); }
    RequestCloser(const RequestCloser&) = delete;
    RequestCloser& operator=(const RequestCloser&) = delete;

  private:
    HttpTransport& transport_;
};

void logChallengeRoundsSpent(std::uint32_t status) {
    logError("Error. Status code %d returned again after one authentication round.\n",
             static_cast<int>(status));
}

} // namespace

void setHttpTransportFactory(HttpTransportFactory factory) {
    transportFactory = factory;
}

void logCertificateFailure(std::uint32_t flags) {
    for (const CertificateLine& entry : certificateLines) {
        if ((flags & entry.flag) != 0)
            logError("%s", entry.line);
    }
}

std::string certificateProblemNames(std::uint32_t flags) {
    std::string names;
    for (const CertificateLine& entry : certificateLines) {
        if ((flags & entry.flag) == 0)
            continue;
        std::string name = entry.line;
        name.pop_back(); // its newline
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::string describeRefusedCertificate(const http::RefusedCertificate& certificate) {
    std::string text = "The server's certificate \"" + certificate.subject +
                       "\" was issued by \"" + certificate.issuer + "\"";
    if (!certificate.missingRoot.empty())
        text += "; its root \"" + certificate.missingRoot + "\" is not in the trust store";
    return text;
}

std::uint32_t chooseAuthScheme(std::uint32_t supported) {
    for (std::uint32_t scheme : schemePreference) {
        if ((supported & scheme) != 0)
            return scheme;
    }
    return 0;
}

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection() = default;

HttpRequest::HttpRequest() = default;

HttpRequest::~HttpRequest() = default;

bool HttpRequest::onComplete() {
    return true;
}

bool HttpRequest::onBodyStart() {
    return true;
}

// Opens through a temporary HttpConnection and takes its transport over, which therefore outlives
// it. The transport is kept even when connecting failed; send asks it for isConnected before use.
bool HttpRequest::open(const std::u16string& hostName, std::uint16_t portNumber, bool isSecure,
                       const std::optional<std::u16string>& proxy) {
    HttpConnection own;
    bool connected = open(own, hostName, portNumber, isSecure, proxy);
    ownTransport_ = std::move(own.transport_);
    transport_ = ownTransport_.get();
    return connected;
}

// The first call on a connection does the opening. Later ones record host, port and security
// without comparing them with what is connected, and return the first call's result, so a failed
// connection is not tried again.
bool HttpRequest::open(HttpConnection& connection, const std::u16string& hostName,
                       std::uint16_t portNumber, bool isSecure,
                       const std::optional<std::u16string>& proxy) {
    host = hostName;
    port = portNumber;
    secure = isSecure;
    ownTransport_.reset();
    if (!connection.opened_) {
        connection.transport_ =
            transportFactory != nullptr ? transportFactory() : createHttpTransport();
        connection.opened_ = true;
        std::uint16_t connectPort = port != 0 ? port : (secure ? 443 : 80);
        connection.connected_ = connection.transport_->openSession(proxy) &&
                                connection.transport_->connect(*host, connectPort);
    }
    transport_ = connection.transport_.get();
    return connection.connected_;
}

bool HttpRequest::setCredentials(const std::optional<std::u16string>& userName,
                                 const std::optional<std::u16string>& userPassword) {
    user = userName;
    password = userPassword;
    return true;
}

// Has to be called before another transport call can replace the last error. The result is false
// so that callers can return it directly.
bool HttpRequest::failExchange() {
    transportError = transport_->lastError();
    logError("Error %d has occurred.\n", static_cast<int>(transport_->lastError()));
    return false;
}

bool HttpRequest::send(const std::u16string& verb, const std::u16string& path) {
    transportError = 0;
    refusedCertificate.reset();
    toleratedCertificateProblems.reset();
    if (transport_ == nullptr || !transport_->isConnected())
        return false;
    bool bodyRead = false;
    {
        RequestCloser closer(*transport_);
        if (!openRequest(verb, path) || !runChallengeRounds())
            return false;
        // A 206 counts only when a part was asked for; otherwise it fails below, as a 404 does. A
        // 204 succeeds there without its headers being read and without a call to onBodyStart,
        // onData or onComplete.
        partialContent = status == statusPartialContent && (resumeFrom || ranges);
        if (status != statusOk && !partialContent)
            return status == statusNoContent;
        if (!readHeaders())
            return false;
        // A body that ends before its announced length is a broken transfer, not a short file.
        // A HEAD answer's length is the file's, not that of a body to come.
        std::optional<std::uint64_t> expected =
            verb != u"HEAD" ? announcedLength : std::nullopt;
        bodyRead = onBodyStart() && pumpBody(expected);
    }
    // The request is closed before the sink sees the end of the body.
    return bodyRead && onComplete();
}

// Prepares the one request that all rounds of runChallengeRounds send, so the range and the
// headers are set once, here.
bool HttpRequest::openRequest(const std::u16string& verb, const std::u16string& path) {
    transport_->openRequest(verb, path, secure);
    if (secure && transport_->hasRequest()) {
        transport_->installCertificateLogger(logCertificateFailure);
        if (!transport_->setSecurityFlags(static_cast<std::uint32_t>(sfiValue)))
            return false;
    }
    if (!transport_->hasRequest())
        return failExchange();
    if (resumeFrom && !transport_->setRange(
                          *resumeFrom, std::u16string(resumeIfRange.begin(), resumeIfRange.end())))
        return failExchange();
    if (ranges && !transport_->setRanges(
                      *ranges, std::u16string(resumeIfRange.begin(), resumeIfRange.end())))
        return failExchange();
    for (const auto& [name, value] : headers) {
        if (!isPrintableHeaderValue(name) || !isPrintableHeaderValue(value)) {
            logWarning("The header %s is not printable ASCII and is not sent.\n",
                       escapeForLog(name).c_str());
            continue;
        }
        if (!transport_->addHeader(name, value))
            return failExchange();
    }
    return true;
}

bool isPrintableHeaderValue(const std::string& value) {
    for (char c : value) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative, and so
        // below the blank, or above the tilde. An empty value passes.
        if (c < ' ' || c > '~')
            return false;
    }
    return true;
}

std::uint64_t httpAnswersRead() {
    return answersRead;
}

// True means that an answer is final, whatever its status, so send still has to judge the status.
// For the answers 407, 401, 200, the first chooses the proxy's scheme, the second sets the
// server's credentials and the third ends the loop. For 401, 407, 401, the second 401 brings
// serverChallenges to 2 and stands as the final answer.
bool HttpRequest::runChallengeRounds() {
    status = 0;
    partialContent = false;
    ChallengeRounds rounds;
    for (;;) {
        // Set again before each exchange once a 407 has chosen a scheme, so a round that answers
        // the server's 401 has them too.
        if (rounds.proxyScheme != 0)
            transport_->setCredentials(http::authTargetProxy, rounds.proxyScheme, std::nullopt,
                                       std::nullopt);
        Round round = exchangeOnce(rounds);
        // A resend leaves previousStatus alone: after a 401, a dropped connection and another 401,
        // the second is still recognised as a repeat.
        if (round == Round::again)
            continue;
        if (round == Round::failed)
            return false;
        if (status == statusOk || (status == statusPartialContent && (resumeFrom || ranges)))
            return true;
        if (status == statusUnauthorized)
            round = answerServerChallenge(rounds);
        else if (status == statusProxyAuthenticationRequired)
            round = answerProxyChallenge(rounds);
        else if (logsUnexpectedStatus)
            logError("Error. Status code %d returned.\n", static_cast<int>(status));
        // For a status that is no challenge, round still holds the answered that exchangeOnce
        // returned, which ends the loop.
        if (round != Round::again)
            return round == Round::answered;
        rounds.previousStatus = status;
    }
}

HttpRequest::Round HttpRequest::exchangeOnce(ChallengeRounds& rounds) {
    bool exchanged = transport_->sendRequest();
    if (!exchanged && transport_->lastError() == winhttpError::secureFailure) {
        transportError = winhttpError::secureFailure;
        logError("SECURE_FAILURE\n");
        refusedCertificate = transport_->refusedCertificate();
        if (refusedCertificate)
            logError("%s.\n", describeRefusedCertificate(*refusedCertificate).c_str());
        return Round::failed;
    }
    if (exchanged)
        exchanged = transport_->receiveResponse();
    if (!exchanged) {
        // The count runs over the whole send and is not reset by a challenge round. Three drops
        // are sent again; the fourth makes it 4 and is a failure. Other errors do not raise it.
        if (transport_->lastError() == winhttpError::resendRequest &&
            ++rounds.resends <= maxResends)
            return Round::again;
        return failedExchange();
    }
    if (!transport_->queryStatusCode(status))
        return failedExchange();
    toleratedCertificateProblems = transport_->toleratedCertificateProblems();
    ++answersRead;
    return Round::answered;
}

HttpRequest::Round HttpRequest::answerServerChallenge(ChallengeRounds& rounds) {
    std::uint32_t supported = 0, first = 0, target = 0;
    if (!transport_->queryAuthSchemes(supported, first, target))
        return failedExchange();
    std::uint32_t scheme = chooseAuthScheme(supported);
    if (scheme == 0)
        return Round::answered;
    if (!transport_->setCredentials(target, scheme, user, password))
        return failedExchange();
    // A 401 straight after a 401 means that the credentials set in the last round did not help, so
    // the answer is final.
    if (rounds.previousStatus == statusUnauthorized)
        return Round::answered;
    // The count reaches 2 here only when a 407 came between two 401s.
    if (++rounds.serverChallenges > 1) {
        logChallengeRoundsSpent(status);
        return Round::answered;
    }
    return Round::again;
}

HttpRequest::Round HttpRequest::answerProxyChallenge(ChallengeRounds& rounds) {
    std::uint32_t supported = 0, first = 0, target = 0;
    if (!transport_->queryAuthSchemes(supported, first, target))
        return failedExchange();
    // Only remembers the scheme; runChallengeRounds passes it to the transport at the start of the
    // next round.
    rounds.proxyScheme = chooseAuthScheme(supported);
    if (rounds.previousStatus == statusProxyAuthenticationRequired)
        return Round::answered;
    if (++rounds.proxyChallenges > 1) {
        logChallengeRoundsSpent(status);
        return Round::answered;
    }
    return Round::again;
}

HttpRequest::Round HttpRequest::failedExchange() {
    failExchange();
    return Round::failed;
}

bool HttpRequest::readHeaders() {
    std::uint32_t size = 0;
    if (!transport_->queryLastModified(nullptr, size) &&
        transport_->lastError() == systemError::insufficientBuffer) {
        // Sizes are in bytes, at 2 per character. When 60 is reported for a date of 29 characters
        // and its NUL, wide gets 31 characters and room is 62. The limit is 60 / 2 - 1 = 29, which
        // drops the NUL even if the returned room counts it.
        std::u16string wide(size / 2 + 1, u'\0');
        std::uint32_t room = static_cast<std::uint32_t>(wide.size() * 2);
        if (!transport_->queryLastModified(wide.data(), room))
            return failExchange();
        // The header is ASCII; the 8-bit copy holds at most half the size in bytes.
        std::size_t characters = room / 2;
        std::size_t limit = size / 2 > 0 ? size / 2 - 1 : 0;
        wide.resize(characters < limit ? characters : limit);
        lastModified = std::string(wide.begin(), wide.end());
    }

    contentType.reset();
    contentRange.reset();
    std::string value;
    if (transport_->queryHeader("Content-Type", value))
        contentType = value;
    if (transport_->queryHeader("Content-Range", value))
        contentRange = value;

    // A missing length is no failure, as with a chunked answer; pumpBody then accepts the end of
    // the data as the end of the body.
    std::uint64_t announced = 0;
    bool hasLength = transport_->queryContentLength(announced);
    announcedLength = hasLength ? std::optional<std::uint64_t>(announced) : std::nullopt;
    return true;
}

bool HttpRequest::pumpBody(std::optional<std::uint64_t> expected) {
    std::uint64_t received = 0;
    for (;;) {
        std::uint32_t available = 0;
        if (!transport_->queryDataAvailable(available)) {
            logError("Error %u in WinHttpQueryDataAvailable.\n", transport_->lastError());
            return false;
        }
        // With 1000 bytes announced and 600 received, the end of the data is a failure, and the
        // sink does not get its closing empty chunk. The query itself succeeded, so
        // connectionError is logged instead of the transport's last error.
        if (available == 0 && expected && received < *expected) {
            logError("Error %u in WinHttpQueryDataAvailable.\n", winhttpError::connectionError);
            return false;
        }
        // The extra zeroed byte puts a NUL behind the chunk and gives the last, empty one a buffer
        // too. The test leaves out the value whose + 1 would wrap to 0 in a 32-bit size_t.
        std::unique_ptr<unsigned char[]> buffer;
        if (available < UINT32_MAX)
            buffer.reset(new (std::nothrow) unsigned char[std::size_t{available} + 1]());
        if (!buffer) {
            logError("Out of memory\n");
            return false;
        }
        std::uint32_t read = 0;
        if (!transport_->readData(buffer.get(), available, read)) {
            logError("Error %u in WinHttpReadData.\n", transport_->lastError());
            return false;
        }
        received += read;
        if (!onData(buffer.get(), read))
            return false;
        // Tested after onData, so the last pass still delivers the empty chunk that marks the end.
        if (available == 0)
            return true;
    }
}

// Must accept the closing empty chunk too, or pumpBody and with it send would fail.
bool HttpHeadRequest::onData(const unsigned char*, std::uint32_t) {
    return true;
}

HttpGetRequest::HttpGetRequest(const std::optional<std::string>& outputPath) {
    if (outputPath)
        outputFile.reset(createOutputFile(*outputPath));
}

HttpGetRequest::HttpGetRequest(std::FILE* output) : outputFile(output) {}

bool HttpGetRequest::onData(const unsigned char* bytes, std::uint32_t count) {
    if (!outputFile)
        return false;
    // A short write ends the transfer. The closing chunk passes, since fwrite returns 0 for a
    // count of 0.
    return std::fwrite(bytes, 1, count, outputFile.get()) == count;
}
