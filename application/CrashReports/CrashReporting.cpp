/*
 * Shows the crash report sheet, collects the user's details and sends the report from a worker
 * thread. A report goes from reportCrashMessage to present, or into pending_ while the sheet is in
 * use; the user then sends or declines, and endSheet brings up the next one. The worker uses only
 * copies and hands its reply to the main loop, where finishSending runs. sending_ guards against a
 * second send or an early end, and alive_ stops posted blocks from reaching a destroyed sheet.
 */
#include "CrashReports/CrashReporting.h"

#include <pwd.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "ui/Prompts.h"

namespace {

std::string localized(std::string_view key, std::string_view text) {
    return platform::Bundle::mainBundle().localizedString(key, text);
}

// The fallback also serves when the key holds something other than a string.
std::string bundleString(std::string_view key, const char* fallback) {
    const platform::Value value = platform::Bundle::mainBundle().objectForInfoDictionaryKey(key);
    return value.isString() ? value.stringValue() : std::string(fallback);
}

// The user's own card: the full name of the account (the first field of its comment).
std::string accountFullName() {
    // The entry lives in storage owned by the C library that a later lookup may overwrite, so the
    // name is copied out. A comment of "Full Name,Room 4" gives "Full Name"; without a comma the
    // whole field is used.
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_gecos) return {};
    std::string name = entry->pw_gecos;
    const auto comma = name.find(',');
    if (comma != std::string::npos) name.erase(comma);
    return name;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

CrashReporting& CrashReporting::defaultReporter() {
    // The guarded pointer turns null when the owning window deletes the sheet, so the next call
    // makes a new one instead of returning a dangling reference.
    static QPointer<CrashReporting> shared;
    // Owned by the main window once it is given one (`setSheetWindow`); the delegate gives it one
    // as soon as the main window exists.
    if (!shared) shared = new CrashReporting;
    return *shared;
}

CrashReporting::CrashReporting() {
    setObjectName(QStringLiteral("CrashReporter"));
    setWindowTitle(QStringLiteral("Crash Report"));
    // The same sheet is shown again for later reports, so closing it must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("description"));
    description_->setWordWrap(true);
    // The text includes a product name passed in by the caller; as plain text it is shown
    // literally, even if it looks like markup.
    description_->setTextFormat(Qt::PlainText);
    QFont bold = description_->font();
    bold.setBold(true);
    description_->setFont(bold);
    layout->addWidget(description_);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("activatorName"));
    email_ = new QLineEdit(this);
    email_->setObjectName(QStringLiteral("activatorEmailAddress"));
    form->addRow(QStringLiteral("Name:"), name_);
    form->addRow(QStringLiteral("E-mail:"), email_);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("What were you doing when it happened?"), this));
    wasDoing_ = new QTextEdit(this);
    wasDoing_->setObjectName(QStringLiteral("wasDoing"));
    wasDoing_->setAcceptRichText(false);
    wasDoing_->setMinimumHeight(70);
    layout->addWidget(wasDoing_);
    layout->addWidget(new QLabel(QStringLiteral("Crash report:"), this));
    crashLogView_ = new QPlainTextEdit(this);
    crashLogView_->setObjectName(QStringLiteral("crashLog"));
    crashLogView_->setReadOnly(true);
    crashLogView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    crashLogView_->setMinimumHeight(140);
    layout->addWidget(crashLogView_, 1);
    auto* buttons = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    // An empty range makes Qt draw a busy indicator, as the length of the transfer is not known.
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(120);
    progress_->setTextVisible(false);
    progress_->hide();
    buttons->addWidget(progress_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Don't Send"), this);
    cancel_->setObjectName(QStringLiteral("cancelDontSend"));
    send_ = new QPushButton(QStringLiteral("Send Report"), this);
    send_->setObjectName(QStringLiteral("sendReport"));
    send_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    layout->addLayout(buttons);
    resize(560, 480);

    // The fields edit the user defaults directly, as bound fields do.
    connect(name_, &QLineEdit::textEdited, this, [](const QString& text) {
        // This signal comes only from the user's typing, not from setText, so filling the fields
        // in present does not write the values back.
        platform::UserDefaults::standardUserDefaults().setObject(platform::Value(text.toStdString()), kNameKey);
    });
    connect(email_, &QLineEdit::textEdited, this, [](const QString& text) {
        platform::UserDefaults::standardUserDefaults().setObject(platform::Value(text.toStdString()), kEmailKey);
    });
    connect(send_, &QPushButton::clicked, this, [this] { sendReport(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDontSend(); });
    connect(this, &QDialog::rejected, this, [this] {
        // Escape or the window's close button: the same as "Don't Send", unless a send is running.
        if (!sending_) endSheet();
    });
}

CrashReporting::~CrashReporting() {
    // Destroying a thread that is still joinable ends the program. The wait can last as long as a
    // running transfer; the reply it posts is then dropped, because alive_ has expired by the time
    // the main loop runs it.
    if (sender_.joinable()) sender_.join();
}

void CrashReporting::setSheetWindow(QWidget* window) {
    sheetWindow_ = window;
    // Owned by the window it shows on from now (the shared sheet goes with the main window).
    if (window) {
        // The flag must be given with the parent, as otherwise Qt would embed the sheet in the
        // window as a plain child. A null window clears only sheetWindow_ and leaves parent and
        // modality as they were.
        setParent(window, Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    }
}

void CrashReporting::reportCrashMessage(const std::string& productName, const std::string& crashLog) {
    // Visibility alone is not enough: Escape hides the sheet during a send, and a new report shown
    // then would replace the one in progress.
    if (isVisible() || sending_) {
        // Logged before the report is added, hence the plus one: with one already waiting it says
        // 2.
        logLine(kClassName, "A crash report is being shown; this one waits (%ld waiting)",
                static_cast<long>(pending_.size() + 1));
        pending_.emplace_back(productName, crashLog);
        return;
    }
    present(productName, crashLog);
}

void CrashReporting::present(const std::string& productName, const std::string& crashLog) {
    setBusy(false);
    const std::string product = productName.empty() ? bundleString("CFBundleName", "Pellux") : productName;
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // Only an empty name is filled in: whatever the user typed stays.
    if (defaults.stringForKey(kNameKey).empty()) {
        const std::string fullName = accountFullName();
        if (!fullName.empty()) defaults.setObject(platform::Value(fullName), kNameKey);
    }
    name_->setText(qs(defaults.stringForKey(kNameKey)));
    email_->setText(qs(defaults.stringForKey(kEmailKey)));
    // Kept apart from the view, so composedReport sends the log as it was received and not as the
    // text widget holds it.
    crashLog_ = crashLog;
    crashLogView_->setPlainText(qs(crashLog));
    description_->setText(qs(platform::format(
        localized("Crash description",
                  "The application \"%@\" just crashed.  Would you like to send this crash log to Vellicor to help "
                  "them improve %@?"),
        product, product)));
    show();
    raise();
}

std::string CrashReporting::wasDoing() const {
    return wasDoing_->toPlainText().toStdString();
}

void CrashReporting::setWasDoing(const std::string& text) {
    wasDoing_->setPlainText(qs(text));
}

// What the user wrote comes first, then the version, a rule and the log. With nothing written and
// no version in the bundle, the report starts with "Product Version: 1.0".
std::string CrashReporting::composedReport() const {
    return wasDoing() + platform::format("Product Version: %@", bundleString("CFBundleVersion", "1.0")) +
           "\n------------------------\n" + crashLog_;
}

// Sets the flag and the controls together, so the buttons are disabled for exactly as long as
// sendReport and cancelDontSend would ignore them.
void CrashReporting::setBusy(bool busy) {
    sending_ = busy;
    progress_->setVisible(busy);
    send_->setEnabled(!busy);
    cancel_->setEnabled(!busy);
}

void CrashReporting::sendReport() {
    if (sending_) return;
    // Assigning to a thread that is still joinable would end the program, so the old one is joined
    // even though its work is done.
    if (sender_.joinable()) sender_.join();  // the previous send has reported back
    setBusy(true);
    CrashPoster::Report report;
    // Put together here because it reads widgets, which Qt allows only on the main thread; the
    // worker gets the finished strings.
    report.crashLog = composedReport();
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    report.customerName = defaults.stringForKey(kNameKey);
    report.email = defaults.stringForKey(kEmailKey);
    report.applicationName = bundleString("CFBundleExecutable", "Pellux");
    // The poster and report are copied, so the worker does not read the sheet's members. It only
    // carries this along for the block below, which uses it on the main thread once alive_ is
    // known to hold.
    sender_ = std::thread([poster = poster_, report, alive = std::weak_ptr<int>(alive_), this] {
        const platform::Value::Dictionary reply = poster.postReport(report);
        platform::RunLoop::main().perform([alive, reply, this] {
            if (alive.lock()) finishSending(reply);
        });
    });
}

void CrashReporting::finishSending(const platform::Value::Dictionary& reply) {
    // Released before the reply is judged, so after a failure the sheet stays open with its text
    // and the user can send again.
    setBusy(false);
    const bool sent = CrashPoster::judgeReply(reply, this);
    if (sent) {
        // Hidden before the thanks are shown, which is why that alert sits on sheetWindow_, while
        // the failure alert sits on the sheet itself.
        hide();
        platform::ui::AlertRequest alert;
        alert.messageText = localized("crashReportTitle", "Crash report submitted");
        alert.informativeText =
            localized("crashReportMessage", "Thank you. Your feedback is important to us - we appreciate your time.");
        alert.buttons = {localized("ok", "OK")};
        alert.style = platform::ui::AlertStyle::Informational;
        platform::ui::prompts().runAlert(alert, sheetWindow_);
    }
    // Told of success and failure alike, and before endSheet clears the text and queues the next
    // report.
    if (sendObserver_) sendObserver_(sent);
    if (sent) endSheet();
}

void CrashReporting::cancelDontSend() {
    if (sending_) return;
    endSheet();
}

void CrashReporting::endSheet() {
    hide();
    // The description belongs to one crash and must not appear in the next report. Name and e-mail
    // stay in the user defaults.
    wasDoing_->clear();
    if (pending_.empty()) return;
    // Takes one report, oldest first; with two waiting, the second stays queued until the first
    // one's sheet ends.
    std::pair<std::string, std::string> next = std::move(pending_.front());
    pending_.pop_front();
    // The next offer after this turn of the loop, so the closing sheet finishes first.
    platform::RunLoop::main().perform([alive = std::weak_ptr<int>(alive_), this, next = std::move(next)] {
        if (alive.lock()) present(next.first, next.second);
    });
}
