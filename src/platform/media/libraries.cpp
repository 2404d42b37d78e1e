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
// new threads for every video. glibc gives each new thread an arena of its own (up to eight per
// core) and keeps the free end of every arena up to twice the largest block freed so far: each
// video played left about 20 MB behind in arenas no thread used any more. Two arenas in all, the
// main thread's and one more, are reused by every player, so what one video left is what the next
// one uses. (Mapping large blocks apart kept nothing either, but unmapping every picture cost
// half as much CPU again during playback.)
void shareTwoArenas() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, kArenas); });
#endif
}

}  // namespace

const MpvLibrary* mpvLibrary() {
    static const MpvLibrary* loaded = []() -> const MpvLibrary* {
        shareTwoArenas();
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
        shareTwoArenas();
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
