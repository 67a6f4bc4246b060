/*
 * Builds the objects the recording and job tests share, and reads finished movies back as plain
 * vectors that a test can compare. A test calls makeContext first, because presets are inserted
 * into the context it returns. A preset's settings go from a plain struct to an atom container and
 * then through settingsData into archived bytes. shownFrames and decodedSound take a path and open
 * the file anew, so they report what was written to disk and not what a live recording object
 * holds.
 */
#pragma once
// A store with all model classes bound, presets set up as the editor stores them, tiny movies and their decoded frames
// and sound, for the recording, job and naming tests.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../platform/media/MovieFixtures.h"
#include "CompressionJob.h"
#include "CompressionPreset.h"
#include "DravelServer/Job/Cropping.h"
#include "DravelServer/Job/ExportParameters.h"
#include "ModelClassRegistration.h"
#include "ModelSchema.h"
#include "ModelTestSupport.h"
#include "QuickTime/FourCharCode.h"
#include "SettingsDialogs/CompressionSettingsAtoms.h"
#include "SettingsDialogs/SavedSettings.h"
#include "VideoRecording.h"
#include "foundation/archiving/KeyedArchiver.h"
#include "foundation/runloop/MainThread.h"
#include "foundation/runloop/RunLoop.h"
#include "media/FrameDecoder.h"
#include "media/Movie.h"
#include "store/ManagedObjectContext.h"

namespace model_test {

// Marks the calling thread as the main one and then opens the store at storePath. A second call
// with the same path gives an independent context, which is how tests check that saved values load
// again.
inline std::shared_ptr<platform::store::ManagedObjectContext> makeContext(const std::string& storePath) {
    platform::markMainThread();
    registerModelArchivableClasses();
    // Both calls fill this table before makePelluxModel builds the model from it, so they have to
    // stay ahead of create.
    ModelClasses classes;
    registerModelClasses(classes, std::make_shared<ModelServices>());
    bindRecordingAndJobClasses(classes);
    auto context = platform::store::ManagedObjectContext::create(makePelluxModel(classes));
    context->addStore(storePath);
    return context;
}

// Wraps the container's bytes in SavedSettings and archives that, the form makePreset stores under
// both settings keys.
inline platform::Value settingsData(const std::shared_ptr<QTCocoaAtomContainer>& container) {
    return SavedSettings(container->asData()).archivedData();
}

// A codec preset as the editor stores one: H.264 at `frameRate` (no 'tprl' when 0), AAC sound.
inline CompressionPreset::Ref makePreset(platform::store::ManagedObjectContext& context, const std::string& name,
                                         double frameRate = 25) {
    // The preset is inserted but not saved here, so a test that reopens the store must save the
    // context first.
    auto preset = context.insertNewObjectAs<CompressionPreset>(kCompressionPresetEntity);
    preset->setValueForKey(name, "name");
    VideoCompressionSettings video;
    video.codecType = fourCharCode("avc1");
    video.frameRate = frameRate;
    auto videoContainer = videoSettingsContainer(video);
    // The atom has to go before settingsData turns the container into bytes; removing it later
    // would not change what the preset stores.
    if (frameRate == 0) {
        // Settings without a temporal atom: the summary has no frame rate.
        videoContainer->findType(fourCharCode("tprl")).remove();
    }
    preset->setValueForKey(settingsData(videoContainer), "videoSettingsData");
    SoundCompressionSettings sound;
    sound.format = fourCharCode("aac ");
    sound.sampleRate = 48000;
    preset->setValueForKey(settingsData(soundSettingsContainer(sound)), "audioSettingsData");
    // Callers change these defaults by key afterwards; makeSmallPreset sets changeAudio to 2 to
    // drop the sound.
    preset->setValueForKey(0, "changeVideo");
    preset->setValueForKey(0, "changeAudio");
    preset->setValueForKey(1, "resizeMode");
    preset->setValueForKey(
        platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(std::make_shared<Cropping>())),
        "cropOptions");
    preset->setValueForKey(false, "changeMovieRate");
    preset->setValueForKey(1.0, "changeMovieRateValue");
    preset->setValueForKey(false, "isThisASpecialistCodec");
    preset->setValueForKey(true, "codecHasExportSettings");
    return preset;
}

// Runs the main loop until `done` or 20 s of real time.
inline bool runMainUntil(const std::function<bool()>& done, double seconds = 20) {
    // runUntil takes a point in time on the loop's own clock, so the limit is added to now().
    auto& loop = platform::RunLoop::main();
    return loop.runUntil(done, loop.now() + seconds);
}

// The fixture frame numbers a movie shows, read from the top half's green level.
inline std::vector<int> shownFrames(const std::string& path) {
    // The file must have a video track, as the search below stops only when it finds one.
    auto movie = platform::media::Movie::open(path);
    std::size_t video = 0;
    while (movie->track(video).mediaType() != platform::media::kVideoMediaType) ++video;
    platform::media::FrameDecoder decoder(movie, video);
    std::vector<int> frames;
    while (auto decoded = decoder.nextFrame()) {
        const std::uint32_t top = decoded->buffer.argbAt(8, 4);
        // Frame n is drawn with green 20 + 8n, so a decoded 61 gives 41 / 8 = 5.125 and rounds to
        // frame 5. Rounding absorbs coding errors of less than 4 levels. Frame 29 gives 252, and
        // frame 30 would no longer fit in a byte.
        frames.push_back(static_cast<int>(std::lround(((top >> 8 & 0xFF) - 20) / 8.0)));
    }
    return frames;
}

// The expected side of a shownFrames comparison: framesFrom(5, 3) gives 5, 6, 7, and a count of 0
// gives an empty list.
inline std::vector<int> framesFrom(int first, int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(first + i);
    return numbers;
}

// Every decoded sample frame of the first sound stream: its ramp index (ramp fixtures) or just
// counted (`ramp` false).
inline std::vector<std::int64_t> decodedSound(const std::string& path, bool ramp) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    // Takes ownership as soon as the open succeeds, so the throws below still close the file.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    avformat_find_stream_info(raw, nullptr);
    AVStream* stream = nullptr;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !stream) stream = raw->streams[i];
    if (!stream) throw std::runtime_error("no sound in " + path);
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec(
        avcodec_alloc_context3(decoder), [](AVCodecContext* c) { avcodec_free_context(&c); });
    // Copies the stream's format and codec header into the decoder, which needs them before it is
    // opened.
    avcodec_parameters_to_context(codec.get(), stream->codecpar);
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) throw std::runtime_error("no decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::int64_t> samples;
    // Takes all frames that are ready, since one packet can yield none or several. nb_samples
    // counts per channel, so stereo is not counted twice. Without a ramp the values are just 0, 1,
    // 2 and so on, and the vector's size is the result.
    const auto receive = [&] {
        while (avcodec_receive_frame(codec.get(), frame) == 0) {
            for (int s = 0; s < frame->nb_samples; ++s)
                samples.push_back(ramp ? fixtures::rampIndex(*frame, s) : static_cast<std::int64_t>(samples.size()));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(raw, packet) >= 0) {
        // Packets of other streams are skipped but still unreferenced below, because av_read_frame
        // hands over a new reference each time.
        if (packet->stream_index == stream->index && avcodec_send_packet(codec.get(), packet) == 0) receive();
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, so it releases frames it held
    // back. Without this the last samples could be missing.
    avcodec_send_packet(codec.get(), nullptr);
    receive();
    av_packet_free(&packet);
    av_frame_free(&frame);
    return samples;
}

}  // namespace model_test
