/*
 * Turns failures into errors of the URL-loading domain. errorForCurlCode sorts libcurl result
 * codes into a small set of domain codes. urlError attaches the fixed text for each code and the
 * failing link. fileWriteError words errno failures of saving a download. Codes with no text of
 * their own share the generic description, and curl codes with no case keep curl's own message
 * inside the generic text.
 */
#include "platform/net/url_errors.h"

#include <curl/curl.h>

#include <cerrno>

#include "platform/net/url_session.h"

namespace platform::net {
namespace {

// Any code not listed here, including kURLErrorUnknown, falls to the default text, so a code added
// to URLErrorCode reads as unknown until it gets a case.
const char* describe(std::int64_t code) {
    switch (code) {
        case kURLErrorCancelled:
            return "cancelled";
        case kURLErrorBadURL:
            return "bad URL";
        case kURLErrorTimedOut:
            return "The request timed out.";
        case kURLErrorUnsupportedURL:
            return "unsupported URL";
        case kURLErrorCannotFindHost:
            return "A server with the specified hostname could not be found.";
        case kURLErrorCannotConnectToHost:
            return "Could not connect to the server.";
        case kURLErrorNetworkConnectionLost:
            return "The network connection was lost.";
        case kURLErrorHTTPTooManyRedirects:
            return "too many HTTP redirects";
        case kURLErrorBadServerResponse:
            return "The server returned an invalid response.";
        case kURLErrorSecureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case kURLErrorServerCertificateUntrusted:
            return "The certificate for this server is invalid.";
        case kURLErrorCannotCreateFile:
            return "The download could not create its file.";
        case kURLErrorCannotWriteToFile:
            return "The download could not write its file.";
        default:
            return "An unknown error occurred.";
    }
}

}  // namespace

Error urlError(std::int64_t code, const std::string& failingURL) {
    Error e(kURLErrorDomain, code, describe(code));
    // An empty link adds no key at all, so the key is present only when a link was given.
    if (!failingURL.empty()) e.userInfo[kURLErrorFailingURLStringErrorKey] = failingURL;
    return e;
}

Error errorForCurlCode(int curlCode, const std::string& failingURL) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_URL_MALFORMAT:
            return urlError(kURLErrorBadURL, failingURL);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return urlError(kURLErrorUnsupportedURL, failingURL);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return urlError(kURLErrorCannotFindHost, failingURL);
        case CURLE_COULDNT_CONNECT:
            return urlError(kURLErrorCannotConnectToHost, failingURL);
        case CURLE_OPERATION_TIMEDOUT:
            return urlError(kURLErrorTimedOut, failingURL);
        // Failures during the transfer itself, from a truncated body to an HTTP/2 stream error,
        // all report as a lost connection.
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return urlError(kURLErrorNetworkConnectionLost, failingURL);
        case CURLE_TOO_MANY_REDIRECTS:
            return urlError(kURLErrorHTTPTooManyRedirects, failingURL);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return urlError(kURLErrorBadServerResponse, failingURL);
        // A peer that failed certificate verification is kept apart from the other TLS failures
        // below, which report as a failed secure connection.
        case CURLE_PEER_FAILED_VERIFICATION:
            return urlError(kURLErrorServerCertificateUntrusted, failingURL);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return urlError(kURLErrorSecureConnectionFailed, failingURL);
        // A transfer stopped because a libcurl callback asked to abort reads as a cancellation.
        case CURLE_ABORTED_BY_CALLBACK:
            return urlError(kURLErrorCancelled, failingURL);
        default: {
            Error e = urlError(kURLErrorUnknown, failingURL);
            // Codes with no case keep kURLErrorUnknown, but the fixed text is swapped for one that
            // carries libcurl's own message for the code in parentheses.
            e.description =
                std::string("An unknown error occurred (") + curl_easy_strerror(static_cast<CURLcode>(curlCode)) + ").";
            return e;
        }
    }
}

Error fileWriteError(int errnum) {
    Error e = Error::posix(errnum);
    // ENOSPC (disk full), EDQUOT (quota exceeded) and EFBIG (file too large) all mean the download
    // did not fit. The system's text stays in parentheses after either wording, and the domain and
    // code stay those of Error::posix.
    if (errnum == ENOSPC || errnum == EDQUOT || errnum == EFBIG)
        e.description = "There is not enough space to save the download (" + e.description + ").";
    else
        e.description = "The download could not be saved (" + e.description + ").";
    return e;
}

}  // namespace platform::net
