/*
 * Keeps a tree of progress objects under one process-wide recursive lock, plus a per-thread stack
 * of current progresses with pending units. A progress made while the top of that stack still has
 * pending units becomes its child and takes those units as its portion of the parent. Every change
 * to a count runs changed(). That tells observers about a new fraction and then walks up the
 * parent chain, where a finished child folds its portion into the parent's completed count.
 */
#include "platform/archive/progress.h"

#include <algorithm>
#include <mutex>

namespace platform::archive {

namespace {

// One lock for every progress object: a change walks up to the parents.
std::recursive_mutex& treeLock() {
    // Recursive because changed() calls the parent's changed() while holding it, and an observer
    // runs under it and may read or set counts.
    static std::recursive_mutex m;
    return m;
}

struct CurrentEntry {
    std::shared_ptr<Progress> progress;
    std::int64_t pending = 0;
};
// Only the top entry adopts new progresses; resignCurrent takes an entry out wherever it sits.
thread_local std::vector<CurrentEntry> tCurrent;

}  // namespace

std::shared_ptr<Progress> Progress::progressWithTotalUnitCount(std::int64_t total) {
    std::shared_ptr<Progress> p(new Progress());
    p->total_ = total;
    if (!tCurrent.empty() && tCurrent.back().pending > 0) {
        std::lock_guard lock(treeLock());
        auto& parent = tCurrent.back();
        p->parent_ = parent.progress;
        p->portionOfParent_ = parent.pending;
        // Zeroed so that a second progress made before resigning is a root, not another child:
        // with 10 pending, the first child takes all 10.
        parent.pending = 0;
        parent.progress->children_.push_back(p);
    }
    return p;
}

std::shared_ptr<Progress> Progress::currentProgress() { return tCurrent.empty() ? nullptr : tCurrent.back().progress; }

void Progress::becomeCurrentWithPendingUnitCount(std::int64_t pending) {
    tCurrent.push_back({shared_from_this(), pending});
}

void Progress::resignCurrent() {
    for (auto it = tCurrent.rbegin(); it != tCurrent.rend(); ++it) {
        if (it->progress.get() != this) continue;
        const std::int64_t unused = it->pending;
        // std::next(it).base() is the forward iterator to the same element, the most recent entry
        // for this object.
        tCurrent.erase(std::next(it).base());
        if (unused > 0) setCompletedUnitCount(completedUnitCount() + unused);
        return;
    }
}

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(treeLock());
    return total_;
}

void Progress::setTotalUnitCount(std::int64_t total) {
    {
        std::lock_guard lock(treeLock());
        total_ = total;
    }
    changed();
}

std::int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(treeLock());
    return completed_;
}

void Progress::setCompletedUnitCount(std::int64_t completed) {
    {
        std::lock_guard lock(treeLock());
        completed_ = completed;
    }
    changed();
}

double Progress::fractionLocked() const {
    if (total_ <= 0) return 0.0;
    // Completed is capped at the total. Example: total 100, completed 40, one live child half done
    // with portion 20 gives (40 + 0.5 × 20) / 100 = 0.5.
    double done = static_cast<double>(std::min(completed_, total_));
    for (const auto& weak : children_)
        if (auto child = weak.lock()) done += child->fractionLocked() * static_cast<double>(child->portionOfParent_);
    return std::min(1.0, done / static_cast<double>(total_));
}

double Progress::fractionCompleted() const {
    std::lock_guard lock(treeLock());
    return fractionLocked();
}

long Progress::addFractionObserver(Observer observer, bool initial) {
    long token;
    double fraction;
    {
        std::lock_guard lock(treeLock());
        token = nextToken_++;
        observers_[token] = observer;
        fraction = fractionLocked();
        lastReported_ = fraction;
    }
    // Called outside the lock, with the fraction read when the observer was added.
    if (initial) observer(*this, fraction);
    return token;
}

void Progress::removeFractionObserver(long token) {
    std::lock_guard lock(treeLock());
    observers_.erase(token);
}

void Progress::changed() {
    std::lock_guard lock(treeLock());
    const double fraction = fractionLocked();
    if (fraction != lastReported_) {
        lastReported_ = fraction;
        // A copy, so that an observer may remove itself.
        const auto observers = observers_;
        for (const auto& [token, observer] : observers) observer(*this, fraction);
    }
    if (auto parent = parent_.lock()) {
        // A finished child hands its units to the parent for good.
        if (total_ > 0 && completed_ >= total_ && portionOfParent_ > 0) {
            const std::int64_t portion = portionOfParent_;
            portionOfParent_ = 0;
            auto& siblings = parent->children_;
            siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                          [this](const std::weak_ptr<Progress>& w) { return w.lock().get() == this; }),
                           siblings.end());
            parent->completed_ += portion;
        }
        parent->changed();
    }
}

}  // namespace platform::archive
