/*
 * Checks how lists of allowed origins are read and how a request's origin is judged against one.
 * The first table sends text through parseOriginList and reads the result back with joinOrigins,
 * so one string shows both acceptance and normal form. The second hands header lines one at a time
 * to noteOriginHeader, which gathers them in a RequestOrigin, and then asks decideOrigin for the
 * verdict and the header lines to add.
 */
#include "net/bridge_origin.h"
#include "request/bridge_origins.h"

#include <gtest/gtest.h>

// An accepted origin takes the form a browser sends: scheme and host in lower case, the scheme's
// default port dropped. So 443 goes from https and 80 from http, while 8000 stays. One bad item
// refuses the whole text.
TEST(ParseOriginList, BrowserFormOrRefused) {
    struct Case {
        const char* text;
        bool accepted;
        const char* joined;
    } cases[] = {
        {"https://ris.example", true, "https://ris.example"},
        {"HTTPS://RIS.Example:443,http://127.0.0.1:8000", true,
         "https://ris.example,http://127.0.0.1:8000"},
        {"http://h:80", true, "http://h"},
        {"http://[::1]:8080", true, "http://[::1]:8080"},
        {"https://ris.example/", false, ""},
        {"https://user@ris.example", false, ""},
        {"ftp://ris.example", false, ""},
        {"ris.example", false, ""},
        {"https://ris.example,", false, ""},
        {"https://h:0", false, ""},
        {"https://h:65536", false, ""},
        {"http://", false, ""},
        {"null", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> origins;
        EXPECT_EQ(parseOriginList(c.text, origins), c.accepted) << c.text;
        EXPECT_EQ(joinOrigins(origins), c.joined) << c.text;
    }
}

TEST(DecideOrigin, OriginThenRefererAgainstTheList) {
    const std::vector<std::string> listed = {"https://ris.example", "http://127.0.0.1:9000"};
    struct Case {
        std::vector<std::string> headers;
        bool allowed;
        std::vector<std::string> lines;
    } cases[] = {
        {{"Origin: https://ris.example"}, true,
         {"Access-Control-Allow-Origin: https://ris.example", "Vary: Origin"}},
        {{"origin:   https://RIS.example:443  "}, true,
         {"Access-Control-Allow-Origin: https://ris.example", "Vary: Origin"}},
        {{"Referer: http://127.0.0.1:9000/page.html?a=b"}, true,
         {"Access-Control-Allow-Origin: http://127.0.0.1:9000", "Vary: Origin"}},
        // The Origin header wins over a listed Referer.
        {{"Referer: https://ris.example/", "Origin: https://evil.example"}, false,
         {"Vary: Origin"}},
        {{"Origin: null", "Referer: https://ris.example/"}, false, {"Vary: Origin"}},
        {{"Origin: https://ris.example.evil"}, false, {"Vary: Origin"}},
        {{"Originx: https://ris.example"}, false, {"Vary: Origin"}},
        // One origin per request: a list, even of listed ones, is none of them.
        {{"Origin: https://ris.example, http://127.0.0.1:9000"}, false, {"Vary: Origin"}},
        // The first Origin header counts; a listed second one does not lift it.
        {{"Origin: https://evil.example", "Origin: https://ris.example"}, false,
         {"Vary: Origin"}},
        {{}, false, {"Vary: Origin"}},
    };
    for (const Case& c : cases) {
        RequestOrigin request;
        for (const std::string& header : c.headers)
            noteOriginHeader(request, header);
        // Decide only after the last header is noted, since a Referer may come before the Origin
        // that overrides it.
        OriginDecision decision = decideOrigin(listed, request);
        EXPECT_EQ(decision.allowed, c.allowed) << (c.headers.empty() ? "" : c.headers.back());
        EXPECT_EQ(decision.headerLines, c.lines);
        // Without a list everything is served as before, with no added header.
        OriginDecision open = decideOrigin({}, request);
        EXPECT_TRUE(open.allowed);
        EXPECT_TRUE(open.headerLines.empty());
    }
}
