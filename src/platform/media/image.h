#pragma once
// A decoded picture as a plain value: 8-bit RGBA pixels, rows top to bottom without padding.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::media {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

    struct Pixel {
        std::uint8_t r, g, b, a;
    };
    Pixel pixel(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

}  // namespace platform::media
