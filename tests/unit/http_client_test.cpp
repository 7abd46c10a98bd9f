/*
 * Runs the HTTP client against a scripted transport. A test queues the answers in fake.exchanges,
 * sends a request, then compares the transport calls, the logged errors and the chunks that
 * reached the request object. The cases cover the body's path to the sink, resuming, default
 * ports, security flags, and the limits on authentication rounds and resends. The last tests check
 * the choice of an authentication scheme and the file behind a GET request.
 */
#include "fake_transport.h"
#include "log_capture.h"
#include "request/site_configuration.h"
#include "transport/http_client.h"
#include "transport/http_transport.h"
#include "transport/server_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using fakehttp::errorLines;
using fakehttp::Exchange;
using fakehttp::Script;

class RecordingRequest : public HttpRequest {
  public:
    // Records the chunk before answering, so a refused chunk still shows up in chunks. The closing
    // call with 0 bytes becomes an empty string.
    bool onData(const unsigned char* bytes, std::uint32_t count) override {
        chunks.emplace_back(reinterpret_cast<const char*>(bytes), count);
        return acceptData;
    }
    bool onComplete() override {
        ++completed;
        return completeResult;
    }
    std::vector<std::string> chunks;
    bool acceptData = true;
    bool completeResult = true;
    int completed = 0;
};

class HttpClient : public fakehttp::FakeTransportTest {
  protected:
    void SetUp() override {
        FakeTransportTest::SetUp();
        // The value outlives a test, so it is cleared before and after; otherwise flags set by one
        // test would show up in the calls of another.
        sfiValue = 0;
    }
    void TearDown() override {
        FakeTransportTest::TearDown();
        sfiValue = 0;
    }

    // Port 0 asks for the scheme's default port. The result of open is not looked at here, because
    // send returns false by itself after a failed open.
    bool run(RecordingRequest& request, bool secure = false, std::uint16_t port = 0) {
        request.open(u"srv", port, secure, std::nullopt);
        request.setCredentials(u"anna", u"pw");
        return request.send(u"GET", u"a/b?c=1");
    }

    std::vector<std::string> exchanges() const {
        std::vector<std::string> sent;
        for (const std::string& call : fake.calls) {
            if (call == "send" || call.starts_with("credentials"))
                sent.push_back(call);
        }
        return sent;
    }

    std::vector<std::string> errors() const { return errorLines(log); }

    LogCapture log;
};

