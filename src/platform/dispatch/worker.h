#pragma once
// Background work with an owner. A worker belongs to the object that gives it work (a screen, a
// library, the application): it runs that work one job after another on a thread of its own and
// hands each job's result to the main queue only while the worker still lives. Long work reads
// its stop token between steps; destroying the worker, cancelling it or the application's end
// (joinAll) sets the token, drops what is still queued and waits for the thread, so no work runs
// on after its owner has gone and nothing runs into the program's exit.
//
// A worker is created, used and destroyed on one thread (the main thread, for screens).
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace platform::dispatch {

class Worker {
public:
    using Work = std::function<void(std::stop_token)>;

    explicit Worker(std::string label);
    // Cancels, then waits for the thread: the running job ends at its next step.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs work on the worker's thread after the jobs queued before it.
    void run(Work work);
    // As above, then done on the main queue, unless the worker was cancelled, joined or destroyed
    // meanwhile (then done is dropped unrun).
    void run(Work work, std::function<void()> done);

    // Sets the stop token of the running job and drops the queued ones; work given later runs.
    void cancel();
    // Cancels and waits for the thread; afterwards the worker takes no more work.
    void join();
    // True on the worker's own thread.
    bool isCurrent() const;
    const std::string& label() const;

    // The application's end: cancels every worker there is, then waits for each one's thread,
    // and for the threads that joinThread kept (a worker whose last owner let go inside a job).
    static void joinAll();

    struct State;  // shared with the thread and the jobs' deliveries

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
