// Test driver for the HTTP client: parses a server address, sends one HEAD or
// GET through HttpHeadRequest / HttpGetRequest and prints what came back.
//
//   http_probe [-proxy TEXT] [-sfi N] [-out FILE] [-log FILE] HEAD|GET ADDRESS
//
// Without -proxy the request goes direct; "-proxy ''" means the machine's
// proxy setting. Prints "result=0|1" and, when one was received,
// "lastModified=VALUE"; exits 0 when send succeeded, 1 when it failed, 2 for
// a usage error or an address that does not parse.
#include "request/site_configuration.h"
#include "support/log.h"
#include "transport/http_client.h"
#include "transport/server_address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    std::optional<std::string> proxy, output, logPath;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-proxy") == 0)
            proxy = argv[i + 1];
        else if (std::strcmp(argv[i], "-sfi") == 0)
            sfiValue = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-out") == 0)
            output = argv[i + 1];
        else if (std::strcmp(argv[i], "-log") == 0)
            logPath = argv[i + 1];
        else
            break;
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: http_probe [-proxy TEXT] [-sfi N] [-out FILE] [-log FILE] "
                             "HEAD|GET ADDRESS\n");
        return 2;
    }
    std::string verb = argv[i];

    std::FILE* log = logPath ? std::fopen(logPath->c_str(), "a") : stderr;
    if (log == nullptr)
        return 2;
    setLogDestination(log);

    ServerAddress address;
    if (!address.parseServerAddress(argv[i + 1])) {
        std::printf("parse=0\n");
        return 2;
    }
    WideServerAddress wide(address, proxy);

    std::unique_ptr<HttpRequest> request;
    if (verb == "HEAD")
        request = std::make_unique<HttpHeadRequest>();
    else
        request = std::make_unique<HttpGetRequest>(output);

    request->open(*wide.host, wide.port, wide.transport == TransportKind::Https, wide.proxy);
    if (wide.user)
        request->setCredentials(wide.user, wide.password);
    bool result = request->send(widen(verb), *wide.path);

    std::printf("result=%d\n", result ? 1 : 0);
    if (request->lastModified)
        std::printf("lastModified=%s\n", request->lastModified->c_str());
    std::fflush(stdout);
    request.reset();
    setLogDestination(nullptr);
    if (log != stderr)
        std::fclose(log);
    return result ? 0 : 1;
}
