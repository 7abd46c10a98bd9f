// A scripted HTTP transport for tests of the HTTP client and of what runs over
// it: each sendRequest takes the next scripted answer, and every call the
// request loop makes is recorded as one text. Install it with
// setHttpTransportFactory(makeFakeTransport) and point `script` at a Script.
#pragma once

#include "log_capture.h"
#include "transport/http_transport.h"
#include "transport/server_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakehttp {

// One scripted answer of the fake server: how the exchange goes and what it says.
struct Exchange {
    std::uint32_t sendError = 0; // non-zero: sendRequest fails with it
    // Non-zero makes receiveResponse fail with this value, after a send that succeeded.
    std::uint32_t receiveError = 0;
    std::uint32_t status = 200;
    std::uint32_t schemes = 0; // offered by a 401 or 407
    std::optional<std::string> lastModified = std::nullopt;
    // The body, one element per pair of queryDataAvailable and readData. An empty element reports
    // 0 bytes, just as the end of the body does.
    std::vector<std::string> chunks = {};
    // Independent of the chunks, so a test can announce a length that the body does not keep.
    // Unset makes queryContentLength fail.
    std::optional<std::uint64_t> contentLength = std::nullopt;
    // Reported once the chunks are used up, so a body can break off after some data has arrived.
    std::uint32_t readError = 0;
    std::optional<std::string> contentType = std::nullopt;
    std::optional<std::string> contentRange = std::nullopt;
};

// What the request loop asked of the transport, one text per call.
struct Script {
    bool openFails = false;
    bool flagsFail = false;
    bool credentialsFail = false;
    std::uint32_t secureFailureFlags = 0;
    std::deque<Exchange> exchanges;
    std::vector<std::string> calls;
    // The headers added to the requests, "NAME: VALUE", apart from the calls.
    std::vector<std::string> headers;
};

// Shared by all fakes and dereferenced without a check, so it must point at a live Script before a
// transport method that uses it is called.
inline Script* script = nullptr;

