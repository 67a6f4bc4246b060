#pragma once
// The crash report sheet: tells the user that a program of ours crashed, shows the crash report,
// lets them say what they were doing and send it (CrashPoster) with their name and e-mail (the
// user defaults "activatorName" and "activatorEmailAddress", which the sheet's fields edit). The
// name is filled from the user's account only while none has been typed; what the user typed is
// never replaced. One sheet at a time: offers that arrive while it is up wait, in order, and the
// next is shown when the sheet ends.
//
// Threads: the main thread; the report is posted on `sender_`, whose result comes back on the
// main run loop. `sender_` is joined before the next send and at destruction.

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "CrashReports/CrashPoster.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

class CrashReporting final : public QDialog {
public:
    static constexpr const char* kClassName = "CrashReporting";
    static constexpr const char* kNameKey = "activatorName";
    static constexpr const char* kEmailKey = "activatorEmailAddress";

    // The shared sheet, made on first use on the main thread.
    static CrashReporting& defaultReporter();
    // The window the sheet shows on (the main window); none: a window of its own.
    void setSheetWindow(QWidget* window);

    CrashReporting();
    ~CrashReporting() override;

    // Shows the sheet for `productName` (empty: the bundle's name), or queues the offer while
    // the sheet is up.
    void reportCrashMessage(const std::string& productName, const std::string& crashLog);
    void sendReport();
    void cancelDontSend();

    std::string wasDoing() const;
    void setWasDoing(const std::string& text);
    const std::string& crashLog() const { return crashLog_; }
    bool isSending() const { return sending_; }
    std::size_t pendingOffers() const { return pending_.size(); }
    // The text that is posted: what the user was doing, the product version, then the report.
    std::string composedReport() const;

    // Tests: the endpoint the reports go to.
    void setPoster(CrashPoster poster) { poster_ = std::move(poster); }
    // Runs with each send's outcome on the main thread, after the sheet reacted to it.
    void setSendObserver(std::function<void(bool)> observer) { sendObserver_ = std::move(observer); }

    QLabel* headline() const { return description_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* emailField() const { return email_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void present(const std::string& productName, const std::string& crashLog);
    void finishSending(const platform::Value::Dictionary& reply);
    void endSheet();
    void setBusy(bool busy);

    QLabel* description_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTextEdit* wasDoing_ = nullptr;
    QPlainTextEdit* crashLogView_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* email_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPointer<QWidget> sheetWindow_;

    std::string crashLog_;
    std::deque<std::pair<std::string, std::string>> pending_;
    CrashPoster poster_;
    std::function<void(bool)> sendObserver_;
    bool sending_ = false;
    std::thread sender_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by the sender's completion
};
