// The Filters page of the main window under a real X server: the page as the user sees it,
// a parameter edited with the mouse, effects reordered by a drop on the real list (and the
// output of a job through the engine's job runner), and image inputs that are refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../../platform/media/MovieFixtures.h"
#include "../Effects/EffectsTestSupport.h"
#include "DravelServer/Job/CopyingCompressorWrapper.h"
#include "DravelServer/Job/ExportParameters.h"
#include "Effects/EffectParameterImage.h"
#include "Effects/EffectParameterSlider.h"
#include "Effects/EffectPropertiesController.h"
#include "Effects/EffectsController.h"
#include "MainWindow/QuillarController.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"
#include "store/UndoManager.h"
#include "ui/Pasteboard.h"
#include "ui/WindowBuilder.h"

using platform::Value;

namespace {

// The directory is created on the first call, which comes from the initialiser of privateHome
// during static initialisation, before main. Being a function-local static it needs no particular
// order among the globals, and it is deleted with its contents when the process exits.
QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

// The user's folders of this test process, before anything reads the defaults.
const bool privateHome = [] {
    ::setenv("HOME", home().path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() + "/config").toLocal8Bit().constData(), 1);
    // The value itself says nothing; the initialiser runs for its two setenv calls. SetUp asserts
    // it, which ties each test to that initialisation.
    return true;
}();

// Keeps the last outcome the runner reports. The report arrives on the job thread, so the write is
// locked; jobOutputPixel reads the fields only after joining that thread. Because succeeded starts
// as false, a job that ends without any report counts as failed.
class NullClient final : public ClientOperations {
public:
    void feedbackDetailSuccess(const std::string& summary, const std::string&, bool success) override {
        std::lock_guard lock(mutex);
        outcome = summary;
        succeeded = success;
    }
    void serverIsStopping() override {}
    void progressUpdateEta(double, const std::optional<std::string>&) override {}
    std::mutex mutex;
    std::string outcome;
    bool succeeded = false;
};

// Picks one 8-bit channel out of an ARGB pixel: shift 16 is red, 8 green and 0 blue. For
// 0xFF204060 and shift 16 the result is 0x20, that is 32. It returns a signed int so that callers
// can subtract two channels without wrapping.
int channel(std::uint32_t argb, int shift) {
    return static_cast<int>((argb >> shift) & 0xFF);
}

