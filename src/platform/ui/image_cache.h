#pragma once
// The shared image cache: decoded images kept by key (a file's absolute path) for the life of
// the process, until removed. Safe to use from any thread.
//
// Defined entirely in this header, with no Qt, so that model code can keep thumbnails here
// without linking the widgets library.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/media/image.h"

namespace platform::ui {

class ImageCache {
public:
    using ImagePtr = std::shared_ptr<const media::Image>;

    static ImageCache& shared() {
        static ImageCache cache;
        return cache;
    }

    bool contains(const std::string& key) const {
        std::lock_guard lock(mutex_);
        return images_.count(key) != 0;
    }
    // Null when nothing is kept under the key.
    ImagePtr get(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto it = images_.find(key);
        return it == images_.end() ? nullptr : it->second;
    }
    // Keeps the image under the key, replacing what was there; a null image removes the entry,
    // so that a later request tries again.
    void set(ImagePtr image, const std::string& key) {
        std::lock_guard lock(mutex_);
        if (image)
            images_[key] = std::move(image);
        else
            images_.erase(key);
    }
    void remove(const std::string& key) {
        std::lock_guard lock(mutex_);
        images_.erase(key);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ImagePtr> images_;
};

}  // namespace platform::ui
