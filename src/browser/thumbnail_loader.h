#pragma once
// Video thumbnails made off the main thread: the screen names the paths it wants now (its rows on
// screen), a worker makes those not made yet, one after another, into the shared image cache, and
// the screen hears of each on the main queue. A new wish list replaces the old one, so rows that
// scrolled away are not waited for.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/dispatch/worker.h"

namespace browser {

class ThumbnailLoader {
public:
    // Called on the main queue for each path whose thumbnail is now in the image cache.
    using Ready = std::function<void(const std::string& path)>;

    explicit ThumbnailLoader(Ready ready);
    // Drops what is still wanted and waits for a thumbnail being made, which is not reported.
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // The paths wanted now, in order; paths already in the cache, or whose thumbnail could not be
    // made since the last forget(), are passed over.
    void request(const std::vector<std::string>& paths);
    // Tries again, at the next request, the paths that gave no thumbnail.
    void forgetFailures();

private:
    struct State {
        std::mutex mutex;
        std::deque<std::string> wanted;
        std::set<std::string> failed;
        bool alive = true;
    };
    static void drain(const std::shared_ptr<State>& state, const Ready& ready, std::stop_token stop);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    Ready ready_;
    platform::dispatch::Worker worker_{"com.Pellamo.browser.thumbnails"};
};

}  // namespace browser
