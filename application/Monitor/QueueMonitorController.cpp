/*
 * Two repeating timers on the main run loop drive the window. The fast one reads the application's
 * queue directly; the slow one starts a thread that asks the ports in parallel and posts the
 * answers back to the main loop, where showServerPass turns them into rows. passRunning_ is set
 * and cleared on the main thread, which is why it needs no lock. Rows are kept in a vector and
 * copied into the table's model by the same setter, so the two agree.
 */
#include "Monitor/QueueMonitorController.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "KVDCommonTiger/Logging.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"

namespace {

using Row = platform::Value::Dictionary;

// Hands the model back through `model`, because the caller refills it on later updates while the
// table only displays it.
QTableView* makeTable(const QStringList& columns, QStandardItemModel*& model, QWidget* parent) {
    auto* table = new QTableView(parent);
    model = new QStandardItemModel(0, static_cast<int>(columns.size()), table);  // owned by the table
    model->setHorizontalHeaderLabels(columns);
    table->setModel(model);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setShowGrid(false);
    return table;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QString cellText(const platform::Value& value) {
    if (value.isNull()) return {};
    if (value.isString()) return QString::fromStdString(value.stringValue());
    return QString::fromStdString(value.description());
}

// A missing, non-string or unknown colour name falls back to black.
QColor rowColor(const platform::Value& name) {
    const std::string color = name.isString() ? name.stringValue() : std::string("black");
    if (color == "green") return QColor(0, 150, 0);
    if (color == "gray") return QColor(128, 128, 128);
    if (color == "red") return QColor(210, 0, 0);
    return QColor(0, 0, 0);
}

// Replaces the model's rows. The keys are in column order and have to match the headings given to
// makeTable. setRowCount(0) keeps those headings, where clear() would remove them.
void fill(QStandardItemModel& model, const std::vector<Row>& rows, const std::vector<const char*>& keys, bool colored) {
    model.setRowCount(0);
    for (const auto& row : rows) {
        QList<QStandardItem*> items;
        for (const char* key : keys) {
            const auto it = row.find(key);
            // A key the row lacks becomes null and so an empty cell: the row of an idle server has
            // no "order".
            auto* item = new QStandardItem(cellText(it == row.end() ? platform::Value::null() : it->second));
            if (colored) {
                const auto color = row.find("color");
                item->setForeground(rowColor(color == row.end() ? platform::Value::null() : color->second));
            }
            items.push_back(item);  // owned by the model
        }
        model.appendRow(items);
    }
}

}  // namespace

QueueMonitorController::QueueMonitorController(std::shared_ptr<MonitoredQueue> queue,
                                               std::shared_ptr<MonitoredServers> servers, QWidget* parent)
    : QWidget(parent, Qt::Window), queue_(std::move(queue)), servers_(std::move(servers)) {
    setObjectName(QStringLiteral("QueueMonitor"));
    setWindowTitle(QStringLiteral("Queue Monitor"));
    // Closing merely hides the window, so showMonitor can open the same object again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(6);
    layout->addWidget(heading(QStringLiteral("Application queue"), this));
    internalTable_ =
        makeTable({QStringLiteral("Order"), QStringLiteral("Recording"), QStringLiteral("Port")}, internalModel_, this);
    internalTable_->setObjectName(QStringLiteral("internal"));
    layout->addWidget(internalTable_, 1);
    layout->addWidget(heading(QStringLiteral("Compression servers"), this));
    serverTable_ = makeTable(
        {QStringLiteral("Order"), QStringLiteral("Recording"), QStringLiteral("Port"), QStringLiteral("Running")},
        serverModel_, this);
    serverTable_->setObjectName(QStringLiteral("server"));
    layout->addWidget(serverTable_, 1);
    for (QTableView* table : {internalTable_, serverTable_}) {
        table->horizontalHeader()->resizeSection(0, 60);
        table->horizontalHeader()->resizeSection(1, 300);
        table->horizontalHeader()->resizeSection(2, 80);
    }
    resize(620, 460);
}

// Stopping first removes the timers, so no new pass can start while the join waits. The join can
// last as long as the slowest open request. A report already posted to the main loop may still run
// later; by then alive_ is gone and the report drops itself.
QueueMonitorController::~QueueMonitorController() {
    stopMonitor();
    if (passThread_.joinable()) passThread_.join();
}

void QueueMonitorController::showMonitor() {
    // The frame saved under the autosave name when the window last closed.
    const std::string frame = platform::UserDefaults::standardUserDefaults().stringForKey(frameKey());
    // A window that is already open stays where the user has put it. Without a saved frame the
    // size from the constructor stands.
    if (!isVisible() && !frame.empty()) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(frame)));
    show();
    raise();
    activateWindow();
    startMonitor();
}

