// The settings dialogs run offscreen through the real presenter: a test edits the widgets the
// way a user would, confirms or cancels, and reads the stored atoms back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <functional>
#include <memory>

#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/AudioSettings.h"
#include "SettingsDialogs/VideoSettings.h"
#include "SettingsDialogsUI/QtSettingsDialogPresenter.h"
#include "SettingsDialogsUI/VideoSettingsDialog.h"
#include "imaging/PixelBuffer.h"
#include "media/Movie.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

QApplication& application() {
    static int argc = 1;
    static char name[] = "settingsui";
    static char* argv[] = {name, nullptr};
    static const auto app = std::make_unique<QApplication>(argc, argv);
    return *app;
}

template <typename T>
T* widget(QWidget& dialog, const char* name) {
    auto* found = dialog.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void select(QComboBox* box, const QVariant& data) {
    ASSERT_NE(box, nullptr);
    const int index = box->findData(data);
    ASSERT_GE(index, 0) << box->objectName().toStdString() << " lacks " << data.toString().toStdString();
    box->setCurrentIndex(index);
}

QVariant code(const char (&text)[5]) {
    return QVariant::fromValue(fourCharCode(text));
}

enum class Answer { Confirm, Cancel };

// When the next modal dialog is up, `edit` changes it and it is confirmed or cancelled.
void whenDialogOpens(std::function<void(QDialog&)> edit, Answer answer, int attemptsLeft = 200) {
    QTimer::singleShot(attemptsLeft == 200 ? 0 : 5, [edit = std::move(edit), answer, attemptsLeft]() mutable {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (attemptsLeft > 0)
                whenDialogOpens(std::move(edit), answer, attemptsLeft - 1);
            else
                ADD_FAILURE() << "no dialog opened";
            return;
        }
        edit(*dialog);
        if (answer == Answer::Confirm)
            dialog->accept();
        else
            dialog->reject();
    });
}

class SettingsDialogs : public testing::Test {
protected:
    void SetUp() override {
        application();
        registerCommonArchivableClasses();
        installQtSettingsDialogs();
    }
    void TearDown() override { setSettingsDialogPresenter(nullptr); }

    static VideoCompressionSettings readVideo(const SavedSettings& saved) {
        return readVideoSettings(*QTCocoaAtomContainer::fromData(*saved.atomContainer()));
    }
    static SavedSettings animation() {
        VideoCompressionSettings s;
        s.codecType = fourCharCode("rle ");
        s.frameRate = 30;
        return SavedSettings(videoSettingsContainer(s)->asData());
    }
};

void editVideo(QDialog& dialog) {
    select(widget<QComboBox>(dialog, "codec"), code("mp4v"));
    widget<QSlider>(dialog, "quality")->setValue(4);  // ascending: Min, Low, Normal, High, Max, Lossless
    widget<QDoubleSpinBox>(dialog, "frameRate")->setValue(25);
    widget<QSpinBox>(dialog, "keyFrameRate")->setValue(50);
    widget<QSpinBox>(dialog, "dataRate")->setValue(200);
    widget<QCheckBox>(dialog, "multipass")->setChecked(true);
}

TEST_F(SettingsDialogs, AConfirmedVideoDialogReplacesTheGivenSettings) {
    VideoSettings video;
    SavedSettings saved = animation();
    whenDialogOpens(editVideo, Answer::Confirm);
    ASSERT_TRUE(video.show(saved));
    const auto s = readVideo(saved);
    EXPECT_EQ(s.codecType, fourCharCode("mp4v"));
    EXPECT_EQ(s.spatialQuality, 1023u);
    EXPECT_EQ(s.temporalQuality, 1023u);
    EXPECT_DOUBLE_EQ(s.frameRate, 25);
    EXPECT_EQ(s.keyFrameRate, 50);
    EXPECT_EQ(s.dataRate, 200u * 1024u);  // KBytes per second
    EXPECT_TRUE(s.multipass);
    EXPECT_EQ(s.maxPasses, 2);
    EXPECT_EQ(video.settings(), s);
}

