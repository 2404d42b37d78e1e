/*
 * Loads libcurl at run time and fills one CurlLibrary with its functions, once, on the first call
 * of curl(). Any failure along the way ends the process with a message instead of returning.
 */
#include "platform/core/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform::detail {
namespace {

// libcurl's shared object name has been the same since 7.16.
constexpr char kCurlName[] = "libcurl.so.4";

[[noreturn]] void cannotLoad(const char* reason) {
    std::fprintf(stderr, "pellamo: %s\n", reason);
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors and is not promised to flush streams, so
    // stderr is flushed just above.
    std::_Exit(127);
}

}  // namespace

const CurlLibrary& curl() {
    static const CurlLibrary library = [] {
        void* handle = dlopen(kCurlName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) cannotLoad(dlerror());
        CurlLibrary loaded;
#define PELLAMO_RESOLVE(name)                                                            \
    if (void* symbol = dlsym(handle, #name)) loaded.name = reinterpret_cast<decltype(loaded.name)>(symbol); \
    else cannotLoad("libcurl has no function " #name);
        PELLAMO_CURL_FUNCTIONS(PELLAMO_RESOLVE)
#undef PELLAMO_RESOLVE
        return loaded;
    }();
    return library;
}

}  // namespace platform::detail