void QueueMonitorController::startMonitor() {
    // Clears away an earlier pair of timers, so a second call, such as showMonitor on an open
    // window, does not leave two pairs running.
    stopMonitor();
    logMessage(*this, kLoggingQueueing, "Monitoring started");
    auto& loop = platform::RunLoop::main();
    internalTimer_ =
        loop.addTimer(kInternalIntervalSeconds, platform::RunLoop::Repeat::Repeating, [this] { updateInternal(); });
    serverTimer_ =
        loop.addTimer(kServerIntervalSeconds, platform::RunLoop::Repeat::Repeating, [this] { updateServer(); });
}

// Empties both tables and drops the timers, which makes isMonitoring() false. A server pass under
// way is not interrupted; its report sees that state and shows nothing.
void QueueMonitorController::stopMonitor() {
    setInternalRows({});
    setServerRows({});
    logMessage(*this, kLoggingQueueing, "Monitoring stopped");
    internalTimer_.invalidate();
    serverTimer_.invalidate();
    internalTimer_ = {};
    serverTimer_ = {};
}

std::string QueueMonitorController::frameKey() {
    return std::string("NSWindow Frame ") + kWindowFrameAutosaveName;
}

void QueueMonitorController::closeEvent(QCloseEvent* event) {
    // The geometry is raw bytes, so it is stored as base64 text, which showMonitor decodes again.
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value(saveGeometry().toBase64().toStdString()),
                                                             frameKey());
    stopMonitor();
    QWidget::closeEvent(event);
}

void QueueMonitorController::setInternalRows(std::vector<Row> rows) {
    internalRows_ = std::move(rows);
    fill(*internalModel_, internalRows_, {"order", "filename", "port"}, false);
}

void QueueMonitorController::setServerRows(std::vector<Row> rows) {
    serverRows_ = std::move(rows);
    fill(*serverModel_, serverRows_, {"order", "filename", "port", "running"}, true);
}

// The new rows are complete before they replace the old ones, so when the queue raises, the
// earlier rows stay until a later tick succeeds.
void QueueMonitorController::updateInternal() {
    try {
        std::vector<Row> rows = queue_->queuedRows();
        // The order is the position in the queue, counted from 0: three jobs get 0, 1 and 2.
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i]["order"] = platform::Value(static_cast<long>(i));
        setInternalRows(std::move(rows));
    } catch (const platform::Exception& e) {
        logLine(*this, "Error monitoring internal state, %@", e.reason());
    }
}

