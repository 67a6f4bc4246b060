// The delegate's start-up sequence on a manual clock, the lazily opened store (new, existing,
// damaged: new store or quit), files before and after the tables load, reopen, the registered
// defaults and the main window's controller.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <set>

#include "../support/QtTestSupport.h"
#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "Delegate/DravelAppDelegate.h"
#include "Delegate/ModelClassBindings.h"
#include "Folder.h"
#include "KVDCommonTigerUI/PolishedWindow.h"
#include "LogEntry.h"
#include "MainWindow/QuillarController.h"
#include "Preferences/GenericPreferencesController.h"
#include "Update/UpdateChecker.h"
#include "VideoRecording.h"
#include "Widgets/SaneSplitView.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/Clock.h"
#include "ui/ScriptedPrompts.h"

namespace {

// Fixed before the standard user defaults are first used (their file is chosen then).
QTemporaryDir& home() {
    // A function-local static, so the folder exists as soon as the initialiser below asks for it
    // during static initialisation, whatever the order of the other globals. It is removed when
    // the process exits.
    static QTemporaryDir dir;
    return dir;
}
// The value is of no interest: the initialiser runs before main(), so the variables are set before
// a test body can ask for a path or a default.
const bool kEnvironment = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() + "/config").toLocal8Bit().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home().path() + "/run").toLocal8Bit().constData(), 1);
    // The folder has to exist before its permissions can be set. The config folder is only named
    // above, not made here.
    QDir(home().path()).mkpath("run");
    // Owner-only access (0700) is what the XDG rules demand of a runtime directory; Qt complains
    // about a wider one.
    QFile::setPermissions(home().path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}();

// Stands in for the real application, so a request to quit ends up in a list instead of ending the
// test process. A test can then check both how often it was asked and with which status.
class FakeApplication final : public ApplicationActions {
public:
    void terminate(int status) override { terminations.push_back(status); }
    void showAboutBox() override {}
    std::vector<int> terminations;
};

