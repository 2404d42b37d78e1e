#include "platform/dispatch/dispatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <utility>
#include <vector>

namespace platform::dispatch {
namespace {

// The threads that joinThread could not wait for. Never destroyed: a thread kept at the program's
// exit is still running, and destroying it then would end the program.
struct KeptThreads {
    std::mutex m;
    std::vector<std::thread> threads;
};

KeptThreads& keptThreads() {
    static KeptThreads* kept = new KeptThreads;
    return *kept;
}

QObject* mainContext() {
    // The application object lives on the main thread; its queue is the main queue.
    return QCoreApplication::instance();
}

}  // namespace

void joinThread(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() != std::this_thread::get_id()) {
        thread.join();
        return;
    }
    KeptThreads& kept = keptThreads();
    std::lock_guard lock(kept.m);
    kept.threads.push_back(std::move(thread));
}

void joinKeptThreads() {
    std::vector<std::thread> threads;
    {
        KeptThreads& kept = keptThreads();
        std::lock_guard lock(kept.m);
        threads = std::exchange(kept.threads, {});
    }
    for (auto& t : threads) t.join();
}

void mainAsync(std::function<void()> fn) {
    QObject* ctx = mainContext();
    if (!ctx) return;  // no event loop: nothing can run it
    QMetaObject::invokeMethod(ctx, std::move(fn), Qt::QueuedConnection);
}

void drainMainQueue() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void mainAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    QObject* ctx = mainContext();
    if (!ctx) return;
    // A precise timer: a coarse one may fire up to 5 % early, and a delay is a least wait.
    if (isMainThread()) {
        QTimer::singleShot(delay, Qt::PreciseTimer, ctx, std::move(fn));
        return;
    }
    // A timer must be started on the thread that owns its context.
    QMetaObject::invokeMethod(
        ctx,
        [delay, fn = std::move(fn), ctx]() mutable { QTimer::singleShot(delay, Qt::PreciseTimer, ctx, std::move(fn)); },
        Qt::QueuedConnection);
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!condition()) QThread::msleep(1);
    }
    return true;
}

void Semaphore::signal() {
    // Notified under the lock: a waiter woken by this signal may destroy the
    // semaphore as soon as it returns, so nothing may touch it after the unlock.
    std::lock_guard lock(m_);
    ++count_;
    cv_.notify_one();
}

bool Semaphore::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(m_);
    if (timeout) {
        if (!cv_.wait_for(lock, *timeout, [this] { return count_ > 0; })) return false;
    } else {
        cv_.wait(lock, [this] { return count_ > 0; });
    }
    --count_;
    return true;
}

}  // namespace platform::dispatch
