#pragma once
// Shared by the effects tests: a model with one preset in a store of a private folder, effects
// added to it, small picture files, and the effect stack of the last notice rendered onto a
// test frame through the filter engine, as the preview renders it.

#include <QImage>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../../model/ModelTestSupport.h"
#include "../../support/QtTestSupport.h"
#include "CompressionPreset.h"
#include "DravelServer/Effects/CIFilterFactory.h"
#include "SelectedEffect.h"
#include "foundation/NotificationCenter.h"
#include "foundation/runloop/MainThread.h"
#include "imaging/CIContext.h"
#include "imaging/CIImage.h"
#include "imaging/PixelBuffer.h"

class EffectsFixture : public ModelFixture {
protected:
    void SetUp() override {
        platform::markMainThread();
        pellux_test::application();
        ModelFixture::SetUp();
        context_ = openContext();
        preset_ = context_->insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
        stackToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            kVideoPreviewFilterChanged, [this](const platform::Notification& notice) {
                ++notices_;
                const auto found = notice.userInfo.find(kVideoPreviewFilterStackKey);
                lastStack_ = found == notice.userInfo.end() ? platform::Value() : found->second;
            });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(stackToken_);
        ModelFixture::TearDown();
    }

    std::shared_ptr<SelectedEffect> addEffect(const std::string& identifier, const CompressionPreset::Ref& preset) {
        auto effect = context_->insertNewObjectAs<SelectedEffect>(kSelectedEffectEntity);
        effect->setIdentifier(identifier);
        effect->setEnabled(true);
        effect->setPreset(preset);
        return effect;
    }
    std::shared_ptr<SelectedEffect> addEffect(const std::string& identifier) { return addEffect(identifier, preset_); }

    // A picture file of the folder, `width` x `height`, one colour.
    std::string writePicture(const std::string& name, int width, int height, QColor colour = QColor(40, 160, 90)) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const std::string path = folder_.path() + "/" + name;
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }

    // The stack of the last notice drawn over an 8 x 8 frame, top half red, bottom half blue,
    // as the preview draws each frame; the frame unchanged for an empty stack.
    platform::imaging::PixelBuffer previewFrame() {
        namespace img = platform::imaging;
        img::PixelBuffer source(img::PixelFormat::ARGB32, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                auto* p = source.planeData() + static_cast<std::size_t>(y) * source.bytesPerRow() + 4u * x;
                p[0] = 0xFF;
                p[1] = y < 4 ? 220 : 20;
                p[2] = 40;
                p[3] = y < 4 ? 30 : 200;
            }
        auto frame = std::make_shared<img::PixelBuffer>(std::move(source));
        const auto image = img::CIImage::imageWithPixelBuffer(frame);
        platform::Value stack = lastStack_;
        img::PixelBuffer out(img::PixelFormat::ARGB32, 8, 8);
        img::CIContext context({.threadCount = 1});
        const auto chain = stack.isDictionary() ? CIFilterFactory::generateFromEffectStack(image, stack) : nullptr;
        context.render(chain ? *chain->outputImage() : *image, out, platform::Rect(0, 0, 8, 8));
        return out;
    }

    std::shared_ptr<platform::store::ManagedObjectContext> context_;
    CompressionPreset::Ref preset_;
    platform::Value lastStack_;
    int notices_ = 0;
    platform::NotificationCenter::ObserverToken stackToken_{};
};
