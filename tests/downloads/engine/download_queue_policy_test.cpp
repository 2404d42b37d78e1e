// The queue policy as a table over a fake queue: which pause and resume commands each step sends
// for the download method and the records' statuses, and when the list is to reload its table.
// No window, no session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloads/engine/download_queue_policy.h"

namespace {

using Statuses = std::vector<TaskStatus>;
using Commands = std::vector<std::string>;

constexpr TaskStatus U = TaskStatus::unknown, G = TaskStatus::gettingInfo, D = TaskStatus::downloading,
                     P = TaskStatus::paused, F = TaskStatus::failed, L = TaskStatus::linkExpired,
                     V = TaskStatus::validating;

// Records with the given statuses; the commands are written down and change the status as the
// manager's do at once (a pause to paused, a resume to validating).
class FakeQueue : public DownloadQueue {
public:
    explicit FakeQueue(const Statuses& statuses) {
        for (auto status : statuses) append(status);
    }
    const std::vector<KTDownloadModelPtr>& downloadingArray() const override { return records; }
    void pauseDownloadTaskAtIndex(std::int64_t index) override { command("pause", index, P); }
    void resumeDownloadTaskAtIndex(std::int64_t index) override { command("resume", index, V); }

    void append(TaskStatus status) {
        records.push_back(std::make_shared<KTDownloadModel>());
        records.back()->status = status;
    }
    Statuses statuses() const {
        Statuses s;
        for (const auto& r : records) s.push_back(r->status);
        return s;
    }

    std::vector<KTDownloadModelPtr> records;
    Commands commands;
    bool addsARecordAtEachCommand = false;

private:
    void command(const char* name, std::int64_t index, TaskStatus status) {
        commands.push_back(std::string(name) + " " + std::to_string(index));
        if (index >= 0 && static_cast<size_t>(index) < records.size())
            records[static_cast<size_t>(index)]->status = status;
        if (addsARecordAtEachCommand) append(D);
    }
};

enum class Step { applyQueueMode, oneAtATime, afterRemoval };

const char* name(Step step) {
    switch (step) {
        case Step::applyQueueMode:
            return "applyQueueMode";
        case Step::oneAtATime:
            return "one-at-a-time step";
        case Step::afterRemoval:
            return "after-removal step";
    }
    return "";
}

struct Case {
    Step step;
    const char* applied;  // the method applied last
    const char* saved;    // the saved method
    Statuses statuses;
    Commands commands;
    bool reload;
};

const std::string kOne = "1 by 1", kAll = "All";

TEST(DownloadQueuePolicyTest, EachStepSendsWhatTheMethodCallsFor) {
    const Case cases[] = {
        // A changed method: "1 by 1" pauses the downloading records after the first, whatever the
        // first one's status; "All" resumes every paused or failed record and nothing else.
        {Step::applyQueueMode, "All", "1 by 1", {D, D, D}, {"pause 1", "pause 2"}, true},
        {Step::applyQueueMode, "All", "1 by 1", {P, D, V, D, F, L}, {"pause 1", "pause 3"}, true},
        {Step::applyQueueMode, "All", "1 by 1", {D}, {}, true},
        {Step::applyQueueMode, "1 by 1", "All", {P, F, L, D, V, G, U}, {"resume 0", "resume 1"}, true},
        {Step::applyQueueMode, "1 by 1", "All", {D, D, P}, {"resume 2"}, true},
        {Step::applyQueueMode, "1 by 1", "All", {}, {}, true},
        // The method applied last again (exact text): nothing is sent, nothing reloaded.
        {Step::applyQueueMode, "1 by 1", "1 by 1", {D, D, D}, {}, false},
        {Step::applyQueueMode, "All", "All", {P, F}, {}, false},
        // After each progress report, only in "1 by 1": pauses, never resumes, never reloads.
        {Step::oneAtATime, "All", "1 by 1", {D, D, P, D}, {"pause 1", "pause 3"}, false},
        {Step::oneAtATime, "1 by 1", "1 by 1", {P, D}, {"pause 1"}, false},
        {Step::oneAtATime, "1 by 1", "All", {D, D}, {}, false},
        {Step::oneAtATime, "1 by 1", "1 by 1", {}, {}, false},
        // After a removal, only in "1 by 1" and only while a record is left: the first resumes
        // (one already downloading is left running by the manager) and the table is reloaded.
        {Step::afterRemoval, "1 by 1", "1 by 1", {P, P}, {"resume 0"}, true},
        {Step::afterRemoval, "1 by 1", "1 by 1", {D}, {"resume 0"}, true},
        {Step::afterRemoval, "1 by 1", "1 by 1", {}, {}, false},
        {Step::afterRemoval, "All", "All", {P, P}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.step)) + ": " + c.applied + " -> " + c.saved + ", " +
                     std::to_string(c.statuses.size()) + " records");
        FakeQueue queue(c.statuses);
        DownloadQueuePolicy policy(c.applied);
        bool reload = false;
        switch (c.step) {
            case Step::applyQueueMode:
                reload = policy.applyQueueMode(queue, c.saved);
                break;
            case Step::oneAtATime:
                DownloadQueuePolicy::runOneAtATimeStep(queue, c.saved);
                break;
            case Step::afterRemoval:
                reload = DownloadQueuePolicy::runAfterRemovalStep(queue, c.saved);
                break;
        }
        EXPECT_EQ(queue.commands, c.commands);
        EXPECT_EQ(reload, c.reload);
        // Only a changed method becomes the one applied last; the steps leave it alone.
        EXPECT_EQ(policy.savedPreferenceType, c.step == Step::applyQueueMode ? c.saved : c.applied);
    }
}

TEST(DownloadQueuePolicyTest, AWalkGoesOverTheRecordsAsTheyStoodWhenItBegan) {
    for (const auto& [from, to] : {std::pair{kAll, kOne}, std::pair{kOne, kAll}}) {
        SCOPED_TRACE(from + " -> " + to);
        FakeQueue queue({D, D, P});
        queue.addsARecordAtEachCommand = true;  // each added record is downloading
        DownloadQueuePolicy policy(from);
        EXPECT_TRUE(policy.applyQueueMode(queue, to));
        EXPECT_EQ(queue.commands, to == kOne ? Commands{"pause 1"} : Commands{"resume 2"});
        EXPECT_EQ(queue.records.size(), 4u);
    }
    FakeQueue queue({D, D, D});
    queue.addsARecordAtEachCommand = true;
    DownloadQueuePolicy::runOneAtATimeStep(queue, kOne);
    EXPECT_EQ(queue.commands, (Commands{"pause 1", "pause 2"}));
    EXPECT_EQ(queue.statuses(), (Statuses{D, P, P, D, D}));
}

}  // namespace
