/*
 * Holds a flat snapshot of the store's recordings and answers the table view's queries from it. A
 * store notice or a direct call runs refresh(), which fetches the recordings again and compares
 * them with rows_ to choose between a redraw and a reset. Only the list of rows is cached: data()
 * reads the recording, its current job and its last log entry afresh for each cell. The two
 * callbacks around a reset let the owner carry its selection across, since a reset invalidates the
 * view's indexes.
 */
#include "Recordings/RecordingsTableModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>

#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "CompressionQueue.h"
#include "LogEntry.h"
#include "ui/QtValues.h"

using platform::ui::toQString;

RecordingsTableModel::RecordingsTableModel(QObject* parent) : QAbstractTableModel(parent) {}

RecordingsTableModel::~RecordingsTableModel() {
    // The observer's lambda captures this, so it must not outlive the model. Token 0 stands for no
    // registration.
    if (changeToken_) platform::NotificationCenter::defaultCenter().removeObserver(changeToken_);
}

void RecordingsTableModel::setContext(std::shared_ptr<platform::store::ManagedObjectContext> context) {
    // The old registration was made for the old context, so it is removed before context_ is
    // replaced. Zeroing the token keeps the destructor from removing it a second time when the new
    // context is null.
    if (changeToken_) platform::NotificationCenter::defaultCenter().removeObserver(changeToken_);
    changeToken_ = 0;
    context_ = std::move(context);
    if (context_) {
        changeToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::store::kObjectsDidChangeNotification, [this](const platform::Notification&) { refresh(); },
            context_.get());
    }
    // Runs for a null context too, which empties the rows.
    refresh();
}

void RecordingsTableModel::refresh() {
    std::vector<std::shared_ptr<VideoRecording>> now;
    if (context_) now = VideoRecording::recordings(*context_);
    // Compares the pointers in order, not the recordings' contents. With rows A, B, a progress
    // change in B still gives A, B and takes the redraw path; adding C gives A, B, C and resets
    // the model.
    if (now == rows_) {
        if (!rows_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
        return;
    }
    // Must run while rows_ still holds the old list, because the owner turns selected row numbers
    // into recordings here.
    if (aboutToReset) aboutToReset();
    beginResetModel();
    rows_ = std::move(now);
    endResetModel();
    if (didReset) didReset();
}

std::shared_ptr<VideoRecording> RecordingsTableModel::recordingAt(int row) const {
    // Row -1, which an invalid index reports, also ends here and gives null.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

// Matches by object identity, and gives -1 for a recording that is not in the current rows.
int RecordingsTableModel::rowOf(const VideoRecording& recording) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].get() == &recording) return static_cast<int>(i);
    return -1;
}

int RecordingsTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so a valid parent, which is a cell, has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordingsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordingsTableModel::statusIcon(const VideoRecording& recording) const {
    const QStyle* style = QApplication::style();
    const auto job = recording.currentJob();
    // A current job takes precedence over the log, so a recording being converted again does not
    // show its earlier outcome.
    if (job && !job->isDeleted()) return style->standardIcon(QStyle::SP_MediaPlay);
    const auto entry = std::dynamic_pointer_cast<LogEntry>(recording.lastLogEntry());
    if (!entry) return {};
    return style->standardIcon(entry->didFail() ? QStyle::SP_MessageBoxCritical : QStyle::SP_DialogApplyButton);
}

QVariant RecordingsTableModel::data(const QModelIndex& index, int role) const {
    const auto recording = recordingAt(index.row());
    // A recording can be deleted in the store while it still stands in rows_; until the next
    // refresh its cells are blank.
    if (!recording || recording->isDeleted()) return {};
    const auto job = recording->currentJob();
    const auto entry = std::dynamic_pointer_cast<LogEntry>(recording->lastLogEntry());
    const QString path = toQString(recording->filename());
    switch (index.column()) {
        case Status:
            if (role == Qt::DecorationRole) return statusIcon(*recording);
            if (role == Qt::ToolTipRole) {
                if (job)
                    return QStringLiteral("Converting with %1")
                        .arg(job->usingPreset() ? toQString(job->usingPreset()->name()) : QString());
                if (entry) return toQString(entry->summary());
            }
            return {};
        case Recording:
            if (role == Qt::DisplayRole) return QFileInfo(path).fileName();
            if (role == Qt::ToolTipRole) return path;
            return {};
        case Duration:
            if (role == Qt::DisplayRole) {
                // The cell stays blank when there is no length or when the length cannot be
                // formatted.
                if (const auto length = recording->length())
                    if (const auto text = VideoRecording::formatQTTimeAsHMS(*length)) return toQString(*text);
            }
            return {};
        case Dimensions:
            if (role == Qt::DisplayRole) return toQString(recording->movieSize());
            return {};
        case FileSize:
            if (role == Qt::DisplayRole) return toQString(recording->size());
            if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Codec:
            if (role == Qt::DisplayRole) return toQString(recording->codec());
            return {};
        case Progress:
            // EditRole carries the bare number, 0 when no job exists, while the text below is
            // empty in that case.
            if (role == Qt::EditRole) return job ? static_cast<double>(job->progress()) : 0.0;
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
                if (!job) return {};
                // Progress 41.6 with an eta of 3:10 reads "42% (3:10 left)"; with an empty eta or
                // "..." it reads "42%".
                return job->eta().empty() || job->eta() == "..."
                           ? QStringLiteral("%1%").arg(static_cast<double>(job->progress()), 0, 'f', 0)
                           : QStringLiteral("%1% (%2 left)")
                                 .arg(static_cast<double>(job->progress()), 0, 'f', 0)
                                 .arg(toQString(job->eta()));
            }
            return {};
        case LastResult:
            if (role == Qt::DisplayRole && entry) return toQString(entry->summary());
            if (role == Qt::ToolTipRole && entry) return toQString(entry->detail());
            return {};
        default:
            return {};
    }
}

QVariant RecordingsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Status:
            return QString();
        case Recording:
            return QStringLiteral("Recording");
        case Duration:
            return QStringLiteral("Duration");
        case Dimensions:
            return QStringLiteral("Dimensions");
        case FileSize:
            return QStringLiteral("Size");
        case Codec:
            return QStringLiteral("Codec");
        case Progress:
            return QStringLiteral("Progress");
        case LastResult:
            return QStringLiteral("Last result");
        default:
            return {};
    }
}

Qt::ItemFlags RecordingsTableModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the area outside the rows. Rows themselves are not drop
    // targets, so a drop never lands on a recording.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
