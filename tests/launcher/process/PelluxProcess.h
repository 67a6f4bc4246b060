#pragma once
// Runs the real Pellux program for the process tests: a fresh home and XDG folders per test, a
// private session bus and range of ports per test (so tests running side by side never meet each
// other's single instance, feedback listener or servers), logging switched on through the user
// defaults file, and the program's output collected for waiting on.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <string>

#include "../../support/FreePorts.h"

namespace pellux_test {

inline const char* kLoggingDefaults =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict><key>logging</key><true/><key>debugLogging</key><true/>"
    "<key>checkForUpdateOnStartup</key><false/></dict></plist>\n";

// A session: its folders, its bus and its own range of ports (feedback listener and servers).
class PelluxSession {
public:
    PelluxSession() {
        root_ = std::make_unique<QTemporaryDir>();
        const QString home = root_->path();
        for (const char* folder : {"config/Pellux", "data", "state", "cache", "run"}) QDir(home).mkpath(folder);
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile defaults(home + "/config/Pellux/com.vellicor.pellux.plist");
        if (defaults.open(QIODevice::WriteOnly)) defaults.write(kLoggingDefaults);
        portBase_ = freePortBase();
        bus_.setProgram("dbus-daemon");
        bus_.setArguments({"--session", "--nofork", "--print-address=1"});
        bus_.start();
        if (bus_.waitForStarted(5000) && bus_.waitForReadyRead(5000)) {
            busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
        }
    }
    ~PelluxSession() {
        bus_.kill();
        bus_.waitForFinished(3000);
        if (display_.state() != QProcess::NotRunning) {
            display_.terminate();
            display_.waitForFinished(3000);
        }
    }
    // A virtual X server of this session's own, so that no other test's window is on the
    // screen this test reads; this process and the programs it starts use it. Call before the
    // test's own QApplication is made.
    bool usePrivateDisplay() {
        display_.setProgram("Xvfb");
        display_.setArguments({"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        display_.start();
        if (!display_.waitForStarted(5000) || !display_.waitForReadyRead(10000)) return false;
        const QString number = QString::fromUtf8(display_.readLine()).trimmed();
        if (number.isEmpty()) return false;
        displayName_ = ":" + number;
        qputenv("DISPLAY", displayName_.toLocal8Bit());
        return true;
    }
    QString home() const { return root_->path(); }
    QString dataFolder() const { return home() + "/data/Pellux"; }
    QString storePath() const { return dataFolder() + "/Pellux.xml"; }
    const QString& busAddress() const { return busAddress_; }
    // PELLUX_PORT_BASE of the programs: the feedback port; servers from the next port up.
    int portBase() const { return portBase_; }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home());
        env.insert("XDG_CONFIG_HOME", home() + "/config");
        env.insert("XDG_DATA_HOME", home() + "/data");
        env.insert("XDG_STATE_HOME", home() + "/state");
        env.insert("XDG_CACHE_HOME", home() + "/cache");
        env.insert("XDG_RUNTIME_DIR", home() + "/run");
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
        env.insert("PELLUX_PORT_BASE", QString::number(portBase_));
        env.remove("QT_QPA_PLATFORM");
        if (!displayName_.isEmpty()) env.insert("DISPLAY", displayName_);
        env.remove("SESSION_MANAGER");
        return env;
    }

private:
    std::unique_ptr<QTemporaryDir> root_;
    QProcess bus_;
    QString busAddress_;
    int portBase_ = 0;
    QProcess display_;
    QString displayName_;
};

// One run of a program of the session.
class PelluxRun {
public:
    PelluxRun(const PelluxSession& session, const QString& program, const QStringList& arguments = {},
              const QString& workingFolder = {}, const QProcessEnvironment* environment = nullptr) {
        process_.setProcessEnvironment(environment ? *environment : session.environment());
        if (!workingFolder.isEmpty()) process_.setWorkingDirectory(workingFolder);
        process_.start(program, arguments);
        process_.waitForStarted(10000);
    }
    ~PelluxRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Waits until standard output (or error, with `errorStream`) holds `text`.
    bool waitFor(const QString& text, int timeoutMs = 20000, bool errorStream = false) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            collect();
            if ((errorStream ? err_ : out_).contains(text)) return true;
            if (process_.state() == QProcess::NotRunning) {
                collect();
                return (errorStream ? err_ : out_).contains(text);
            }
            process_.waitForReadyRead(100);
        }
        return false;
    }
    // A process that has already ended has the id 0, which kill() would take for the whole
    // process group of the test run.
    void terminate() {
        if (const auto pid = static_cast<pid_t>(process_.processId()); pid > 1) ::kill(pid, SIGTERM);
    }
    // The exit status, or -1 when the program did not end in time or crashed.
    int waitForExit(int timeoutMs = 20000) {
        if (!process_.waitForFinished(timeoutMs)) return -1;
        collect();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QString& output() {
        collect();
        return out_;
    }
    const QString& errors() {
        collect();
        return err_;
    }
    QProcess& process() { return process_; }

private:
    void collect() {
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
    }
    QProcess process_;
    QString out_;
    QString err_;
};

inline QString builtPellux() {
    return QStringLiteral(PELLUX_BINARY_DIR "/bin/Pellux");
}

}  // namespace pellux_test