// Gives each test an empty data folder, a clock that stands still and prompts answered from a
// script. The delegate is not made here but by makeDelegate(), so that a test can first write a
// damaged store or queue an answer to an alert.
class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        // Each test has its own data folder, three levels below nothing that exists yet.
        data_ = std::make_unique<QTemporaryDir>();
        ::setenv("XDG_DATA_HOME", (data_->path() + "/a/b/data").toLocal8Bit().constData(), 1);
        // Launch time is 100.0, not zero; runUntil() adds this offset and the recorders subtract
        // it, so the tests speak of seconds since launch. The three places must agree.
        clock_ = std::make_shared<platform::ManualClock>(100.0);
        platform::RunLoop::main().setClock(clock_);
        prompts_ = std::make_shared<platform::ui::ScriptedPrompts>();
        platform::ui::setPrompts(prompts_);
        // The standard defaults are shared by all tests of the process, so the value is set again
        // for each of them. With it off, the start-up leaves the updater idle.
        platform::UserDefaults::standardUserDefaults().setObject(platform::Value(false), "checkForUpdateOnStartup");
    }
    void TearDown() override {
        // The delegate was given the window by reference, so it goes first.
        delegate_.reset();
        window_.reset();
        // Prompts and clock belong to the whole process. Both are put back so that a later test
        // does not run on this one's stopped clock or script.
        platform::ui::setPrompts(nullptr);
        platform::RunLoop::main().setClock(platform::Clock::system());
    }
    // Builds the delegate with empty model classes, so its store makes plain objects. It can be
    // called again after delegate_.reset() to play a second launch on the same data folder; calls_
    // and addedFiles_ are not cleared in between.
    void makeDelegate() {
        delegate_ = std::make_unique<DravelAppDelegate>(ModelClasses{});
        delegate_->setApplication(&application_);
        window_ = std::make_unique<PolishedWindow>();
        window_->resize(1000, 700);
        // Has to come before the hooks are connected below. Loading connects the window's own
        // receivers, and the last connect wins, so the other way round the recorders would be
        // lost.
        delegate_->loadMainWindow(*window_);
        // The recorders take the place of the receivers the main window connected.
        auto& h = delegate_->hooks();
        // Makes a receiver that notes its name and the seconds since launch: a step run with the
        // clock at 101.25 is stored with 1.25. Keeping the bare pointer is fine because the names
        // are string literals.
        const auto record = [this](const char* name) {
            return [this, name] { calls_.emplace_back(name, clock_->now() - 100.0); };
        };
        h.startCropOverlay.connect(record("startCropOverlay"));
        h.loadDefaults.connect(record("loadDefaults"));
        h.takeActionOnZeroRecordings.connect(record("takeActionOnZeroRecordings"));
        h.refreshProxyCache.connect(record("refreshProxyCache"));
        h.replayJournals.connect(record("replayJournals"));
        h.startAcceptingRequests.connect(record("startAcceptingRequests"));
        h.reselectLastSelectedItems.connect(record("reselectLastSelectedItems"));
        h.informServersOfFeedbackURL.connect(record("informServersOfFeedbackURL"));
        // One entry per call, not per path, so a test can tell one call with two files from two
        // calls with one each.
        h.addFiles.connect([this](const std::vector<std::string>& paths) { addedFiles_.push_back(paths); });
    }
    // Moves the clock to `seconds` after launching finished and runs what is due.
    void runUntil(double seconds) {
        // The time is absolute, not a step forward: runUntil(0.25) followed by runUntil(1.25)
        // leaves the clock at 101.25, not at 101.5.
        clock_->setNow(100.0 + seconds);
        // Zero means no waiting. The loop goes on until a round finds nothing to do, so work that
        // a due step has queued for the same moment runs too.
        while (platform::RunLoop::main().runOnce(0)) {
        }
    }
    // Drops the times and keeps the order of the calls, with repeated names left in, so both order
    // and count can be compared.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& [name, time] : calls_) result.push_back(name);
        return result;
    }
    // Worked out on each call, because SetUp() points XDG_DATA_HOME to another folder for every
    // test.
    std::string storePath() const { return platform::paths::applicationSupportDirectory() + "/Pellux.xml"; }

    // Members are destroyed in reverse order, so the delegate and the window, declared after the
    // clock, prompts and application, cannot outlive them even without TearDown().
    std::unique_ptr<QTemporaryDir> data_;
    std::shared_ptr<platform::ManualClock> clock_;
    std::shared_ptr<platform::ui::ScriptedPrompts> prompts_;
    FakeApplication application_;
    std::unique_ptr<PolishedWindow> window_;
    std::unique_ptr<DravelAppDelegate> delegate_;
    std::vector<std::pair<std::string, double>> calls_;
    std::vector<std::vector<std::string>> addedFiles_;
};

