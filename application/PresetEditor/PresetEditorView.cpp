// The controls of the Encoding page: one row per concern (video, audio, size, crop, aspect
// ratio, frame rate, speed) with right-aligned labels, and a strip with the export-format menu,
// the settings dump and the lock. Menus carry their tags in the action property the controller
// reads; every leaf item, in submenus too, is pointed at its controller action.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "Devices/Device.h"
#include "PresetEditor/CompressionPresetsController.h"
#include "PresetEditor/PresetEditorGlyphs.h"
#include "Widgets/ButtonWithMenu.h"
#include "Widgets/GiganticGradientSplit.h"
#include "foundation/Exception.h"
#include "ui/ArrayController.h"
#include "ui/Prompts.h"
#include "ui/ValueTransformer.h"

using platform::Value;

namespace {

// registerTransformers stores the transformers under these names and the bindings find them by the
// same names, so both sides must use the constants.
constexpr const char* kCodecTransformer = "PelluxCompressorIDToCodecIndex";
constexpr const char* kRatioTextTransformer = "PelluxAspectRatioText";
// A choice never stored reads as the first one (new presets leave the handling keys absent).
constexpr const char* kChoiceTransformer = "PelluxChoiceIndex";
constexpr int kFieldWidth = 104;  // room for "Multiple Values"

// For a separator the tag is ignored. Items that are fully described by their title, such as
// "50%", carry tag 0.
struct MenuItem {
    const char* title;  // null: a separator
    int tag;
};

// The menu belongs to `parent`, and its actions belong to the menu. Nothing is connected here: an
// item does nothing when chosen until setupMenuTargets has run over the finished menu.
QMenu* makeMenu(QWidget* parent, const char* name, std::initializer_list<MenuItem> items) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QString::fromLatin1(name));
    for (const auto& item : items) {
        if (!item.title) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.title));
        action->setProperty(CompressionPresetsController::kTagProperty, item.tag);
    }
    return menu;
}

// Every leaf item of `menu` and its submenus runs `action` with itself.
void setupMenuTargets(QMenu* menu, QObject* context, const std::function<void(QAction*)>& action) {
    // Only the items present at the call are connected, so an item added later needs its own
    // connection, and a second run over the same menu would make each choice act twice. An item
    // that opens a submenu gets no connection itself; the recursion hands the same action to the
    // leaves below it.
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        if (QMenu* submenu = item->menu()) {
            setupMenuTargets(submenu, context, action);
            continue;
        }
        // The lambda holds its own copy of `action`, because the function object passed in is gone
        // by the time the user picks an item. `item` is the sender, so it exists whenever the
        // signal fires. The connection ends with `context`.
        QObject::connect(item, &QAction::triggered, context, [action, item] { action(item); });
    }
}

