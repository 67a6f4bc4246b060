// The bus interface's reply waits for the command: on a bus of the test's own, a call whose
// queueing waits (a save sheet is up) is answered only when the entry point answers, with
// success or with the script error; other calls are answered meanwhile.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>

#include "../../model/QueueTestSupport.h"
#include "../../support/QtTestSupport.h"
#include "Scripting/DelegateScripting.h"
#include "Scripting/ScriptingBus.h"
#include "ui/BusExtensions.h"

namespace {

// What the launcher's object does with interfaces it does not know: hands them to the extensions.
class ForwardingObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString& path) const override {
        QString xml;
        for (QDBusVirtualObject* extension : platform::ui::busExtensions()) xml += extension->introspect(path);
        return xml;
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        for (QDBusVirtualObject* extension : platform::ui::busExtensions()) {
            if (extension->handleMessage(message, connection)) return true;
        }
        return false;
    }
};

bool pump(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
    }
    return done();
}

class ScriptingDelayedReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        pellux_test::application();
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--session", "--nofork", "--print-address=1"});
        daemon_.start();
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) GTEST_SKIP() << "no dbus-daemon";
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        server_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("server")));
        client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        ASSERT_TRUE(server_->isConnected());
        ASSERT_TRUE(server_->registerVirtualObject(QStringLiteral("/com/vellicor/Pellux"), &forwarder_));
        ASSERT_TRUE(server_->registerService(QStringLiteral("com.vellicor.Pellux")));

        queue_test::usePrivateHomes(folder_.path());
        context_ = model_test::makeContext(folder_.storePath());
        model_test::makePreset(*context_, "Web");
        context_->save();
        fixtures::MovieSpec spec;
        movie_ = fixtures::makeMovie(folder_.path() + "/Holiday.mov", spec);
        delegate_.setCompressMovieUsingPreset([this](const std::string&, const std::shared_ptr<CompressionPreset>&,
                                                     bool,
                                                     ScriptingDelegate::Done done) { pending_ = std::move(done); });
        bus_ = std::make_unique<ScriptingBus>(&delegate_);
    }
    void TearDown() override {
        bus_.reset();
        client_.reset();
        server_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        daemon_.kill();
        daemon_.waitForFinished(3000);
    }
    QDBusPendingCall compress() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("com.vellicor.Pellux"), QStringLiteral("/com/vellicor/Pellux"),
            QStringLiteral("com.vellicor.Pellux.Scripting"), QStringLiteral("CompressMovie"));
        QVariantMap arguments;
        arguments.insert(QStringLiteral("File"), QString::fromStdString(movie_));
        arguments.insert(QStringLiteral("PresetName"), QStringLiteral("Web"));
        call << arguments;
        return client_->asyncCall(call, 30000);
    }

    QProcess daemon_;
    std::unique_ptr<QDBusConnection> server_;
    std::unique_ptr<QDBusConnection> client_;
    ForwardingObject forwarder_;
    ModelTestFolder folder_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::string movie_;
    DelegateScripting delegate_{[this] { return context_; }};
    ScriptingDelegate::Done pending_;
    std::unique_ptr<ScriptingBus> bus_;
};

TEST_F(ScriptingDelayedReplyTest, TheReplyWaitsForTheQueueingAndCarriesItsOutcome) {
    QDBusPendingCall first = compress();
    ASSERT_TRUE(pump([&] { return static_cast<bool>(pending_); }, 10000));
    // The sheet is up: no answer yet, while the property still answers.
    EXPECT_FALSE(pump([&] { return first.isFinished(); }, 400));
    // (asked without blocking: the answering side runs on this thread's event loop)
    QDBusPendingCall read = client_->asyncCall(
        QDBusMessage::createMethodCall(QStringLiteral("com.vellicor.Pellux"), QStringLiteral("/com/vellicor/Pellux"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
        << QStringLiteral("com.vellicor.Pellux.Scripting") << QStringLiteral("CompressDestinationFolder"));
    ASSERT_TRUE(pump([&] { return read.isFinished(); }, 10000));
    EXPECT_FALSE(read.isError()) << read.error().message().toStdString();
    EXPECT_FALSE(first.isFinished());
    auto done = std::move(pending_);
    pending_ = nullptr;
    done(std::nullopt);
    ASSERT_TRUE(pump([&] { return first.isFinished(); }, 10000));
    EXPECT_FALSE(first.isError()) << first.error().message().toStdString();

    QDBusPendingCall second = compress();
    ASSERT_TRUE(pump([&] { return static_cast<bool>(pending_); }, 10000));
    pending_(std::string("We could not create /nowhere"));
    ASSERT_TRUE(pump([&] { return second.isFinished(); }, 10000));
    ASSERT_TRUE(second.isError());
    EXPECT_EQ(second.error().name(), QStringLiteral("com.vellicor.Pellux.Error.Script"));
    EXPECT_EQ(second.error().message(), QStringLiteral("We could not create /nowhere"));
}

}  // namespace