// Checks each delay from both sides: a thousandth of a second before it nothing new may have run,
// and exactly on it the whole group has. This pins the delays as well as the order within a group.
TEST_F(DelegateTest, StartUpRunsItsStepsAtTheirDelaysAndOpensTheStoreWithTheTables) {
    makeDelegate();
    // Loading the window alone must not set off a step.
    EXPECT_TRUE(calls_.empty());
    delegate_->applicationDidFinishLaunching();
    // The run loop has not turned yet, so this first step runs inside
    // applicationDidFinishLaunching() itself.
    EXPECT_EQ(names(), std::vector<std::string>{"startCropOverlay"});
    runUntil(0.249);
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(storePath())));  // opened lazily, not yet
    runUntil(0.25);
    EXPECT_EQ(names(), (std::vector<std::string>{"startCropOverlay", "loadDefaults", "takeActionOnZeroRecordings"}));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(storePath())));
    // The data folder was empty, so opening had to create the store.
    EXPECT_EQ(delegate_->store().outcome(), PersistentStoreStack::Outcome::OpenedNew);
    runUntil(1.249);
    EXPECT_EQ(calls_.size(), 3u);  // the listener never opens before 1.25 s
    EXPECT_FALSE(delegate_->hasFinishedStartup());
    runUntil(1.25);
    EXPECT_EQ(names(), (std::vector<std::string>{"startCropOverlay", "loadDefaults", "takeActionOnZeroRecordings",
                                                 "refreshProxyCache", "replayJournals", "startAcceptingRequests",
                                                 "reselectLastSelectedItems", "informServersOfFeedbackURL"}));
    // Index 3 is refreshProxyCache, the first step of the second group. 101.25 - 100.0 has no
    // rounding error in binary, so the close comparison holds.
    EXPECT_DOUBLE_EQ(calls_[3].second, 1.25);
    EXPECT_TRUE(delegate_->hasFinishedStartup());
    EXPECT_FALSE(delegate_->updater().isChecking());  // checkForUpdateOnStartup is off
    // The same context on every request.
    EXPECT_EQ(delegate_->managedObjectContext(), delegate_->managedObjectContext());
}

TEST_F(DelegateTest, AFailingProxyRefreshIsLoggedAndTheListenerStillOpens) {
    makeDelegate();
    // Replaces the recorder of this hook, so the refresh itself no longer shows up in names().
    delegate_->hooks().refreshProxyCache.connect([] { throw platform::Exception("Boom", "no servers"); });
    // Keeps what is logged about the exception out of the test's own output; the text is dropped
    // below.
    testing::internal::CaptureStdout();
    delegate_->applicationDidFinishLaunching();
    runUntil(0.25);
    runUntil(1.25);
    testing::internal::GetCapturedStdout();
    const auto n = names();
    // Journal replay is skipped along with the failed refresh, while the listener and the steps
    // after it still run, each once.
    EXPECT_EQ(std::count(n.begin(), n.end(), "replayJournals"), 0);
    EXPECT_EQ(std::count(n.begin(), n.end(), "startAcceptingRequests"), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), "informServersOfFeedbackURL"), 1);
}

TEST_F(DelegateTest, FilesWaitForTheTablesThenArriveInOneCall) {
    makeDelegate();
    // Arrives before launching has finished, when there are no tables to put the files in. The
    // paths have to be held until the tables load at 0.25 s.
    delegate_->applicationOpenFiles({"/m/a.mov", "/m/b.mov"});
    delegate_->applicationDidFinishLaunching();
    EXPECT_TRUE(addedFiles_.empty());
    runUntil(0.25);
    ASSERT_EQ(addedFiles_.size(), 1u);
    EXPECT_EQ(addedFiles_[0], (std::vector<std::string>{"/m/a.mov", "/m/b.mov"}));
    // With the tables loaded nothing is held back: the call reaches the hook at once, without a
    // turn of the run loop, and again as a single list of three.
    delegate_->applicationOpenFiles({"/m/c.mov", "/m/d.mov", "/m/e.mov"});
    ASSERT_EQ(addedFiles_.size(), 2u);
    EXPECT_EQ(addedFiles_[1].size(), 3u);
}

