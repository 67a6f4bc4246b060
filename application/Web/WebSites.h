#pragma once
// The maker's web sites. The hosts are user defaults (registered here with https defaults); the
// paths are fixed. A host is written with its scheme ("https://www.vellicor.com").
//
// Threads: any (the user defaults are).

#include <string>

namespace web {

inline constexpr const char* kMainSiteKey = "mainSiteURL";
inline constexpr const char* kHelpSiteKey = "helpSiteURL";
inline constexpr const char* kForumsSiteKey = "forumsSiteURL";
inline constexpr const char* kCrashSiteKey = "crashReportSiteURL";
inline constexpr const char* kSupportEmailKey = "supportEmailAddress";

inline constexpr const char* kCrashPath = "/store/crash.php";
inline constexpr const char* kSupportInfoPath = "/store/support.info.plist";
inline constexpr const char* kHelpPath = "/pellux";
inline constexpr const char* kManualPath = "/pellux/manual";
inline constexpr const char* kLumettaManualPath = "/home/download/files/Lumetta%20Manual.pdf";

// Registers the hosts' and the support address's defaults (once is enough; repeating is harmless).
void registerWebSiteDefaults();
// The host of `key` without a trailing slash, followed by `path`.
std::string siteURL(const char* key, const std::string& path = {});
// The host name alone ("www.vellicor.com"), for messages.
std::string siteHostName(const char* key);

}  // namespace web
