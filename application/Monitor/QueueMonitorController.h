#pragma once
// The queue monitor: a diagnostic window that shows, while it is open, the jobs of the
// application's own queue ("PreQ" while they wait in the pre-queue, the server's port once
// sent, "N/A" in the in-process handler; refreshed every second) and what each server on the
// local ports has queued (refreshed every five seconds). The servers are asked off the main
// thread, each on its own worker with a 10 s time-out, so a server that stops answering costs
// only its own rows for that pass and never blocks the window; a new pass starts only after
// the previous one has reported.
//
// Threads: the main thread; the server pass runs on `passThread_` (one worker per port inside
// it) and hands its results to the main run loop. `passThread_` is joined before the next pass
// and at destruction; results arriving after destruction are dropped.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Monitor/MonitorSources.h"
#include "foundation/runloop/RunLoop.h"

class QTableView;
class QStandardItemModel;

class QueueMonitorController final : public QWidget {
public:
    static constexpr const char* kClassName = "QueueMonitorController";
    static constexpr const char* kWindowFrameAutosaveName = "serverQueues";
    static constexpr double kInternalIntervalSeconds = 1.0;
    static constexpr double kServerIntervalSeconds = 5.0;
    static constexpr double kServerRequestTimeoutSeconds = 10.0;

    QueueMonitorController(std::shared_ptr<MonitoredQueue> queue, std::shared_ptr<MonitoredServers> servers,
                           QWidget* parent = nullptr);
    ~QueueMonitorController() override;

    void showMonitor();
    void startMonitor();
    void stopMonitor();
    void updateInternal();
    void updateServer();

    bool isMonitoring() const { return internalTimer_.isValid(); }
    bool serverPassRunning() const { return passRunning_; }
    // The rows as shown: "order", "filename", "port" (and "running", "color" for servers).
    const std::vector<platform::Value::Dictionary>& internalRows() const { return internalRows_; }
    const std::vector<platform::Value::Dictionary>& serverRows() const { return serverRows_; }
    QTableView* internalTable() const { return internalTable_; }
    QTableView* serverTable() const { return serverTable_; }
    // Tests: a shorter request time-out.
    void setServerRequestTimeoutSeconds(double seconds) { requestTimeoutSeconds_ = seconds; }
    // Runs on the main thread after each server pass has been shown (tests).
    void setServerPassObserver(std::function<void()> observer) { passObserver_ = std::move(observer); }

    std::string className() const { return kClassName; }
    // The user default holding the window's frame between openings.
    static std::string frameKey();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct PortAnswer {
        int port = 0;
        bool pooled = false;
        std::optional<std::vector<std::string>> identifiers;  // none: the request failed
        std::string problem;
    };
    void showServerPass(const std::vector<PortAnswer>& answers, const std::string& problem);
    void setInternalRows(std::vector<platform::Value::Dictionary> rows);
    void setServerRows(std::vector<platform::Value::Dictionary> rows);

    std::shared_ptr<MonitoredQueue> queue_;
    std::shared_ptr<MonitoredServers> servers_;
    QTableView* internalTable_ = nullptr;
    QTableView* serverTable_ = nullptr;
    QStandardItemModel* internalModel_ = nullptr;
    QStandardItemModel* serverModel_ = nullptr;
    std::vector<platform::Value::Dictionary> internalRows_;
    std::vector<platform::Value::Dictionary> serverRows_;
    platform::RunLoop::Timer internalTimer_;
    platform::RunLoop::Timer serverTimer_;
    double requestTimeoutSeconds_ = kServerRequestTimeoutSeconds;
    std::function<void()> passObserver_;
    bool passRunning_ = false;
    std::thread passThread_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by the pass's report
};
