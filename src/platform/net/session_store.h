#pragma once
// What a background session keeps on disk, under
// homeDirectory()/sessions/<identifier>/:
//   manifest.json    every task that has not delivered its completion yet
//                    (replaced atomically at each change)
//   tasks/<id>.part  each task's partial data
//   resume/*.part    the partial data that resume data points at
//   lock             held while a session with this identifier is alive
// and the resume data format (opaque bytes to the callers).
#include <cstdint>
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
  bool save(const std::vector<StoredTask>& tasks) const;

  const std::string& folder() const { return folder_; }
  std::string partialPath(std::uint64_t id) const;
  // A fresh path in resume/ for partial data handed out with resume data.
  std::string newResumePath() const;

 private:
  SessionStore(std::string folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}
  std::string folder_;
  int lockFd_ = -1;
};

}  // namespace platform::net
