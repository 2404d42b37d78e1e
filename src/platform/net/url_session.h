#pragma once
// URL sessions: data tasks (headers and body in memory, for short requests)
// and background download tasks (to files, surviving a restart of the
// process). Sessions deliver every delegate event on a serial thread of their
// own. The classes are abstract so that a test can stand in a scripted session
// (see URLSession::setFactory).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/net/url_request.h"

namespace platform::net {

// Error codes of the URL-loading domain (platform::kURLErrorDomain).
enum URLErrorCode : std::int64_t {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorBadServerResponse = -1011,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorCannotCreateFile = -3000,
    kURLErrorCannotWriteToFile = -3003,
};

// User-information keys of URL-loading errors.
inline constexpr char kURLSessionDownloadTaskResumeData[] = "NSURLSessionDownloadTaskResumeData";
inline constexpr char kURLErrorBackgroundTaskCancelledReasonKey[] = "NSURLErrorBackgroundTaskCancelledReasonKey";
inline constexpr char kURLErrorFailingURLStringErrorKey[] = "NSErrorFailingURLStringKey";
// The HTTP status of a download that the server answered with an error status.
inline constexpr char kURLErrorHTTPStatusCodeKey[] = "HTTPStatusCode";

enum class TaskState { running = 0, suspended = 1, canceling = 2, completed = 3 };

enum class ResponseDisposition { cancel = 0, allow = 1 };

class URLSession;

class URLSessionTask {
public:
    virtual ~URLSessionTask() = default;
    virtual std::uint64_t taskIdentifier() const = 0;
    virtual std::optional<URLRequest> originalRequest() const = 0;
    virtual TaskState state() const = 0;
    virtual std::string taskDescription() const = 0;
    virtual void setTaskDescription(const std::string& text) = 0;
    virtual std::int64_t countOfBytesReceived() const = 0;
    virtual std::int64_t countOfBytesExpectedToReceive() const = 0;  // -1 when unknown
    virtual void resume() = 0;
    virtual void suspend() = 0;
    virtual void cancel() = 0;
    virtual std::string description() const;
};

class URLSessionDataTask : public URLSessionTask {};

class URLSessionDownloadTask : public URLSessionTask {
public:
    // Cancels the transfer; the handler runs on the session's thread with the
    // data to continue from later, or nullopt when there is none.
    virtual void cancelByProducingResumeData(std::function<void(std::optional<Bytes>)> handler) = 0;
};

// Delegate roles. Every event arrives on the session's own serial thread.
class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;
    virtual void didBecomeInvalidWithError(URLSession&, const std::optional<Error>&) {}
    virtual void URLSessionDidFinishEventsForBackgroundURLSession(URLSession&) {}
    // task:didCompleteWithError:
    virtual void didCompleteWithError(URLSession&, const std::shared_ptr<URLSessionTask>&,
                                      const std::optional<Error>&) {}
    // dataTask:didReceiveResponse:completionHandler: (default: allow)
    virtual void didReceiveResponse(URLSession&, const std::shared_ptr<URLSessionDataTask>&, const URLResponse&,
                                    std::function<void(ResponseDisposition)> completionHandler) {
        completionHandler(ResponseDisposition::allow);
    }
    virtual void didReceiveData(URLSession&, const std::shared_ptr<URLSessionDataTask>&, const Bytes&) {}
    // downloadTask:didWriteData:totalBytesWritten:totalBytesExpectedToWrite:
    virtual void didWriteData(URLSession&, const std::shared_ptr<URLSessionDownloadTask>&,
                              std::int64_t /*bytesWritten*/, std::int64_t /*totalBytesWritten*/,
                              std::int64_t /*totalBytesExpectedToWrite*/) {}
    // downloadTask:didFinishDownloadingToURL: — the file is removed when this returns.
    virtual void didFinishDownloadingToURL(URLSession&, const std::shared_ptr<URLSessionDownloadTask>&,
                                           const platform::URL& /*location*/) {}
};

struct URLSessionConfiguration {
    std::optional<std::string> identifier;  // set for a background session
    double timeoutIntervalForRequest = 60.0;
    int httpMaximumConnectionsPerHost = 6;

    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
    static URLSessionConfiguration backgroundSessionConfigurationWithIdentifier(const std::string& id) {
        URLSessionConfiguration c;
        c.identifier = id;
        return c;
    }
    bool isBackground() const { return identifier.has_value(); }
};

class URLSession {
public:
    using Factory =
        std::function<std::shared_ptr<URLSession>(const URLSessionConfiguration&, std::weak_ptr<URLSessionDelegate>)>;

    // The delegate is held weakly; the caller keeps it alive.
    static std::shared_ptr<URLSession> sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                std::weak_ptr<URLSessionDelegate> delegate);
    // Replaces how sessions are made (tests); an empty factory restores the real one.
    static void setFactory(Factory factory);
    // Whether the store of the background session with this identifier holds
    // events from an earlier run that wait for delivery (finished or failed
    // transfers); reads the store without creating the session.
    static bool hasPendingEventsForBackgroundSession(const std::string& identifier);

    virtual ~URLSession() = default;
    virtual const URLSessionConfiguration& configuration() const = 0;
    virtual std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(const URLRequest& request) = 0;
    virtual std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request) = 0;
    virtual std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Bytes& resumeData) = 0;
    // Answers on the session's thread with the unfinished data, upload and download tasks.
    virtual void getTasksWithCompletionHandler(std::function<void(std::vector<std::shared_ptr<URLSessionDataTask>>,
                                                                  std::vector<std::shared_ptr<URLSessionTask>>,
                                                                  std::vector<std::shared_ptr<URLSessionDownloadTask>>)>
                                                   handler) = 0;
    virtual void invalidateAndCancel() = 0;
    virtual std::string description() const;
};

}  // namespace platform::net
