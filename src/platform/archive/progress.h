#pragma once
// A small progress object: a total and a completed unit count, the fraction completed that
// observers can follow, and a current progress per thread with a pending unit count, so that
// work that knows nothing of its caller reports into the caller's progress: a progress made
// while another is current becomes its child and counts as the pending units of its parent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform::archive {

class Progress : public std::enable_shared_from_this<Progress> {
public:
    // A new progress; a child of the calling thread's current progress when that one still
    // has pending units (which the child then takes over).
    static std::shared_ptr<Progress> progressWithTotalUnitCount(std::int64_t total);
    // The calling thread's current progress, or nullptr.
    static std::shared_ptr<Progress> currentProgress();

    void becomeCurrentWithPendingUnitCount(std::int64_t pending);
    // Pending units that no child took count as completed.
    void resignCurrent();

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t total);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t completed);
    // completed plus the children's share, over total; 0 when the total is 0 or less.
    double fractionCompleted() const;

    // Calls the observer (on the thread that changed the progress) whenever the fraction
    // changes; with initial set, also once at once.
    using Observer = std::function<void(Progress&, double fractionCompleted)>;
    long addFractionObserver(Observer observer, bool initial);
    void removeFractionObserver(long token);

private:
    Progress() = default;
    double fractionLocked() const;
    void changed();

    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    std::weak_ptr<Progress> parent_;
    std::int64_t portionOfParent_ = 0;
    std::vector<std::weak_ptr<Progress>> children_;
    std::map<long, Observer> observers_;
    long nextToken_ = 1;
    double lastReported_ = -1;
};

}  // namespace platform::archive
