#pragma once
// What a background session keeps on disk, under
// homeDirectory()/sessions/<identifier>/:
//   manifest.json    every task that has not delivered its completion yet,
//                    as it stood when the manifest was last written whole
//                    (replaced atomically), and the name of its journal
//   journal-<n>      the changes since, one line each: a task's entry as it
//                    now stands, or the removal of a task; appended at each
//                    change, and folded into a new manifest (with a new,
//                    empty journal) once it outgrows the manifest
//   tasks/<id>.part  each task's partial data
//   resume/*.part    the partial data that resume data points at
//   lock             held while a session with this identifier is alive
// and the resume data format (opaque bytes to the callers).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/net/url_request.h"
#include "platform/net/url_session.h"

namespace platform::net {

struct StoredTask {
    std::uint64_t id = 0;
    std::string description;
    URLRequest request;
    TaskState state = TaskState::suspended;
    std::int64_t expected = -1;
    std::string lastModified;  // validators of the partial data
    std::string etag;
    // Events that are still to be delivered.
    bool finished = false;         // the file is complete
    bool finishDelivered = false;  // the finished-downloading event has been delivered
    std::optional<Error> error;    // the task has ended with this error
};

// What resume data carries.
struct ResumeInfo {
    URLRequest request;
    std::string partialPath;
    std::int64_t offset = 0;
    std::int64_t expected = -1;
    std::string lastModified;
    std::string etag;
};

Bytes encodeResumeData(const ResumeInfo& info);
std::optional<ResumeInfo> decodeResumeData(const Bytes& data);

class SessionStore {
public:
    // The folder of a background session; the identifier is escaped so that it
    // always names one folder right under sessions/.
    static std::string folderFor(const std::string& identifier);
    // The folder all sessions' stores live in.
    static std::string sessionsRoot();

    // Opens (creates) the store and takes its lock; nullopt when another live
    // session holds it or the folder cannot be made.
    static std::optional<SessionStore> open(const std::string& identifier);
    // Reads the manifest of a store without opening it.
    static std::vector<StoredTask> peek(const std::string& identifier);

    SessionStore(SessionStore&& o) noexcept;
    SessionStore& operator=(SessionStore&&) = delete;
    ~SessionStore();

    std::vector<StoredTask> load() const;
    // One task's entry of the manifest.
    static std::string encode(const StoredTask& task);
    // Records a change: the entries of the tasks that changed and the tasks
    // that left, given all entries as they now stand (by task) for when the
    // manifest is written whole. False when it could not be written; the next
    // save then writes the manifest whole.
    bool save(const std::map<std::uint64_t, std::string>& all, const std::vector<std::string>& changed,
              const std::vector<std::uint64_t>& removed);

    const std::string& folder() const { return folder_; }
    std::string partialPath(std::uint64_t id) const;
    // A fresh path in resume/ for partial data handed out with resume data.
    std::string newResumePath() const;

private:
    SessionStore(std::string folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}
    bool writeWhole(const std::map<std::uint64_t, std::string>& all);

    std::string folder_;
    int lockFd_ = -1;
    std::uint64_t journal_ = 0;  // the number of the journal being appended to
    int journalFd_ = -1;         // open for appending; -1 until the manifest is written whole
    std::uint64_t journalBytes_ = 0;
    std::uint64_t manifestBytes_ = 0;  // of the manifest last written whole
};

}  // namespace platform::net
