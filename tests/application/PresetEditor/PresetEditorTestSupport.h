/*
 * Builds one complete editor per test under a fresh temporary folder and takes it down again
 * afterwards. The controller gets its surroundings as callbacks and borrowed pointers: the
 * callbacks read fixture members at the moment they are called, so a test changes what the editor
 * sees by assigning movie_, typed_ or turboPlugged_ after SetUp. In the other direction the
 * browser hooks write into reloads_ and selectedByEditor_, where a test reads what the editor
 * asked for. A typical test unlocks the presets, makes some with makePreset, selects them on the
 * controller, works a menu or a widget and reads the presets back.
 */
#pragma once
// The preset editor over a real store, a private bundle (an "AudioPresets" list and its settings
// file), private user defaults and notification centre, with the view built into a window.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../../support/QtTestSupport.h"
#include "CompressionPreset.h"
#include "Folder.h"
#include "ModelClassRegistration.h"
#include "ModelSchema.h"
#include "ModelServices.h"
#include "PresetEditor/CompressionPresetsController.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/AtomicFile.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/RunLoop.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "ui/Prompts.h"
#include "ui/ScriptedPrompts.h"
#include "ui/WindowBuilder.h"

namespace editor_test {

class TestFolder {
public:
    TestFolder() {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array. The result points into that array, which is why path_ takes a copy.
        char pattern[] = "/tmp/pellux-editor-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        // ASSERT macros cannot be used in a constructor, so a failure is recorded and leaves an
        // empty path, which the destructor skips.
        path_ = made ? made : "";
    }
    ~TestFolder() {
        // The overload with an error code reports a failed removal instead of throwing from a
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline SoundCompressionSettings sound(int rate) {
    SoundCompressionSettings s;
    s.format = stringToOSType("aac ");
    s.sampleRate = rate;
    s.sampleSize = 16;
    s.channels = 2;
    return s;
}

inline platform::Value::Data soundArchive(int rate) {
    return SavedSettings(soundSettingsContainer(sound(rate))->asData()).archivedData();
}

// The menu item titled `title`, in submenus too.
inline QAction* findItem(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    // A title is compared before its submenu is searched, so an entry that holds a submenu can
    // itself be found. Plain items have a null menu(), where the recursion ends.
    for (QAction* item : menu->actions()) {
        if (item->text() == title) return item;
        if (QAction* inner = findItem(item->menu(), title)) return inner;
    }
    return nullptr;
}

class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pellux_test::application();
        platform::markMainThread();
        registerModelArchivableClasses();
        writeBundle();
        bundle_ = std::make_unique<platform::Bundle>(resources());
        auto services = std::make_shared<ModelServices>();
        services->bundle = bundle_.get();
        services->center = &center_;
        services->runLoop = &platform::RunLoop::current();
        ModelClasses classes;
        registerModelClasses(classes, services);
        context_ = platform::store::ManagedObjectContext::create(makePelluxModel(classes));
        context_->addStore(folder_.path() + "/Pellux.xml");
        defaults_ = std::make_unique<platform::UserDefaults>(folder_.path() + "/defaults.plist");
        std::filesystem::create_directories(desktop());
        prompts_ = std::make_shared<platform::ui::ScriptedPrompts>();
        platform::ui::setPrompts(prompts_);

        PresetEditorServices editor;
        // These are raw pointers to what the fixture owns; TearDown lets go of the controller
        // while they are still valid.
        editor.defaults = defaults_.get();
        editor.center = &center_;
        editor.bundle = bundle_.get();
        // The override of a derived fixture is reached because this runs in SetUp; from the base
        // constructor a virtual call would still pick the version here.
        editor.registry = registry();
        editor.turboAvailable = [this] { return turboPlugged_; };
        editor.previewMovie = [this] { return movie_; };
        editor.desktopFolder = [this] { return desktop(); };
        editor.askForSize = [this](const std::string&) { return typed_; };
        controller_ = std::make_shared<CompressionPresetsController>(editor);
        window_ = std::make_unique<QWidget>();
        window_->resize(560, 420);
        view_ = buildPresetEditorView(*controller_, bindings_, window_.get());
        view_->setGeometry(0, 0, 560, 420);
        controller_->setBrowserHooks(browserHooks());
        controller_->awakeFromNib();
    }

