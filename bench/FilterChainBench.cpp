// Pushes 1920 x 1080 frames through Gaussian blur (radius 10), colour controls and vignette,
// then crop and a Lanczos scale to 1280 x 720, and prints frames per second.
//   filter_chain_bench [frames] [threads] [rows per band]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "imaging/CIContext.h"
#include "imaging/CIFilter.h"
#include "imaging/PixelBuffer.h"

using namespace platform::imaging;
using platform::Value;

namespace {

// Times one chain of five filters over two synthetic frames that take turns. testFrame fills both
// before the clock starts, chain links new filters for every pass, and the context renders the
// result into a single output buffer that the next pass overwrites. main registers the filters
// first, because chain asks for them by name. The measured time therefore covers building the
// chain and rendering it, but not making the frames or the context.
std::shared_ptr<PixelBuffer> testFrame(int frame) {
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::ARGB32, 1920, 1080);
    for (int y = 0; y < 1080; ++y) {
        // Rows start bytesPerRow apart, which need not be 4 * 1920, so the stride comes from the
        // buffer.
        std::uint8_t* row = buffer->planeData() + buffer->bytesPerRow() * static_cast<std::size_t>(y);
        for (int x = 0; x < 1920; ++x) {
            // The cast wraps modulo 256: x = 300 in frame 7 gives 307, stored as 51.
            row[4 * x + 1] = static_cast<std::uint8_t>(x + frame);
            row[4 * x + 2] = static_cast<std::uint8_t>(y);
            row[4 * x + 3] = static_cast<std::uint8_t>((x ^ y) + frame);
        }
    }
    return buffer;
}

ImageRef chain(const ImageRef& frame) {
    auto blur = CIFilter::filterWithName("CIGaussianBlur");
    blur->setValueForKey(Value(frame), "inputImage");
    blur->setValueForKey(10.0, "inputRadius");
    auto controls = CIFilter::filterWithName("CIColorControls");
    controls->setValueForKey(Value(blur->outputImage()), "inputImage");
    controls->setValueForKey(1.2, "inputSaturation");
    controls->setValueForKey(0.05, "inputBrightness");
    controls->setValueForKey(1.1, "inputContrast");
    auto vignette = CIFilter::filterWithName("CIVignette");
    vignette->setValueForKey(Value(controls->outputImage()), "inputImage");
    vignette->setValueForKey(1.0, "inputIntensity");
    vignette->setValueForKey(1.0, "inputRadius");
    auto crop = CIFilter::filterWithName("CICrop");
    crop->setValueForKey(Value(vignette->outputImage()), "inputImage");
    // The rectangle is the source frame, so the scale starts from 1920 x 1080 whatever extent the
    // blur gives the image.
    crop->setValueForKey(Value(CIVector::make(0, 0, 1920, 1080)), "inputRectangle");
    auto scale = CIFilter::filterWithName("CILanczosScaleTransform");
    scale->setValueForKey(Value(crop->outputImage()), "inputImage");
    // The factor is 2/3: 1920 becomes 1280 and 1080 becomes 720, the size of the output buffer.
    scale->setValueForKey(720.0 / 1080.0, "inputScale");
    return scale->outputImage();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 120;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const int bandRows = argc > 3 ? std::atoi(argv[3]) : 0;
    registerBuiltinFilters();
    const auto frameA = testFrame(0), frameB = testFrame(7);
    CIContext context({.threadCount = threads, .bandRows = bandRows});
    PixelBuffer output(PixelFormat::ARGB32, 1280, 720);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        // Chains are built per frame, as the engine does.
        const ImageRef result = chain(CIImage::imageWithPixelBuffer(i % 2 ? frameB : frameA));
        context.render(*result, output, platform::Rect(0, 0, 1280, 720));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The thread count is the context's own answer, which may differ from the number asked for.
    std::printf("frames %d threads %d seconds %.3f fps %.1f\n", frames, context.threadCount(), seconds,
                frames / seconds);
    return 0;
}
