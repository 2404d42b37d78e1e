#pragma once
// Where a picture of drawn text has ink, for tests that check on which side text is set.
#include <QImage>

#include <algorithm>
#include <utility>

namespace testsupport {

// The horizontal extent of the dark pixels of a picture: left and right column, or
// (width, -1) when it has none.
inline std::pair<int, int> inkColumns(const QImage& image) {
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) left = std::min(left, x), right = std::max(right, x);
    return {left, right};
}

}  // namespace testsupport
