// Copy and paste of presets between two running programs through the real clipboard: both run
// under one private virtual X server, each with its own session bus and home (so the single
// instance rule does not join them). The selected row of each window is found on the screen by
// its highlight and clicked, then Ctrl+C in the first and Ctrl+V in the second, all through the
// X server's test extension; the second program's store holds the pasted copy after it quits.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QThread>

#include "../../launcher/process/PelluxProcess.h"
#include "../../model/ModelTestSupport.h"
#include "../../support/QtTestSupport.h"
#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "CopyForms.h"
#include "Folder.h"
#include "ModelClassRegistration.h"
#include "ModelSchema.h"
#include "ModelServices.h"
#include "Presets/FolderAndPresetsDatasource.h"
#include "Tables/TableAdditions.h"
#include "foundation/UserDefaults.h"
#include "store/ManagedObjectContext.h"
#include "ui/Pasteboard.h"

namespace {

using pellux_test::PelluxRun;
using pellux_test::PelluxSession;
using platform::Value;

constexpr const char* kReady = "Refreshing proxy state and accepting requests";

// Pointer and keys through XTEST on the display of this process.
class FakeInput {
public:
    FakeInput() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~FakeInput() { xcb_disconnect(connection_); }
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;
    bool ok() const { return root_ != 0; }

    void click(int x, int y) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), 0);
        flushAndWait();
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        flushAndWait();
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        flushAndWait();
    }
    // Control with the key of `keysym` (a lower-case letter).
    void controlChord(xcb_keysym_t keysym) {
        const xcb_keycode_t control = keycodeFor(0xffe3);  // Control_L
        const xcb_keycode_t key = keycodeFor(keysym);
        for (const auto& [type, code] : {std::pair{XCB_KEY_PRESS, control}, std::pair{XCB_KEY_PRESS, key},
                                         std::pair{XCB_KEY_RELEASE, key}, std::pair{XCB_KEY_RELEASE, control}}) {
            xcb_test_fake_input(connection_, static_cast<uint8_t>(type), code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            flushAndWait();
        }
    }

private:
    void flushAndWait() {
        xcb_flush(connection_);
        QThread::msleep(60);
    }
    xcb_keycode_t keycodeFor(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr);
        xcb_keycode_t found = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            for (int i = 0; i < count * reply->keysyms_per_keycode && !found; ++i) {
                if (syms[i] == keysym) found = static_cast<xcb_keycode_t>(first + i / reply->keysyms_per_keycode);
            }
            free(reply);  // NOLINT: xcb's reply is malloc'd
        }
        return found;
    }
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

QImage grabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

// The middle of the longest horizontal run of the selection highlight (a selected row), or none.
std::optional<QPoint> selectedRow(const QImage& image, const QColor& highlight) {
    const auto near = [&](QRgb p) {
        return std::abs(qRed(p) - highlight.red()) + std::abs(qGreen(p) - highlight.green()) +
                   std::abs(qBlue(p) - highlight.blue()) <
               30;
    };
    int bestLength = 0;
    QPoint best;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = near(image.pixel(x, y)) ? run + 1 : 0;
            if (run > bestLength) {
                bestLength = run;
                best = QPoint(x - run / 2, y);
            }
        }
    }
    if (bestLength < 100) return std::nullopt;
    return best;
}

// A store with the factory folder holding one built-in preset, and the defaults selecting it.
void seedFirstSession(const PelluxSession& session) {
    QDir().mkpath(session.dataFolder());
    registerModelArchivableClasses();
    ModelClasses classes;
    registerModelClasses(classes, std::make_shared<ModelServices>());
    bindRecordingAndJobClasses(classes);
    auto context = platform::store::ManagedObjectContext::create(makePelluxModel(classes));
    context->addStore(session.storePath().toStdString());
    auto folder = context->insertNewObjectAs<Folder>(kFolderEntity);
    folder->setName("Built-in");
    folder->setFactoryFolder(true);
    auto preset = context->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    preset->setName("Holiday 720p");
    preset->setValueForKey(Value(true), "factoryPreset");
    preset->setValueForKey(Value(true), "resize");
    preset->setResizeMode(0);
    preset->setNewMovieSizeWidth(1280);
    preset->setNewMovieSizeHeight(720);
    folder->addPresetsObject(preset);
    context->save();
    platform::UserDefaults defaults((session.home() + "/config/Pellux/com.vellicor.pellux.plist").toStdString());
    defaults.setObject(Value(Value::Array{Value(archivedObjectURI(*preset))}), kLastSelectedItemIDsKey);
    defaults.synchronize();
}