TEST_F(SettingsDialogs, TheMovieDialogShowsTheDataRateInKilobits) {
    VideoSettings video;
    SavedSettings saved = animation();
    whenDialogOpens(editVideo, Answer::Confirm);
    ASSERT_TRUE(video.show(saved, nullptr, platform::Time{600, 600}));
    EXPECT_EQ(video.preferenceFlags(), 446u);
    EXPECT_EQ(readVideo(saved).dataRate, 200u * 1000u / 8u);
}

TEST_F(SettingsDialogs, ACancelledOrMissingDialogLeavesTheSettings) {
    VideoSettings video;
    SavedSettings saved = animation();
    const Bytes before = *saved.atomContainer();
    whenDialogOpens(editVideo, Answer::Cancel);
    EXPECT_FALSE(video.show(saved));
    EXPECT_EQ(*saved.atomContainer(), before);
    EXPECT_EQ(video.settings().codecType, fourCharCode("rle "));

    setSettingsDialogPresenter(nullptr);
    EXPECT_FALSE(video.show(saved));
    EXPECT_EQ(*saved.atomContainer(), before);
}

TEST_F(SettingsDialogs, SettingsThatCannotLoadOpenNoDialog) {
    VideoCompressionSettings unknown;
    unknown.codecType = fourCharCode("icod");
    SavedSettings saved(videoSettingsContainer(unknown)->asData());
    const Bytes before = *saved.atomContainer();
    VideoSettings video;
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << "a dialog opened";
            dialog->reject();
        }
    });
    EXPECT_FALSE(video.show(saved));
    EXPECT_EQ(*saved.atomContainer(), before);
    QApplication::processEvents();
}

TEST_F(SettingsDialogs, TheSoundDialogEditsFormatRateAndChannels) {
    AudioSettings audio;
    SavedSettings saved(soundSettingsContainer({fourCharCode("lpcm"), 44100, 16, 2})->asData());
    QString title;
    whenDialogOpens(
        [&title](QDialog& dialog) {
            title = dialog.windowTitle();
            select(widget<QComboBox>(dialog, "format"), code("aac "));
            select(widget<QComboBox>(dialog, "sampleRate"), 48000.0);
            select(widget<QComboBox>(dialog, "channels"), 1);
            EXPECT_FALSE(widget<QComboBox>(dialog, "sampleSize")->isEnabled());
        },
        Answer::Confirm);
    ASSERT_TRUE(audio.show(saved));
    EXPECT_EQ(title, "Output Format");
    const auto s = readSoundSettings(*QTCocoaAtomContainer::fromData(*saved.atomContainer()));
    EXPECT_EQ(s, (SoundCompressionSettings{fourCharCode("aac "), 48000, 16, 1}));
    EXPECT_EQ(audio.settingsDescription(), "AAC, 48000 Hz, 1 channels");

    const Bytes before = *saved.atomContainer();
    whenDialogOpens([](QDialog& dialog) { select(widget<QComboBox>(dialog, "channels"), 2); }, Answer::Cancel);
    EXPECT_FALSE(audio.show(saved));
    EXPECT_EQ(*saved.atomContainer(), before);
}

void editExporter(QDialog& dialog) {
    select(widget<QComboBox>(dialog, "videoCodec"), code("avc1"));
    select(widget<QComboBox>(dialog, "videoQuality"), 1024u);
    widget<QDoubleSpinBox>(dialog, "videoFrameRate")->setValue(24);
    select(widget<QComboBox>(dialog, "soundFormat"), code("aac "));
    select(widget<QComboBox>(dialog, "soundChannels"), 1);
    select(widget<QComboBox>(dialog, "option.preset"), QString("slow"));
    select(widget<QComboBox>(dialog, "option.movflags"), QString("+faststart"));
}

