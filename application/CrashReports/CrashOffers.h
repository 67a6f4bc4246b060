#pragma once
// What the out-of-process handler needs when a server is lost: the recent crash log of the
// server program (CrashFinder, within the handler's window) and the offers to the user: the
// crash report sheet, or, without a log, the lost-server alert that offers a support ticket.
//
// Threads: the main thread.

#include <QPointer>
#include <functional>

#include "CrashReports/CrashFinder.h"
#include "DravelServer/Queue/ProcHandler.h"

class QWidget;

class RecentCrashFinder final : public ServerCrashFinder {
public:
    explicit RecentCrashFinder(CrashFinder finder = CrashFinder()) : finder_(std::move(finder)) {}
    std::optional<std::string> recentCrashLog(const std::string& program, double withinSeconds) override;

private:
    CrashFinder finder_;
};

class CrashSheetPresenter final : public CrashReportPresenter {
public:
    static constexpr const char* kClassName = "CrashSheetPresenter";

    // `ticketProgram`: the support-ticket program whose presence decides the offer.
    explicit CrashSheetPresenter(std::string ticketProgram = {});

    void reportCrashMessage(const std::string& program, const std::string& crashLog) override;
    bool supportTicketApplicationPresent() override;
    // The "diedTitle" alert; on OK `kOOPHShowBrisquelPlease` is posted (the ticket starts).
    void offerSupportTicket() override;

private:
    std::string ticketProgram_;
};
