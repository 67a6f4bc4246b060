/*
 * Runs the preset editor: it applies menu choices, typed sizes, settings files and dialog results
 * to presets, and it adds, deletes and dumps them. setSelectedPresets fills selected_, which the
 * editing methods work on, some taking every selected preset and others the first. awakeFromNib
 * needs the widgets and menus to be connected already; it builds the component menu, the dialogs
 * and the observers. A menu tag leads through compressorMgmt_ to a component entry, from which a
 * new preset is made. The presets browser is reached through the callbacks in browser_, and
 * services_ can replace the shared defaults, notification centre, bundle and registry.
 */
#include "PresetEditor/CompressionPresetsController.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QMenu>
#include <QStandardPaths>
#include <QWidget>
#include <cstdlib>

#include "Devices/Device.h"
#include "DravelServer/Effects/CIFilterFactory.h"
#include "DravelServer/Job/Cropping.h"
#include "Folder.h"
#include "PresetEditor/PresetEditorGlyphs.h"
#include "PresetEditor/PresetSettingsDump.h"
#include "PresetEditor/RegularExpression.h"
#include "QuickTime/AtomContainer.h"
#include "QuickTime/ComponentConfigurator.h"
#include "QuickTime/QTComponent.h"
#include "QuickTime/QTMovieAdditions.h"
#include "QuickTime/Turbo264.h"
#include "SettingsDialogs/AudioSettings.h"
#include "SettingsDialogs/SavedSettings.h"
#include "SettingsDialogs/VideoSettings.h"
#include "SettingsDialogsUI/QtSettingsDialogPresenter.h"
#include "Widgets/ButtonWithMenu.h"
#include "Widgets/GiganticGradientSplit.h"
#include "foundation/AtomicFile.h"
#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/archiving/KeyedUnarchiver.h"
#include "foundation/runloop/RunLoop.h"
#include "media/Movie.h"
#include "store/ManagedObjectContext.h"
#include "store/UndoManager.h"
#include "ui/ArrayController.h"
#include "ui/Prompts.h"

using platform::Value;

namespace {

constexpr const char* kPresetsUnlockedKey = "presetsUnlocked";

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// An item without the property answers 0, which stands for no tag: ratioForTag finds no ratio for
// it and createSpecialPreset ignores it.
int tagOf(const QAction* item) {
    const QVariant tag = item->property(CompressionPresetsController::kTagProperty);
    return tag.isValid() ? tag.toInt() : 0;
}

// Expects the digits captured by a pattern, as atoi cannot report bad text. "640" gives 640; the
// longest accepted number, 999999999, fits an int, and a tenth digit gives no value.
std::optional<int> decimal(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 9) return std::nullopt;  // no overflow of int
    return std::atoi(text->c_str());
}

}  // namespace

CompressionPresetsController::CompressionPresetsController(PresetEditorServices services)
    : services_(std::move(services)), selection_(std::make_shared<platform::ui::ArrayController>()) {
    selection_->avoidsEmptySelection = false;
    // The class-wide patterns are compiled here, once per process.
    if (!xyPcre().isValid()) log("XY PCRE pattern not valid, error %@", xyPcre().errorText());
    if (!percentPcre().isValid()) log("Percent PCRE pattern not valid, error %@", percentPcre().errorText());
}

CompressionPresetsController::~CompressionPresetsController() {
    // The observers capture this, so they have to be gone before the object is.
    for (const auto token : observers_) center().removeObserver(token);
}

// The pattern is not anchored, so a title such as "Wide 1280x720" yields 1280 and 720. The one
// object is shared and keeps the groups of its last search, so they must be read before the next
// search.
RegularExpression& CompressionPresetsController::xyPcre() {
    static RegularExpression pattern("(\\d+)x(\\d+)");
    return pattern;
}

RegularExpression& CompressionPresetsController::percentPcre() {
    static RegularExpression pattern("(\\d+)%");
    return pattern;
}

// The tags come in two rows with the same ratios: -1 to -5 and -11 to -15. Which row a tag is from
// matters only to applyScaleTitle, which picks the side to adjust by it. Other tags have no ratio.
std::optional<float> CompressionPresetsController::ratioForTag(int tag) {
    switch (tag) {
        case -1:
        case -11:
            return kAspectRatioFourThree;
        case -2:
        case -12:
            return kAspectRatioSixteenNine;
        case -3:
        case -13:
            return kAspectRatioOneSixSix;
        case -4:
        case -14:
            return kAspectRatioOneEightFive;
        case -5:
        case -15:
            return kAspectRatioTwoThreeFive;
        default:
            return std::nullopt;
    }
}

