// The scripting interface as a script reaches it: the real program on a private session bus
// under a virtual X server, called with `gdbus` and described by `gdbus introspect` and
// `busctl --user introspect`. Bad commands get the command's error texts; the output folder is
// read and written through the property.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "../../launcher/process/PelluxProcess.h"
#include "../../model/QueueTestSupport.h"
#include "foundation/Exception.h"

namespace {

using pellux_test::PelluxRun;
using pellux_test::PelluxSession;

constexpr const char* kReady = "Refreshing proxy state and accepting requests";
constexpr const char* kPresetName = "Test Preset";

struct Answer {
    int exitCode = -1;
    QString out;
    QString err;
};

class ScriptingBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (test.sh runs under xvfb-run)";
        if (session_.busAddress().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_TRUE(session_.usePrivateDisplay());
        // A store with one preset of a known name, as a user who made it would have.
        QDir().mkpath(session_.dataFolder());
        {
            auto context = model_test::makeContext(session_.storePath().toStdString());
            queue_test::makeSmallPreset(*context)->setValueForKey(std::string(kPresetName), "name");
            context->save();
        }
        movie_ = session_.home() + "/Holiday.mov";
        fixtures::MovieSpec spec;
        fixtures::makeMovie(movie_.toStdString(), spec);
        run_ = std::make_unique<PelluxRun>(session_, pellux_test::builtPellux());
        ASSERT_TRUE(run_->waitFor(kReady)) << run_->output().toStdString() << run_->errors().toStdString();
    }
    void TearDown() override {
        if (run_) {
            run_->terminate();
            run_->waitForExit();
        }
    }
    Answer tool(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(session_.environment());
        process.start(program, arguments);
        Answer answer;
        if (!process.waitForFinished(30000)) return answer;
        answer.exitCode = process.exitCode();
        answer.out = QString::fromUtf8(process.readAllStandardOutput());
        answer.err = QString::fromUtf8(process.readAllStandardError());
        return answer;
    }
    Answer call(const QString& method, const QStringList& arguments) {
        QStringList all = {
            "call",     "--session", "--dest", "com.vellicor.Pellux", "--object-path", "/com/vellicor/Pellux",
            "--method", method};
        return tool("gdbus", all + arguments);
    }
    Answer compress(const QString& dictionary) {
        return call("com.vellicor.Pellux.Scripting.CompressMovie", {dictionary});
    }
    Answer getFolder() {
        return call("org.freedesktop.DBus.Properties.Get",
                    {"com.vellicor.Pellux.Scripting", "CompressDestinationFolder"});
    }
    Answer setFolder(const QString& variant) {
        return call("org.freedesktop.DBus.Properties.Set",
                    {"com.vellicor.Pellux.Scripting", "CompressDestinationFolder", variant});
    }

    PelluxSession session_;
    std::unique_ptr<PelluxRun> run_;
    QString movie_;
};

