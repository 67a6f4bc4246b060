/*
 * Shows the log entries of one recording in a table, newest first. Every change of recording and,
 * while the panel is visible, every change in the observed context ends in `reload`, which empties
 * the table and fills it again. The recording is held weakly, so the panel never keeps it alive
 * and falls back to an empty state once it is gone or deleted.
 */
#include "Recordings/RecordingLogPanel.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "CompressionPreset.h"
#include "LogEntry.h"
#include "VideoRecording.h"
#include "ui/QtValues.h"

using platform::ui::toQString;

RecordingLogPanel::RecordingLogPanel(QWidget* parent)
    : QDialog(parent, Qt::Tool), title_(new QLabel(this)), entries_(new QTableWidget(0, 4, this)) {
    setObjectName(QStringLiteral("loggingPanel"));
    setWindowTitle(QStringLiteral("Log"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    title_->setObjectName(QStringLiteral("logTitle"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    layout->addWidget(title_);
    entries_->setObjectName(QStringLiteral("logEntries"));
    entries_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Preset"), QStringLiteral("Result"), QStringLiteral("Detail")});
    entries_->verticalHeader()->hide();
    entries_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    entries_->setSelectionBehavior(QAbstractItemView::SelectRows);
    entries_->setAlternatingRowColors(true);
    entries_->setWordWrap(false);
    // The first three columns start at set widths and Detail takes what remains: of 640 pixels,
    // less 20 for margins and 430 for the others, about 190.
    entries_->horizontalHeader()->setStretchLastSection(true);
    entries_->horizontalHeader()->resizeSection(0, 150);
    entries_->horizontalHeader()->resizeSection(1, 110);
    entries_->horizontalHeader()->resizeSection(2, 170);
    layout->addWidget(entries_, 1);
    resize(640, 260);
    // With no recording yet, this puts the "No recording selected" title in place.
    reload();
}

// The observer captures `this`, so it must not outlast the panel.
RecordingLogPanel::~RecordingLogPanel() {
    if (changeToken_) platform::NotificationCenter::defaultCenter().removeObserver(changeToken_);
}

// Replaces any earlier observer, so notifications come from one context at a time; a null context
// just stops them.
void RecordingLogPanel::setContext(const std::shared_ptr<platform::store::ManagedObjectContext>& context) {
    if (changeToken_) platform::NotificationCenter::defaultCenter().removeObserver(changeToken_);
    changeToken_ = 0;
    if (context) {
        changeToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::store::kObjectsDidChangeNotification,
            [this](const platform::Notification&) {
                // A hidden panel skips the work, so whoever shows it must load it first.
                if (isVisible()) reload();
            },
            context.get());
    }
}

void RecordingLogPanel::showRecording(const std::shared_ptr<VideoRecording>& recording) {
    recording_ = recording;
    reload();
}

void RecordingLogPanel::reload() {
    const auto recording = recording_.lock();
    // Emptied before the early return, so rows of the previous recording cannot remain under the
    // title for no selection.
    entries_->setRowCount(0);
    if (!recording || recording->isDeleted()) {
        title_->setText(QStringLiteral("No recording selected"));
        return;
    }
    title_->setText(QFileInfo(toQString(recording->filename())).fileName());
    auto logged = recording->toManyAs<LogEntry>("logEntries");
    // Later times sort first: an entry at 250 seconds stands above one at 100. Entries with equal
    // times come in no particular order.
    std::sort(logged.begin(), logged.end(), [](const auto& a, const auto& b) {
        return a->timestamp().secondsSinceReferenceDate > b->timestamp().secondsSinceReferenceDate;
    });
    const QStyle* style = QApplication::style();
    for (const auto& entry : logged) {
        const int row = entries_->rowCount();
        entries_->insertRow(row);
        // Seconds become whole milliseconds, with any smaller fraction cut off: 1.5 gives 1500.
        const QDateTime when =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(entry->timestamp().unixTime() * 1000));
        auto* time = new QTableWidgetItem(QLocale().toString(when, QLocale::ShortFormat));
        // The icon beside the time is what marks an entry as failed or successful at a glance.
        time->setIcon(
            style->standardIcon(entry->didFail() ? QStyle::SP_MessageBoxCritical : QStyle::SP_DialogApplyButton));
        entries_->setItem(row, 0, time);
        const auto preset = entry->preset();
        // An entry without a preset gets an empty cell instead of being left out.
        entries_->setItem(row, 1, new QTableWidgetItem(preset ? toQString(preset->name()) : QString()));
        entries_->setItem(row, 2, new QTableWidgetItem(toQString(entry->summary())));
        auto* detail = new QTableWidgetItem(toQString(entry->detail()));
        // Word wrap is off, so a long detail is cut off in its cell; the tooltip gives the full
        // text.
        detail->setToolTip(detail->text());
        entries_->setItem(row, 3, detail);
    }
}