// Puts a live Filters page on top of the preset, folder and undo context that come from
// EffectsFixture. Tests insert effects through effects_, drive the real widgets with mouse or drop
// events, and then read the result back from the preset, the preview frame or a finished job.
class FiltersPageTest : public EffectsFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(privateHome);
        EffectsFixture::SetUp();
        registerMainUIBuilder();
        owner_ = std::make_shared<MainUIOwner>();
        loaded_ = platform::ui::loadWindow("MainUI", Value(owner_));
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle(QStringLiteral("Pellux"));
        window_->resize(1100, 760);
        QuillarController& c = *owner_->quillarController;
        // The page is laid out from the window's rectangle, so the resize above has to come first.
        c.setupUsingFrame(window_->rect(), window_.get());
        window_->show();
        // Visibility checks, mouse positions and grabs later on need a window that the X server
        // has really exposed; show() alone does not wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        c.selectFilters();
        page_ = c.editorTabs->widget(1);
        effects_ = effectsControllerIn(page_);
        ASSERT_NE(effects_, nullptr);
        // Effects are inserted into the selected preset, so without this line the tests could not
        // find them again in preset_.
        effects_->setSelectedPresets({preset_});
    }
    void TearDown() override {
        // Torn down in the reverse order of SetUp: the widgets go first, while the controller that
        // was set up on them is still held by owner_. The base fixture's state outlives all three.
        window_.reset();
        loaded_.reset();
        owner_.reset();
        EffectsFixture::TearDown();
    }

    QuillarController& controller() const { return *owner_->quillarController; }
    QTableView* table() const { return effects_->filterSelectionTable(); }
    EffectPropertiesController& editors() const { return effects_->effectPropertiesController(); }

    // Searches only the editors shown at the moment, so the effect in question must be the
    // selected one. A null result means either that no editor has this name or that it is of
    // another kind than T; callers assert on it before use.
    template <class T>
    T* editorFor(const std::string& key) const {
        for (const auto& parameter : editors().properties())
            if (parameter->name() == key) return dynamic_cast<T*>(parameter.get());
        return nullptr;
    }

    void selectRow(int row) {
        // visualRect answers in viewport coordinates, which is why the click is sent to the
        // viewport and not to the table itself.
        const QRect cell = table()->visualRect(table()->model()->index(row, 1));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
    }

    // A drop of the rows the table would drag, with the pointer at `where` in its viewport.
    bool dropRows(const std::vector<int>& rows, QPoint where) {
        QModelIndexList indexes;
        for (const int row : rows) indexes << table()->model()->index(row, 1);
        // The model hands over a new object that the caller owns. It has to stay alive through all
        // three events below, since they only point to it.
        std::unique_ptr<QMimeData> data(table()->model()->mimeData(indexes));
        // The enter, move and drop events are sent directly and handled before sendEvent returns,
        // so no drag loop of the window system is involved and the test cannot block in one.
        QDragEnterEvent enter(where, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(table()->viewport(), &enter);
        QDragMoveEvent move(where, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(table()->viewport(), &move);
        QDropEvent drop(where, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(table()->viewport(), &drop);
        return drop.isAccepted();
    }

    // Runs one job over a generated movie with the preset's effect stack; the middle pixel of
    // the first output frame's top half.
    std::uint32_t jobOutputPixel(const std::string& name) {
        registerEngineArchivableClasses();
        fixtures::MovieSpec spec;
        spec.frames = 3;
        spec.width = 64;
        spec.height = 48;
        // The name goes into both the source and the output file, so two jobs in one test, such as
        // "a" and "b", do not overwrite each other's movies.
        const std::string source = fixtures::makeMovie(folder_.path() + "/source-" + name + ".mov", spec);
        auto p = std::make_shared<ExportParameters>();
        p->setSourceMovieFilename(source);
        p->setOriginalSourceFilename(source);
        p->setDestinationMovieFilename(folder_.path() + "/out-" + name + ".mov");
        p->setTemporaryFileLocation(folder_.path());
        p->setFrameRate(25);
        VideoCompressionSettings video;
        video.codecType = fourCharCode("avc1");
        video.spatialQuality = 1023;
        p->setVideoSettings(std::make_shared<SavedSettings>(videoSettingsContainer(video)->asData()));
        // The stack is built from the preset at the moment of the call. A later call therefore
        // sees the order that a drop has left behind.
        p->setEffectStack(CIFilterFactory::filterStackFor(*preset_));
        CopyingCompressorWrapper::Options options;
        options.notifierPath = folder_.path() + "/no-such-notifier";
        auto client = std::make_shared<NullClient>();
        // On a job thread of its own, as a queue runs it (with the real clock there).
        std::thread job([&] {
            // The runner is built, used and destroyed on the job thread; only its options, the
            // parameters and the client come from the test's thread.
            CopyingCompressorWrapper runner(options);
            runner.recompress(p, client);
        });
        // The lambda captures locals by reference, so the thread must end before they go out of
        // scope. The join also makes the client's fields and the output file ready to read.
        job.join();
        // EXPECT is used throughout this helper because the fatal ASSERT macros need a function
        // that returns void.
        EXPECT_TRUE(client->succeeded) << client->outcome;
        auto movie = platform::media::Movie::open(p->destinationMovieFilename());
        // Looks for the first video track, as the output may hold other tracks before it. The loop
        // relies on there being one.
        std::size_t track = 0;
        while (movie->track(track).mediaType() != platform::media::kVideoMediaType) ++track;
        platform::media::FrameDecoder decoder(movie, track);
        auto frame = decoder.nextFrame();
        EXPECT_TRUE(frame);
        // Column 32 is the middle of the 64 pixel width, and row 8 lies inside the upper 24 of 48
        // rows. Without a frame the result is 0, after the expectation above has already failed
        // the test.
        return frame ? frame->buffer.argbAt(32, 8) : 0;
    }

    std::shared_ptr<MainUIOwner> owner_;
    std::unique_ptr<platform::ui::LoadedWindow> loaded_;
    std::unique_ptr<QWidget> window_;
    // Both pointers below are borrowed from the window's content and are valid only between SetUp
    // and TearDown.
    QWidget* page_ = nullptr;
    EffectsController* effects_ = nullptr;
};

}  // namespace

TEST_F(FiltersPageTest, TheFiltersPageShowsTheListAndTheSelectedEffectsEditors) {
    effects_->insertFilterIntoPreset("CIColorMonochrome");
    effects_->insertFilterIntoPreset("CITwirlDistortion");
    effects_->insertFilterIntoPreset("CIGaussianBlur");
    QApplication::processEvents();
    // The three effects sit in rows 0 to 2 in the order of insertion, so row 1 is the twirl.
    selectRow(1);
    ASSERT_EQ(effects_->selectedEffects().size(), 1u);
    EXPECT_EQ(effects_->selectedEffects().front()->identifier(), "CITwirlDistortion");
    ASSERT_EQ(editors().properties().size(), 3u);  // centre, radius, angle
    // Gives the event loop 50 ms for outstanding layout and painting, so that the picture shows
    // the settled page. The same picture is sampled for the highlight at the end.
    QTest::qWait(50);
    const QImage shot = window_->grab().toImage();
    const QString folder = QStringLiteral(PELLUX_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(shot.save(folder + "/effects-filters-page.png"));
    ASSERT_TRUE(controller().encodingsFilters->grab().save(folder + "/effects-filters-page-detail.png"));
    // Every editor is on screen inside the scroll view, none clipped by the next.
    const QScrollArea* scroll = effects_->effectsEditorScrollView();
    for (const auto& parameter : editors().properties()) {
        EXPECT_TRUE(parameter->view()->isVisible()) << parameter->name();
        // Mapped into the viewport's coordinates, so an editor that is scrolled out of sight gets
        // a rectangle outside the viewport's own. Containment is demanded only if the whole
        // background fits; when it is taller than the viewport, some editors must lie outside it.
        const QRect inViewport(parameter->view()->mapTo(scroll->viewport(), QPoint(0, 0)), parameter->view()->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport) ||
                    editors().background()->height() > scroll->viewport()->height())
            << parameter->name();
    }
    // The selected row is drawn in the highlight colour.
    const QRect row = table()->visualRect(table()->model()->index(1, 1));
    // The sample is taken a third of the width right of the centre, five sixths along the cell: in
    // a cell 300 pixels wide, at 250. It is mapped to the window because the picture is of the
    // whole window.
    const QPoint at = table()->viewport()->mapTo(window_.get(), row.center() + QPoint(row.width() / 3, 0));
    const QColor highlight = table()->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor seen = shot.pixelColor(at);
    // The tolerance of 40 per channel leaves room for a style that shades or blends the highlight
    // colour.
    EXPECT_NEAR(seen.red(), highlight.red(), 40);
    EXPECT_NEAR(seen.blue(), highlight.blue(), 40);
}

TEST_F(FiltersPageTest, DraggingASliderChangesThePresetAndThePreviewFrameInOneUndoStep) {
    effects_->insertFilterIntoPreset("CIExposureAdjust");
    QApplication::processEvents();
    const auto effect = preset_->effects().front();
    auto* ev = editorFor<EffectParameterSlider>("inputEV");
    ASSERT_NE(ev, nullptr);
    QSlider* slider = ev->slider();
    ASSERT_TRUE(slider->isVisible());
    const Value before = effect->effectValue("inputEV");
    // The value and the frame are both taken before the drag, so the test can compare what is
    // stored as well as what is drawn.
    const std::uint32_t frameBefore = previewFrame().argbAt(2, 1);
    platform::RunLoop::current().runOnce(0);  // the turn that added the effect ends
    // With an empty undo stack, whatever can be undone after the drag comes from the drag alone.
    // The last check depends on this.
    context_->undoManager()->removeAllActions();

    // Press the knob and drag it to the right in steps, as a hand would.
    QStyleOptionSlider option;
    // The option is filled by hand because the slider's own initStyleOption is protected. The
    // style needs range, position and orientation to work out where the knob is.
    option.initFrom(slider);
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.orientation = Qt::Horizontal;
    const QRect knob = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    QPoint point = knob.center();
    QTest::mousePress(slider, Qt::LeftButton, {}, point);
    // Counted from after the press, so a notice sent by the press itself does not stand in for one
    // of the moves.
    const int noticesBefore = notices_;
    for (int step = 0; step < 4; ++step) {
        // Four steps of a twelfth move the pointer by about a third of the slider: at 240 pixels
        // wide, 4 times 20, or 80 pixels.
        point += QPoint(slider->width() / 12, 0);
        // In a Qt move event no button is the cause, hence NoButton, while the held one is given
        // in the next argument.
        QMouseEvent move(QEvent::MouseMove, point, slider->mapToGlobal(point), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(slider, &move);
        // One turn of the run loop for each step lets its notice go out separately; the count
        // below expects at least four.
        platform::RunLoop::current().runOnce(0);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, point);
    platform::RunLoop::current().runOnce(0);

    const Value after = effect->effectValue("inputEV");
    EXPECT_GT(after.doubleValue(), before.doubleValue());
    EXPECT_GE(notices_ - noticesBefore, 4);  // the preview followed every step
    const std::uint32_t frameAfter = previewFrame().argbAt(2, 1);
    EXPECT_GT(channel(frameAfter, 16), channel(frameBefore, 16));  // brighter red in the top half
    // A single undo must return to the value before the press although several run loop turns
    // passed during the drag. If each step had been recorded separately, the value would stop
    // short of it and canUndo would still be true.
    context_->undoManager()->undo();
    EXPECT_EQ(effect->effectValue("inputEV"), before);
    EXPECT_FALSE(context_->undoManager()->canUndo());
}

TEST_F(FiltersPageTest, ReorderingByADropChangesTheOutputOfAJob) {
    effects_->insertFilterIntoPreset("CIColorInvert");
    effects_->insertFilterIntoPreset("CIColorMonochrome");
    QApplication::processEvents();
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : effects_->arrangedEffects()) out.push_back(e->identifier());
        return out;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"CIColorInvert", "CIColorMonochrome"}));
    // The job runs before the drop, so this pixel belongs to inverting first and tinting second.
    // The second job has the two swapped.
    const std::uint32_t first = jobOutputPixel("a");

    // A drop from elsewhere is refused.
    QMimeData foreign;
    const QString type = platform::ui::mimeTypeForPasteboardType(kEffectsDragType);
    // The type is the table's own and the bytes are those writeRows makes for row 1, but they sit
    // in a plain QMimeData that the model did not hand out. A matching type alone must not be
    // enough.
    foreign.setData(type, effects_->writeRows({1})->data(type));
    // One pixel below the upper edge of the first row, so the drop counts as above that row and
    // not onto it.
    const QPoint top = table()->visualRect(table()->model()->index(0, 1)).topLeft() + QPoint(20, 1);
    QDragEnterEvent enter(top, Qt::MoveAction, &foreign, Qt::LeftButton, {});
    QApplication::sendEvent(table()->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent strange(top, Qt::MoveAction, &foreign, Qt::LeftButton, {});
    QApplication::sendEvent(table()->viewport(), &strange);
    EXPECT_FALSE(strange.isAccepted());
    EXPECT_EQ(names(), (std::vector<std::string>{"CIColorInvert", "CIColorMonochrome"}));

    selectRow(1);
    EXPECT_TRUE(dropRows({1}, top));
    EXPECT_EQ(names(), (std::vector<std::string>{"CIColorMonochrome", "CIColorInvert"}));
    // The selection follows the effect, not the row number: row 1 was selected, and the same
    // effect is now in row 0.
    ASSERT_EQ(effects_->selectedEffects().size(), 1u);
    EXPECT_EQ(effects_->selectedEffects().front()->identifier(), "CIColorMonochrome");
    const std::uint32_t second = jobOutputPixel("b");
    // Adds up the distances of red, green and blue, leaving alpha out. Differences of 30, 20 and
    // 15 give 65 and would pass; small deviations from lossy encoding should stay below the limit.
    const int difference = std::abs(channel(first, 16) - channel(second, 16)) +
                           std::abs(channel(first, 8) - channel(second, 8)) +
                           std::abs(channel(first, 0) - channel(second, 0));
    EXPECT_GT(difference, 60) << std::hex << first << " " << second;
}