    void TearDown() override {
        // Bindings go first, while the widgets and the controller still exist. The prompts are set
        // process-wide, so they are cleared for the next test.
        bindings_.unbindAll();
        window_.reset();
        controller_.reset();
        platform::ui::setPrompts(nullptr);
    }

    // The registry the editor offers components from; none: the shared one.
    virtual const platform::media::ComponentRegistry* registry() { return nullptr; }

    PresetBrowserHooks browserHooks() {
        PresetBrowserHooks hooks;
        hooks.createNewPreset = [this] {
            return context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        };
        hooks.folderForNewPreset = [this]() -> platform::store::ManagedObject::Ref { return userFolder(); };
        hooks.reloadEntireView = [this] { ++reloads_; };
        hooks.selectObject = [this](const platform::store::ManagedObject::Ref& object) { selectedByEditor_ = object; };
        return hooks;
    }

    // Made on first use and then kept, so the hook and a test that looks into the folder
    // afterwards get the same object.
    std::shared_ptr<Folder> userFolder() {
        if (!folderObject_) {
            folderObject_ = context_->insertNewObjectAs<Folder>(kFolderEntity);
            folderObject_->setName("My Presets");
        }
        return folderObject_;
    }

    std::string resources() const { return folder_.path() + "/Resources"; }
    std::string desktop() const { return folder_.path() + "/Desktop"; }

    // "AudioPresets" names two files, only the first of which exists.
    void writeBundle() {
        std::filesystem::create_directories(resources());
        platform::Value::Dictionary info{
            {"AudioPresets", platform::Value::Array{platform::Value("AAC 48 kHz"), platform::Value("Missing")}}};
        platform::writeFileAtomically(resources() + "/Info.plist", platform::xmlPropertyList(platform::Value(info)));
        const auto bytes = soundArchive(48000);
        // The file name is the listed name plus the extension; its content can be rebuilt with
        // soundArchive(48000) for comparison.
        platform::writeFileAtomically(resources() + "/AAC 48 kHz.audio-settings",
                                      std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    }

    CompressionPreset::Ref makePreset(const std::string& name, int width = 1000, int height = 480) {
        auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        preset->setName(name);
        preset->setNewMovieSizeWidth(width);
        preset->setNewMovieSizeHeight(height);
        preset->setResizeMode(0);
        return preset;
    }

    // A fresh editor starts locked, so tests that edit call this first.
    void unlock() { controller_->setPresetsUnlocked(true); }

    // Looks up by object name and type; an unknown name or a type that does not match gives null.
    template <class W>
    W* child(const char* name) const {
        return view_->findChild<W*>(QString::fromLatin1(name));
    }

    // Declared first and so destroyed last: the store, the defaults and the bundle below have
    // their files inside it.
    TestFolder folder_;
    platform::NotificationCenter center_;
    std::unique_ptr<platform::Bundle> bundle_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::ui::ScriptedPrompts> prompts_;
    std::shared_ptr<CompressionPresetsController> controller_;
    platform::ui::BindingSet bindings_;
    std::unique_ptr<QWidget> window_;
    QWidget* view_ = nullptr;
    std::shared_ptr<Folder> folderObject_;
    std::shared_ptr<const platform::media::Movie> movie_;
    // Empty stands for a cancelled size question.
    std::optional<std::string> typed_;
    bool turboPlugged_ = false;
    int reloads_ = 0;
    platform::store::ManagedObject::Ref selectedByEditor_;
};

}  // namespace editor_test