ButtonWithMenu* menuButton(const QString& title, const char* name, QMenu* menu, QWidget* parent) {
    auto* button = new ButtonWithMenu(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(title + QStringLiteral(" \u25BE"));
    button->setPopupMenu(menu);
    QPalette palette = button->palette();
    // Dark grey text while usable; the disabled colours stay the style's.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::ButtonText, QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    }
    button->setPalette(palette);
    return button;
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QComboBox* combo(const char* name, const QStringList& items, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    box->setMinimumWidth(130);
    // Qt shows the placeholder while the current index is -1, that is, while no single item is
    // chosen.
    box->setPlaceholderText(QStringLiteral("Multiple Values"));
    return box;
}

QCheckBox* check(const QString& title, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    // As wide as its text, so a click beside it does not toggle it.
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return box;
}

QSpinBox* numberField(const char* name, int minimum, int maximum, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(minimum, maximum);
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignRight);
    spin->setFixedWidth(kFieldWidth);
    // Without keyboard tracking the value changes when the entry is finished, not at each key.
    // Typing 640 would otherwise also report 6 and 64, and each of them would be taken as an edit
    // of the selected presets.
    spin->setKeyboardTracking(false);
    return spin;
}

// The codec transformer works by position: index i in the codec menu stands for formats[i]. The
// menu must therefore be filled from the same list in the same order. The identifiers are copied
// into both lambdas, since the transformers outlive this call.
void registerTransformers(const std::vector<std::shared_ptr<Device>>& formats) {
    std::vector<std::string> identifiers;
    for (const auto& format : formats) identifiers.push_back(format->identifier());
    platform::ui::ValueTransformer::setValueTransformer(
        platform::ui::makeValueTransformer(
            [identifiers](const Value& value) {
                // A value that is no string, or an identifier not in the list, gives -1, which a
                // combo box takes as "no current item". With the identifiers {"a", "b"}, "b" gives
                // 1 and "c" gives -1.
                if (!value.isString()) return Value(-1);
                for (std::size_t i = 0; i < identifiers.size(); ++i) {
                    if (identifiers[i] == value.stringValue()) return Value(static_cast<int>(i));
                }
                return Value(-1);
            },
            [identifiers](const Value& value) {
                // The way back from menu to preset. The range test comes before the lookup: an
                // index of -1, or one at or past the end of the list, gives an empty Value instead
                // of reading outside the vector.
                const auto index = value.integerValue();
                if (index < 0 || static_cast<std::size_t>(index) >= identifiers.size()) return Value();
                return Value(identifiers[static_cast<std::size_t>(index)]);
            }),
        kCodecTransformer);
    platform::ui::ValueTransformer::setValueTransformer(
        platform::ui::makeValueTransformer([](const Value& value) {
            // Works in one direction only, as the result is shown in a label and never edited. A
            // ratio of 1.7778 reads "1.78:1"; zero or a negative number means that no ratio is
            // set.
            const double ratio = value.doubleValue();
            if (ratio <= 0) return Value(std::string("Same as source"));
            return Value(QString::asprintf("%.2f:1", ratio).toStdString());
        }),
        kRatioTextTransformer);
    platform::ui::ValueTransformer::setValueTransformer(
        platform::ui::makeValueTransformer([](const Value& value) { return value.isNull() ? Value(0) : value; },
                                           [](const Value& value) { return value; }),
        kChoiceTransformer);
}

}  // namespace

