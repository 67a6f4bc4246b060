#pragma once
// The rows of the recordings table: every VideoRecording of the store in the order they were
// added, with their status, name, length, picture size, size on disk, codec, the progress of the
// current job and the last outcome of their log. The rows follow the store's change notices
// (one per event-loop turn that changed something): a change of the set of recordings resets the
// model, any other change redraws the rows, so a running job's progress shows as it arrives.
//
// Threads: the main thread only.

#include <QAbstractTableModel>
#include <functional>
#include <memory>
#include <vector>

#include "VideoRecording.h"
#include "foundation/NotificationCenter.h"

class RecordingsTableModel final : public QAbstractTableModel {
public:
    enum Column { Status, Recording, Duration, Dimensions, FileSize, Codec, Progress, LastResult, ColumnCount };

    explicit RecordingsTableModel(QObject* parent = nullptr);
    ~RecordingsTableModel() override;

    // The store whose recordings are shown; null shows none.
    void setContext(std::shared_ptr<platform::store::ManagedObjectContext> context);
    const std::shared_ptr<platform::store::ManagedObjectContext>& context() const { return context_; }
    // Reads the store's recordings again (reset when the set changed, else a redraw).
    void refresh();

    const std::vector<std::shared_ptr<VideoRecording>>& recordings() const { return rows_; }
    std::shared_ptr<VideoRecording> recordingAt(int row) const;
    int rowOf(const VideoRecording& recording) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Called before a reset with the rows about to go, and after it.
    std::function<void()> aboutToReset;
    std::function<void()> didReset;

private:
    QVariant statusIcon(const VideoRecording& recording) const;

    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::vector<std::shared_ptr<VideoRecording>> rows_;
    platform::NotificationCenter::ObserverToken changeToken_ = 0;
};