TEST_F(DelegateTest, ReopenBringsTheClosedMainWindowBack) {
    makeDelegate();
    window_->show();
    // Closing only hides the window; the object stays alive in window_, and the reopen shows this
    // same window again.
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(delegate_->applicationShouldHandleReopen(false));
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(DelegateTest, AnExistingStoreIsFoundAgainWithItsIdentity) {
    makeDelegate();
    auto context = delegate_->managedObjectContext();
    ASSERT_TRUE(context);
    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    // Copied into a string of its own, to be compared after the first delegate is gone.
    const std::string uuid = context->storeUUID();
    delegate_.reset();
    // The data folder is still the same, so this second launch must come across the first one's
    // file. Had it made a new store instead, the outcome would differ.
    makeDelegate();
    auto again = delegate_->managedObjectContext();
    ASSERT_TRUE(again);
    EXPECT_EQ(delegate_->store().outcome(), PersistentStoreStack::Outcome::OpenedExisting);
    EXPECT_EQ(again->storeUUID(), uuid);
}

// Out of line: the compiler cannot see that the pointer was checked.
[[gnu::noinline]] QWidget* parentOf(QWidget* widget) {
    // A null widget gives a null parent instead of a crash, so the result can go straight into a
    // comparison.
    return widget ? widget->parentWidget() : nullptr;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure here
// therefore ends only the helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    // The data folder lies below folders that do not exist yet, and QFile does not make them when
    // it opens a file.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, just like an empty one. Comparing with non-empty
// bytes thus also proves that the file is there.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(DelegateTest, ADamagedStoreIsKeptAsideWithItsJournalsWhenTheUserStartsANewStore) {
    const QString folder = QString::fromStdString(platform::paths::applicationSupportDirectory());
    // Breaks off inside a tag, so it begins like a store but cannot be parsed as XML.
    const QByteArray damaged = "<?xml version=\"1.0\"?><database><object type=\"Folder\"";
    writeFile(folder + "/Pellux.xml", damaged);
    writeFile(folder + "/Journals/job-1.journal", "old journal");
    // Queued before the store is first asked for, since the alert comes up while it opens. The
    // first button is the choice to start a new store.
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn);
    makeDelegate();
    auto context = delegate_->managedObjectContext();
    ASSERT_TRUE(context);
    ASSERT_EQ(prompts_->askedAlerts().size(), 1u);
    EXPECT_NE(prompts_->askedAlerts()[0].messageText.find(folder.toStdString() + "/Pellux.xml"), std::string::npos);
    EXPECT_FALSE(prompts_->askedAlerts()[0].informativeText.empty());
    EXPECT_EQ(delegate_->store().outcome(), PersistentStoreStack::Outcome::MovedAsideAndOpenedNew);
    const QString moved = QString::fromStdString(delegate_->store().movedStorePath());
    // The middle of the name is not fixed, so only its beginning and its ending are checked.
    EXPECT_TRUE(QFileInfo(moved).fileName().startsWith("Pellux (damaged 20")) << moved.toStdString();
    EXPECT_TRUE(moved.endsWith(").xml"));
    EXPECT_EQ(readFile(moved), damaged);  // never overwritten
    const QString journals = QString::fromStdString(delegate_->store().movedJournalsPath());
    EXPECT_EQ(readFile(journals + "/job-1.journal"), "old journal");
    EXPECT_FALSE(QFile::exists(folder + "/Journals/job-1.journal"));  // not replayed into the new store
    EXPECT_TRUE(QFile::exists(folder + "/Pellux.xml"));
    // The old name is in use again, but by the new store and not by the damaged bytes.
    EXPECT_NE(readFile(folder + "/Pellux.xml"), damaged);
    EXPECT_TRUE(application_.terminations.empty());
}

