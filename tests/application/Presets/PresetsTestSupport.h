/*
 * Gives each presets test a full browser that can be closed and started again. SetUp makes what
 * outlives a quit (clock, prompts, bundle, model), then calls launch, which makes what one run
 * owns: defaults, context, window and browser. Both runs around a relaunch use the files under
 * folder_, so state carried over has passed through them. The callbacks given to the browser read
 * the fixture's members when they are called, and the helpers insert into the current context_ or
 * read back through the datasource.
 */
#pragma once
// A presets browser over a real store file, real user defaults file, the build's factory
// settings files, the offscreen clipboard and scripted alerts, on a manual clock. `relaunch`
// ends this browser as a quit does (terminate notice, defaults and store written) and makes a
// new one over the same files.

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "../../model/ModelTestSupport.h"
#include "../../support/QtTestSupport.h"
#include "CompressionPreset.h"
#include "Folder.h"
#include "ModelClassRegistration.h"
#include "ModelSchema.h"
#include "ModelServices.h"
#include "Presets/PresetsBrowser.h"
#include "QuickTime/ComponentConfigurator.h"
#include "SelectedEffect.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"
#include "store/ManagedObjectContext.h"
#include "ui/Pasteboard.h"
#include "ui/ScriptedPrompts.h"

namespace presets_test {

// PELLUX_BINARY_DIR has to be a string literal, since the compiler joins it to the text after it.
inline std::string factoryResources() {
    return PELLUX_BINARY_DIR "/bin/Resources";
}

class BrowserFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the clipboard and the widgets made in launch need a running Qt
        // application.
        pellux_test::application();
        registerModelArchivableClasses();
        clock_ = std::make_shared<platform::ManualClock>(1000);
        platform::RunLoop::main().setClock(clock_);
        prompts_ = std::make_shared<platform::ui::ScriptedPrompts>();
        platform::ui::setPrompts(prompts_);
        bundle_ = std::make_unique<platform::Bundle>(factoryResources());
        auto services = std::make_shared<ModelServices>();
        // A plain pointer: bundle_ stays the owner. It is declared before model_, so it is
        // destroyed after it.
        services->bundle = bundle_.get();
        services->runLoop = &platform::RunLoop::main();
        ModelClasses classes;
        registerModelClasses(classes, services);
        model_ = makePelluxModel(classes);
        // The clipboard belongs to the application, not to the fixture, so a copy made by an
        // earlier test would otherwise still be there to paste.
        QApplication::clipboard()->clear();
        launch();
    }
    void TearDown() override {
        // The window goes first because it owns the browser's view; the browser goes before the
        // context and defaults its callbacks read.
        window_.reset();
        browser_.reset();
        context_.reset();
        defaults_.reset();
        // Prompts and clock are shared by the whole process, so they are put back for tests that
        // do not use this fixture.
        platform::ui::setPrompts(nullptr);
        platform::RunLoop::main().setClock(platform::Clock::system());
    }

    void launch() {
        defaults_ = std::make_unique<platform::UserDefaults>(folder_.path() + "/defaults.plist");
        context_ = platform::store::ManagedObjectContext::create(model_);
        context_->addStore(folder_.storePath());
        window_ = std::make_unique<QWidget>();
        window_->resize(300, 600);
        browser_ = std::make_unique<PresetsBrowser>(*defaults_);
        QWidget* view = makePresetsBrowser(*browser_);
        // Parenting hands the view to window_, which deletes it; nothing here may delete it
        // separately.
        view->setParent(window_.get());
        view->setGeometry(0, 0, 300, 600);
        auto& factory = browser_->factoryPresets;
        factory.setBundle(bundle_.get());
        // Captures `this`, not the defaults, so defaults_ is looked up at call time. It must not
        // be called while defaults_ is empty, as it is between the resets and the next launch.
        factory.setCatalogueMaker([this] {
            return ComponentConfigurator::create(platform::media::ComponentRegistry::shared(), *defaults_,
                                                 platform::RunLoop::main(), center_);
        });
        // The preset editor's export-component presets: one per entry, named after it.
        factory.setSpecialPresetMaker([this](const ComponentEntry& entry) {
            auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
            preset->setName(entry.valueForKey("name").stringValue());
            // Keeps counting across relaunches, as launch does not set it back to 0; compare
            // against an earlier value to see what one run made.
            ++specialPresetsMade_;
            return preset;
        });
        browser_->datasource.setContextProvider([this] { return context_; });
        window_->show();
        // Loading waits until the bundle, both makers and the context provider are set.
        browser_->datasource.loadData();
    }
    // Quits and starts again over the same store and defaults files.
    void relaunch() {
        // The notice is posted while the browser and both stores are still alive, so whatever its
        // observers write is included in the synchronize and save that follow. TearDown leaves out
        // all three steps.
        platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
        defaults_->synchronize();
        context_->save();
        window_.reset();
        browser_.reset();
        context_.reset();
        defaults_.reset();
        launch();
    }
    // The clock jumps by the whole span before any pass runs: from 1000, runFor(0.5) lets
    // callbacks see 1000.5, not the times between. Repeated passes let work queued by one pass run
    // in a later one.
    void runFor(double seconds) {
        clock_->advance(seconds);
        for (int i = 0; i < 4; ++i) platform::RunLoop::main().runOnce(0);
        QCoreApplication::processEvents();
    }

    FolderAndPresetsDatasource& ds() { return browser_->datasource; }
    KVDOutlineView& outline() { return *browser_->outlineView; }

    // The folder belongs to the current context_. After a relaunch, fetch it again with
    // folderNamed instead of using the old pointer.
    std::shared_ptr<Folder> userFolder(const std::string& name) {
        auto folder = context_->insertNewObjectAs<Folder>(kFolderEntity);
        folder->setName(name);
        return folder;
    }
    // `folder` must not be null. The effects are bare objects with nothing set on them, enough for
    // tests that count or copy them; 0 adds none.
    CompressionPreset::Ref presetIn(const std::shared_ptr<Folder>& folder, const std::string& name, int effects = 0) {
        auto preset = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        preset->setName(name);
        for (int i = 0; i < effects; ++i) {
            auto effect = context_->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
            preset->addEffectsObject(effect);
        }
        folder->addPresetsObject(preset);
        return preset;
    }
    std::vector<std::string> namesOf(const std::vector<CompressionPreset::Ref>& presets) const {
        std::vector<std::string> names;
        for (const auto& p : presets) names.push_back(p->name());
        return names;
    }
    std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        for (const auto& f : ds().arrangedFolders()) names.push_back(f->name());
        return names;
    }
    // Gives the first match in arranged order when names repeat, and null when there is none, so
    // check the result before using it.
    std::shared_ptr<Folder> folderNamed(const std::string& name) {
        for (const auto& f : ds().arrangedFolders())
            if (f->name() == name) return f;
        return nullptr;
    }
    std::size_t count(const char* entity) const { return context_->allObjects(entity).size(); }

    // Declared first and so destroyed last, after the objects that work on its files.
    ModelTestFolder folder_;
    std::shared_ptr<platform::ManualClock> clock_;
    std::shared_ptr<platform::ui::ScriptedPrompts> prompts_;
    std::unique_ptr<platform::Bundle> bundle_;
    // Serves only the component catalogue; relaunch posts its notice to the default centre
    // instead.
    platform::NotificationCenter center_;
    std::shared_ptr<platform::store::ManagedObjectModel> model_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<PresetsBrowser> browser_;
    int specialPresetsMade_ = 0;
};

}  // namespace presets_test