platform::UserDefaults& CompressionPresetsController::defaults() const {
    return services_.defaults ? *services_.defaults : platform::UserDefaults::standardUserDefaults();
}
platform::NotificationCenter& CompressionPresetsController::center() const {
    return services_.center ? *services_.center : platform::NotificationCenter::defaultCenter();
}
const platform::Bundle& CompressionPresetsController::bundle() const {
    return services_.bundle ? *services_.bundle : platform::Bundle::mainBundle();
}
const platform::media::ComponentRegistry& CompressionPresetsController::registry() const {
    return services_.registry ? *services_.registry : platform::media::ComponentRegistry::shared();
}
// Answers null when no preview service is set, so callers must cope with having no movie.
std::shared_ptr<const platform::media::Movie> CompressionPresetsController::previewMovie() const {
    return services_.previewMovie ? services_.previewMovie() : nullptr;
}

// Setup runs in a fixed order: the menus and dialogs exist before the lock state and the selection
// are shown on the widgets.
void CompressionPresetsController::awakeFromNib() {
    renewCompressorsMenu();
    try {
        // If the sound dialog cannot be made, audioSettings_ stays null and showAudioOptions does
        // nothing; the rest of the editor still starts.
        audioSettings_ = std::make_unique<AudioSettings>(registry());
    } catch (const platform::Exception& e) {
        log("No sound settings dialog: %@", e.reason());
    }
    videoSettings_ = std::make_unique<VideoSettings>(registry());
    // The dialogs are the GUI's; a presenter installed earlier (a test's) stays.
    if (!settingsDialogPresenter()) installQtSettingsDialogs();
    observeNotices();
    setupAudioSettingsMenu();
    // Writes the current setting back unchanged, for the sake of the showLockState call that
    // follows the write.
    setPresetsUnlocked(presetsUnlocked());
    // Applies a selection that was set before the widgets were connected. It has to follow
    // setupAudioSettingsMenu, because the audio presets button is enabled only if that menu has
    // items.
    setSelectedPresets(selected_);
}

// The tokens are kept for the destructor. A changed device count only rechecks which items are
// enabled, while a changed component configuration rebuilds the whole menu with a new
// configurator.
void CompressionPresetsController::observeNotices() {
    auto& notices = center();
    observers_.push_back(notices.addObserver(kCropOverlayModifed,
                                             [this](const platform::Notification& n) { saveCurrentCropRectangle(n); }));
    observers_.push_back(notices.addObserver(Turbo264DeviceCountChangedNotification,
                                             [this](const platform::Notification&) { validateSpecialistItems(); }));
    observers_.push_back(notices.addObserver(kQTComponentConfigChanged,
                                             [this](const platform::Notification&) { renewCompressorsMenu(); }));
}

// --- Selection ------------------------------------------------------------------------------

void CompressionPresetsController::setSelectedPresets(std::vector<CompressionPreset::Ref> presets) {
    // awakeFromNib passes selected_ itself; the parameter is a copy, so this move does not empty
    // its own source.
    selected_ = std::move(presets);
    const bool any = !selected_.empty();
    // "Multiple Values" only where presets are selected and differ; nothing when none are. Qt
    // moves a combo box without placeholder to its first item, so the placeholders change first
    // and an empty editor's boxes are emptied again.
    const auto boxes = editingControls ? editingControls->findChildren<QComboBox*>() : QList<QComboBox*>{};
    for (QComboBox* box : boxes) {
        box->setPlaceholderText(any ? QStringLiteral("Multiple Values") : QString());
        if (!any) box->setCurrentIndex(-1);
    }
    Value::Array content;
    std::vector<std::size_t> all;
    for (const auto& preset : selected_) {
        // The size before the append is the index of the preset about to be added, so three
        // presets give 0, 1 and 2 and the whole content ends up selected.
        all.push_back(content.size());
        content.emplace_back(std::static_pointer_cast<platform::Object>(preset));
    }
    // The content goes in before the indexes, which refer to positions in it.
    selection_->setContent(std::move(content));
    selection_->setSelectionIndexes(std::move(all));
    // The buttons that act on the first selected preset need one.
    for (QAbstractButton* button : {videoSetingsButton.data(), audioSettingsButton.data(), cropSizeButton.data(),
                                    scaleOptionsButton.data(), ratioOptionsButton.data(), dumpButton.data()}) {
        if (button) button->setEnabled(any);
    }
    // Without settings files there is nothing to choose from.
    if (QAbstractButton* button = audioPresetsButton.data()) {
        button->setEnabled(any && audioPresetsMenu && !audioPresetsMenu->isEmpty());
    }
    if (codecMenu) codecMenu->setEnabled(any);
    // The preview shows the first preset's effects.
    CIFilterFactory::advertiseNewFilterStackFor(firstSelectedPreset().get());
}

// --- Crop, scale and ratio menus --------------------------------------------------------------

void CompressionPresetsController::changeCropArea(const QAction* item) {
    if (!item) return;
    // The custom item is recognised by its tag before its title is looked at, since its title need
    // not contain a size.
    if (tagOf(item) == kCustomSizeTag) return askForCustomCrop();
    const std::string title = item->text().toStdString();
    if (title.empty()) return;
    applyCropTitle(title);
}