void QueueMonitorController::updateServer() {
    // A pass can outlast the timer's interval: a port that uses up its 10 s is still being waited
    // for at the next 5 s tick, which is then skipped.
    if (passRunning_) {
        logMessage(*this, kLoggingDebug, "The previous look at the servers is still waiting for an answer");
        return;
    }
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (passThread_.joinable()) passThread_.join();  // it has reported: only its end is left
    passRunning_ = true;
    // The thread works on its own copies of the server source and the time-out, so it does not
    // read members the main thread may change. `this` is used solely in the report, behind the
    // alive_ check.
    passThread_ =
        std::thread([servers = servers_, timeout = requestTimeoutSeconds_, alive = std::weak_ptr<int>(alive_), this] {
            std::vector<PortAnswer> answers;
            std::string problem;
            try {
                const std::vector<int> ports = servers->portsInUse();
                // Sized before the first asker starts: each asker holds a reference to its own
                // element, which growing the vector would invalidate.
                answers.resize(ports.size());
                std::vector<std::thread> askers;
                for (std::size_t i = 0; i < ports.size(); ++i) {
                    answers[i].port = ports[i];
                    askers.emplace_back([&answer = answers[i], servers, timeout] {
                        // An exception leaving a thread's function would end the program, so it is
                        // caught here. `identifiers` then stays unset, which marks the port as
                        // failed.
                        try {
                            answer.pooled = servers->isPooled(answer.port);
                            answer.identifiers = servers->currentlyQueued(answer.port, timeout);
                        } catch (const platform::Exception& e) {
                            answer.problem = e.reason();
                        }
                    });
                }
                // The answers may be copied only after the askers have finished writing. Since
                // they run side by side, ports that take 1, 2 and 10 s cost about 10 s together,
                // not 13.
                for (auto& asker : askers) asker.join();
            } catch (const platform::Exception& e) {
                problem = e.reason();
            }
            // The tables and the queue belong to the main thread, so the answers are copied into a
            // call that runs there. Destruction happens on that thread too, so the object cannot
            // vanish between the check and the call.
            platform::RunLoop::main().perform([alive, answers, problem, this] {
                if (alive.lock()) showServerPass(answers, problem);
            });
        });
}

void QueueMonitorController::showServerPass(const std::vector<PortAnswer>& answers, const std::string& problem) {
    // Cleared ahead of the early returns; otherwise a pass that ends after the window closed would
    // block the passes of the next opening.
    passRunning_ = false;
    // Closed meanwhile: the tables stay empty.
    if (!isMonitoring()) return;
    // When the ports could not be listed, the rows of the previous pass stay on show.
    if (!problem.empty()) {
        logLine(*this, "Error monitoring servers: %@", problem);
        if (passObserver_) passObserver_();
        return;
    }
    std::vector<Row> rows;
    for (const auto& answer : answers) {
        // Caught per port: an exception ends this port's rows, but those already added and the
        // other ports are still shown.
        try {
            // A port whose request failed gets a log line and no row, so its rows from the last
            // pass disappear.
            if (!answer.identifiers) {
                logLine(*this, "Error monitoring port %@, %@", answer.port, answer.problem);
                continue;
            }
            // An idle server still gets one row, gray when it belongs to the pool and red when it
            // does not.
            if (answer.identifiers->empty()) {
                rows.push_back({{"filename", platform::Value("Idle")},
                                {"port", platform::Value(answer.port)},
                                {"running", platform::Value("Avail")},
                                {"color", platform::Value(answer.pooled ? "gray" : "red")}});
                continue;
            }
            // The first identifier is taken as the running job: a reply of two gives order 0,
            // "Yes", green, then order 1, "No", black.
            long order = 0;
            for (const auto& identifier : *answer.identifiers) {
                // Looked up here, not in the asker threads, because the application's queue is
                // read on the main thread.
                const std::optional<std::string> file = queue_->recordingFilenameFor(identifier);
                std::string name;
                if (!file) {
                    logLine(*this, "Port %d has identifier %@ - but it doesn't exist", answer.port, identifier);
                    name = "No Job";
                } else if (file->empty()) {
                    logLine(*this, "Job %@ has no video recording!", identifier);
                    name = "No Rec";
                } else {
                    name = *file;
                }
                rows.push_back({{"order", platform::Value(order)},
                                {"filename", platform::Value(name)},
                                {"port", platform::Value(answer.port)},
                                {"running", platform::Value(order == 0 ? "Yes" : "No")},
                                {"color", platform::Value(order == 0 ? "green" : "black")}});
                ++order;
            }
        } catch (const platform::Exception& e) {
            logLine(*this, "Error monitoring port %@, %@", answer.port, e.reason());
        }
    }
    setServerRows(std::move(rows));
    if (passObserver_) passObserver_();
}
