#pragma once
// The hidden temporaries that work in progress leaves beside its results (an archive entry
// being extracted, an extractor's staging folder, a copy being built): named
// ".pellamo-<kind>-<pid>-<anything>", so that once the process that made one is gone, whatever
// stopped it (a quit, a kill, a crash), the temporary can be recognised as abandoned and
// removed instead of filling the disk unseen.

#include <atomic>
#include <string>
#include <thread>

namespace platform::fs {

// ".pellamo-<kind>-<this process's id>-<n>", n counting up for the process's life.
std::string temporaryName(const std::string& kind);

// Whether `name` (an entry of the folder `dirFd`) is one of those temporaries and the process
// that made it is gone: no process has its id, or the one that has it started after the
// temporary last changed. Temporaries of this process are never abandoned.
bool isAbandonedTemporary(int dirFd, const std::string& name);

// Removes every abandoned temporary in the folder, and beneath it when `recursive` is set (links
// are never followed; a temporary folder is removed whole). Stops early once `cancelled` turns
// true. The number of temporaries removed.
std::size_t sweepAbandonedTemporaries(const std::string& folder, bool recursive,
                                      const std::atomic<bool>* cancelled = nullptr);

// A sweep of a whole tree on a thread of its own, owned by this object: destroying it cancels
// the sweep and waits for it.
class TemporarySweep {
public:
    explicit TemporarySweep(std::string folder);
    ~TemporarySweep();
    TemporarySweep(const TemporarySweep&) = delete;
    TemporarySweep& operator=(const TemporarySweep&) = delete;

    // Waits for the sweep to end.
    void wait();

private:
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

}  // namespace platform::fs
