#pragma once
// Where the encoded-frame writer appends its samples: the destination video media. The movie
// writer's form adds one video track, described by the first frame's image description, to a
// movie file being written.
//
// Threads: appended to by the writer's thread only; the owner may use it again once the writer
// has been stopped (its thread joined).

#include <cstddef>
#include <cstdint>

#include "DravelServer/Engine/EncodedFrame.h"
#include "media/MovieWriter.h"

class VideoMedia {
public:
    virtual ~VideoMedia() = default;
    // One sample of `duration` units; raises platform::Exception (an ErrorException carries the
    // status) when it cannot be added.
    virtual void addMediaSample(const EncodedFrame& frame, std::int64_t duration) = 0;
};

class MovieWriterVideoMedia final : public VideoMedia {
public:
    // Adds the track at once; raises kMovieWriteException as MovieWriter::addTrack does.
    MovieWriterVideoMedia(platform::media::MovieWriter& writer, const platform::media::TrackFormat& description)
        : writer_(writer), track_(writer.addTrack(description)) {}

    void addMediaSample(const EncodedFrame& frame, std::int64_t duration) override {
        platform::media::EncodedSample sample;
        sample.data = frame.data;
        sample.decodeTime = frame.decodeTime;
        sample.displayTime = frame.displayTime;
        sample.duration = duration;
        sample.isKeyFrame = frame.isKeyFrame;
        writer_.appendSample(track_, sample);
        ++sampleCount_;
    }
    std::size_t sampleCount() const { return sampleCount_; }

private:
    platform::media::MovieWriter& writer_;
    std::size_t track_;
    std::size_t sampleCount_ = 0;
};
