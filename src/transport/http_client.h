// A small synchronous HTTP(S) client: one request object performs one request
// against one server, answers server and proxy authentication challenges by
// itself, logs certificate problems and hands the body to a data sink.
#pragma once

#include "support/file_stream.h"
#include "transport/http_transport.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class HttpTransport;

// The session and the connection to one server, kept across the requests of
// one update: a request opened on it reuses them (and the server's keep-alive
// connection) instead of opening its own.
class HttpConnection {
  public:
    HttpConnection();
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

  private:
    friend class HttpRequest;
    std::unique_ptr<HttpTransport> transport_;
    bool opened_ = false;
    bool connected_ = false;
};

class HttpRequest {
  public:
    HttpRequest();
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Opens the session and the connection to `host`; `port` 0 means 443 when
    // `secure`, else 80. `proxy` absent: direct; empty: the machine's proxy
    // setting; otherwise the proxy "name:port". False when no connection came back.
    bool open(const std::u16string& host, std::uint16_t port, bool secure,
              const std::optional<std::u16string>& proxy);
    // The same on `connection`, which the first request of an update opens and
    // the later ones (to the same server, with the same proxy) reuse; it must
    // outlive the request.
    bool open(HttpConnection& connection, const std::u16string& host, std::uint16_t port,
              bool secure, const std::optional<std::u16string>& proxy);

    // Replaces the credentials for server authentication; each may be absent.
    bool setCredentials(const std::optional<std::u16string>& user,
                        const std::optional<std::u16string>& password);

    // Sends `verb` for `path` (the object name, a query may follow) and reads
    // the answer. True for a 200 whose body the sink took and whose onComplete
    // returned true, and for a 204; false otherwise (the reason is logged).
    bool send(const std::u16string& verb, const std::u16string& path);

    // The body, chunk by chunk in the order received, ending with one chunk of
    // 0 bytes; `bytes` is valid only during the call. True when the chunk was taken.
    virtual bool onData(const unsigned char* bytes, std::uint32_t count) = 0;
    // Called once after the whole body was read; its result is the result of send.
    virtual bool onComplete();
    // Called once before the body of an answer is read (lastModified,
    // announcedLength and partialContent are known); false ends the transfer.
    virtual bool onBodyStart();

    std::optional<std::u16string> host;
    std::uint16_t port = 0;
    bool secure = false;
    std::optional<std::u16string> user;
    std::optional<std::u16string> password;
    // The Last-Modified header of the last answer with status 200.
    std::optional<std::string> lastModified;
    // The Content-Length of the last answer, when the server announced one: the
    // body being read, or for HEAD the file's length.
    std::optional<std::uint64_t> announcedLength;
    // Set before send: ask only for the body from this byte on, if the server's
    // file still has the Last-Modified `resumeIfRange`. A 206 then brings the
    // rest (partialContent), a 200 the whole file.
    std::optional<std::uint64_t> resumeFrom;
    std::string resumeIfRange;
    // Set before send instead of resumeFrom: ask only for these byte ranges
    // ("0-99,300-399"), under the same If-Range condition (resumeIfRange). A 206
    // brings them (partialContent, with contentType and contentRange), a 200 the
    // whole file.
    std::optional<std::string> ranges;
    std::optional<std::string> contentType;
    std::optional<std::string> contentRange;
    bool partialContent = false;
    // Further headers every round of the request sends, each as a name and a
    // value; a value that is not printable ASCII is left out with a WARNING.
    std::vector<std::pair<std::string, std::string>> headers;
    // The status of the last answer; 0 when none came.
    std::uint32_t status = 0;
    // False: an answer other than 200, 206 or an authentication challenge is not
    // logged as an error (the caller expects it may be missing and says so).
    bool logsUnexpectedStatus = true;
    // The transport's error of a failed exchange (a winhttpError:: or a
    // systemError:: code); 0 while none failed.
    std::uint32_t transportError = 0;
    // After a failure on the server's certificate: that certificate, where the
    // platform could see it.
    std::optional<http::RefusedCertificate> refusedCertificate;
    // After an answer over HTTPS: the certificate problems the -sfi flags
    // tolerated (cert* flags, 0 for none); absent where the platform does not tell.
    std::optional<std::uint32_t> toleratedCertificateProblems;

  private:
    // The steps of send; each logs its failures, and send closes the request.
    bool openRequest(const std::u16string& verb, const std::u16string& path);
    bool runChallengeRounds();

    // The state of the challenge rounds of one send. Every peer is bounded:
    // each target gets one challenge round (a server that alternates 401 and
    // 407 is not asked again for ever), and a dropped connection is resent a
    // few times only.
    struct ChallengeRounds {
        std::uint32_t proxyScheme = 0;
        std::uint32_t previousStatus = 0;
        int serverChallenges = 0;
        int proxyChallenges = 0;
        int resends = 0;
    };
    // What a step of the rounds leads to: one more exchange, the end of the
    // rounds with the answer in `status`, or a failure already logged.
    enum class Round { again, answered, failed };
    // Sends the request and reads the answer's status.
    Round exchangeOnce(ChallengeRounds& rounds);
    // Answer a 401 or a 407 with the credentials for its target.
    Round answerServerChallenge(ChallengeRounds& rounds);
    Round answerProxyChallenge(ChallengeRounds& rounds);
    Round failedExchange();
    bool readHeaders();
    bool pumpBody(std::optional<std::uint64_t> expected);
    bool failExchange();

    std::unique_ptr<HttpTransport> ownTransport_;
    // The request's own transport, or the kept connection's.
    HttpTransport* transport_ = nullptr;
};

// Throws the body away; used to learn a file's Last-Modified date.
class HttpHeadRequest : public HttpRequest {
  public:
    bool onData(const unsigned char* bytes, std::uint32_t count) override;
};

// Writes the body to a file that is created (or emptied) at construction,
// before any request is sent.
class HttpGetRequest : public HttpRequest {
  public:
    // Without a path, or when the file cannot be created, outputFile is null
    // and every chunk is refused.
    explicit HttpGetRequest(const std::optional<std::string>& outputPath);
    // Writes to `output`, which the request then owns and closes; null refuses
    // every chunk.
    explicit HttpGetRequest(std::FILE* output);

    bool onData(const unsigned char* bytes, std::uint32_t count) override;

  protected:
    FileStream outputFile;
};

// True when `value` holds only printable ASCII (blank to tilde): nothing that
// could end a header line or be read differently by a server.
bool isPrintableHeaderValue(const std::string& value);

// How many answers (a status line, whatever its code) the HTTP requests of this
// process have read so far.
std::uint64_t httpAnswersRead();

// The certificate logger: one ERROR line for each certificate problem flag set.
void logCertificateFailure(std::uint32_t flags);

// The names of the cert* flags set in `flags` ("INVALID_CA, CERT_CN_INVALID").
std::string certificateProblemNames(std::uint32_t flags);

// The refused certificate in words: "the server's certificate "SUBJECT",
// issued by "ISSUER"", and its missing root when there is one.
std::string describeRefusedCertificate(const http::RefusedCertificate& certificate);

// The first of Negotiate, NTLM, Passport, Digest and Basic among `supported`; 0 for none.
std::uint32_t chooseAuthScheme(std::uint32_t supported);
