#include "platform/core/error.h"

#include <cstring>

namespace platform {

Error Error::posix(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return Error(kPOSIXErrorDomain, errnum, text);
}

}  // namespace platform
