#pragma once
// URL-loading errors: the codes and readable descriptions a caller of the
// sessions sees, made from libcurl's result codes and from file errors.
#include <string>

#include "platform/core/error.h"

namespace platform::net {

// An error of the URL-loading domain with its usual description; the failing
// link goes into the user information when given.
Error urlError(std::int64_t code, const std::string& failingURL = {});

// The URL-loading error for a libcurl result code (CURLcode as int).
Error errorForCurlCode(int curlCode, const std::string& failingURL);

// A file error while saving a download (errno): "not enough space" for a full
// disk or a size limit, the system's text otherwise. Domain POSIX, code errno.
Error fileWriteError(int errnum);

}  // namespace platform::net