TEST_F(ScriptingBusTest, BadCommandsGetTheCommandsErrorTexts) {
    const QString missing = session_.home() + "/Missing.mov";
    const struct {
        QString arguments;
        QString error;
    } cases[] = {
        {"{'PresetName': <'Test Preset'>}", "Pass me a string argument for file please."},
        {"{'File': <42>, 'PresetName': <'Test Preset'>}", "Pass me a string argument for file please."},
        {"{'File': <['a', 'b']>}", "Pass me a string argument for file please."},
        // The preset is checked first, even when the file is missing too.
        {"{'File': <'" + movie_ + "'>, 'PresetName': <'No Such Preset'>}",
         "The preset No Such Preset couldn't be found (invalid preset name?)"},
        {"{'File': <'" + missing + "'>, 'PresetName': <'No Such Preset'>}",
         "The preset No Such Preset couldn't be found (invalid preset name?)"},
        // No name finds no preset; the missing name shows as the platform writes nil.
        {"{'File': <'" + movie_ + "'>}", "The preset (null) couldn't be found (invalid preset name?)"},
        {"{'File': <'" + missing + "'>, 'PresetName': <'Test Preset'>}", "No movie exists at path " + missing},
        {"{'File': <'https://example.com/Holiday.mov'>, 'PresetName': <'Test Preset'>}",
         "No movie exists at path https://example.com/Holiday.mov"},
        {"{'File': <'Holiday.mov'>, 'PresetName': <'Test Preset'>}", "No movie exists at path Holiday.mov"},
        {"{'File': <'" + session_.home() + "'>, 'PresetName': <'Test Preset'>}",
         "No movie exists at path " + session_.home()},
    };
    for (const auto& c : cases) {
        const Answer answer = compress(c.arguments);
        EXPECT_NE(answer.exitCode, 0) << c.arguments.toStdString();
        EXPECT_TRUE(answer.err.contains("GDBus.Error:com.vellicor.Pellux.Error.Script: " + c.error))
            << c.arguments.toStdString() << "\n"
            << answer.err.toStdString();
    }
    // A call of the wrong shape is refused by its signature (gdbus would not send it).
    const Answer wrong =
        tool("dbus-send", {"--session", "--print-reply", "--dest=com.vellicor.Pellux", "/com/vellicor/Pellux",
                           "com.vellicor.Pellux.Scripting.CompressMovie", "string:/a.mov"});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_TRUE(wrong.err.contains("org.freedesktop.DBus.Error.UnknownMethod")) << wrong.err.toStdString();
    // The program is still there.
    EXPECT_EQ(getFolder().exitCode, 0);
}

