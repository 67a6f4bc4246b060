/*
 * Shows alerts and file panels through Qt dialogs behind a replaceable Prompts object. Shared
 * helpers build each dialog from its request and read the answer out again, so the blocking run
 * calls and the window-modal sheets behave alike. The run calls own the dialog and return its
 * answer; the sheets return at once, deliver the answer through a callback and let Qt delete the
 * dialog when it closes.
 */
#include "ui/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "ui/QtValues.h"

namespace platform::ui {

namespace {

// Answers a reference to the static pointer itself so that setPrompts can assign through it; Qt
// dialogs are the default from first use.
std::shared_ptr<Prompts>& installed() {
    static std::shared_ptr<Prompts> instance = std::make_shared<QtPrompts>();  // main thread only
    return instance;
}

QMessageBox* makeAlert(const AlertRequest& request, QWidget* parent) {
    auto* box = new QMessageBox(parent);  // owned by the caller (deleted on close)
    // Keeps markup in a message, such as a file name containing "<b>", from being interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setText(toQString(request.messageText));
    box->setInformativeText(toQString(request.informativeText));
    box->setIcon(request.style == AlertStyle::Critical  ? QMessageBox::Critical
                 : request.style == AlertStyle::Warning ? QMessageBox::Warning
                                                        : QMessageBox::Information);
    auto buttons = request.buttons;
    // Guarantees at least one button, which alertAnswer relies on when it counts them.
    if (buttons.empty()) buttons.emplace_back("OK");
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        auto* button =
            box->addButton(toQString(buttons[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        // The answer is stored on the button because Qt may arrange buttons by role and platform;
        // the third one requested always carries the first return code plus 2.
        button->setProperty("pelluxReturn", kAlertFirstButtonReturn + static_cast<int>(i));
        if (i == 0) box->setDefaultButton(button);
    }
    return box;
}

// Closing without a clicked button counts as the last one: with three buttons that is the first
// return code plus 2, with one button the first code itself.
int alertAnswer(QMessageBox* box) {
    const auto* clicked = box->clickedButton();
    return clicked ? clicked->property("pelluxReturn").toInt() : kAlertFirstButtonReturn + box->buttons().size() - 1;
}

// {"png", "jpg"} becomes "*.png *.jpg"; an empty list gives an empty string, and the open panel
// then sets no filter.
QString nameFilter(const std::vector<std::string>& extensions) {
    if (extensions.empty()) return {};
    QStringList patterns;
    for (const auto& extension : extensions) patterns << QStringLiteral("*.") + toQString(extension);
    return patterns.join(' ');
}

QFileDialog* makeOpenPanel(const OpenPanelRequest& request, QWidget* parent) {
    auto* panel = new QFileDialog(parent, toQString(request.title), toQString(request.directory));
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // Directory mode applies only when files are excluded, and it takes precedence over multiple
    // selection. If both files and directories are allowed, a file mode is used.
    panel->setFileMode(request.canChooseDirectories && !request.canChooseFiles ? QFileDialog::Directory
                       : request.allowsMultipleSelection                       ? QFileDialog::ExistingFiles
                                                                               : QFileDialog::ExistingFile);
    if (const auto filter = nameFilter(request.allowedExtensions); !filter.isEmpty()) panel->setNameFilter(filter);
    return panel;
}

QFileDialog* makeSavePanel(const SavePanelRequest& request, QWidget* parent) {
    auto* panel = new QFileDialog(parent, toQString(request.title), toQString(request.directory));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->selectFile(toQString(request.nameFieldValue));
    // Qt appends the suffix when the typed name has none.
    if (!request.requiredExtension.empty()) panel->setDefaultSuffix(toQString(request.requiredExtension));
    return panel;
}

Paths selectedPaths(QFileDialog* panel) {
    Paths paths;
    for (const auto& file : panel->selectedFiles()) paths.push_back(toStdString(file));
    return paths;
}

}  // namespace

int QtPrompts::runAlert(const AlertRequest& request, QWidget* parent) {
    std::unique_ptr<QMessageBox> box(makeAlert(request, parent));
    box->exec();
    // The answer is read while box still owns the dialog, since it depends on the clicked button.
    return alertAnswer(box.get());
}

void QtPrompts::beginAlertSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> done) {
    auto* box = makeAlert(request, window);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is also the connection's context, so the callback goes away with it.
    QObject::connect(box, &QDialog::finished, box, [box, done = std::move(done)] { done(alertAnswer(box)); });
    box->open();
}

std::optional<Paths> QtPrompts::runOpenPanel(const OpenPanelRequest& request, QWidget* parent) {
    std::unique_ptr<QFileDialog> panel(makeOpenPanel(request, parent));
    // Cancelling gives none rather than an empty list.
    if (panel->exec() != QDialog::Accepted) return std::nullopt;
    return selectedPaths(panel.get());
}

void QtPrompts::beginOpenSheet(const OpenPanelRequest& request, QWidget* window,
                               std::function<void(std::optional<Paths>)> done) {
    auto* panel = makeOpenPanel(request, window);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QDialog::finished, panel, [panel, done = std::move(done)](int result) {
        // Runs for acceptance and cancellation alike, so the caller hears about both.
        done(result == QDialog::Accepted ? std::optional<Paths>(selectedPaths(panel)) : std::nullopt);
    });
    panel->open();
}

std::optional<std::string> QtPrompts::runSavePanel(const SavePanelRequest& request, QWidget* parent) {
    std::unique_ptr<QFileDialog> panel(makeSavePanel(request, parent));
    // An accepted panel with no file selected is treated as cancelled, so front is never called on
    // an empty list.
    if (panel->exec() != QDialog::Accepted || panel->selectedFiles().isEmpty()) return std::nullopt;
    return toStdString(panel->selectedFiles().front());
}

void QtPrompts::beginSaveSheet(const SavePanelRequest& request, QWidget* window,
                               std::function<void(std::optional<std::string>)> done) {
    auto* panel = makeSavePanel(request, window);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QDialog::finished, panel, [panel, done = std::move(done)](int result) {
        // Returning here keeps done from being called a second time below.
        if (result != QDialog::Accepted || panel->selectedFiles().isEmpty()) return done(std::nullopt);
        done(toStdString(panel->selectedFiles().front()));
    });
    panel->open();
}

// A null replacement restores the Qt dialogs, so the installed pointer is never null.
void setPrompts(std::shared_ptr<Prompts> replacement) {
    installed() = replacement ? std::move(replacement) : std::make_shared<QtPrompts>();
}

// The reference is valid only while that object stays installed or is held elsewhere; fetch it
// again after setPrompts.
Prompts& prompts() {
    return *installed();
}

}  // namespace platform::ui
