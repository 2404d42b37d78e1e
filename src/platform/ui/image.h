#pragma once
// Named images. The application's icons are drawn in code in one line style, so that every
// size stays sharp; a name may carry a ".png" suffix, which is ignored.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string>

#include "platform/media/image.h"

namespace platform::ui {

enum class ImageRenderingMode { automatic = 0, alwaysOriginal = 1, alwaysTemplate = 2 };

// An image with a name (empty for images made from pixels) and a rendering mode.
class Image {
public:
    Image() = default;
    explicit Image(QImage pixels) : pixels_(std::move(pixels)) {}

    // The image of that name, or a null image when no icon carries the name.
    static Image named(const std::string& name);
    static bool exists(const std::string& name);
    // An image of a decoded picture (a thumbnail); a null image for an empty picture.
    static Image fromPicture(const media::Image& picture);

    bool isNull() const { return pixels_.isNull(); }
    const std::string& name() const { return name_; }
    ImageRenderingMode renderingMode() const { return mode_; }
    Image withRenderingMode(ImageRenderingMode mode) const {
        Image copy = *this;
        copy.mode_ = mode;
        return copy;
    }
    const QImage& pixels() const { return pixels_; }
    // The pixels at `size` logical pixels; a template image takes `tint` in every opaque pixel.
    QPixmap pixmap(QSize size, const QColor& tint, qreal devicePixelRatio = 1.0) const;

    friend bool operator==(const Image& a, const Image& b) {
        return a.name_ == b.name_ && a.mode_ == b.mode_ && a.pixels_.cacheKey() == b.pixels_.cacheKey();
    }

private:
    QImage pixels_;
    std::string name_;
    ImageRenderingMode mode_ = ImageRenderingMode::automatic;
};

}  // namespace platform::ui
