/*
 * Adapts the crash-report classes to the interfaces the out-of-process handler works with. One
 * class answers whether a fresh log exists, and the other puts the matching offer to the user;
 * neither calls the other, so the handler decides which offer follows.
 */
#include "CrashReports/CrashOffers.h"

#include "CrashReports/CrashReporting.h"
#include "Help/LinkController.h"
#include "Help/Support.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "ui/Prompts.h"

// The age is tested before the text is read, so an old report is not loaded. A fresh report that
// cannot be read or is empty also gives none.
std::optional<std::string> RecentCrashFinder::recentCrashLog(const std::string& program, double withinSeconds) {
    if (!finder_.lastCrashOccuredWithin(program, withinSeconds)) return std::nullopt;
    return finder_.lastLogFor(program);
}

// An empty name is replaced once, here; a program installed later is not picked up by this
// presenter.
CrashSheetPresenter::CrashSheetPresenter(std::string ticketProgram)
    : ticketProgram_(ticketProgram.empty() ? Support::installedBrisquelProgram() : std::move(ticketProgram)) {}

void CrashSheetPresenter::reportCrashMessage(const std::string& program, const std::string& crashLog) {
    CrashReporting::defaultReporter().reportCrashMessage(program, crashLog);
}

bool CrashSheetPresenter::supportTicketApplicationPresent() {
    return Support::brisquelIsPresent(ticketProgram_);
}

void CrashSheetPresenter::offerSupportTicket() {
    const auto& bundle = platform::Bundle::mainBundle();
    platform::ui::AlertRequest alert;
    alert.messageText = bundle.localizedString("diedTitle", "Opps! Something went wrong");
    alert.informativeText = bundle.localizedString(
        "diedMessage", "The server stopped responding, would you like to send a problem ticket to vellicor?");
    alert.buttons = {bundle.localizedString("OK", "OK"), bundle.localizedString("Cancel", "Cancel")};
    // OK is the first button in the list above, so any other answer posts nothing.
    if (platform::ui::prompts().runAlert(alert, nullptr) == platform::ui::kAlertFirstButtonReturn) {
        platform::NotificationCenter::defaultCenter().post(kOOPHShowBrisquelPlease);
    }
}
