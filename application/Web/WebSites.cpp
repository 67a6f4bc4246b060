/*
 * Builds web addresses from hosts kept in the user defaults and fixed paths, registering the
 * default hosts the first time an address is asked for.
 */
#include "Web/WebSites.h"

#include "foundation/UserDefaults.h"

namespace web {

void registerWebSiteDefaults() {
    platform::UserDefaults::standardUserDefaults().registerDefaults({
        {kMainSiteKey, platform::Value("https://www.vellicor.com")},
        {kHelpSiteKey, platform::Value("https://help.vellicor.com")},
        {kForumsSiteKey, platform::Value("https://forums.vellicor.com")},
        {kCrashSiteKey, platform::Value("https://www.vellicor.com")},
        {kSupportEmailKey, platform::Value("support@vellicor.com")},
    });
}

// The static makes the registration run once, before the first lookup, even with several threads.
// All trailing slashes go, so "a//" with "/b" gives "a/b".
std::string siteURL(const char* key, const std::string& path) {
    static const bool registered = (registerWebSiteDefaults(), true);
    (void)registered;
    std::string host = platform::UserDefaults::standardUserDefaults().stringForKey(key);
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + path;
}

// Cuts the scheme and everything from the first slash on; a port, if present, stays.
std::string siteHostName(const char* key) {
    std::string host = siteURL(key);
    const auto scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    const auto slash = host.find('/');
    if (slash != std::string::npos) host.erase(slash);
    return host;
}

}  // namespace web
