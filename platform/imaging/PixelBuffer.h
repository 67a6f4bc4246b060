#pragma once
// An image in memory in one of the two layouts the engine uses: 32-bit ARGB (the first byte of
// each pixel is ignored and written as 0xFF, so every frame is opaque) and planar YUV 4:2:0 at the
// codec edges. Every row starts on a 64-byte boundary. A buffer is owned by one thread at a time;
// hand it on by moving it, or share a finished one read-only through std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::imaging {

enum class PixelFormat : std::uint32_t {
    ARGB32 = 0x00000020,        // the platform's 32-bit ARGB code
    YUV420Planar = 0x79343230,  // 'y420': Y plane, then Cb and Cr at half width and height
};

class PixelBuffer {
public:
    static constexpr std::size_t kRowAlignment = 64;
    // Largest width or height accepted, so sizes from outside input cannot overflow the layout.
    static constexpr int kMaximumDimension = 16384;

    // A zero-filled buffer (ARGB pixels start as opaque black); raises NSInvalidArgumentException
    // for a width or height outside 1...kMaximumDimension.
    PixelBuffer(PixelFormat format, int width, int height);
    // The same layout with its contents left undefined, for a buffer whose every pixel is
    // written next (a decoded or scaled frame): saves clearing megabytes per frame.
    static PixelBuffer forOverwrite(PixelFormat format, int width, int height);
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planeCount() const { return format_ == PixelFormat::ARGB32 ? 1 : 3; }
    int planeWidth(int plane) const;
    int planeHeight(int plane) const;
    std::size_t bytesPerRow(int plane = 0) const;
    std::uint8_t* planeData(int plane = 0);
    const std::uint8_t* planeData(int plane = 0) const;

    // ARGB only: the pixel at (x, y), rows counted from the top, as 0xAARRGGBB.
    std::uint32_t argbAt(int x, int y) const;

private:
    enum class Contents { Black, Undefined };
    PixelBuffer(PixelFormat format, int width, int height, Contents contents);

    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    PixelFormat format_;
    int width_;
    int height_;
    std::size_t rowBytes_[3] = {};
    std::size_t planeOffset_[3] = {};
    std::unique_ptr<std::uint8_t, Free> bytes_;
};

}  // namespace platform::imaging