// Sets the crop of every selected preset from a title holding either "WxH" or a percentage. A size
// wins if the title has both, and a title with neither changes nothing.
void CompressionPresetsController::applyCropTitle(const std::string& title) {
    auto& xy = xyPcre();
    auto& percent = percentPcre();
    for (const auto& preset : selected_) {
        // Starts from the preset's present crop, so a title with a size replaces only the size: an
        // area at 10, 20 cropped to 640x360 still begins at 10, 20.
        platform::Rect area = preset->currentCropping()->cropArea();
        if (xy.search(title)) {
            const auto width = decimal(xy.group(1));
            const auto height = decimal(xy.group(2));
            if (!width || !height) continue;
            area.size = {static_cast<float>(*width), static_cast<float>(*height)};
        } else if (percent.search(title)) {
            // The whole movie is taken; the percentage itself is not used.
            const auto movie = previewMovie();
            // Without a preview movie there is no natural size to take, and the preset keeps its
            // crop.
            if (!movie) continue;
            const platform::Size size = movie->naturalSize();
            area = platform::Rect(0, 0, size.width, size.height);
            // A preset that changes its ratio gets its width from the movie's height: at a height
            // of 1080 and a ratio of 1.5 the area becomes 1620 wide.
            if (preset->valueForKey("changeRatio").boolValue()) {
                area.size.width = size.height * preset->aspectRatio();
            }
        } else {
            continue;
        }
        preset->setCropTo(area);
    }
}

void CompressionPresetsController::changeScaleArea(const QAction* item) {
    if (!item) return;
    if (tagOf(item) == kCustomSizeTag) return askForCustomScale();
    const std::string title = item->text().toStdString();
    if (title.empty()) {
        log("No text to parse - ignoring menu item");
        return;
    }
    // The tag goes along with the title because one menu item can carry a size, a ratio or both.
    applyScaleTitle(title, tagOf(item));
    logMessage(kLoggingDebug, "Done with %@", title);
}

// Works in two steps for each preset: the title sets an absolute size or a percentage, then a
// negative tag may fit one side to a ratio. The ratio step reads the size back from the preset, so
// it builds on what the title has just set.
void CompressionPresetsController::applyScaleTitle(const std::string& title, int tag) {
    auto& xy = xyPcre();
    auto& percent = percentPcre();
    for (const auto& preset : selected_) {
        if (xy.search(title)) {
            const auto width = decimal(xy.group(1));
            const auto height = decimal(xy.group(2));
            if (width && height) {
                preset->setNewMovieSizeWidth(*width);
                preset->setNewMovieSizeHeight(*height);
                // Resize mode 0 goes with a width and height in pixels, mode 1 with a percentage.
                // The mode is set after the numbers, since the size setters can change it.
                preset->setResizeMode(0);
            }
        } else if (percent.search(title)) {
            const auto value = decimal(percent.group(1));
            logMessage(kLoggingDebug, "Setting scale to %@", percent.group(1).value_or(""));
            if (value) {
                preset->setNewMovieSizePercentage(static_cast<float>(*value));
                preset->setResizeMode(1);
            }
        }
        // Typed sizes arrive with tag 0 and therefore stop after the title step.
        const auto ratio = tag < 0 ? ratioForTag(tag) : std::nullopt;
        if (!ratio) continue;
        int width = static_cast<int>(preset->valueForKey("newMovieSizeWidth").integerValue());
        int height = static_cast<int>(preset->valueForKey("newMovieSizeHeight").integerValue());
        // Tags -1 to -9 keep the height and change the width; tags from -10 down keep the width
        // and change the height. So -3 and -13 share a ratio but adjust different sides.
        const bool adjustWidth = -tag <= 9;
        logMessage(kLoggingDebug, "AdjustX?: %@, ratio: %2.2f", adjustWidth ? "Yes" : "No",
                   static_cast<double>(*ratio));
        // From 1280x720 with a ratio of 1.5, adjusting the width gives 720 * 1.5 = 1080, and
        // adjusting the height gives 1280 / 1.5 = 853.33, cut to 853.
        if (adjustWidth) {
            width = static_cast<int>(static_cast<float>(height) * *ratio);
        } else {
            height = static_cast<int>(static_cast<float>(width) / *ratio);
        }
        preset->setNewMovieSizeHeight(height);
        preset->setNewMovieSizeWidth(width);
        // The result is a pixel size, so the preset ends in mode 0 even if the title had just
        // chosen a percentage.
        preset->setResizeMode(0);
    }
}

// Stores the ratio that the tag stands for and leaves the preset's width and height alone. The
// title is only tested for being empty; its text is not parsed.
void CompressionPresetsController::aspectRatioModified(const QAction* item) {
    if (!item) return;
    if (item->text().isEmpty()) {
        log("No text to parse - ignoring menu item");
        return;
    }
    const int tag = tagOf(item);
    // Positive tags are no ratio items. Zero passes this test but finds no ratio below.
    if (tag > 0) return;
    const auto ratio = ratioForTag(tag);
    if (!ratio) return;
    for (const auto& preset : selected_) preset->setValueForKey(*ratio, "aspectRatio");
}