TEST_F(ScriptingBusTest, TheOutputFolderIsReadAndWrittenAsAFileURL) {
    const Answer first = getFolder();
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(first.out.trimmed(), "(<'file://" + session_.home() + "/Videos'>,)");
    // Missing parents are made, and the output setting moves to that folder.
    const QString folder = session_.home() + "/Converted Movies/2026/December";
    const QString url = "file://" + QString(session_.home()).replace(" ", "%20") + "/Converted%20Movies/2026/December";
    const Answer set = setFolder("<'" + url + "'>");
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(getFolder().out.trimmed(), "(<'" + url + "'>,)");
    const struct {
        QString variant;
        QString error;
    } refused[] = {
        {"<'https://example.com/movies'>",
         "GDBus.Error:com.vellicor.Pellux.Error.NotCompatible: The url https://example.com/movies must be a file URL"},
        {"<'" + session_.home() + "/plain/path'>", "GDBus.Error:com.vellicor.Pellux.Error.NotCompatible: The url " +
                                                       session_.home() + "/plain/path must be a file URL"},
        {"<'file:///proc/no/such/folder'>",
         "GDBus.Error:com.vellicor.Pellux.Error.NotFound: Attempted to create folder /proc/no/such/folder. After the "
         "attempt, the folder still couldn't be found"},
        {"<42>", "GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const auto& c : refused) {
        const Answer answer = setFolder(c.variant);
        EXPECT_NE(answer.exitCode, 0) << c.variant.toStdString();
        EXPECT_TRUE(answer.err.contains(c.error)) << c.variant.toStdString() << "\n" << answer.err.toStdString();
    }
    EXPECT_EQ(getFolder().out.trimmed(), "(<'" + url + "'>,)");
    // The setting is kept: at quit the defaults hold the folder and the fixed-folder option.
    run_->terminate();
    ASSERT_EQ(run_->waitForExit(), 0);
    run_.reset();
    QFile defaults(session_.home() + "/config/Pellux/com.vellicor.pellux.plist");
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(defaults.readAll());
    EXPECT_TRUE(text.contains("<key>creationDirectory</key>\n\t<string>" + folder + "</string>") ||
                text.contains("<string>" + folder + "</string>"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("<key>creationDirectoryOption</key>\\s*<integer>2</integer>")))
        << text.toStdString();
}

TEST_F(ScriptingBusTest, IntrospectionDescribesTheInterface) {
    const Answer gdbus = tool(
        "gdbus", {"introspect", "--session", "--dest", "com.vellicor.Pellux", "--object-path", "/com/vellicor/Pellux"});
    ASSERT_EQ(gdbus.exitCode, 0) << gdbus.err.toStdString();
    EXPECT_TRUE(gdbus.out.contains("interface com.vellicor.Pellux.Scripting {")) << gdbus.out.toStdString();
    EXPECT_TRUE(gdbus.out.contains("CompressMovie(in  a{sv} arguments);")) << gdbus.out.toStdString();
    EXPECT_TRUE(gdbus.out.contains(QRegularExpression("readwrite s CompressDestinationFolder = 'file://[^']*';")))
        << gdbus.out.toStdString();
    // The single-instance interface is still there beside it.
    EXPECT_TRUE(gdbus.out.contains("interface com.vellicor.Pellux.Application {"));
    const Answer busctl = tool("busctl", {"--user", "introspect", "com.vellicor.Pellux", "/com/vellicor/Pellux"});
    ASSERT_EQ(busctl.exitCode, 0) << busctl.err.toStdString();
    EXPECT_TRUE(busctl.out.contains(QRegularExpression("\\.CompressMovie\\s+method\\s+a\\{sv\\}")))
        << busctl.out.toStdString();
    EXPECT_TRUE(
        busctl.out.contains(QRegularExpression("\\.CompressDestinationFolder\\s+property\\s+s\\s+\"file://.*writable")))
        << busctl.out.toStdString();
    // The interface file is installed with the program.
    EXPECT_TRUE(QFile::exists(QStringLiteral(PELLUX_BINARY_DIR "/bin/Resources/com.vellicor.Pellux.Scripting.xml")));
}

TEST_F(ScriptingBusTest, ACommandConvertsAMovieIntoTheFolderSetThroughThePropertyAndRemovesItsRecording) {
    const QString folder = session_.home() + "/Out";
    ASSERT_EQ(setFolder("<'file://" + folder + "'>").exitCode, 0);
    const Answer answer =
        compress("{'File': <'" + movie_ + "'>, 'PresetName': <'H264'>, 'RemoveSourceAtCompletion': <true>}");
    ASSERT_EQ(answer.exitCode, 0) << answer.err.toStdString();
    EXPECT_EQ(answer.out.trimmed(), "()");
    // The placeholder made at queueing is replaced by the finished movie.
    const QString output = folder + "/Holiday (H264).mov";
    std::shared_ptr<platform::media::Movie> converted;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120000 && !converted) {
        if (QFileInfo(output).size() > 0) {
            try {
                converted = platform::media::Movie::open(output.toStdString());
            } catch (const platform::Exception&) {
                converted.reset();
            }
        }
        if (!converted) QThread::msleep(200);
    }
    ASSERT_TRUE(converted) << output.toStdString() << "\n" << run_->output().toStdString();
    EXPECT_GT(converted->duration().value, 0);
    // The job's outcome follows the finished file: the job leaves the store, which is saved then.
    const auto storeText = [this] {
        QFile file(session_.storePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    timer.restart();
    while (timer.elapsed() < 60000 && (storeText().contains("<object entity=\"CompressionJob\"") ||
                                       !storeText().contains("<object entity=\"LogEntry\""))) {
        QThread::msleep(200);
    }
    const QString programLog = run_->output() + run_->errors();
    // The recording left the list when its job ended (the file stays): the store saved at quit no
    // longer names it.
    run_->terminate();
    ASSERT_EQ(run_->waitForExit(), 0);
    run_.reset();
    QFile store(session_.storePath());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QString stored = QString::fromUtf8(store.readAll());
    EXPECT_FALSE(stored.contains(movie_)) << programLog.toStdString();
    EXPECT_TRUE(QFile::exists(movie_));
}

}  // namespace