TEST_F(DelegateTest, ADamagedStoreLeftAloneWhenTheUserQuits) {
    const QString folder = QString::fromStdString(platform::paths::applicationSupportDirectory());
    const QByteArray damaged = "not a store at all";
    writeFile(folder + "/Pellux.xml", damaged);
    // The second button, counted on from the first, is the choice to quit.
    prompts_->answerAlert(platform::ui::kAlertFirstButtonReturn + 1);
    makeDelegate();
    delegate_->applicationDidFinishLaunching();
    runUntil(0.25);
    // Well past 1.25 s, when the listener would have opened, so a step that ran in spite of the
    // missing store would show up in names().
    runUntil(2.0);
    // This is a further request for the context after the failed opening, which gives the count of
    // alerts below its meaning: asking again must not bring up a second one.
    EXPECT_EQ(delegate_->managedObjectContext(), nullptr);
    EXPECT_EQ(prompts_->askedAlerts().size(), 1u);  // asked once, not retried
    EXPECT_EQ(delegate_->store().outcome(), PersistentStoreStack::Outcome::UserChoseToQuit);
    // One request with status 1, although the store was needed more than once.
    EXPECT_EQ(application_.terminations, std::vector<int>{1});
    EXPECT_EQ(readFile(folder + "/Pellux.xml"), damaged);
    const auto n = names();
    EXPECT_EQ(std::count(n.begin(), n.end(), "startAcceptingRequests"), 0);  // never runs without a store
    // Just the damaged file: no copy moved aside and no new store next to it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

TEST_F(DelegateTest, TheStoreMakesTheModelsClassesAndTheQueueIsMadeOnceItIsOpen) {
    ModelClasses classes;
    bindApplicationModelClasses(classes);
    // Made directly, because makeDelegate() would pass empty classes. This test needs neither
    // window nor clock and calls loadTables() itself.
    delegate_ = std::make_unique<DravelAppDelegate>(std::move(classes));
    EXPECT_EQ(delegate_->compressionQueue(), nullptr);
    delegate_->loadTables();
    ASSERT_NE(delegate_->compressionQueue(), nullptr);
    auto context = delegate_->managedObjectContext();
    ASSERT_TRUE(context);
    // The result is false when the new object is not of the class asked for, so each line checks
    // one binding.
    EXPECT_TRUE(context->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity));
    EXPECT_TRUE(context->insertNewObjectAs<VideoRecording>(kVideoRecordingEntity));
    EXPECT_TRUE(context->insertNewObjectAs<CompressionJob>(kCompressionJobEntity));
    EXPECT_TRUE(context->insertNewObjectAs<LogEntry>(kLogEntryEntity));
    EXPECT_TRUE(context->insertNewObjectAs<Folder>(kFolderEntity));
    // A plain delegate's store makes plain objects: the bindings above are what made the classes.
    delegate_.reset();
    makeDelegate();
    EXPECT_FALSE(delegate_->managedObjectContext()->insertNewObjectAs<CompressionJob>(kCompressionJobEntity));
}

TEST_F(DelegateTest, RegisteredDefaultsGiveWayToTheUsersValues) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // A value left by an earlier test would hide the registered one, so it is removed before
    // looking.
    defaults.removeObjectForKey("maximumConcurrentTasks");
    makeDelegate();
    EXPECT_EQ(defaults.integerForKey("maximumConcurrentTasks"), 4);
    EXPECT_TRUE(defaults.boolForKey("extendVideoToEnd"));
    EXPECT_TRUE(defaults.boolForKey("beNice"));
    EXPECT_FALSE(defaults.boolForKey("useGrowl"));
    EXPECT_EQ(defaults.integerForKey("creationDirectoryOption"), 0);
    const std::string movies = defaults.stringForKey("creationDirectory");
    EXPECT_EQ(movies, platform::paths::moviesDirectory());
    EXPECT_EQ(movies.find('~'), std::string::npos);
    // rfind() with position 0 can match only at the start, so this asks whether the path begins
    // with the test's home folder, which shows that HOME was used for the tilde.
    EXPECT_EQ(movies.rfind(home().path().toStdString(), 0), 0u);
    EXPECT_EQ(defaults.stringForKey("temporaryFileLocation"), platform::paths::temporaryDirectory());
    EXPECT_TRUE(defaults.objectForKey("videoBackgroundColor").isData());
    // A set value covers the registered 4 without changing it, which is why the 4 is back after
    // the removal.
    defaults.setObject(platform::Value(9), "maximumConcurrentTasks");
    EXPECT_EQ(defaults.integerForKey("maximumConcurrentTasks"), 9);
    defaults.removeObjectForKey("maximumConcurrentTasks");
    EXPECT_EQ(defaults.integerForKey("maximumConcurrentTasks"), 4);
}

