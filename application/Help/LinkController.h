#pragma once
// The Help menu's actions: the maker's pages (the hosts are settings, the paths fixed) opened
// with the desktop's URL handler, and support tickets (Support.h), also on the request the
// out-of-process handler posts after a server stopped answering (`kOOPHShowBrisquelPlease`).
// Only http and https addresses are ever opened.
//
// Threads: the main thread.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "Help/Support.h"
#include "foundation/NotificationCenter.h"

class QWidget;

inline constexpr const char* kOOPHShowBrisquelPlease = "kOOPHShowBrisquelPlease";

class LinkController {
public:
    static constexpr const char* kClassName = "LinkController";
    using URLOpener = std::function<bool(const std::string&)>;

    LinkController();
    ~LinkController();
    LinkController(const LinkController&) = delete;
    LinkController& operator=(const LinkController&) = delete;

    // Observes the support-ticket request.
    void awakeFromNib();

    void showWebsite();
    void showPelluxHelpWebsite();
    void showPelluxDocumentation();
    void showForums();
    void showDocumentation();
    void createSupportRequest();

    // The view whose window is snapshotted for a ticket.
    void setViewToIncludeInSupportRequest(QWidget* view) { viewToIncludeInSupportRequest_ = view; }
    // Tests: the desktop's URL handler and the ticket program in their place.
    void setURLOpener(URLOpener opener) { opener_ = std::move(opener); }
    void setTicketProgram(std::string program) { ticketProgram_ = std::move(program); }
    // Tests: the support list's address in place of the main site's.
    void setSupportDataURL(std::string url) { supportDataURL_ = std::move(url); }
    // Runs after each support request has done what it does (tests).
    void setSupportRequestObserver(std::function<void()> observer) { requestObserver_ = std::move(observer); }

    // Opens `url` when it is http(s); false otherwise (logged).
    bool openURL(const std::string& url);

private:
    QPointer<QWidget> viewToIncludeInSupportRequest_;
    URLOpener opener_;
    std::string ticketProgram_;
    std::string supportDataURL_;
    std::function<void()> requestObserver_;
    SupportDataFetcher fetcher_;
    platform::NotificationCenter::ObserverToken observer_ = 0;
};
