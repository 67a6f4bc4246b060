// The preset summary's two lines as tables over what they read: the video line with each of its
// figures, copied and removed streams, the audio line with one and several channels, and the
// speed change whose duration is shown only for a factor above 0.
#include <gtest/gtest.h>

#include "Controls/PresetSummaryText.h"

namespace {

using T = PresetSummaryInputs::Treatment;

// The common starting point: every case takes a fresh copy and changes only what it is about.
// Neither treatment is set here, and the expected lines show that both streams then count as
// recompressed.
PresetSummaryInputs recompressing() {
    PresetSummaryInputs inputs;
    inputs.codecName = "H.264";
    inputs.frameRate = "25.00";
    inputs.summary = {{"videoKeyFrameRate", 24},
                      {"videoDataRate", 1000},
                      {"audioCodecType", "aac "},
                      {"audioSampleRate", 48000},
                      {"audioChannelCount", 2}};
    // The key is four characters long including the trailing space and must match audioCodecType
    // exactly for the name to be found.
    inputs.formatNames = {{"aac ", "AAC"}};
    inputs.recordingLength = platform::Time{600 * 3600, 600, 0};  // one hour
    return inputs;
}

TEST(PresetSummaryText, VideoLine) {
    struct Case {
        const char* name;
        PresetSummaryInputs inputs;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"all figures", recompressing(), "H.264, 25.00 fps, KF every 24, 1000 kb/s"});
    auto multipass = recompressing();
    // The mark for multipass follows the frame rate without a comma, while the quality becomes an
    // item of its own between key frames and data rate.
    multipass.summary["videoMultipass"] = true;
    multipass.summary["videoQuality"] = "High";
    cases.push_back({"multipass and quality", multipass, "H.264, 25.00 fps (MP), KF every 24, High, 1000 kb/s"});
    auto noRate = recompressing();
    // A figure can be absent in different ways: an empty optional, a missing key, or a key frame
    // rate of 0. Each drops its text together with the separator, so only the codec's name
    // remains.
    noRate.frameRate.reset();
    noRate.summary.erase("videoDataRate");
    noRate.summary["videoKeyFrameRate"] = 0;
    cases.push_back({"no frame rate, key frames or data rate", noRate, "H.264"});
    auto copy = recompressing();
    // All figures are still present, so this shows that the treatment replaces the whole line.
    copy.video = T::Copy;
    cases.push_back({"copied", copy, "Video will be copied from source"});
    auto removed = recompressing();
    removed.video = T::Remove;
    cases.push_back({"removed", removed, "No video tracks"});
    for (const Case& c : cases) EXPECT_EQ(preset_summary::videoLine(c.inputs), c.expected) << c.name;
}

TEST(PresetSummaryText, AudioLineAndSpeedChange) {
    struct Case {
        const char* name;
        PresetSummaryInputs inputs;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"stereo", recompressing(), "AAC, 48000 Khz, 2 channels"});
    auto mono = recompressing();
    // A count of one takes the singular. Without a codec type the line begins with the sample rate
    // and has no leading comma.
    mono.summary["audioChannelCount"] = 1;
    mono.summary.erase("audioCodecType");
    cases.push_back({"mono, unknown format", mono, "48000 Khz, 1 channel"});
    auto copied = recompressing();
    copied.audio = T::Copy;
    cases.push_back({"copied", copied, "Audio will be copied from source"});
    auto removed = recompressing();
    removed.audio = T::Remove;
    cases.push_back({"removed", removed, "No audio tracks"});
    auto twice = recompressing();
    twice.changeMovieRate = true;
    // One hour at twice the speed is 3600 / 2 = 1800 seconds, hence 00:30:00.
    twice.changeMovieRateValue = 2.0;
    cases.push_back({"twice as fast", twice, "AAC, 48000 Khz, 2 channels, 2.00 times faster, 00:30:00"});
    // This and the following cases derive from twice, so the speed change stays switched on and
    // only the factor decides. Factors of 1, 0 and below 0 add nothing to the line.
    auto same = twice;
    same.changeMovieRateValue = 1.0;
    cases.push_back({"factor 1", same, "AAC, 48000 Khz, 2 channels"});
    auto zero = twice;
    zero.changeMovieRateValue = 0;
    cases.push_back({"factor 0", zero, "AAC, 48000 Khz, 2 channels"});
    auto negative = twice;
    negative.changeMovieRateValue = -2;
    cases.push_back({"negative factor", negative, "AAC, 48000 Khz, 2 channels"});
    auto noRecording = twice;
    // The factor is still worth showing without a recording; only the duration, which has nothing
    // to be computed from, is left out.
    noRecording.recordingLength.reset();
    cases.push_back({"no recording shown", noRecording, "AAC, 48000 Khz, 2 channels, 2.00 times faster"});
    auto rateOff = twice;
    // The stored factor is still 2, but the switch takes precedence.
    rateOff.changeMovieRate = false;
    cases.push_back({"speed change off", rateOff, "AAC, 48000 Khz, 2 channels"});
    for (const Case& c : cases) EXPECT_EQ(preset_summary::audioLine(c.inputs), c.expected) << c.name;

    EXPECT_EQ(preset_summary::changedMovieDuration(twice), "00:30:00");
    // A factor of 0 yields no duration at all, so nothing is divided by it.
    EXPECT_EQ(preset_summary::changedMovieDuration(zero), std::nullopt);
    auto half = twice;
    // Factors below 1 lengthen the movie: 3600 / 0.5 = 7200 seconds, or two hours.
    half.changeMovieRateValue = 0.5;
    EXPECT_EQ(preset_summary::changedMovieDuration(half), "02:00:00");
}

TEST(PresetSummaryText, FrameRateText) {
    // The rate may be stored as a float or as a whole number and comes out with two decimals
    // either way. 29.97f is slightly less than 29.97 and is rounded back to it. Without the key
    // there is no text, not "0.00".
    EXPECT_EQ(preset_summary::frameRateText(false, nullptr, {{"videoFrameRate", 29.97f}}), "29.97");
    EXPECT_EQ(preset_summary::frameRateText(true, nullptr, {{"videoFrameRate", 15}}), "15.00");
    EXPECT_EQ(preset_summary::frameRateText(false, nullptr, {}), std::nullopt);
}

}  // namespace