TEST_F(HttpClient, BodyGoesToTheSinkInOrderThenOneEmptyChunk) {
    // The announced length of 6 matches the chunks, 3 + 2 + 1 bytes, so the body counts as
    // complete.
    fake.exchanges.push_back({.lastModified = "Mon, 06 May 2024 07:08:09 GMT",
                              .chunks = {"abc", "de", "f"},
                              .contentLength = 6});
    RecordingRequest request;
    EXPECT_TRUE(run(request));
    EXPECT_EQ(request.chunks, (std::vector<std::string>{"abc", "de", "f", ""}));
    EXPECT_EQ(request.completed, 1);
    EXPECT_EQ(request.lastModified, "Mon, 06 May 2024 07:08:09 GMT");
    EXPECT_EQ(fake.calls.front(), "session none");
    EXPECT_EQ(fake.calls[1], "connect srv:80");
    EXPECT_EQ(fake.calls[2], "request GET a/b?c=1");
    EXPECT_EQ(fake.calls.back(), "close");
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(HttpClient, ResumedRequestTakesPartialContent) {
    // A 200 to a resumed request succeeds with partialContent false, which tells the caller that
    // the bytes start at 0 and not at 1000. A 206 that was not asked for fails before any data
    // reaches the sink, where a fragment would pass for the whole file.
    struct Case {
        const char* name;
        bool resume;
        std::uint32_t status;
        bool result, partial;
        std::vector<std::string> chunks;
    } cases[] = {
        {"206 brings the rest", true, 206, true, true, {"rest", ""}},
        {"200 brings the whole file", true, 200, true, false, {"rest", ""}},
        {"206 that was not asked for", false, 206, false, false, {}},
        {"416", true, 416, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the range call of an earlier case would still be found in the case that
        // does not resume.
        fake.calls.clear();
        fake.exchanges.push_back({.status = c.status,
                                  .lastModified = "Mon, 06 May 2024 07:08:09 GMT",
                                  .chunks = {"rest"}});
        RecordingRequest request;
        if (c.resume) {
            request.resumeFrom = 1000;
            request.resumeIfRange = "Mon, 06 May 2024 07:08:09 GMT";
        }
        EXPECT_EQ(run(request), c.result);
        EXPECT_EQ(request.status, c.status);
        EXPECT_EQ(request.partialContent, c.partial);
        EXPECT_EQ(request.chunks, c.chunks);
        bool asked = std::find(fake.calls.begin(), fake.calls.end(),
                               "range 1000- if Mon, 06 May 2024 07:08:09 GMT") != fake.calls.end();
        EXPECT_EQ(asked, c.resume);
    }
}

TEST_F(HttpClient, OnCompleteDecidesTheResult) {
    fake.exchanges.push_back({.chunks = {"x"}});
    RecordingRequest request;
    request.completeResult = false;
    EXPECT_FALSE(run(request));
    EXPECT_EQ(request.completed, 1);
    EXPECT_FALSE(request.lastModified);
}

TEST_F(HttpClient, RefusedChunkEndsTheTransferWithoutOnComplete) {
    fake.exchanges.push_back({.chunks = {"x", "y"}});
    RecordingRequest request;
    // The refusal stops the transfer after x: y is not offered, and nothing is logged. A sink that
    // wants its reason known has to report it itself.
    request.acceptData = false;
    EXPECT_FALSE(run(request));
    EXPECT_EQ(request.chunks, std::vector<std::string>{"x"});
    EXPECT_EQ(request.completed, 0);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(HttpClient, BodyFailures) {
    // The second script has no read error of its own: 3 of the 4 announced bytes arrive, and the
    // short body is reported as connection error 12030 too.
    struct Case {
        Exchange exchange;
        std::string error;
    } cases[] = {
        {{.chunks = {"abc"}, .readError = 12030}, "Error 12030 in WinHttpQueryDataAvailable."},
        {{.chunks = {"abc"}, .contentLength = 4}, "Error 12030 in WinHttpQueryDataAvailable."},
    };
    for (const Case& c : cases) {
        fake.exchanges = {c.exchange};
        RecordingRequest request;
        // Both cases expect the same text, so each needs a capture of its own; a shared one would
        // let the first case's line satisfy the second.
        LogCapture capture;
        EXPECT_FALSE(run(request));
        EXPECT_EQ(request.completed, 0);
        EXPECT_NE(capture.text().find(c.error), std::string::npos) << capture.text();
    }
}

TEST_F(HttpClient, PortDefaultsBySchemeAndTheSecurityFlagsGoOnSecureRequestsOnly) {
    // 0x2000 is 8192, the number expected in the flags calls. Flags have to be set between
    // creating the request and sending it, and the plain request shows neither flags nor logger.
    sfiValue = 0x2000;
    fake.exchanges = {{}, {}, {}};
    RecordingRequest secure, plain, explicitPort;
    EXPECT_TRUE(run(secure, true));
    EXPECT_TRUE(run(plain, false));
    EXPECT_TRUE(run(explicitPort, true, 8443));
    std::vector<std::string> expected = {"session none",
                                         "connect srv:443",
                                         "request GET a/b?c=1 secure",
                                         "logger",
                                         "flags 8192",
                                         "send",
                                         "close",
                                         "session none",
                                         "connect srv:80",
                                         "request GET a/b?c=1",
                                         "send",
                                         "close",
                                         "session none",
                                         "connect srv:8443",
                                         "request GET a/b?c=1 secure",
                                         "logger",
                                         "flags 8192",
                                         "send",
                                         "close"};
    EXPECT_EQ(fake.calls, expected);
}

TEST_F(HttpClient, FlagsThatCannotBeSetFailSilently) {
    // A secure request whose flags cannot be set stops before send, so it does not go out with
    // other security settings than those asked for.
    fake.flagsFail = true;
    fake.exchanges = {{}};
    RecordingRequest request;
    EXPECT_FALSE(run(request, true));
    EXPECT_EQ(exchanges(), std::vector<std::string>{});
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(HttpClient, WithoutAConnectionNothingIsSent) {
    fake.openFails = true;
    RecordingRequest request;
    EXPECT_FALSE(request.open(u"srv", 0, false, u""));
    EXPECT_FALSE(request.send(u"HEAD", u"x"));
    // The empty string given to open is recorded as '', where an absent value shows as none. The
    // send after the failed open adds no call.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"session ''"});
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(HttpClient, AuthenticationExchanges) {
    // These are WinHTTP's scheme bits. A credentials entry lists the target (0 server, 1 proxy),
    // the chosen scheme, the name and the password: basic | ntlm offers 3 and picks 2.
    constexpr std::uint32_t basic = 1, ntlm = 2, digest = 8, negotiate = 0x10;
    // When a 401 follows a 407, the proxy's credentials are set again beside the server's before
    // the resend. Error 12032 asks for a resend, and send and receive errors share one limit:
    // three resends are made, the fourth 12032 ends the exchange, and the success at the end of
    // that script is not reached. The user's name and password go to the server; the proxy entries
    // show a dash for both.
    struct Case {
        const char* name;
        std::deque<Exchange> exchanges;
        bool result;
        std::vector<std::string> sent;
        std::vector<std::string> errors;
    } cases[] = {
        {"401 then 200",
         {{.status = 401, .schemes = basic | ntlm}, {}},
         true,
         {"send", "credentials 0 2 anna pw", "send"},
         {}},
        {"second 401",
         {{.status = 401, .schemes = basic | digest}, {.status = 401, .schemes = basic | digest}},
         false,
         {"send", "credentials 0 8 anna pw", "send", "credentials 0 8 anna pw"},
         {}},
        {"401 without a usable scheme", {{.status = 401, .schemes = 0x40}}, false, {"send"}, {}},
        {"401 without schemes", {{.status = 401}}, false, {"send"}, {"Error 12150 has occurred."}},
        {"407 then 200",
         {{.status = 407, .schemes = basic | negotiate}, {}},
         true,
         {"send", "credentials 1 16 - -", "send"},
         {}},
        {"second 407",
         {{.status = 407, .schemes = basic}, {.status = 407, .schemes = basic}},
         false,
         {"send", "credentials 1 1 - -", "send"},
         {}},
        {"407, 401, 200",
         {{.status = 407, .schemes = ntlm}, {.status = 401, .schemes = basic}, {}},
         true,
         {"send", "credentials 1 2 - -", "send", "credentials 0 1 anna pw", "credentials 1 2 - -",
          "send"},
         {}},
        {"resend",
         {{.sendError = 12032}, {.receiveError = 12032}, {}},
         true,
         {"send", "send", "send"},
         {}},
        // Every peer is bounded: one challenge round per target, a few resends.
        {"401 and 407 alternating",
         {{.status = 401, .schemes = basic},
          {.status = 407, .schemes = basic},
          {.status = 401, .schemes = basic},
          {.status = 407, .schemes = basic},
          {.status = 401, .schemes = basic}},
         false,
         {"send", "credentials 0 1 anna pw", "send", "credentials 1 1 - -", "send",
          "credentials 0 1 anna pw"},
         {"Error. Status code 401 returned again after one authentication round."}},
        {"407 and 401 alternating",
         {{.status = 407, .schemes = ntlm},
          {.status = 401, .schemes = basic},
          {.status = 407, .schemes = ntlm},
          {.status = 401, .schemes = basic}},
         false,
         {"send", "credentials 1 2 - -", "send", "credentials 0 1 anna pw", "credentials 1 2 - -",
          "send"},
         {"Error. Status code 407 returned again after one authentication round."}},
        {"resends run out",
         {{.sendError = 12032},
          {.receiveError = 12032},
          {.sendError = 12032},
          {.sendError = 12032},
          {.sendError = 12032},
          {}},
         false,
         {"send", "send", "send", "send"},
         {"Error 12032 has occurred."}},
        {"other status", {{.status = 500}}, false, {"send"}, {"Error. Status code 500 returned."}},
        {"204",
         {{.status = 204, .chunks = {"x"}}},
         true,
         {"send"},
         {"Error. Status code 204 returned."}},
        {"send fails", {{.sendError = 12029}}, false, {"send"}, {"Error 12029 has occurred."}},
        {"receive fails",
         {{.receiveError = 12002}},
         false,
         {"send"},
         {"Error 12002 has occurred."}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        // Assigned and not appended, because a case that gives up early leaves scripted answers
        // behind: the one where resends run out uses four of its six.
        fake.exchanges = c.exchanges;
        LogCapture capture;
        RecordingRequest request;
        EXPECT_EQ(run(request), c.result);
        EXPECT_EQ(exchanges(), c.sent);
        EXPECT_EQ(errorLines(capture), c.errors);
        EXPECT_EQ(fake.calls.back(), "close");
        // Only a 200 reads a body.
        EXPECT_EQ(request.completed,
                  c.result && c.sent.back() == "send" && c.errors.empty() ? 1 : 0);
    }
}

TEST_F(HttpClient, CredentialsThatCannotBeSetFailTheExchange) {
    fake.credentialsFail = true;
    // The 401 offers a usable scheme, so the exchange fails at setting the credentials, and that
    // error is the one logged.
    fake.exchanges = {{.status = 401, .schemes = 1}};
    RecordingRequest request;
    EXPECT_FALSE(run(request));
    EXPECT_EQ(errors(), std::vector<std::string>{"Error 87 has occurred."});
}

TEST_F(HttpClient, SecureFailureLogsTheCertificateProblemsFirst) {
    // The problems are logged from the lowest bit to the highest, 0x1, 0x8, 0x20 and 0x80000000,
    // whatever the order here; the general failure comes last.
    fake.secureFailureFlags = 0x80000000 | 0x20 | 0x8 | 0x1;
    fake.exchanges = {{.sendError = winhttpError::secureFailure}};
    RecordingRequest request;
    EXPECT_FALSE(run(request, true));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"CERT_REV_FAILED", "INVALID_CA", "CERT_DATE_INVALID",
                                        "SECURITY_CHANNEL_ERROR", "SECURE_FAILURE"}));
}

TEST(HttpScheme, PreferenceOrder) {
    // Each of the next masks drops the previous winner, which brings out the order 0x10, 2, 4, 8,
    // 1. It does not follow size: 0x0D is 8 + 4 + 1 and picks 4. A mask without a known bit gives
    // 0.
    EXPECT_EQ(chooseAuthScheme(0x1F), 0x10u);
    EXPECT_EQ(chooseAuthScheme(0x0F), 0x2u);
    EXPECT_EQ(chooseAuthScheme(0x0D), 0x4u);
    EXPECT_EQ(chooseAuthScheme(0x09), 0x8u);
    EXPECT_EQ(chooseAuthScheme(0x01), 0x1u);
    EXPECT_EQ(chooseAuthScheme(0x20), 0u);
}

TEST(HttpGetRequestFile, CreatedEmptyAtConstructionAndRefusingWithoutAFile) {
    std::string path = ::testing::TempDir() + "http_get_request_body";
    {
        // The file gets contents first, so that the end of file read below proves that
        // construction emptied it.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("old contents", f);
        std::fclose(f);
    }
    {
        HttpGetRequest request(path);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fgetc(f), EOF);
        std::fclose(f);
        // The zero byte in the middle shows that writing goes by the count and not by a
        // terminator. A count of 0 is accepted and adds nothing, which the closing empty chunk
        // relies on.
        const unsigned char bytes[] = {'a', 0, 'b'};
        EXPECT_TRUE(request.onData(bytes, 3));
        EXPECT_TRUE(request.onData(bytes, 0));
    }
    // The request has gone out of scope, so its three bytes can be expected in the file.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char back[8] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, f), 3u);
    std::fclose(f);
    std::remove(path.c_str());

    const unsigned char byte = 'x';
    // Without a path, or with one that cannot be opened, construction still goes through and the
    // refusal comes with the data. A HEAD request accepts data although it has no file.
    HttpGetRequest none(std::nullopt);
    EXPECT_FALSE(none.onData(&byte, 1));
    HttpGetRequest unopenable(::testing::TempDir() + "no-such-folder/x/y");
    EXPECT_FALSE(unopenable.onData(&byte, 1));
    HttpHeadRequest head;
    EXPECT_TRUE(head.onData(&byte, 1));
}

} // namespace
