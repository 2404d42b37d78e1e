#pragma once
// Queues: the main queue (the Qt event loop of the main thread), the waits for
// threads of the program's own, and a counting semaphore (background work: worker.h).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::dispatch {

// Runs fn on the main thread at a later turn of its event loop.
void mainAsync(std::function<void()> fn);
// Runs fn on the main thread after the delay.
void mainAfter(std::chrono::milliseconds delay, std::function<void()> fn);
bool isMainThread();
// Runs the main queue until condition() holds or the timeout passes; for tests
// and for waits that must keep the main queue turning. Main thread only.
bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
// Runs what waits on the main queue now, and what that posts in turn (a few rounds), so that no
// posted work is left when the application object goes: Qt destroys leftover work under its own
// lock, and work whose destruction destroys widgets then waits on that lock for ever. Main
// thread only; for the end of the program, after its event loop has returned.
void drainMainQueue();

// Waits for a thread of the program's own to end. Called on that very thread (its last owner let
// go inside its own work), it cannot wait for itself: the thread is kept, and joinKeptThreads
// waits for it once it has finished its turn.
void joinThread(std::thread& thread);
// Waits for every thread that joinThread kept; at the application's end (Worker::joinAll).
void joinKeptThreads();

// One-time initialisation: fn runs once per flag, even when several threads
// arrive at once; the others wait until it has run.
using OnceFlag = std::once_flag;
template <typename Fn>
void once(OnceFlag& flag, Fn&& fn) {
    std::call_once(flag, std::forward<Fn>(fn));
}

class Semaphore {
public:
    explicit Semaphore(int initial = 0) : count_(initial) {}
    void signal();
    // False when the timeout passed first.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_;
};

}  // namespace platform::dispatch