class FakeTransport : public HttpTransport {
  public:
    bool openSession(const std::optional<std::u16string>& proxy) override {
        // The call is recorded before the result is chosen, so a scripted failure still shows up
        // in the calls.
        record("session " + (proxy ? "'" + narrow(*proxy) + "'" : std::string("none")));
        return !script->openFails;
    }
    bool connect(const std::u16string& host, std::uint16_t port) override {
        record("connect " + narrow(host) + ":" + std::to_string(port));
        // Stays set for the life of the transport; closeRequest ends only the request.
        connected_ = true;
        return true;
    }
    bool isConnected() const override { return connected_; }
    bool openRequest(const std::u16string& verb, const std::u16string& path, bool secure) override {
        record("request " + narrow(verb) + " " + narrow(path) + (secure ? " secure" : ""));
        open_ = true;
        return true;
    }
    bool hasRequest() const override { return open_; }
    void installCertificateLogger(http::CertificateLogger logger) override {
        record("logger");
        logger_ = logger;
    }
    bool setSecurityFlags(std::uint32_t flags) override {
        record("flags " + std::to_string(flags));
        return !script->flagsFail;
    }
    bool setCredentials(std::uint32_t target, std::uint32_t scheme,
                        const std::optional<std::u16string>& user,
                        const std::optional<std::u16string>& password) override {
        record("credentials " + std::to_string(target) + " " + std::to_string(scheme) + " " +
               (user ? narrow(*user) : "-") + " " + (password ? narrow(*password) : "-"));
        // Set on success too, so lastError tells something only after a call that returned false.
        error_ = 87;
        return !script->credentialsFail;
    }
    bool setRange(std::uint64_t offset, const std::u16string& ifRange) override {
        // The If-Range text is copied unit by unit from char16_t to char, which keeps it intact
        // only for ASCII.
        record("range " + std::to_string(offset) + "- if " +
               std::string(ifRange.begin(), ifRange.end()));
        return true;
    }
    bool setRanges(const std::string& ranges, const std::u16string& ifRange) override {
        record("ranges " + ranges + " if " + std::string(ifRange.begin(), ifRange.end()));
        return true;
    }
    bool addHeader(const std::string& name, const std::string& value) override {
        script->headers.push_back(name + ": " + value);
        return true;
    }
    bool sendRequest() override {
        record("send");
        // A request beyond the script fails instead of repeating the last answer, so a test must
        // queue one Exchange for each send, retries included.
        if (script->exchanges.empty()) {
            error_ = 12030;
            return false;
        }
        // The answer is copied out of the queue because the later receive, query and read calls
        // work on it, and readData removes chunks from the copy.
        current_ = script->exchanges.front();
        script->exchanges.pop_front();
        // The logger runs inside the send, before it returns false, and only for this one error;
        // it gets the flags of the Script, not of the Exchange.
        if (current_.sendError == winhttpError::secureFailure && logger_ != nullptr)
            logger_(script->secureFailureFlags);
        error_ = current_.sendError;
        return current_.sendError == 0;
    }
    bool receiveResponse() override {
        error_ = current_.receiveError;
        return current_.receiveError == 0;
    }
    bool queryStatusCode(std::uint32_t& status) override {
        status = current_.status;
        return true;
    }
    bool queryAuthSchemes(std::uint32_t& supported, std::uint32_t& first,
                          std::uint32_t& target) override {
        supported = first = current_.schemes;
        // The target follows the status: 1 for a 407, 0 for anything else.
        target = current_.status == 407 ? 1 : 0;
        error_ = 12150;
        return current_.schemes != 0;
    }
    bool queryLastModified(char16_t* buffer, std::uint32_t& bytes) override {
        if (!current_.lastModified) {
            error_ = 12150;
            return false;
        }
        std::u16string wide = widen(*current_.lastModified);
        // Sizes are in bytes, two per char16_t, and include the terminator: a date of 29
        // characters needs (29 + 1) * 2 = 60.
        std::uint32_t needed = static_cast<std::uint32_t>((wide.size() + 1) * 2);
        // A null or short buffer gets the needed size back, so the caller can ask once for the
        // size and once for the text.
        if (buffer == nullptr || bytes < needed) {
            bytes = needed;
            error_ = 122;
            return false;
        }
        std::copy(wide.begin(), wide.end(), buffer);
        buffer[wide.size()] = 0;
        // On success the terminator is not counted: 58 bytes for the 29 characters.
        bytes = needed - 2;
        return true;
    }
    bool queryContentLength(std::uint64_t& length) override {
        if (!current_.contentLength)
            return false;
        length = *current_.contentLength;
        return true;
    }
    bool queryHeader(const std::string& name, std::string& value) override {
        // Mixing an optional with nullopt makes the whole expression a temporary, so this
        // reference extends the life of a copy and does not point into current_.
        const std::optional<std::string>& kept = name == "Content-Type"    ? current_.contentType
                                                 : name == "Content-Range" ? current_.contentRange
                                                                           : std::nullopt;
        if (!kept) {
            error_ = 12150;
            return false;
        }
        value = *kept;
        return true;
    }
    bool queryDataAvailable(std::uint32_t& count) override {
        if (current_.chunks.empty() && current_.readError != 0) {
            error_ = current_.readError;
            return false;
        }
        // Only the front chunk is announced; the next one shows after readData has removed it.
        count = current_.chunks.empty() ? 0 : static_cast<std::uint32_t>(current_.chunks[0].size());
        return true;
    }
    bool readData(unsigned char* buffer, std::uint32_t count, std::uint32_t& read) override {
        read = 0;
        if (!current_.chunks.empty()) {
            // The whole front chunk is copied, so count must be the size that queryDataAvailable
            // has just given and the buffer must hold that much.
            std::copy(current_.chunks[0].begin(), current_.chunks[0].end(), buffer);
            read = count;
            current_.chunks.erase(current_.chunks.begin());
        }
        return true;
    }
    void closeRequest() override {
        // Closing without an open request leaves no text, so repeated closes do not disturb the
        // expected list of calls.
        if (open_)
            record("close");
        open_ = false;
    }
    std::uint32_t lastError() const override { return error_; }

  private:
    void record(const std::string& call) { script->calls.push_back(call); }

    bool connected_ = false;
    bool open_ = false;
    http::CertificateLogger logger_ = nullptr;
    Exchange current_;
    std::uint32_t error_ = 0;
};

inline std::unique_ptr<HttpTransport> makeFakeTransport() {
    return std::make_unique<FakeTransport>();
}

// A test whose requests go to the scripted transport `fake` while it runs.
class FakeTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pointer is set before the factory is installed, so no fake can be made while there
        // is no script for it.
        script = &fake;
        setHttpTransportFactory(makeFakeTransport);
    }
    void TearDown() override {
        // The factory is replaced before the pointer is cleared, the reverse of SetUp.
        setHttpTransportFactory(nullptr);
        script = nullptr;
    }

    Script fake;
};

// The texts of the ERROR lines the capture holds, in order.
inline std::vector<std::string> errorLines(const LogCapture& capture) {
    std::vector<std::string> lines;
    std::string text = capture.text();
    // The marker is 8 characters long, hence at + 8. If the last line has no newline, find gives
    // npos and the huge count makes substr take the rest of the text.
    for (std::size_t at = text.find(" ERROR: "); at != std::string::npos;
         at = text.find(" ERROR: ", at + 1))
        lines.push_back(text.substr(at + 8, text.find('\n', at) - at - 8));
    return lines;
}

} // namespace fakehttp
