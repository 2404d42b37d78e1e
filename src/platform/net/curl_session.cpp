/*
 * Builds the libcurl-backed URLSession: a thin front object that forwards every call to a shared
 * SessionCore, which runs the session's own thread. makeCurlSession opens a disk store only when
 * the configuration has an identifier. It then builds the core, wraps it, and only then starts the
 * core with the front object as its owner. The front's destructor shuts the core down and joins
 * its thread, so the raw owner pointer the core keeps is not used after the session is gone.
 */
#include "platform/net/curl_session.h"

#include "platform/net/curl_session_core.h"
#include "platform/net/session_backend.h"
#include "platform/net/session_store.h"

namespace platform::net {
namespace {

using detail::Kind;
using detail::SessionCore;

class CurlSession final : public URLSession {
public:
    explicit CurlSession(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
    // After this no delegate event reaches the session, and nothing more can be posted; work
    // already queued still runs before the thread is joined.
    ~CurlSession() override { core_->shutdown(); }

    const URLSessionConfiguration& configuration() const override { return core_->configuration(); }
    // The cast holds because makeTask builds a DataTaskObject for Kind::data and a
    // DownloadTaskObject for Kind::download.
    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request) override {
        return std::static_pointer_cast<URLSessionDataTask>(core_->makeTask(Kind::data, request));
    }
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request) override {
        return std::static_pointer_cast<URLSessionDownloadTask>(core_->makeTask(Kind::download, request));
    }
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Bytes& resumeData) override {
        return std::static_pointer_cast<URLSessionDownloadTask>(core_->makeTaskFromResumeData(resumeData));
    }
    void getTasksWithCompletionHandler(std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                                                          std::vector<std::shared_ptr<URLSessionTask>>,
                                                          std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
                                           handler) override {
        core_->getTasks(std::move(handler));
    }
    void invalidateAndCancel() override { core_->invalidateAndCancel(); }

private:
    std::shared_ptr<SessionCore> core_;
};

}  // namespace

std::shared_ptr<URLSession> makeCurlSession(const URLSessionConfiguration& configuration,
                                            std::weak_ptr<URLSessionDelegate> delegate) {
    // A background session whose store cannot be had (held by another live
    // session, or a folder that cannot be written) still works, without
    // keeping its tasks over a restart; SessionStore::open says why in the log.
    std::optional<SessionStore> store =
        configuration.identifier ? SessionStore::open(*configuration.identifier) : std::optional<SessionStore>();
    auto core = std::make_shared<SessionCore>(configuration, std::move(delegate), std::move(store));
    auto session = std::make_shared<CurlSession>(core);
    // The session must exist first: start keeps its raw pointer as the owner that events are
    // delivered to, and the thread it launches holds its own reference to the core.
    core->start(session.get());
    return session;
}

std::shared_ptr<URLSession> makeBackendSession(const URLSessionConfiguration& configuration,
                                               std::weak_ptr<URLSessionDelegate> delegate) {
    return makeCurlSession(configuration, std::move(delegate));
}

}  // namespace platform::net
