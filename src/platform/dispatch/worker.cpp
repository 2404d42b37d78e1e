#include "platform/dispatch/worker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

struct Worker::State {
    struct Job {
        Work work;
        std::function<void()> done;
        std::stop_token token;
    };

    explicit State(std::string name) : label(std::move(name)) {}

    // Sets the running job's token and takes the queued jobs out; the caller drops them outside
    // the lock (what they hold may take locks of its own on destruction).
    std::deque<Job> cancel() {
        std::lock_guard lock(m);
        source.request_stop();
        source = std::stop_source();
        return std::exchange(jobs, {});
    }

    void close() {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(m);
            alive = false;
            source.request_stop();
            dropped = std::exchange(jobs, {});
        }
        cv.notify_all();
    }

    void wait() {
        std::lock_guard lock(joinMutex);
        joinThread(thread);  // kept when the last owner let go inside a job: the loop ends after it
    }

    static void loop(const std::shared_ptr<State>& self) {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(self->m);
                self->cv.wait(lock, [&] { return !self->alive || !self->jobs.empty(); });
                if (!self->alive) return;
                job = std::move(self->jobs.front());
                self->jobs.pop_front();
            }
            if (job.token.stop_requested()) continue;
            job.work(job.token);
            job.work = nullptr;
            if (!job.done) continue;
            mainAsync([self, token = job.token, done = std::move(job.done)] {
                bool deliver;
                {
                    std::lock_guard lock(self->m);
                    deliver = self->alive && !token.stop_requested();
                }
                if (deliver) done();
            });
        }
    }

    const std::string label;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> jobs;
    std::stop_source source;
    bool alive = true;
    std::thread thread;  // started with the first job
    std::atomic<std::thread::id> threadId;
    std::mutex joinMutex;
};

namespace {

// Every worker that lives, for joinAll. Never destroyed: a worker held by a static object may
// end after the registry would have.
struct Registry {
    std::mutex m;
    std::vector<std::weak_ptr<Worker::State>> states;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void forget(const Worker::State* state) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    std::erase_if(r.states, [state](const auto& weak) {
        auto s = weak.lock();
        return !s || s.get() == state;
    });
}

}  // namespace

Worker::Worker(std::string label) : state_(std::make_shared<State>(std::move(label))) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    r.states.push_back(state_);
}

Worker::~Worker() {
    join();
    forget(state_.get());
}

void Worker::run(Work work) { run(std::move(work), nullptr); }

void Worker::run(Work work, std::function<void()> done) {
    // The state is held here and signalled under its lock: once the lock is let go the job may
    // run, and a job may release the last owner of this worker, ending it on its own thread.
    const std::shared_ptr<State> state = state_;
    std::lock_guard lock(state->m);
    if (!state->alive) return;
    state->jobs.push_back({std::move(work), std::move(done), state->source.get_token()});
    {
        std::lock_guard joinLock(state->joinMutex);
        if (!state->thread.joinable()) {
            state->thread = std::thread(&State::loop, state);
            state->threadId = state->thread.get_id();
        }
    }
    state->cv.notify_one();
}

void Worker::cancel() { state_->cancel(); }

void Worker::join() {
    state_->close();
    state_->wait();
}

bool Worker::isCurrent() const { return state_->threadId.load() == std::this_thread::get_id(); }

const std::string& Worker::label() const { return state_->label; }

void Worker::joinAll() {
    std::vector<std::shared_ptr<State>> states;
    {
        Registry& r = registry();
        std::lock_guard lock(r.m);
        for (const auto& weak : r.states)
            if (auto s = weak.lock()) states.push_back(std::move(s));
    }
    // Every job is told to stop first, so that they wind down together.
    for (const auto& s : states) s->close();
    for (const auto& s : states) s->wait();
    joinKeptThreads();
}

}  // namespace platform::dispatch
