#pragma once
// Data a record holds outside its folder: partial data behind resume data,
// and a finished file that no folder would take. Both live in the resume
// folder of a background session's store, where a new task made from the
// resume data takes them over.
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/net/url_request.h"

namespace engine {

// Moves a finished file into the resume folder of the session's store and
// returns resume data that holds it; nullopt when it cannot be moved there.
std::optional<platform::Bytes> holdAsResumeData(const std::string& file, const platform::net::URLRequest& request,
                                                const std::string& sessionIdentifier);

// Removes the file that resume data holds, when it lies in the resume folder
// of a session's store (nothing else is ever removed).
void discardResumeData(const platform::Bytes& resumeData);

}  // namespace engine