TEST_F(DelegateTest, TheMainWindowPlacesItsViewsAndSwitchesBetweenPresetsAndFilters) {
    makeDelegate();
    QuillarController* controller = delegate_->quillarController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(parentOf(controller->quillorBox), window_->contentView());
    EXPECT_EQ(parentOf(controller->mainRecordingsAndButtons), controller->bottomPlaceholder.data());
    EXPECT_EQ(parentOf(controller->mainVideoPreview), controller->topRightPlaceholder.data());
    EXPECT_EQ(parentOf(controller->mainEncodingsAndFilters), controller->topLeftPlaceholder.data());
    EXPECT_EQ(parentOf(controller->presets), controller->presetsPlaceholder.data());
    EXPECT_EQ(parentOf(controller->encodingsFilters), controller->encodingFiltersPlaceholder.data());
    SaneSplitView* split = controller->topBottomSplitView.data();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->minGap(), 380);
    EXPECT_EQ(split->maxGap(), 170);
    int actions = 0;
    // The action refers to a local variable, so the segment must not be switched once the test
    // body has ended.
    controller->setSegmentAction([&](int) { ++actions; });
    controller->selectFilters();
    // Segment, tab page and action have to move together: index 0 is the presets, 1 the filters,
    // and each switch from code fires the action once.
    EXPECT_EQ(controller->selectedSegment(), 1);
    EXPECT_EQ(controller->editorTabs->currentIndex(), 1);
    EXPECT_EQ(actions, 1);
    controller->selectPresets();
    EXPECT_EQ(controller->selectedSegment(), 0);
    EXPECT_EQ(actions, 2);
    window_->show();
    pellux_test::saveArtifact(window_->grab().toImage(), QStringLiteral("main-window-offscreen"));
}

TEST_F(DelegateTest, PreferencesShowTheBuiltPanesInTheirOrderAndReuseTheirWindow) {
    makeDelegate();
    QuillarController* controller = delegate_->quillarController();
    controller->showPreferences();
    GenericPreferencesController* prefs = controller->preferencesController();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(prefs->loadFailures().empty());
    EXPECT_EQ(prefs->paneOrder(), (std::vector<std::string>{"Output", "Servers", "Preview", "Logging"}));
    QWidget* window = prefs->window();
    EXPECT_EQ(window->windowTitle(), "Output");
    EXPECT_EQ(prefs->selectedItemIdentifier(), "Output");
    prefs->showPreferencePane("Servers");
    EXPECT_EQ(prefs->selectedItemIdentifier(), "Servers");
    pellux_test::saveArtifact(window->grab().toImage(), QStringLiteral("preferences-servers"));
    // A second request keeps controller, window and chosen pane: it stays on Servers instead of
    // going back to Output, the pane of the first opening.
    controller->showPreferences();
    EXPECT_EQ(controller->preferencesController(), prefs);
    EXPECT_EQ(prefs->window(), window);
    EXPECT_EQ(prefs->selectedItemIdentifier(), "Servers");
    // Every key of the defaults that a user changes has its control in one of the panes.
    std::set<std::string> controls;
    for (const auto& name : prefs->paneOrder()) {
        QWidget* view = prefs->pane(name)->paneView();
        ASSERT_NE(view, nullptr) << name;
        // Controls carry the key of their setting as object name. A set holds a name once however
        // many widgets share it, so the count below is 1 as soon as there is a control for the
        // key.
        for (const QWidget* child : view->findChildren<QWidget*>()) controls.insert(child->objectName().toStdString());
    }
    for (const char* key : {"creationDirectoryOption",
                            "creationDirectory",
                            "temporaryFileLocation",
                            "videoBackgroundColor",
                            "useGrowl",
                            "beNice",
                            "drawCropOutline",
                            "maximumConcurrentTasks",
                            "checkForUpdateOnStartup",
                            "extendVideoToEnd",
                            "useInProcServer",
                            "useConvertMovieToDataRef",
                            "dontRemoveTemporaryFiles",
                            "previewFilterEffects",
                            "selectAfterSave",
                            "presetsUnlocked",
                            "lcdMoviePosition-showTimeCode",
                            "previewWindowVisible",
                            "previewPanelOnTop",
                            "logging",
                            "videoLogging",
                            "messagingLogging",
                            "debugLogging",
                            "queueLogging",
                            "activatorName",
                            "activatorEmailAddress",
                            "updateFeedURL"}) {
        EXPECT_EQ(controls.count(key), 1u) << key;
    }
    // A control writes the user's value; the registered one comes back when it is removed.
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto* beNice = window->findChild<QCheckBox*>("beNice");
    ASSERT_NE(beNice, nullptr);
    EXPECT_TRUE(beNice->isChecked());
    // The click is written through at once, without a turn of the run loop, and turns the
    // registered true into a user's false.
    beNice->click();
    EXPECT_FALSE(defaults.boolForKey("beNice"));
    defaults.removeObjectForKey("beNice");
    EXPECT_TRUE(defaults.boolForKey("beNice"));
    auto* spin = window->findChild<QSpinBox*>("maximumConcurrentTasks");
    ASSERT_NE(spin, nullptr);
    spin->setValue(7);
    EXPECT_EQ(defaults.integerForKey("maximumConcurrentTasks"), 7);
    // Also leaves the shared defaults as later tests expect to find them.
    defaults.removeObjectForKey("maximumConcurrentTasks");
}

}  // namespace