// The click and menu handlers below capture `c` by reference, so the controller has to live as
// long as these widgets. The menus are built and completed first, and their items are connected at
// the very end.
QWidget* buildPresetEditorView(CompressionPresetsController& c, platform::ui::BindingSet& bindings, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("presetEditor"));
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* background = new GradientWithImage(view);
    background->setObjectName(QStringLiteral("editingBackground"));
    background->coloriseForPanel();
    c.editingBackground = background;
    auto* backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(12, 10, 12, 10);
    backgroundLayout->setSpacing(8);

    auto* notice = new QLabel(QStringLiteral("Presets are locked. Unlock them to make changes."), background);
    notice->setObjectName(QStringLiteral("lockNotice"));
    QFont noticeFont = notice->font();
    noticeFont.setItalic(true);
    notice->setFont(noticeFont);
    notice->setAlignment(Qt::AlignCenter);
    c.lockNotice = notice;
    backgroundLayout->addWidget(notice);

    // The controls that edit a preset are children of this one widget, and Qt disables children
    // along with their parent, so disabling it covers them all. The lock notice and the strip with
    // the lock button stay outside it; a lock button in here could not be clicked to unlock again.
    auto* controls = new QWidget(background);
    controls->setObjectName(QStringLiteral("editingControls"));
    c.editingControls = controls;
    auto* grid = new QGridLayout(controls);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    // Column 4, which holds the Settings buttons, takes the spare width, so the columns before it
    // stay close together when the window grows.
    grid->setColumnStretch(4, 1);
    backgroundLayout->addWidget(controls);
    backgroundLayout->addStretch(1);

    const auto selection = c.selection();
    // This one list feeds both the codec transformer and the codec menu further down, which keeps
    // their indexes in step. The transformers are registered before the bindings that name them
    // are made.
    const auto formats = Device::compressionFormats(c.registry());
    registerTransformers(formats);
    // Keys are given without their prefix: "resize" is bound as "selection.resize". The options
    // are taken by value, so setting the placeholder here does not alter the caller's object.
    const auto bindValue = [&](QWidget* widget, const char* key, platform::ui::BindingOptions options = {}) {
        // An empty editor shows empty fields (a number field needs a blank to show no number).
        options.noSelectionPlaceholder = qobject_cast<QAbstractSpinBox*>(widget) ? " " : "";
        bindings.bindValue(widget, selection, std::string("selection.") + key, std::move(options));
    };
    const auto bindChoice = [&](QComboBox* box, const char* key) {
        platform::ui::BindingOptions options;
        options.valueTransformerName = kChoiceTransformer;
        bindValue(box, key, options);
    };
    // With an empty transformer name the widget is enabled while the key is true.
    // "NSNegateBoolean" turns this round, which lets two fields share one key and be usable in
    // opposite cases.
    const auto bindEnabled = [&](QWidget* widget, const char* key, const char* transformer = "") {
        platform::ui::BindingOptions options;
        options.valueTransformerName = transformer;
        bindings.bind(widget, platform::ui::BindingKind::Enabled, selection, std::string("selection.") + key, options);
    };
    // The position in this list is the number stored in the preset: 0 for Recompress, 1 for Copy,
    // 2 for Remove. Reordering the titles or inserting one before the end would change what
    // existing presets mean.
    const QStringList handling = {QStringLiteral("Recompress"), QStringLiteral("Copy"), QStringLiteral("Remove")};
    int row = 0;

    // Video: handling, codec, settings.
    grid->addWidget(rowLabel(QStringLiteral("Video:"), controls), row, 0);
    auto* changeVideo = combo("changeVideo", handling, controls);
    bindChoice(changeVideo, "changeVideo");
    grid->addWidget(changeVideo, row, 1);
    auto* codec = new QComboBox(controls);
    codec->setObjectName(QStringLiteral("codecMenu"));
    // Filled before the binding is made, and in the order of `formats`, because the transformer
    // answers with positions in that list. Sorting the menu or leaving out a format would select
    // the wrong codec.
    for (const auto& format : formats) codec->addItem(QString::fromStdString(format->name()));
    codec->setPlaceholderText(QStringLiteral("Multiple Values"));
    codec->setMinimumWidth(150);
    platform::ui::BindingOptions codecOptions;
    codecOptions.valueTransformerName = kCodecTransformer;
    bindValue(codec, "compressorID", codecOptions);
    c.codecMenu = codec;
    grid->addWidget(codec, row, 2, 1, 2);
    auto* videoButton = new QPushButton(QStringLiteral("Settings\u2026"), controls);
    videoButton->setObjectName(QStringLiteral("videoSetingsButton"));
    QObject::connect(videoButton, &QPushButton::clicked, controls, [&c] { c.showVideoOptions(); });
    c.videoSetingsButton = videoButton;
    grid->addWidget(videoButton, row, 4, Qt::AlignLeft);
    ++row;

    // Audio: handling, settings files, settings.
    grid->addWidget(rowLabel(QStringLiteral("Audio:"), controls), row, 0);
    auto* changeAudio = combo("changeAudio", handling, controls);
    bindChoice(changeAudio, "changeAudio");
    grid->addWidget(changeAudio, row, 1);
    // Created empty, and not among the menus connected at the end of this function, so the code
    // that fills it must also connect its items.
    c.audioPresetsMenu = makeMenu(controls, "audioPresetsMenu", {});
    auto* audioPresets = menuButton(QStringLiteral("Format"), "audioPresetsButton", c.audioPresetsMenu, controls);
    c.audioPresetsButton = audioPresets;
    grid->addWidget(audioPresets, row, 2, 1, 2, Qt::AlignLeft);
    auto* audioButton = new QPushButton(QStringLiteral("Settings\u2026"), controls);
    audioButton->setObjectName(QStringLiteral("audioSettingsButton"));
    QObject::connect(audioButton, &QPushButton::clicked, controls, [&c] { c.showAudioOptions(); });
    c.audioSettingsButton = audioButton;
    grid->addWidget(audioButton, row, 4, Qt::AlignLeft);
    ++row;

    // Size: resize switch, absolute or percentage, the scale menu.
    grid->addWidget(rowLabel(QStringLiteral("Size:"), controls), row, 0);
    auto* resize = check(QStringLiteral("Resize"), "resize", controls);
    bindValue(resize, "resize");
    grid->addWidget(resize, row, 1);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(4);
    auto* width = numberField("newMovieSizeWidth", 0, 16384, controls);
    auto* height = numberField("newMovieSizeHeight", 0, 16384, controls);
    bindValue(width, "newMovieSizeWidth");
    bindValue(height, "newMovieSizeHeight");
    // Width and height can be edited while isAbsoluteMode is true, and the percentage field below
    // while it is false. The fields stay visible in both modes.
    bindEnabled(width, "isAbsoluteMode");
    bindEnabled(height, "isAbsoluteMode");
    sizeRow->addWidget(width);
    sizeRow->addWidget(new QLabel(QStringLiteral("\u00D7"), controls));
    sizeRow->addWidget(height);
    sizeRow->addStretch(1);
    grid->addLayout(sizeRow, row, 2, 1, 2);
    ++row;

    // Second line of the size group: it has no label of its own and continues the row above. The
    // choice is stored by position, 0 for a size and 1 for a percentage.
    auto* mode = combo("resizeMode", {QStringLiteral("By size"), QStringLiteral("By percentage")}, controls);
    bindChoice(mode, "resizeMode");
    grid->addWidget(mode, row, 1);
    // The range starts at 1, so a percentage of zero, which would leave no picture, cannot be
    // entered.
    auto* percentage = numberField("newMovieSizePercentage", 1, 1000, controls);
    percentage->setSuffix(QStringLiteral(" %"));
    bindValue(percentage, "newMovieSizePercentage");
    bindEnabled(percentage, "isAbsoluteMode", "NSNegateBoolean");
    grid->addWidget(percentage, row, 2, Qt::AlignLeft);

    // The crop menu first: the scale menu's "Scale to" copies its sizes.
    c.cropOptionsMenu = makeMenu(controls, "cropOptionsMenu",
                                 {{"320x240", 0},
                                  {"640x360", 0},
                                  {"640x480", 0},
                                  {"720x480", 0},
                                  {"720x576", 0},
                                  {"1280x720", 0},
                                  {"1920x1080", 0},
                                  {nullptr, 0},
                                  {"Whole Movie (100%)", 0}});
    // Here the title or the tag carries the meaning. Items with tag 0 are read from their title,
    // so rewording "50%" changes what they do. The ratio items are known by tag: -1 to -5 fit the
    // width, and the same ratios ten lower, -11 to -15, fit the height. These numbers must agree
    // with the controller's ratio table.
    c.scaleOptionsMenu = makeMenu(controls, "scaleOptionsMenu",
                                  {{"25%", 0},
                                   {"50%", 0},
                                   {"75%", 0},
                                   {"100%", 0},
                                   {nullptr, 0},
                                   {"Width to 4:3", -1},
                                   {"Width to 16:9", -2},
                                   {"Width to 1.66:1", -3},
                                   {"Width to 1.85:1", -4},
                                   {"Width to 2.35:1", -5},
                                   {nullptr, 0},
                                   {"Height to 4:3", -11},
                                   {"Height to 16:9", -12},
                                   {"Height to 1.66:1", -13},
                                   {"Height to 1.85:1", -14},
                                   {"Height to 2.35:1", -15},
                                   {nullptr, 0},
                                   {"Custom Size\u2026", CompressionPresetsController::kCustomSizeTag}});
    // The order matters twice. The copy is made before the crop menu gets its own "Custom Size…",
    // as the scale menu already has one and the submenu would show a second. It is also made
    // before the items are connected, so that the copies are wired to scaling and not to cropping.
    copyMenu(c.scaleOptionsMenu, c.cropOptionsMenu, QStringLiteral("Scale to"));
    c.cropOptionsMenu->addSeparator();
    c.cropOptionsMenu->addAction(QStringLiteral("Custom Size\u2026"))
        ->setProperty(CompressionPresetsController::kTagProperty, CompressionPresetsController::kCustomSizeTag);
    copyTitlesToAttributesTitlesSmall(c.cropOptionsMenu);
    copyTitlesToAttributesTitlesSmall(c.scaleOptionsMenu);
    auto* scale = menuButton(QStringLiteral("Scale"), "scaleOptionsButton", c.scaleOptionsMenu, controls);
    c.scaleOptionsButton = scale;
    grid->addWidget(scale, row, 3, Qt::AlignLeft);
    ++row;

    // Crop.
    grid->addWidget(rowLabel(QStringLiteral("Crop:"), controls), row, 0);
    auto* crop = check(QStringLiteral("Crop"), "crop", controls);
    bindValue(crop, "crop");
    grid->addWidget(crop, row, 1);
    auto* cropButton = menuButton(QStringLiteral("Crop Size"), "cropSizeButton", c.cropOptionsMenu, controls);
    c.cropSizeButton = cropButton;
    grid->addWidget(cropButton, row, 2, 1, 2, Qt::AlignLeft);
    ++row;

    // Aspect ratio: change it, to which ratio, and how to keep it.
    grid->addWidget(rowLabel(QStringLiteral("Aspect ratio:"), controls), row, 0);
    auto* changeRatio = check(QStringLiteral("Change"), "changeRatio", controls);
    bindValue(changeRatio, "changeRatio");
    grid->addWidget(changeRatio, row, 1);
    // The tags are those of the "Width to" items in the scale menu: -1 is 4:3 in both, so a new
    // ratio needs one number for both menus.
    c.ratioOptionsMenu = makeMenu(controls, "ratioOptionsMenu",
                                  {{"4:3", -1}, {"16:9", -2}, {"1.66:1", -3}, {"1.85:1", -4}, {"2.35:1", -5}});
    copyTitlesToAttributesTitlesSmall(c.ratioOptionsMenu);
    auto* ratioButton = menuButton(QStringLiteral("Ratio"), "ratioOptionsButton", c.ratioOptionsMenu, controls);
    c.ratioOptionsButton = ratioButton;
    grid->addWidget(ratioButton, row, 2, Qt::AlignLeft);
    auto* ratioText = new QLabel(controls);
    ratioText->setObjectName(QStringLiteral("aspectRatioText"));
    platform::ui::BindingOptions ratioOptions;
    ratioOptions.valueTransformerName = kRatioTextTransformer;
    // The label only displays the ratio, so its binding is told to leave the enabled state alone
    // and set just the text.
    ratioOptions.conditionallySetsEnabled = false;
    bindValue(ratioText, "aspectRatio", ratioOptions);
    grid->addWidget(ratioText, row, 3);
    ++row;
    auto* keep = check(QStringLiteral("Keep by"), "keepAspectRatio", controls);
    bindValue(keep, "keepAspectRatio");
    grid->addWidget(keep, row, 1);
    auto* method =
        combo("keepAspectRatioMethod",
              {QStringLiteral("Letterbox"), QStringLiteral("Trim edges"), QStringLiteral("Fit inside")}, controls);
    // Stored by position as well: 0 for Letterbox, 1 for Trim edges, 2 for Fit inside. A new
    // method belongs at the end of the list.
    bindChoice(method, "keepAspectRatioMethod");
    grid->addWidget(method, row, 2, 1, 2, Qt::AlignLeft);
    ++row;

    // Frame rate and speed.
    grid->addWidget(rowLabel(QStringLiteral("Frame rate:"), controls), row, 0);
    auto* follow = check(QStringLiteral("Same as source"), "followFrameRateOfSourceMovie", controls);
    bindValue(follow, "followFrameRateOfSourceMovie");
    grid->addWidget(follow, row, 1, 1, 3);
    ++row;
    grid->addWidget(rowLabel(QStringLiteral("Speed:"), controls), row, 0);
    auto* changeRate = check(QStringLiteral("Change"), "changeMovieRate", controls);
    bindValue(changeRate, "changeMovieRate");
    grid->addWidget(changeRate, row, 1);
    auto* rate = new QDoubleSpinBox(controls);
    rate->setObjectName(QStringLiteral("changeMovieRateValue"));
    // The lower limit is the smallest step that two decimals can show; it keeps out a speed of
    // zero, at which a movie would never advance. A value of 2.00 plays twice as fast.
    rate->setRange(0.01, 100.0);
    rate->setDecimals(2);
    rate->setSingleStep(0.25);
    rate->setSuffix(QStringLiteral(" \u00D7"));
    rate->setAlignment(Qt::AlignRight);
    rate->setFixedWidth(kFieldWidth + 10);
    rate->setKeyboardTracking(false);
    bindValue(rate, "changeMovieRateValue");
    bindEnabled(rate, "changeMovieRate");
    grid->addWidget(rate, row, 2, Qt::AlignLeft);
    ++row;
    // `row` is now one past the last row in use. Giving this empty row the stretch collects the
    // spare height at the bottom instead of spreading the controls apart.
    grid->setRowStretch(row, 1);

    // The strip: a new preset for an export format, the settings dump, the lock.
    auto* strip = new GiganticGradientSplit(view);
    strip->setObjectName(QStringLiteral("editorStrip"));
    strip->coloriseForTableView();
    strip->setFixedHeight(30);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 2, 8, 2);
    // Also starts empty and is not connected here; the code that adds the format items has to give
    // them their action.
    c.specialistCodecs = makeMenu(strip, "specialistCodecs", {});
    auto* gear = new QToolButton(strip);
    gear->setObjectName(QStringLiteral("specificCodec"));
    gear->setIcon(gearIcon());
    gear->setText(QStringLiteral("New Preset for Format \u25BE"));
    // The button text already ends in an arrow, so the style's own menu indicator is hidden.
    gear->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    gear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    gear->setToolTip(QStringLiteral("Make a new preset for one of the special output formats"));
    gear->setMenu(c.specialistCodecs);
    // A click opens the menu at once; the button has no action of its own.
    gear->setPopupMode(QToolButton::InstantPopup);
    gear->setAutoRaise(true);
    // Whether an item can be used may change while the window is open, so the check runs at each
    // opening, just before the menu appears.
    QObject::connect(c.specialistCodecs, &QMenu::aboutToShow, strip, [&c] { c.validateSpecialistItems(); });
    c.specificCodec = gear;
    stripLayout->addWidget(gear);
    stripLayout->addStretch(1);
    auto* dump = new QToolButton(strip);
    dump->setObjectName(QStringLiteral("dumpPreset"));
    dump->setText(QStringLiteral("Save Settings to Desktop"));
    dump->setToolTip(QStringLiteral("Write the preset's video and audio settings files to the Desktop"));
    dump->setAutoRaise(true);
    QObject::connect(dump, &QToolButton::clicked, strip, [&c, strip] {
        // Qt does not support exceptions that leave a slot, so a platform::Exception from writing
        // the files ends here and its reason is shown in an alert on this window.
        try {
            c.dumpPreset();
        } catch (const platform::Exception& e) {
            platform::ui::AlertRequest alert;
            alert.messageText = "The settings could not be saved";
            alert.informativeText = e.reason();
            platform::ui::prompts().runAlert(alert, strip->window());
        }
    });
    c.dumpButton = dump;
    stripLayout->addWidget(dump);
    auto* lock = new QToolButton(strip);
    lock->setObjectName(QStringLiteral("unlockPresetsButton"));
    lock->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    lock->setAutoRaise(true);
    QObject::connect(lock, &QToolButton::clicked, strip, [&c] { c.toggleLockUnlockFactoryPresets(); });
    c.unlockPresetsButton = lock;
    stripLayout->addWidget(lock);

    outer->addWidget(background, 1);
    outer->addWidget(strip);

    // Runs after the last item has been added, so the late "Custom Size…" and the "Scale to"
    // submenu are included. The same title then acts by its place: "640x480" in the crop menu sets
    // the crop area, and under "Scale to" it sets the size.
    setupMenuTargets(c.cropOptionsMenu, controls, [&c](QAction* item) { c.changeCropArea(item); });
    setupMenuTargets(c.scaleOptionsMenu, controls, [&c](QAction* item) { c.changeScaleArea(item); });
    setupMenuTargets(c.ratioOptionsMenu, controls, [&c](QAction* item) { c.aspectRatioModified(item); });
    return view;
}

std::shared_ptr<CompressionPresetsController> makePresetEditor(platform::ui::LoadedWindow& loaded, QWidget* parent) {
    // The controller is made with default services and handed to the window, which keeps it; this
    // matters because the view's handlers refer to it by plain reference.
    auto controller = loaded.addObject(std::make_shared<CompressionPresetsController>());
    QWidget* view = buildPresetEditorView(*controller, loaded.bindings(), parent);
    // A parent without a layout still owns the view, but then nothing places or resizes it.
    if (parent && parent->layout()) parent->layout()->addWidget(view);
    // Entered after the view is built, so that the outlets are filled by the time awakeFromNib
    // runs.
    loaded.addToWakeOrder(controller.get());
    return controller;
}
