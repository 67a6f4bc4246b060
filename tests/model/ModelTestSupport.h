#pragma once
// A private folder per test for store files, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class ModelTestFolder {
public:
    ModelTestFolder() {
        char pattern[] = "/tmp/pellux-model-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "";
    }
    ~ModelTestFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ModelTestFolder(const ModelTestFolder&) = delete;
    ModelTestFolder& operator=(const ModelTestFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string storePath() const { return path_ + "/Pellux.xml"; }

private:
    std::string path_;
};

#include <memory>

#include "ModelClassRegistration.h"
#include "ModelSchema.h"
#include "ModelServices.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/SavedSettings.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/Clock.h"
#include "foundation/runloop/RunLoop.h"
#include "store/ManagedObjectContext.h"

// A model with the real classes over a private resources folder, notification centre and a
// manual clock on this thread's run loop.
class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registerModelArchivableClasses();
        clock_ = std::make_shared<platform::ManualClock>(1000);
        platform::RunLoop::current().setClock(clock_);
        std::filesystem::create_directories(resourcesPath());
        bundle_ = std::make_unique<platform::Bundle>(resourcesPath());
        auto services = std::make_shared<ModelServices>();
        services->bundle = bundle_.get();
        services->center = &center_;
        services->runLoop = &platform::RunLoop::current();
        services_ = services;
        ModelClasses classes;
        registerModelClasses(classes, services_);
        model_ = makePelluxModel(classes);
    }
    void TearDown() override { platform::RunLoop::current().setClock(platform::Clock::system()); }

    std::string resourcesPath() const { return folder_.path() + "/Resources"; }

    // A context on a store file of the test folder (`name` picks the file).
    std::shared_ptr<platform::store::ManagedObjectContext> openContext(const std::string& name = "Pellux.xml") {
        auto context = platform::store::ManagedObjectContext::create(model_);
        context->addStore(folder_.path() + "/" + name);
        return context;
    }

    // Writes "<name>.video-settings" and "<name>.audio-settings" into the resources.
    void writeFactorySettings(const std::string& name, const VideoCompressionSettings& video,
                              const SoundCompressionSettings& sound) {
        SavedSettings(videoSettingsContainer(video)->asData())
            .writeToFile(SavedSettings::settingsFilePath(resourcesPath(), name, SettingsKind::Video));
        SavedSettings(soundSettingsContainer(sound)->asData())
            .writeToFile(SavedSettings::settingsFilePath(resourcesPath(), name, SettingsKind::Audio));
    }

    // Runs this thread's run loop past `seconds` of the manual clock.
    void runFor(double seconds) {
        clock_->advance(seconds);
        platform::RunLoop::current().runOnce(0);
        platform::RunLoop::current().runOnce(0);
    }

    ModelTestFolder folder_;
    std::shared_ptr<platform::ManualClock> clock_;
    std::unique_ptr<platform::Bundle> bundle_;
    platform::NotificationCenter center_;
    ModelServicesRef services_;
    std::shared_ptr<platform::store::ManagedObjectModel> model_;
};
