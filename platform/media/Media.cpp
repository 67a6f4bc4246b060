#include "media/Media.h"

#include <algorithm>
#include <numeric>

#include "foundation/Exception.h"

namespace platform::media {

Media::Media(std::int32_t timeScale, std::vector<Sample> samples)
    : timeScale_(timeScale), samples_(std::move(samples)) {
    displayOrder_.resize(samples_.size());
    std::iota(displayOrder_.begin(), displayOrder_.end(), std::size_t{0});
    std::stable_sort(displayOrder_.begin(), displayOrder_.end(), [this](std::size_t a, std::size_t b) {
        return samples_[a].displayTime < samples_[b].displayTime;
    });
    for (std::size_t i = 0; i < displayOrder_.size(); ++i) {
        Sample& s = samples_[displayOrder_[i]];
        if (s.duration > 0) continue;
        if (i + 1 < displayOrder_.size())
            s.duration = std::max<std::int64_t>(0, samples_[displayOrder_[i + 1]].displayTime - s.displayTime);
        else if (i > 0)
            s.duration = samples_[displayOrder_[i - 1]].duration;
    }
}

const Sample& Media::sample(std::size_t index) const {
    if (index >= samples_.size())
        Exception::raise(kRangeException, "Sample %zu of a media with %zu samples", index, samples_.size());
    return samples_[index];
}

std::int64_t Media::duration() const {
    if (displayOrder_.empty()) return 0;
    const Sample& first = samples_[displayOrder_.front()];
    std::int64_t end = first.displayTime;
    for (const Sample& s : samples_) end = std::max(end, s.displayTime + s.duration);
    return end - first.displayTime;
}

std::optional<std::size_t> Media::sampleAtTime(std::int64_t time) const {
    auto it = std::upper_bound(displayOrder_.begin(), displayOrder_.end(), time,
                               [this](std::int64_t t, std::size_t i) { return t < samples_[i].displayTime; });
    if (it == displayOrder_.begin()) return std::nullopt;
    const Sample& s = samples_[*(it - 1)];
    if (time < s.displayTime + s.duration) return *(it - 1);
    return std::nullopt;
}

std::optional<std::size_t> Media::nextSample(std::int64_t time, SampleKind kind) const {
    auto it = std::lower_bound(displayOrder_.begin(), displayOrder_.end(), time,
                               [this](std::size_t i, std::int64_t t) { return samples_[i].displayTime < t; });
    for (; it != displayOrder_.end(); ++it)
        if (kind == SampleKind::Any || samples_[*it].isKeyFrame) return *it;
    return std::nullopt;
}

std::optional<std::size_t> Media::previousSample(std::int64_t time, SampleKind kind) const {
    auto it = std::upper_bound(displayOrder_.begin(), displayOrder_.end(), time,
                               [this](std::int64_t t, std::size_t i) { return t < samples_[i].displayTime; });
    while (it != displayOrder_.begin()) {
        --it;
        if (kind == SampleKind::Any || samples_[*it].isKeyFrame) return *it;
    }
    return std::nullopt;
}

}  // namespace platform::media