TEST_F(FiltersPageTest, AnImageInputRefusesRemoteOversizedAndSpecialFiles) {
    effects_->insertFilterIntoPreset("CISourceOverCompositing");
    QApplication::processEvents();
    const auto effect = preset_->effects().front();
    auto* background = editorFor<EffectParameterImage>("inputBackgroundImage");
    ASSERT_NE(background, nullptr);
    EffectParameterImageView* well = background->imageView();
    ASSERT_TRUE(well->isVisible());
    // The drop is delivered whatever the answer to the enter event was, so the result shows that
    // the drop handler refuses by itself.
    const auto drop = [&](const QUrl& url) {
        QMimeData data;
        data.setUrls({url});
        QDragEnterEvent enter(well->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(well, &enter);
        QDropEvent dropped(well->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(well, &dropped);
        return dropped.isAccepted();
    };
    const std::string fifo = folder_.path() + "/pipe.png";
    // Opening a pipe for reading waits until somebody writes to it. Nobody does here, so an image
    // input that simply opened the file would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        QUrl url;
        const char* why;
    } refused[] = {
        {QUrl(QStringLiteral("https://example.com/picture.png")), "not on this computer"},
        {QUrl::fromLocalFile(QString::fromStdString(writePicture("huge.png", 9000, 4))), "wider than the limit"},
        {QUrl::fromLocalFile(QString::fromStdString(fifo)), "not a regular file"},
        {QUrl::fromLocalFile(QString::fromStdString(folder_.path() + "/missing.png")), "missing"},
    };
    // Each refusal must leave the parameter null and give the user a reason, not merely ignore the
    // drop.
    for (const auto& c : refused) {
        EXPECT_FALSE(drop(c.url)) << c.why;
        EXPECT_TRUE(effect->effectValue("inputBackgroundImage").isNull()) << c.why;
        EXPECT_FALSE(background->refusal().isEmpty()) << c.why;
    }
    const std::string good = writePicture("good.png", 20, 10, QColor(250, 250, 0));
    EXPECT_TRUE(drop(QUrl::fromLocalFile(QString::fromStdString(good))));
    EXPECT_EQ(effect->effectValue("inputBackgroundImage"), Value(platform::URL::fileURL(good)));
    // The loop above left a refusal behind, so this checks that an accepted picture clears it.
    EXPECT_TRUE(background->refusal().isEmpty());
    EXPECT_FALSE(well->pixmap().isNull());
    // The preview draws with it: the stack names the file and renders.
    ASSERT_TRUE(lastStack_.isDictionary());
    // The frame keeps the preview's width of 8, not the picture's 20.
    const platform::imaging::PixelBuffer frame = previewFrame();
    EXPECT_EQ(frame.width(), 8);
}