TEST_F(SettingsDialogs, TheExporterDialogStoresItsChoicesAsAtoms) {
    const auto& registry = platform::media::ComponentRegistry::shared();
    const auto* mp4 = registry.findNext({platform::media::kMovieExportType, fourCharCode("mpg4"), 0, 0, 0}, nullptr);
    ASSERT_NE(mp4, nullptr);
    VideoSettings video;
    SavedSettings saved;
    whenDialogOpens(editExporter, Answer::Confirm);
    ASSERT_TRUE(video.showStandardMovieExporter(fourCharCode("spit"), fourCharCode("mpg4"), fourCharCode("appl"), saved,
                                                nullptr, {}));
    auto container = QTCocoaAtomContainer::fromData(*saved.atomContainer());
    EXPECT_TRUE(container->root().findChildOfType(fourCharCode("envi")));
    EXPECT_TRUE(container->root().findChildOfType(fourCharCode("enso")));
    const auto s = readExporterSettings(*container, *mp4, defaultExporterSettings(*mp4));
    EXPECT_EQ(s.video.codecType, fourCharCode("avc1"));
    EXPECT_EQ(s.video.spatialQuality, 1024u);
    EXPECT_DOUBLE_EQ(s.video.frameRate, 24);
    EXPECT_EQ(s.sound.format, fourCharCode("aac "));
    EXPECT_EQ(s.sound.channels, 1);
    EXPECT_EQ(s.options, (std::map<std::string, std::string>{{"preset", "slow"}, {"movflags", "+faststart"}}));

    // Seeded from those settings, a cancelled dialog changes nothing.
    const Bytes before = *saved.atomContainer();
    whenDialogOpens(
        [](QDialog& dialog) {
            EXPECT_EQ(widget<QComboBox>(dialog, "option.preset")->currentData().toString(), "slow");
            dialog.findChild<QGroupBox*>("exportSound")->setChecked(false);
        },
        Answer::Cancel);
    EXPECT_FALSE(video.showStandardMovieExporter(fourCharCode("spit"), fourCharCode("mpg4"), fourCharCode("appl"),
                                                 saved, nullptr, {}));
    EXPECT_EQ(*saved.atomContainer(), before);
}

TEST_F(SettingsDialogs, AnUnknownExporterOpensNoDialog) {
    VideoSettings video;
    SavedSettings saved;
    EXPECT_FALSE(video.showStandardMovieExporter(fourCharCode("spit"), fourCharCode("zzzz"), fourCharCode("appl"),
                                                 saved, nullptr, {}));
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(SettingsDialogs, TheVideoDialogShowsTheTestImage) {
    platform::imaging::PixelBuffer picture(platform::imaging::PixelFormat::ARGB32, 32, 24);
    const VideoDialogRequest request{VideoSettings::kMoviePreferenceFlags, &picture};
    VideoSettingsDialog dialog(platform::media::ComponentRegistry::shared(), {}, request);
    const auto* preview = dialog.findChild<QLabel*>("testImage");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->pixmap().width(), 160);
    EXPECT_EQ(preview->pixmap().height(), 120);

    VideoSettingsDialog plain(platform::media::ComponentRegistry::shared(), {}, {});
    EXPECT_EQ(plain.findChild<QLabel*>("testImage"), nullptr);
}

TEST_F(SettingsDialogs, AQualityBetweenTheTableEntriesSurvivesAnUntouchedSlider) {
    VideoCompressionSettings between;
    between.codecType = fourCharCode("avc1");
    between.spatialQuality = 600;
    VideoSettingsDialog dialog(platform::media::ComponentRegistry::shared(), between, {});
    EXPECT_EQ(widget<QLabel>(dialog, "qualityLabel")->text(), "Normal");
    EXPECT_EQ(dialog.settings().spatialQuality, 600u);
    widget<QSlider>(dialog, "quality")->setValue(3);
    EXPECT_EQ(dialog.settings().spatialQuality, 768u);
}

}  // namespace
