#pragma once
// The link check made before a download starts, resumes or is retried: the
// download's request is sent once more with a short time-out, only the
// response headers are awaited, and the transfer is cancelled before any body
// arrives. Answers arrive on the main queue.
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/error.h"
#include "platform/net/url_request.h"
#include "platform/net/url_session.h"

inline constexpr char kInvalidLinkErrorDomain[] = "InvalidLink";

class RequestValidator : public platform::net::URLSessionDelegate,
                         public std::enable_shared_from_this<RequestValidator> {
public:
    using Completion = std::function<void(const std::optional<platform::Error>&)>;
    static constexpr double kValidationTimeoutInterval = 25.0;

    // The process-wide validator, made on first use.
    static RequestValidator& shared();

    // A validator of its own, with another time-out (tests). Must be owned by a shared_ptr.
    static std::shared_ptr<RequestValidator> make(double timeoutInterval = kValidationTimeoutInterval);

    // Main thread. The completion runs later on the main queue, at most once:
    // nothing for a status 200...299, the "InvalidLink" error (code 404) for
    // any other answer, the transport error when the request failed. A check
    // whose returned task is cancelled before its answer reports nothing.
    std::shared_ptr<platform::net::URLSessionDataTask> validate(const platform::net::URLRequest& request,
                                                                Completion completion);

    // Session events (the session's thread).
    void didReceiveResponse(platform::net::URLSession&, const std::shared_ptr<platform::net::URLSessionDataTask>&,
                            const platform::net::URLResponse&,
                            std::function<void(platform::net::ResponseDisposition)> completionHandler) override;
    void didCompleteWithError(platform::net::URLSession&, const std::shared_ptr<platform::net::URLSessionTask>&,
                              const std::optional<platform::Error>&) override;

    static platform::Error invalidLinkError();

private:
    explicit RequestValidator(double timeoutInterval) : timeoutInterval_(timeoutInterval) {}
    void responseArrived(const std::shared_ptr<platform::net::URLSessionDataTask>& task, std::optional<int> statusCode,
                         const std::function<void(platform::net::ResponseDisposition)>& completionHandler);
    void taskEnded(const std::shared_ptr<platform::net::URLSessionTask>& task,
                   const std::optional<platform::Error>& error);
    std::optional<Completion> takeCompletion(const std::shared_ptr<platform::net::URLSessionTask>& task);

    double timeoutInterval_;
    std::shared_ptr<platform::net::URLSession> session;
    // The pending checks, by the task that carries each one, so that checks of
    // equal requests (two downloads of one link) each answer their own caller.
    // The entry holds its task until the check ends, so no other task can
    // take its address meanwhile.
    struct Entry {
        Completion completion;
        std::shared_ptr<platform::net::URLSessionDataTask> task;
    };
    std::unordered_map<const platform::net::URLSessionTask*, Entry> queue;
    // The tasks whose response has gone to the main queue and whose end has
    // not yet come (session's thread; by identifier). The response's turn
    // takes their entry, so that an end with an error has nothing left to do there.
    std::mutex answeredMutex;
    std::unordered_set<std::uint64_t> answered;
};