TEST(PresetsClipboardTest, APresetCopiedInOneProgramIsPastedIntoAnotherThroughTheClipboard) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display (test.sh runs under xvfb-run)";
    PelluxSession first, second;
    if (first.busAddress().isEmpty() || second.busAddress().isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    // One private X server for both programs and for this test (the second session inherits it).
    ASSERT_TRUE(first.usePrivateDisplay());
    pellux_test::application();
    FakeInput input;
    ASSERT_TRUE(input.ok());
    seedFirstSession(first);
    const QColor highlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);

    PelluxRun copier(first, pellux_test::builtPellux());
    ASSERT_TRUE(copier.waitFor(kReady)) << copier.output().toStdString() << copier.errors().toStdString();
    QThread::msleep(600);
    auto row = selectedRow(grabScreen(), highlight);
    ASSERT_TRUE(row) << "no selected row on the first program's window";
    input.click(row->x(), row->y());
    input.controlChord('c');
    // The clipboard of the display now offers the presets (read by this third client).
    const QString mime = platform::ui::mimeTypeForPasteboardType(kFoldersPresetsPasteboardType);
    QByteArray offered;
    for (int i = 0; i < 50 && offered.isEmpty(); ++i) {
        QCoreApplication::processEvents();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (data && data->hasFormat(mime)) offered = data->data(mime);
        if (offered.isEmpty()) QThread::msleep(100);
    }
    ASSERT_FALSE(offered.isEmpty()) << copier.output().toStdString();
    const Value envelope = unarchivePasteboardForms(std::span(
        reinterpret_cast<const std::uint8_t*>(offered.constData()), static_cast<std::size_t>(offered.size())));
    ASSERT_EQ(envelope["presets"].arrayValue().size(), 1u);
    EXPECT_EQ(envelope["presets"].arrayValue()[0]["state"]["name"], Value("Holiday 720p"));

    PelluxRun paster(second, pellux_test::builtPellux());
    ASSERT_TRUE(paster.waitFor(kReady)) << paster.output().toStdString() << paster.errors().toStdString();
    QThread::msleep(600);
    // The second window lies over the first: its selected row is its first start's "H264".
    row = selectedRow(grabScreen(), highlight);
    ASSERT_TRUE(row) << "no selected row on the second program's window";
    input.click(row->x(), row->y());
    input.controlChord('v');
    EXPECT_TRUE(paster.waitFor("About to create 1 objects of type Folders-Presets", 10000))
        << paster.output().toStdString();
    pellux_test::saveArtifact(grabScreen(), QStringLiteral("presets-pasted-between-programs"));
    paster.terminate();
    EXPECT_EQ(paster.waitForExit(), 0) << paster.errors().toStdString();
    copier.terminate();
    EXPECT_EQ(copier.waitForExit(), 0);

    // The second program's store: the copy, not built in, in a user folder made for it.
    ModelClasses classes;
    registerModelClasses(classes, std::make_shared<ModelServices>());
    bindRecordingAndJobClasses(classes);
    auto context = platform::store::ManagedObjectContext::create(makePelluxModel(classes));
    context->addStore(second.storePath().toStdString());
    std::shared_ptr<CompressionPreset> pasted;
    for (const auto& object : context->allObjects(kCompressionPresetEntity)) {
        auto preset = std::dynamic_pointer_cast<CompressionPreset>(object);
        if (preset && preset->name() == "Holiday 720p copy") pasted = preset;
    }
    ASSERT_TRUE(pasted);
    EXPECT_FALSE(pasted->factoryPreset());
    EXPECT_EQ(pasted->valueForKey("newMovieSizeWidth").intValue(), 1280);
    EXPECT_EQ(pasted->valueForKey("newMovieSizeHeight").intValue(), 720);
    const auto folders = pasted->folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<Folder>(folders[0])->name(), "Custom");
}

}  // namespace
