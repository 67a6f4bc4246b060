// Gradients and pattern generators: infinite images, checked pixel by pixel against values
// worked out by hand from the formulas in platform/imaging/README.md. Tolerance 1e-5.

#include <gtest/gtest.h>

#include "ImagingFixtures.h"

using namespace imaging_fixtures;
using platform::Value;

namespace {

struct GeneratorCase {
    const char* filter;
    std::vector<std::pair<const char*, Value>> inputs;
    int x, y;
    Float4 expected;
};

void PrintTo(const GeneratorCase& c, std::ostream* os) {
    *os << c.filter << " at " << c.x << "," << c.y;
}

class GeneratorFiltersTests : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(GeneratorFiltersTests, ColoursThePlaneByTheFormula) {
    const GeneratorCase& c = GetParam();
    auto filter = makeFilter(c.filter);
    for (const auto& [key, value] : c.inputs) filter->setValueForKey(value, key);
    const ImageRef output = filter->outputImage();
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->isInfinite());
    expectPixel(render(output, {c.x, c.y, 1, 1}), c.x, c.y, c.expected);
}

Value at(float x, float y) {
    return Value(CIVector::make(x, y));
}
Float4 grey(float v) {
    return {v, v, v, 1};
}

const std::vector<std::pair<const char*, Value>> kAlongX = {{"inputPoint0", at(0, 0)}, {"inputPoint1", at(8, 0)}};
const std::vector<std::pair<const char*, Value>> kRedToBlue = {{"inputPoint0", at(0, 0)},
                                                               {"inputPoint1", at(0, 7)},
                                                               {"inputColor0", Value(CIColor::make(1, 0, 0, 1))},
                                                               {"inputColor1", Value(CIColor::make(0, 0, 1, 0.5f))}};
const std::vector<std::pair<const char*, Value>> kRings = {
    {"inputCenter", at(0, 0)}, {"inputRadius0", Value(1.0)}, {"inputRadius1", Value(5.0)}};
const std::vector<std::pair<const char*, Value>> kCells2 = {{"inputCenter", at(0, 0)}, {"inputWidth", Value(2.0)}};
const std::vector<std::pair<const char*, Value>> kSoftCells4 = {
    {"inputCenter", at(0, 0)}, {"inputWidth", Value(4.0)}, {"inputSharpness", Value(0.5)}};

INSTANTIATE_TEST_SUITE_P(
    Gradient, GeneratorFiltersTests,
    ::testing::Values(GeneratorCase{"CILinearGradient", kAlongX, 1, 3, grey(0.8125f)},  // t = 1.5 / 8
                      GeneratorCase{"CILinearGradient", kAlongX, 9, 0, grey(0)},
                      GeneratorCase{"CILinearGradient", kAlongX, -2, 5, grey(1)},
                      // y = 3.5 of 7: premultiplied colours mixed half way, (1, 0, 0, 1) and (0, 0, 0.5, 0.5).
                      GeneratorCase{"CILinearGradient", kRedToBlue, 6, 3, {0.5f, 0, 0.25f, 0.75f}},
                      // smoothstep(0.1875) = 0.092285.
                      GeneratorCase{"CISmoothLinearGradient", kAlongX, 1, 3, grey(0.907715f)},
                      GeneratorCase{"CISmoothLinearGradient", kAlongX, 3, 0,
                                    grey(0.593262f)},  // t = 0.4375 -> 0.406738
                      // r = 3.535534: t = (3.535534 - 1) / 4.
                      GeneratorCase{"CIRadialGradient", kRings, 2, 2, grey(0.366117f)},
                      GeneratorCase{"CIRadialGradient", kRings, 0, 0, grey(1)},
                      GeneratorCase{"CIRadialGradient", kRings, 6, 0, grey(0)}));

INSTANTIATE_TEST_SUITE_P(Generator, GeneratorFiltersTests,
                         ::testing::Values(GeneratorCase{"CICheckerboardGenerator", kCells2, 0, 0, grey(1)},
                                           GeneratorCase{"CICheckerboardGenerator", kCells2, 2, 0, grey(0)},
                                           GeneratorCase{"CICheckerboardGenerator", kCells2, 3, 3, grey(1)},
                                           GeneratorCase{"CICheckerboardGenerator", kCells2, -1, 0, grey(0)},
                                           // Edge ramps of half width 1: x = 0.5 is 0.5 px from an edge (0.5), y = 1.5
                                           // is clear (1); s = 0.5, t = 0.25.
                                           GeneratorCase{"CICheckerboardGenerator", kSoftCells4, 0, 1, grey(0.75f)},
                                           GeneratorCase{"CIStripesGenerator", kCells2, 0, 5, grey(1)},
                                           GeneratorCase{"CIStripesGenerator", kCells2, 3, 0, grey(0)},
                                           GeneratorCase{"CIStripesGenerator", kCells2, 4, -7, grey(1)},
                                           GeneratorCase{"CIStripesGenerator", kSoftCells4, 0, 9, grey(0.75f)}));

}  // namespace
