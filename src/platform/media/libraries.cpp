#include "platform/media/libraries.h"

#include <dlfcn.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace platform::media::detail {
namespace {

// The shared object names these headers were written for.
constexpr char kMpvName[] = "libmpv.so.2";
static_assert(MPV_CLIENT_API_VERSION >> 16 == 2, "libmpv's client API changed its major version: update kMpvName");

#define PELLAMO_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)
constexpr const char* kFFmpegNames[] = {
    PELLAMO_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    PELLAMO_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    PELLAMO_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    PELLAMO_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
};
#undef PELLAMO_SONAME

// Opens every library (they stay open for the life of the process); empty when one is missing.
std::vector<void*> openAll(std::initializer_list<const char*> names) {
    std::vector<void*> handles;
    for (const char* name : names) {
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "pellamo: %s\n", dlerror());
            return {};
        }
        handles.push_back(handle);
    }
    return handles;
}

// Sets target to the function called name in the first of the libraries that has it.
template <typename Function>
bool resolve(const std::vector<void*>& handles, const char* name, Function& target) {
    for (void* handle : handles) {
        if (void* symbol = dlsym(handle, name)) {
            target = reinterpret_cast<Function>(symbol);
            return true;
        }
    }
    std::fprintf(stderr, "pellamo: the media libraries have no function %s\n", name);
    return false;
}

#define PELLAMO_RESOLVE(name) ok = resolve(handles, #name, library.name) && ok;

// Decoded pictures are large blocks that the libraries make and free on threads of their own,
// new ones for every video. Left to itself, glibc raises the size from which it maps a block on
// its own to that of the largest block freed so far, so after the first picture every picture
// is carved out of the arena of the thread that decoded it, and those arenas keep what was freed:
// about 20 MB stayed behind every video played. A fixed threshold keeps every large block a
// mapping of its own, handed back to the system when it is freed.
void mapLargeBlocksApart() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); });
#endif
}

}  // namespace

const MpvLibrary* mpvLibrary() {
    static const MpvLibrary* loaded = []() -> const MpvLibrary* {
        mapLargeBlocksApart();
        const std::vector<void*> handles = openAll({kMpvName});
        if (handles.empty()) return nullptr;
        static MpvLibrary library;
        bool ok = true;
        PELLAMO_MPV_FUNCTIONS(PELLAMO_RESOLVE)
        return ok ? &library : nullptr;
    }();
    return loaded;
}

const FFmpegLibrary* ffmpegLibrary() {
    static const FFmpegLibrary* loaded = []() -> const FFmpegLibrary* {
        mapLargeBlocksApart();
        const std::vector<void*> handles =
            openAll({kFFmpegNames[0], kFFmpegNames[1], kFFmpegNames[2], kFFmpegNames[3]});
        if (handles.empty()) return nullptr;
        static FFmpegLibrary library;
        bool ok = true;
        PELLAMO_FFMPEG_FUNCTIONS(PELLAMO_RESOLVE)
        return ok ? &library : nullptr;
    }();
    return loaded;
}

#undef PELLAMO_RESOLVE

}  // namespace platform::media::detail
