/*
 * Turns each Help menu action into one address, made by web::siteURL from a host setting and a
 * fixed path, and sends it through openURL, where the scheme check comes before the opener.
 * createSupportRequest takes one of two routes: the local ticket program when its file exists,
 * otherwise a fetched property list whose address passes the same check. Notifications lead to a
 * ticket only after awakeFromNib has run.
 */
#include "Help/LinkController.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include "KVDCommonTiger/Logging.h"
#include "Web/WebSites.h"
#include "Web/WebTransfer.h"

LinkController::LinkController() : ticketProgram_(Support::installedBrisquelProgram()) {
    opener_ = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
}

LinkController::~LinkController() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void LinkController::awakeFromNib() {
    web::registerWebSiteDefaults();
    // A second call must not add a second observer: one notification would then make two requests,
    // and the first token would be lost to the destructor.
    if (observer_) return;
    // Posted from the main thread by the handler's lost-server alert.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kOOPHShowBrisquelPlease, [this](const platform::Notification&) { createSupportRequest(); });
}

bool LinkController::openURL(const std::string& url) {
    if (!web::isWebURL(url)) {
        logLine(kClassName, "Not opening %@: only http and https addresses are opened", url);
        return false;
    }
    return opener_(url);
}

void LinkController::showWebsite() {
    openURL(web::siteURL(web::kMainSiteKey, "/"));
}

void LinkController::showPelluxHelpWebsite() {
    openURL(web::siteURL(web::kHelpSiteKey, web::kHelpPath));
}

void LinkController::showPelluxDocumentation() {
    openURL(web::siteURL(web::kHelpSiteKey, web::kManualPath));
}

void LinkController::showForums() {
    openURL(web::siteURL(web::kForumsSiteKey, "/"));
}

void LinkController::showDocumentation() {
    openURL(web::siteURL(web::kMainSiteKey, web::kLumettaManualPath));
}

void LinkController::createSupportRequest() {
    if (Support::brisquelIsPresent(ticketProgram_)) {
        QWidget* window = viewToIncludeInSupportRequest_ ? viewToIncludeInSupportRequest_->window() : nullptr;
        Support::startTicketProgram(ticketProgram_, window);
        if (requestObserver_) requestObserver_();
        return;
    }
    // The callback can capture this because fetcher_ is a member, and its destructor joins the
    // worker and voids a report still queued. Without data the fallback is a null value, not a
    // string, so nothing is opened, but the observer still runs.
    const bool started = fetcher_.fetch(
        [this](std::optional<platform::Value> data) {
            const platform::Value& fallback = data ? (*data)["fallbackURL"] : platform::Value::null();
            if (fallback.isString()) openURL(fallback.stringValue());
            if (requestObserver_) requestObserver_();
        },
        supportDataURL_);
    if (!started) logLine(kClassName, "A support request is already being prepared");
}