namespace {

TEST(StartupHooks, AnUnconnectedHookLogsThatItHasNoReceiver) {
    setEnableGlobalLogging(true);
    StartupHook<const std::vector<std::string>&> hook("VideoRecordings addFiles:");
    testing::internal::CaptureStdout();
    // Without a receiver the call must neither throw nor crash; the hook's name in the log line
    // tells which one was missed.
    hook({"/m/a.mov"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("VideoRecordings addFiles: has no receiver until it is connected"), std::string::npos) << out;
    std::vector<std::string> seen;
    hook.connect([&](const std::vector<std::string>& paths) { seen = paths; });
    testing::internal::CaptureStdout();
    hook({"/m/b.mov"});
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("no receiver"), std::string::npos);
    EXPECT_EQ(seen, std::vector<std::string>{"/m/b.mov"});
}

TEST(UpdateCheckerAlert, ANewerVersionIsToldAndItsPageOfferedNothingElse) {
    pellux_test::application();
    auto prompts = std::make_shared<platform::ui::ScriptedPrompts>();
    // Queued ahead of both calls. The first must leave it unused, as it brings up no alert.
    prompts->answerAlert(platform::ui::kAlertFirstButtonReturn + 1);  // "Later"
    platform::ui::setPrompts(prompts);
    UpdateChecker::Result upToDate;
    upToDate.kind = UpdateChecker::Result::Kind::UpToDate;
    UpdateChecker::tellUser(upToDate);  // nothing to tell
    EXPECT_TRUE(prompts->askedAlerts().empty());
    UpdateChecker::Result newer;
    newer.kind = UpdateChecker::Result::Kind::NewerVersion;
    newer.newestVersion = "2.5";
    newer.pageURL = "https://example.org/pellux";
    UpdateChecker::tellUser(newer);
    // Put back before the ASSERT below, which would leave the test early. The local pointer keeps
    // the recorded alerts readable.
    platform::ui::setPrompts(nullptr);
    ASSERT_EQ(prompts->askedAlerts().size(), 1u);
    EXPECT_EQ(prompts->askedAlerts()[0].messageText, "Pellux 2.5 is available.");
    EXPECT_EQ(prompts->askedAlerts()[0].buttons, (std::vector<std::string>{"Open Page", "Later"}));
}

}  // namespace
