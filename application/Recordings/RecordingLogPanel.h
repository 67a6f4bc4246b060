#pragma once
// The log panel: the outcomes logged for the selected recording, newest first (time, preset,
// result and detail, a failure marked). It follows the recordings list's selection and the
// store's change notices while it is shown; closing it only hides it.
//
// Threads: the main thread only.

#include <QDialog>
#include <memory>

#include "foundation/NotificationCenter.h"

class QLabel;
class QTableWidget;
class VideoRecording;
namespace platform::store {
class ManagedObjectContext;
}

class RecordingLogPanel final : public QDialog {
public:
    explicit RecordingLogPanel(QWidget* parent);
    ~RecordingLogPanel() override;

    void setContext(const std::shared_ptr<platform::store::ManagedObjectContext>& context);
    void showRecording(const std::shared_ptr<VideoRecording>& recording);
    void reload();
    QTableWidget* entries() const { return entries_; }

private:
    QLabel* title_;
    QTableWidget* entries_;
    std::weak_ptr<VideoRecording> recording_;
    platform::NotificationCenter::ObserverToken changeToken_ = 0;
};
