/*
 * Makes thumbnails on a worker for the paths the screen last asked for, and tells the screen of
 * each one on the main queue. The wanted list, the failed set and the alive flag live in a State
 * shared by the loader, each worker job and each queued report; all of them read and write it
 * under its mutex.
 */
#include "browser/thumbnail_loader.h"

#include "foundation/utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/image_cache.h"

namespace browser {

ThumbnailLoader::ThumbnailLoader(Ready ready) : ready_(std::move(ready)) {}

ThumbnailLoader::~ThumbnailLoader() {
    std::lock_guard lock(state_->mutex);
    // Clearing the flag under the lock stops drain at its next check and silences reports already
    // queued.
    state_->alive = false;
    state_->wanted.clear();
}

void ThumbnailLoader::request(const std::vector<std::string>& paths) {
    {
        std::lock_guard lock(state_->mutex);
        state_->wanted.clear();
        for (const auto& path : paths)
            if (!state_->failed.count(path) && !platform::ui::ImageCache::shared().contains(path))
                state_->wanted.push_back(path);
        if (state_->wanted.empty()) return;
    }
    // The job copies the shared State and the callback, not this.
    worker_.run([state = state_, ready = ready_](std::stop_token stop) { drain(state, ready, stop); });
}

void ThumbnailLoader::forgetFailures() {
    std::lock_guard lock(state_->mutex);
    state_->failed.clear();
}

void ThumbnailLoader::drain(const std::shared_ptr<State>& state, const Ready& ready, std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::string path;
        {
            std::lock_guard lock(state->mutex);
            if (!state->alive || state->wanted.empty()) return;
            path = std::move(state->wanted.front());
            state->wanted.pop_front();
        }
        const bool made = Utility::getThumnailForFileAtPath(path) != nullptr;
        std::lock_guard lock(state->mutex);
        if (!state->alive) return;
        if (!made) {
            // A failed path stays skipped until forgetFailures.
            state->failed.insert(path);
            continue;
        }
        platform::dispatch::mainAsync([state, ready, path] {
            bool alive;
            {
                std::lock_guard lock(state->mutex);
                alive = state->alive;
            }
            if (alive) ready(path);
        });
    }
}

}  // namespace browser