// Tells the user which forms are accepted. The typed text is an argument of the format, not part
// of it, so a percent sign in it is shown as typed, while "50%%" in the format prints as "50%". A
// translation has to keep the "%@".
void CompressionPresetsController::refuseTypedSize(const std::string& text, SizeForm accepted) {
    platform::ui::AlertRequest alert;
    alert.messageText = bundle().localizedString("Size not understood", "The size was not understood");
    alert.informativeText =
        accepted == SizeForm::SizeOrPercentage
            ? platform::format(bundle().localizedString("Size format",
                                                        "\"%@\" is not a size. Type a width and a height such as "
                                                        "640x360, or a percentage such as 50%%."),
                               text)
            : platform::format(bundle().localizedString("Crop format",
                                                        "\"%@\" is not a crop size. Type a width and a height such "
                                                        "as 640x360."),
                               text);
    platform::ui::prompts().runAlert(alert, editingControls ? editingControls->window() : nullptr);
}

namespace {
// Tells a cancelled dialog from an empty answer: cancel gives no value and the callers stop
// quietly, whereas OK on an empty field gives "" and they show the refusal.
std::optional<std::string> askWithDialog(QWidget* parent, const std::string& title, const QString& label) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, qt(title), label, QLineEdit::Normal, QStringLiteral("640x360"), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}
}  // namespace

void CompressionPresetsController::askForCustomScale() {
    // With nothing selected the answer could not be applied, so the question is not asked.
    if (selected_.empty()) return;
    const std::string title = bundle().localizedString("Custom scale", "Scale To Size");
    const auto text = services_.askForSize
                          ? services_.askForSize(title)
                          : askWithDialog(editingControls, title, QStringLiteral("Width x height, or a percentage:"));
    if (!text) return;
    // applyScaleTitle passes over text it cannot match without a word, so the check and the alert
    // have to come first.
    if (!xyPcre().search(*text) && !percentPcre().search(*text)) {
        return refuseTypedSize(*text, SizeForm::SizeOrPercentage);
    }
    // Tag 0 carries no ratio, so the typed numbers are used exactly as they are.
    applyScaleTitle(*text, 0);
}

void CompressionPresetsController::askForCustomCrop() {
    if (selected_.empty()) return;
    const std::string title = bundle().localizedString("Custom crop", "Crop To Size");
    const auto text = services_.askForSize ? services_.askForSize(title)
                                           : askWithDialog(editingControls, title, QStringLiteral("Width x height:"));
    if (!text) return;
    // A typed percentage would crop to the whole movie whatever its number (as the menu's
    // percentage item does): only a width and a height are taken here.
    if (!xyPcre().search(*text)) return refuseTypedSize(*text, SizeForm::SizeOnly);
    applyCropTitle(*text);
}

// --- Audio settings files -------------------------------------------------------------------

