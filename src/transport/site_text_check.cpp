#include "transport/site_text_check.h"

#include "request/site_configuration.h"
#include "transport/server_address.h"

namespace {

// Why the starter could not split the address it derives from `word`'s value,
// or absent when it can.
std::optional<std::string> addressProblem(std::string address, bool orvaneMode) {
    if (orvaneMode) {
        // The starter appends its server path: "https://srv" becomes
        // "https://srv/dockrunner/orvane64.exe".
        while (!address.empty() && address.back() == '/')
            address.pop_back();
        address += "/dockrunner/orvane64.exe";
    }
    ServerAddress parsed;
    if (parsed.parseServerAddress(address.c_str()))
        return std::nullopt;
    std::size_t scheme = address.find("://");
    if (scheme != std::string::npos && parsed.transport == TransportKind::Unspecified)
        return "the scheme \"" + address.substr(0, scheme) + "\" is none of http, https, fclient";
    return std::string("the starter cannot split this address (a \"/\" must follow the host "
                       "or the port; a port has at most 5 digits)");
}

} // namespace

std::optional<SiteConfigurationRefusal> siteTextProblem(const std::string& text) {
    if (text.size() > siteTextRoom)
        return SiteConfigurationRefusal{
            "", "the configuration text has " + std::to_string(text.size()) +
                    " characters; the block holds at most " + std::to_string(siteTextRoom)};
    if (!text.empty() && text[0] == 'X')
        return SiteConfigurationRefusal{
            "", "a configuration text must not begin with \"X\" (it would read as not stamped)"};
    SiteConfigurationCheck check = checkSiteConfiguration(text);
    if (check.refusal)
        return check.refusal;
    const StartOptions& o = check.options;
    if (o.orvaneMode || !o.masterUrl.empty())
        if (auto problem = addressProblem(o.masterUrl, o.orvaneMode))
            return SiteConfigurationRefusal{"-master " + o.masterUrl, *problem};
    if (!o.backupUrl.empty())
        if (auto problem = addressProblem(o.backupUrl, o.orvaneMode))
            return SiteConfigurationRefusal{"-backup " + o.backupUrl, *problem};
    return std::nullopt;
}

std::string describeRefusal(const SiteConfigurationRefusal& refusal) {
    if (refusal.word.empty())
        return refusal.reason;
    return "\"" + refusal.word + "\": " + refusal.reason;
}

namespace {

std::string withoutTrailingSlashes(std::string address) {
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

} // namespace

std::vector<std::string> siteTextWarnings(const std::string& text) {
    std::vector<std::string> warnings;
    SiteConfigurationCheck check = checkSiteConfiguration(text);
    if (check.refusal)
        return warnings;
    const StartOptions& o = check.options;
    if (o.orvaneMode && o.masterUrl.empty())
        warnings.push_back("no \"-master\": the starter asks \"/dockrunner/orvane64.exe\" of no "
                           "server and cannot update the viewer; give the update server");
    if (!o.masterUrl.empty() && o.masterUrl.find("://") == std::string::npos)
        warnings.push_back("\"-master " + o.masterUrl +
                           "\" names no scheme: write http://, https:// or fclient:// before "
                           "the server, as meant");
    if (!o.masterUrl.empty() &&
        withoutTrailingSlashes(o.masterUrl) == withoutTrailingSlashes(o.backupUrl))
        warnings.push_back("\"-backup\" is the master itself: when the master fails there is "
                           "no other server; give another server or leave \"-backup\" out");
    return warnings;
}
