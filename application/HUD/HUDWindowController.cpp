/*
 * Owns the preview panel and decides which of its two pages is shown and whether the panel is
 * visible. A new selection fills the video page at once, while the page change waits for a main
 * run loop timer that looks at the selection again when it fires. Visibility and floating are kept
 * in the user defaults: toggling and closing write there, and observers apply changes to the
 * window. awakeFromNib() puts the panel in its first state and registers those observers; the
 * destructor removes them and stops the timers.
 */
#include "HUD/HUDWindowController.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "HUD/HUDWindow.h"
#include "KVDCommonTiger/Logging.h"
#include "VideoRecording.h"
#include "Widgets/PanelViews.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"

namespace {

// Plain text format matters because file names and error reasons are shown here: a name containing
// markup such as <b> appears literally.
QLabel* whiteLabel(const QString& text, QWidget* parent, double scale = 1.0, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

}  // namespace

HUDWindowController::HUDWindowController() {
    window_ = std::make_unique<HUDWindow>();
    window_->setWindowTitle(QStringLiteral("Preview"));
    window_->resize(300, 220);
    auto* layout = new QVBoxLayout(window_->contentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    tabView_ = new QStackedWidget(window_->contentArea());
    tabView_->setObjectName(QStringLiteral("tabView"));
    layout->addWidget(tabView_);

    auto* intro = new QWidget(tabView_);
    // The object names of the two pages are the identifiers that switchTabsTo() looks up and
    // currentTab() returns, so renaming one means changing the strings compared in switchTabsNow()
    // too.
    intro->setObjectName(QStringLiteral("intro"));
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->addStretch(1);
    auto* introTitle = whiteLabel(QStringLiteral("No recording selected"), intro, 1.1, true);
    introTitle->setAlignment(Qt::AlignCenter);
    introLayout->addWidget(introTitle);
    auto* introText =
        whiteLabel(QStringLiteral("Select a recording in the list to see its details here. Add recordings with the "
                                  "Add Recordings button or by dropping movie files on the list."),
                   intro, 0.9);
    introText->setAlignment(Qt::AlignCenter);
    introLayout->addWidget(introText);
    introLayout->addStretch(1);
    tabView_->addWidget(intro);

    auto* video = new QWidget(tabView_);
    video->setObjectName(QStringLiteral("video"));
    auto* videoLayout = new QVBoxLayout(video);
    videoTitle_ = whiteLabel({}, video, 1.1, true);
    videoTitle_->setObjectName(QStringLiteral("videoTitle"));
    videoLayout->addWidget(videoTitle_);
    auto* divider = new GreyBackground(video);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    videoLayout->addWidget(divider);
    videoDetails_ = whiteLabel({}, video, 0.9);
    videoDetails_->setObjectName(QStringLiteral("videoDetails"));
    videoDetails_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    videoLayout->addWidget(videoDetails_, 1);
    tabView_->addWidget(video);

    // Closing the panel is remembered as a preference, so showOrHideBasedOnPrefs() keeps it hidden
    // until the key is set to true again.
    window_->setWillClose(
        [] { platform::UserDefaults::standardUserDefaults().setObject(platform::Value(false), kVisibleKey); });
}

// The observers and timers hold callbacks that capture this, so they are taken back before the
// members go away.
HUDWindowController::~HUDWindowController() {
    for (const auto token : defaultsObservers_) platform::UserDefaults::standardUserDefaults().removeObserver(token);
    for (auto& timer : pendingSwitches_) timer.invalidate();
    if (preferenceObserver_) platform::NotificationCenter::defaultCenter().removeObserver(preferenceObserver_);
}

void HUDWindowController::awakeFromNib() {
    panelPreferenceChanged();
    if (auto* divider = window_->findChild<GreyBackground*>(QStringLiteral("divider"))) {
        divider->setColor(QColor::fromRgbF(1, 1, 1, 0.6f));
    }
    switchTabsTo(Transition::None, "intro");
    // The token doubles as a guard: a second call applies the preference and the intro page again
    // but registers no second set of observers.
    if (!preferenceObserver_) {
        preferenceObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            kPreviewPreferenceChanged, [this](const platform::Notification&) { panelPreferenceChanged(); });
        // Changes made on another thread are applied on the main thread.
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        // Builds an observer around a member function. It ignores the key and value it is passed,
        // because the applied function reads the current default itself; a change handled late
        // therefore still ends in the latest state.
        const auto onMain = [this](void (HUDWindowController::*apply)()) {
            return [this, apply](const std::string&, const platform::Value&) {
                if (platform::RunLoop::main().isCurrent()) {
                    (this->*apply)();
                } else {
                    platform::RunLoop::main().perform([this, apply] { (this->*apply)(); });
                }
            };
        };
        defaultsObservers_.push_back(
            defaults.addObserver(kOnTopKey, onMain(&HUDWindowController::panelPreferenceChanged)));
        defaultsObservers_.push_back(
            defaults.addObserver(kVisibleKey, onMain(&HUDWindowController::showOrHideBasedOnPrefs)));
    }
}

void HUDWindowController::showOrHideBasedOnPrefs() {
    if (platform::UserDefaults::standardUserDefaults().boolForKey(kVisibleKey)) {
        window_->show();
        window_->raise();
    } else {
        window_->hide();
    }
}

// The new value is stored first, then applied directly, so the toggle works even before
// awakeFromNib() has registered the observers. If writing to disk fails, the panel has already
// changed and the failure is only logged.
void HUDWindowController::toggleHudWindowVisibility() {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(platform::Value(!defaults.boolForKey(kVisibleKey)), kVisibleKey);
    showOrHideBasedOnPrefs();
    try {
        defaults.synchronize();
    } catch (const platform::Exception& e) {
        logLine(kClassName, "The user defaults cannot be written: %@", e.reason());
    }
}

void HUDWindowController::panelPreferenceChanged() {
    window_->setFloatsOnTop(platform::UserDefaults::standardUserDefaults().boolForKey(kOnTopKey));
}

std::string HUDWindowController::currentTab() const {
    const QWidget* page = tabView_->currentWidget();
    return page ? page->objectName().toStdString() : std::string();
}

void HUDWindowController::switchTabsTo(Transition transition, const std::string& identifier) {
    // The search stays among the direct children, so a widget inside a page cannot be taken for a
    // page. An unknown identifier leaves the current page in place.
    QWidget* page = tabView_->findChild<QWidget*>(QString::fromStdString(identifier), Qt::FindDirectChildrenOnly);
    if (!page) return;
    tabView_->setCurrentWidget(page);
    if (transition == Transition::Fade) {
        auto* effect = new QGraphicsOpacityEffect(page);  // owned by the page
        page->setGraphicsEffect(effect);
        auto* animation = new QPropertyAnimation(effect, "opacity", effect);  // deletes itself when done
        animation->setDuration(250);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Taking the effect off at the end lets the page paint directly again instead of through
        // an opacity of 1.
        QObject::connect(animation, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        // A switch without a fade also clears an effect left by an earlier one, which could
        // otherwise keep the page partly transparent.
        page->setGraphicsEffect(nullptr);
    }
}

// The text is filled in before the switch is scheduled, so the video page already describes the
// new recording when it fades in.
void HUDWindowController::setVideoRecordings(const std::vector<std::shared_ptr<VideoRecording>>& selection) {
    selection_ = selection;
    showRecording(videoRecording());
    switchTabs();
}

// With several recordings selected, the first one stands for all of them; an empty selection gives
// null.
std::shared_ptr<VideoRecording> HUDWindowController::videoRecording() const {
    return selection_.empty() ? nullptr : selection_.front();
}

void HUDWindowController::switchTabs() {
    // Finished timers are dropped at each new request, so the list holds little more than the
    // pending ones, which the destructor has to invalidate.
    std::erase_if(pendingSwitches_, [](const platform::RunLoop::Timer& timer) { return !timer.isValid(); });
    // The delay lets a brief gap in the selection pass: if the list is cleared and another
    // recording is chosen before the first timer fires, switchTabsNow() finds a selection with the
    // video page showing and does nothing.
    pendingSwitches_.push_back(
        platform::RunLoop::main().performAfter(kSwitchDelaySeconds, [this] { switchTabsNow(); }));
}

// Acts only when the page and the selection disagree, so several pending timers cause at most one
// fade for the same selection.
void HUDWindowController::switchTabsNow() {
    const bool selected = videoRecording() != nullptr;
    const std::string shown = currentTab();
    if (!selected && shown == "video") {
        switchTabsTo(Transition::Fade, "intro");
    } else if (selected && shown == "intro") {
        switchTabsTo(Transition::Fade, "video");
    }
}

void HUDWindowController::showRecording(const std::shared_ptr<VideoRecording>& recording) {
    if (!recording) return;  // the video page keeps its last text while it fades out
    // For /movies/trip/clip.mov the title becomes clip.mov and the folder line /movies/trip.
    const std::filesystem::path path(recording->filename());
    videoTitle_->setText(QString::fromStdString(path.filename().string()));
    QStringList lines;
    lines << QStringLiteral("Folder: %1").arg(QString::fromStdString(path.parent_path().string()));
    // Reading the movie's properties may raise. Lines added before that stay, and the reason
    // follows them, so the page still shows the folder and whatever could be read.
    try {
        // A property with an empty value gets no line at all, rather than a title with nothing
        // after it.
        const auto add = [&lines](const char* title, const std::string& value) {
            if (!value.empty())
                lines << QStringLiteral("%1: %2").arg(QLatin1String(title), QString::fromStdString(value));
        };
        add("Frame size", recording->movieSize());
        add("Video", recording->codec());
        add("Frame rate", recording->videoFPS());
        add("Audio", recording->audioFormat());
        add("File size", recording->size());
        // Both the length and its formatted text can be missing; either case leaves the duration
        // out.
        if (const auto length = recording->length()) {
            if (const auto text = VideoRecording::formatQTTimeAsHMS(*length)) add("Duration", *text);
        }
    } catch (const platform::Exception& e) {
        lines << QStringLiteral("The movie cannot be read: %1").arg(QString::fromStdString(e.reason()));
    }
    videoDetails_->setText(lines.join(QLatin1Char('\n')));
}
