#include "browser/browser_support.h"

namespace browser {

std::string describeError(const platform::Error& error) {
    return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" + error.description + "\"";
}

}  // namespace browser
