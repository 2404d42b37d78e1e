/*
 * Builds a temporary name from the shared prefix, the kind, the process id and a per-process
 * counter that starts at 1.
 */
#include "platform/fs/temporary_name.h"

#include <unistd.h>

#include <atomic>

namespace platform::fs {

std::string temporaryName(std::string_view kind) {
    static std::atomic<unsigned long> counter{0};
    std::string name(kTemporaryPrefix);
    name.append(kind);
    name += "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1) + 1);
    return name;
}

}  // namespace platform::fs