void CompressionPresetsController::setupAudioSettingsMenu() {
    if (!audioPresetsMenu) return;
    // Emptied first, so a second call does not list the files twice.
    audioPresetsMenu->clear();
    // The bundle's "AudioPresets" array lists base names; a name N stands for the resource file
    // N.audio-settings. Without an array the menu stays empty, and entries that are not strings
    // are passed over.
    const Value names = bundle().objectForInfoDictionaryKey("AudioPresets");
    if (!names.isArray()) return;
    for (const auto& name : names.arrayValue()) {
        if (!name.isString()) continue;
        const std::string path = bundle().resourcesPath() + "/" + name.stringValue() + ".audio-settings";
        Value::Data bytes;
        try {
            // The file is read now and its bytes travel with the menu item, so choosing the item
            // later needs no file access. The size limit passed is 1 << 20, or 1048576 bytes. A
            // failed read skips this name and the loop goes on.
            const std::string text = platform::readFile(path, 1u << 20);
            bytes.assign(text.begin(), text.end());
        } catch (const platform::Exception&) {
            log("%@ doesn't exist for %@, skipped", path, name.stringValue());
            continue;
        }
        QAction* item = audioPresetsMenu->addAction(
            qt(bundle().localizedString(name.stringValue(), name.stringValue(), "InfoPlist")));
        item->setFont(smallMenuFont());
        // This QByteArray constructor copies, so the item's data stays valid after bytes goes out
        // of scope at the end of the pass.
        item->setData(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
        QObject::connect(item, &QAction::triggered, audioPresetsMenu,
                         [this, item] { loadPresetUsingAssociatedData(item); });
    }
}

void CompressionPresetsController::loadPresetUsingAssociatedData(const QAction* item) {
    if (!item) return;
    const QByteArray bytes = item->data().toByteArray();
    if (bytes.isEmpty()) return;
    const Value::Data data(bytes.begin(), bytes.end());
    // The file is outside input: it must be a SavedSettings archive before any preset takes it.
    try {
        // Called only for the exception it throws on damaged data; the decoded settings are
        // dropped, and the presets receive the original bytes below.
        SavedSettings::fromArchivedData(data);
    } catch (const platform::Exception& e) {
        log("Audio settings of %@ are damaged, ignored: %@", item->text().toStdString(), e.reason());
        return;
    }
    // Reached only once the check has passed, so either every selected preset gets the new
    // settings or none does.
    for (const auto& preset : selected_) preset->setAudioSettingsData(Value(data));
}

// --- Export components ------------------------------------------------------------------------

void CompressionPresetsController::renewCompressorsMenu() {
    log("Refresh compression presets menu");
    // The tags belong to one configurator, so a new one goes together with a rebuilt menu. It is
    // made even if there is no menu, because the lookups by tag use it too.
    compressorMgmt_ = ComponentConfigurator::create(registry(), defaults(), platform::RunLoop::main(), center());
    if (!specialistCodecs) return;
    specialistCodecs->clear();
    const auto entries = compressorMgmt_->unassociated();
    std::int64_t group = 0;
    int position = 0;
    for (const auto& entry : entries) {
        // Counting from 1 keeps 0 free for items without a tag. With three entries of which the
        // second is disabled, the items get tags 1 and 3.
        ++position;  // disabled entries use up their position too
        if (!entry->valueForKey("enabled").boolValue()) continue;
        const auto entryGroup = ComponentConfigurator::deriveManufacturerGroup(*entry);
        // Disabled entries are skipped before this comparison, so a group with no enabled entry
        // adds no separator. Entries of one group share a section only if they follow each other
        // in the list.
        if (entryGroup != group) specialistCodecs->addSeparator();
        group = entryGroup;
        QAction* item = specialistCodecs->addAction(qt(entry->valueForKey("name").stringValue()));
        item->setFont(smallMenuFont());
        item->setToolTip(qt(entry->valueForKey("info").stringValue()));
        item->setProperty(kTagProperty, position);
        // The same position is stored on the item and in the configurator; this pairing lets
        // presetIsAvailable and createSpecialPresetNumber get from the item back to its entry.
        compressorMgmt_->associateTagWithType(position, entry);
        QObject::connect(item, &QAction::triggered, specialistCodecs, [this, item] { createSpecialPreset(item); });
    }
    // Runs after the loop, when every tag has been associated and can be looked up.
    validateSpecialistItems();
}

// Decides whether a menu item can be used: its tag must lead to an entry, and the registry must
// know a component with exactly that type, subtype and manufacturer.
bool CompressionPresetsController::presetIsAvailable(int tag) const {
    const auto entry = compressorMgmt_ ? compressorMgmt_->lookupCompressorUsingTag(tag) : nullptr;
    if (!entry) {
        log("Error looking up tag %d - nothing known about that one!", tag);
        return false;
    }
    const OSType maker = entry->code("manufacturer");
    // A Turbo.264 format needs the encoder plugged in, not only its component installed.
    if (maker == fourCharCode("ElGt") && !turboH264Available()) return false;
    return QTMovie::getComponentName(registry(), entry->code("type"), entry->code("subtype"), maker).has_value();
}

void CompressionPresetsController::validateSpecialistItems() {
    if (!specialistCodecs) return;
    for (QAction* item : specialistCodecs->actions()) {
        if (item->isSeparator()) continue;
        const int tag = tagOf(item);
        // Items without a positive tag name no component to check, so they stay enabled.
        if (tag < 1) {
            item->setEnabled(true);
            continue;
        }
        logMessage(kLoggingDebug, "Checking %@", item->text().toStdString());
        item->setEnabled(presetIsAvailable(tag));
    }
}

// Makes a preset for the chosen component and puts it in the browser's folder. The folder is
// settled first, so that no preset is created when there is nowhere to put it.
void CompressionPresetsController::createSpecialPreset(const QAction* item) {
    const int tag = item ? tagOf(item) : 0;
    if (tag == 0) return;
    if (!browser_.folderForNewPreset) {
        log("No presets browser to add a preset to");
        return;
    }
    const auto folder = std::dynamic_pointer_cast<Folder>(browser_.folderForNewPreset());
    if (!folder) return;
    const auto preset = createSpecialPresetNumber(tag);
    if (preset) folder->addPresetsObject(preset);
    // The view is reloaded even if no preset came back, and before the selection, so that the
    // browser can already show the preset it is asked to select.
    if (browser_.reloadEntireView) browser_.reloadEntireView();
    if (preset && browser_.selectObject) browser_.selectObject(preset);
}

// An unknown tag is passed on as a null entry rather than stopped here, because the next method
// tells the user about it.
CompressionPreset::Ref CompressionPresetsController::createSpecialPresetNumber(int tag) {
    const auto entry = compressorMgmt_ ? compressorMgmt_->lookupCompressorUsingTag(tag) : nullptr;
    if (!entry) log("Error looking up tag %d, nothing is known about this compressor", tag);
    return createSpecialPresetFromDictionary(entry.get());
}

// Creates the preset first and fills it from the entry. If the entry is null or has no name, the
// user gets an alert and the new preset is deleted again.
CompressionPreset::Ref CompressionPresetsController::createSpecialPresetFromDictionary(const ComponentEntry* entry) {
    const OSType type = entry ? entry->code("type") : 0;
    const OSType subType = entry ? entry->code("subtype") : 0;
    const OSType maker = entry ? entry->code("manufacturer") : 0;
    if (!browser_.createNewPreset) {
        log("No presets browser to make a preset in");
        return nullptr;
    }
    const auto preset = browser_.createNewPreset();
    if (!preset) return nullptr;
    const Value name = entry ? entry->valueForKey("name") : Value();
    if (name.isString()) {
        preset->setName(name.stringValue());
        // The three codes are stored as text; showVideoOptions turns them back into codes to open
        // the dialog of this component.
        preset->setValueForKey(osTypeToString(type), "specialistCodecType");
        preset->setValueForKey(osTypeToString(subType), "specialistCodec");
        preset->setValueForKey(osTypeToString(maker), "specialistCodecManufacturer");
        preset->setValueForKey(true, "isThisASpecialistCodec");
        // Has to follow the codes, since they say which component is to be examined.
        preset->detectIfComponentHasExportSettings();
        preset->setFollowFrameRateOfSourceMovie(false);
        if (entry->valueForKey("resize").boolValue()) {
            preset->setValueForKey(true, "resize");
            preset->setResizeMode(static_cast<int>(entry->valueForKey("resizeMode").integerValue()));
            preset->setNewMovieSizeWidth(static_cast<int>(entry->valueForKey("width").integerValue()));
            preset->setNewMovieSizeHeight(static_cast<int>(entry->valueForKey("height").integerValue()));
            // The width and height setters choose absolute mode; the entry's mode stands.
            preset->setResizeMode(static_cast<int>(entry->valueForKey("resizeMode").integerValue()));
        }
        if (maker == fourCharCode("ElGt")) {
            // The result is not needed: if the encoder's component is missing or will not open,
            // the preset is kept with its general values and simply lacks these settings.
            setupSpecificElgato(subType, preset);
            preset->setName(name.stringValue());
        }
        return preset;
    }
    // With a null entry all three codes are 0, and the alert names them in that form.
    const std::string codes =
        platform::format("%@/%@ %@", printableOSType(type), printableOSType(subType), printableOSType(maker));
    log("Compressor %@ is not available", codes);
    platform::ui::AlertRequest alert;
    alert.messageText = bundle().localizedString("Not avail title", "Unable to load that compressor");
    alert.informativeText = platform::format(
        bundle().localizedString("Not available",
                                 "Sorry, the chosen compressor (%@) doesn't appear to be available on this system"),
        codes);
    alert.buttons = {"OK"};
    platform::ui::prompts().runAlert(alert, editingControls ? editingControls->window() : nullptr);
    // Takes back the preset created above, so a refused compressor leaves no empty preset in the
    // store.
    if (auto* context = preset->managedObjectContext()) context->deleteObject(preset);
    return nullptr;
}

// Writes the format's subtype code into the preset's encoder settings. A missing component, or one
// that will not open, gives null and leaves the preset as it was; later exceptions reach the
// caller after the instance is closed.
CompressionPreset::Ref CompressionPresetsController::setupSpecificElgato(OSType code,
                                                                         const CompressionPreset::Ref& preset) {
    const platform::media::ComponentDescription turbo{fourCharCode("spit"), fourCharCode("Turb"), fourCharCode("ElGt")};
    const auto component = QTComponent::findComponent(turbo, registry());
    if (!component) {
        log("No Elgato Turbo 264 component installed");
        return nullptr;
    }
    ComponentInstance instance{};
    try {
        instance = component->open();
    } catch (const platform::Exception&) {
        log("Unable to construct the Elgato 264 component");
        return nullptr;
    }
    try {
        // The component keeps no settings of its own here: the preset's are its settings.
        const auto current = preset->settingsData("videoSettingsData", false);
        const auto bytes = current ? current->atomContainer() : std::nullopt;
        // A preset without stored settings starts from a new container.
        auto container = bytes ? QTCocoaAtomContainer::fromData(*bytes) : QTCocoaAtomContainer::create();
        for (auto children = container->root().childEnumerator(); auto child = children.nextObject();) {
            // Only the atom of this type with ID 1 is rewritten. If there is none, the container
            // is stored without the code.
            if (child->type() == fourCharCode("TPst") && child->atomID() == 1) {
                // The atom holds the code with its highest byte first, whatever the machine's own
                // order: 'ElGt', 0x456C4774, is written as 45 6C 47 74.
                const std::uint8_t big[4] = {static_cast<std::uint8_t>(code >> 24),
                                             static_cast<std::uint8_t>(code >> 16),
                                             static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
                child->setData(big);
                break;
            }
        }
        SavedSettings settings;
        settings.setAtomContainer(container->asData());
        preset->setSavedVideoSettings(settings);
    } catch (...) {
        // Closed here as well as on the normal path, because the open instance has no owner that
        // would close it during the rethrow.
        component->close(instance);
        throw;
    }
    component->close(instance);
    return preset;
}

// --- Adding and deleting -------------------------------------------------------------------

namespace {
// The undo of an addition or deletion only reloads the browser: the context undoes the objects.
void registerRefreshUndo(CompressionPresetsController& controller, platform::store::ManagedObjectContext* context,
                         const std::string& actionName) {
    // Without a context or an undo manager no refresh is registered.
    auto* undo = context ? context->undoManager() : nullptr;
    if (!undo) return;
    // The undo stack may outlive the controller, so the action holds it weakly and does nothing
    // once it is gone.
    undo->registerUndo([weak = controller.weak_from_this()] {
        if (const auto self = weak.lock()) self->refreshView();
    });
    // The name is left alone while an undo is running, as it describes the user's action and not
    // its reversal.
    if (!undo->isUndoing()) undo->setActionName(actionName);
}
}  // namespace

// Adds an empty preset to the browser's current folder and selects it. Null is returned if the
// browser is not connected, the target is not a Folder or no preset could be made.
CompressionPreset::Ref CompressionPresetsController::addPresetToCurrentFolder() {
    if (!browser_.folderForNewPreset || !browser_.createNewPreset) {
        log("No presets browser to add a preset to");
        return nullptr;
    }
    const auto folder = std::dynamic_pointer_cast<Folder>(browser_.folderForNewPreset());
    if (!folder) return nullptr;
    // Earlier edits are processed before the preset exists, which keeps them apart from the
    // changes of the addition.
    if (auto* context = folder->managedObjectContext()) context->processPendingChanges();
    const auto preset = browser_.createNewPreset();
    if (!preset) return nullptr;
    folder->addPresetsObject(preset);
    logMessage(kLoggingDebug, "Inserting new preset into %@", folder->name());
    registerRefreshUndo(*this, folder->managedObjectContext(), bundle().localizedString("Add preset", "Add preset"));
    // The reload comes before the selection, as in createSpecialPreset.
    refreshView();
    if (browser_.selectObject) browser_.selectObject(preset);
    return preset;
}

void CompressionPresetsController::removeCurrentPresetOrFolder() {
    if (!browser_.deleteSelectedObjects) {
        log("No presets browser to delete from");
        return;
    }
    // The context is fetched before the deletion, after which the first selected preset may no
    // longer lead to it. If no preset is selected it stays null and no refresh is registered for
    // undo.
    platform::store::ManagedObjectContext* context = nullptr;
    if (const auto first = firstSelectedPreset()) context = first->managedObjectContext();
    browser_.deleteSelectedObjects();
    registerRefreshUndo(*this, context, bundle().localizedString("Delete", "Delete"));
    refreshView();
    // Comes last, after the reload, to bring the selection in line with what is left.
    if (browser_.synchronizeSelection) browser_.synchronizeSelection();
}

void CompressionPresetsController::refreshView() {
    if (browser_.reloadEntireView) browser_.reloadEntireView();
}

// --- Dialogs --------------------------------------------------------------------------------

void CompressionPresetsController::showVideoOptions() {
    const auto preset = firstSelectedPreset();
    // Nothing opens without a selected preset, or before awakeFromNib has made the dialog.
    if (!preset || !videoSettings_) return;
    auto settings = preset->videoSettings();
    const auto movie = previewMovie();
    // Without a preview movie the dialog gets a default duration and a null movie.
    platform::Time duration;
    if (movie) {
        duration = movie->duration();
        log("We've a movie, with duration %ld", static_cast<long>(duration.value));
    }
    bool confirmed = false;
    // A specialist preset is configured by its own export component, found by the three stored
    // codes; other presets use the standard video dialog.
    if (preset->isThisASpecialistCodec()) {
        confirmed = videoSettings_->showStandardMovieExporter(
            componentCodeFromText(preset->specialistCodecType()),
            componentCodeFromText(preset->specialistCodec().value_or("")),
            componentCodeFromText(preset->specialistCodecManufacturer()), *settings, movie, duration);
    } else {
        confirmed = videoSettings_->show(*settings, movie, duration);
    }
    // Settings are saved to the preset only after the user confirms, and only to the first
    // selected one.
    if (confirmed) preset->setSavedVideoSettings(*settings);
}

void CompressionPresetsController::showAudioOptions() {
    const auto preset = firstSelectedPreset();
    // audioSettings_ is null if its creation failed in awakeFromNib.
    if (!preset || !audioSettings_) return;
    auto settings = preset->audioSettings();
    if (audioSettings_->show(*settings)) preset->setSavedAudioSettings(*settings);
}

void CompressionPresetsController::setVideoCompressorIndex(int index) {
    const auto formats = Device::compressionFormats(registry());
    // The index is a position in Device::compressionFormats, which is queried again here, so the
    // menu has to list the formats in that order. A cleared box sends -1 and is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= formats.size()) return;
    for (const auto& preset : selected_) preset->setVideoCompressor(*formats[static_cast<std::size_t>(index)]);
}

// --- Lock, notices, dump --------------------------------------------------------------------

bool CompressionPresetsController::presetsUnlocked() const {
    return defaults().boolForKey(kPresetsUnlockedKey);
}

void CompressionPresetsController::setPresetsUnlocked(bool unlocked) {
    // The default is written before the display is refreshed, so that showLockState runs with the
    // new value in place.
    defaults().setObject(unlocked, kPresetsUnlockedKey);
    showLockState();
}

void CompressionPresetsController::showLockState() {
    const bool locked = selectedPresetsLocked();
    // Disabling the parent widget disables the controls inside it. Those that setSelectedPresets
    // disabled on their own stay disabled when the parent is enabled again.
    if (editingControls) editingControls->setEnabled(!locked);
    if (QWidget* notice = lockNotice.data()) notice->setHidden(!locked);
    if (editingBackground) editingBackground->setPdfImageName(locked ? QStringLiteral("lock") : QString());
    if (unlockPresetsButton) {
        unlockPresetsButton->setIcon(padlockIcon(locked));
        // The text names what a click will do and the icon shows the present state: locked presets
        // show a closed padlock beside "Unlock Presets".
        unlockPresetsButton->setText(locked ? QStringLiteral("Unlock Presets") : QStringLiteral("Lock Presets"));
        unlockPresetsButton->setToolTip(locked ? QStringLiteral("Presets are locked: click to allow editing")
                                               : QStringLiteral("Click to protect presets from changes"));
    }
}

// A service, if set, answers in place of the hardware query. An exception from the query counts as
// no encoder, which disables the items that need one.
bool CompressionPresetsController::turboH264Available() const {
    if (services_.turboAvailable) return services_.turboAvailable();
    try {
        const auto turbo = Turbo264::defaultTurbo264();
        return turbo && turbo->isAvailable();
    } catch (const platform::Exception& e) {
        log("Turbo.264 presence unknown: %@", e.reason());
        return false;
    }
}

void CompressionPresetsController::saveCurrentCropRectangle(const platform::Notification& notice) {
    const auto preset = firstSelectedPreset();
    // The notice is taken only from an object of class CropOverlay and only while a preset is
    // selected. A missing or non-data "cropRectAsData" is dropped without a message.
    if (!preset || !notice.object || notice.object->className() != "CropOverlay") return;
    const auto found = notice.userInfo.find("cropRectAsData");
    if (found == notice.userInfo.end() || !found->second.isData()) return;
    const Value& data = found->second;
    // The overlay's archive must be a Cropping before the preset keeps it.
    try {
        if (!platform::KeyedUnarchiver::unarchiveRootObject(data.dataValue(), {Cropping::kClassName})
                 .objectAs<Cropping>()) {
            return;
        }
    } catch (const platform::Exception& e) {
        log("Crop rectangle of the overlay refused: %@", e.reason());
        return;
    }
    // The preset keeps the overlay's archive as received; the object decoded above served only for
    // the check.
    preset->setCropOptions(data);
}

// Writes the first selected preset's stored settings to the desktop folder and returns the paths,
// from none to two. A folder that cannot be made raises an exception before anything is written.
std::vector<std::string> CompressionPresetsController::dumpPreset() {
    const auto preset = firstSelectedPreset();
    if (!preset) return {};
    std::string folder = services_.desktopFolder
                             ? services_.desktopFolder()
                             : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    // A fresh account may have no Desktop folder yet.
    if (!platform::paths::createDirectoryWithParents(folder)) {
        platform::Exception::raise("NSFileHandleOperationException", "Unable to make the folder %@", folder);
    }
    std::vector<std::string> written;
    // Pairs each stored key with its file suffix. The audio suffix is the one
    // setupAudioSettingsMenu looks for in the resources, and both hold the bare settings data.
    const std::pair<const char*, const char*> halves[] = {{"videoSettingsData", ".video-settings"},
                                                          {"audioSettingsData", ".audio-settings"}};
    for (const auto& [key, suffix] : halves) {
        const Value data = preset->primitiveValue(key);
        // A half that has no stored data gets no file, so a preset with only video settings yields
        // a single path.
        if (!data.isData()) continue;
        written.push_back(PresetSettingsDump::writeToFreeFile(folder, preset->name(), suffix, data.dataValue()));
        log("Wrote %@", written.back());
    }
    return written;
}
