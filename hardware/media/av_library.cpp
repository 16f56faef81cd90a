#include "hardware/media/av_library.h"

#include <dlfcn.h>

#include <array>
#include <string>

#include "hardware/media/av_support.h"

namespace hardware {
namespace {

#define VEMBA_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

// Sonames of the major versions whose headers the engines were compiled with.
constexpr std::array kSonames = {
    VEMBA_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    VEMBA_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    VEMBA_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    VEMBA_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    VEMBA_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
};

#undef VEMBA_SONAME

// Libraries stay loaded for the life of the program: the engines may run until its very end.
AvLibrary Load() {
    std::array<void*, kSonames.size()> handles{};
    for (std::size_t i = 0; i < kSonames.size(); ++i) {
        handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            const char* why = dlerror();
            throw MediaError(std::string("cannot load ") + kSonames[i] + ": " +
                             (why ? why : "unknown error"));
        }
    }
    auto find = [&handles](const char* name) {
        for (void* h : handles) {
            if (void* entry = dlsym(h, name)) {
                return entry;
            }
        }
        throw MediaError(std::string("FFmpeg has no entry point ") + name);
    };
    AvLibrary av;
#define VEMBA_AV_RESOLVE(name) av.name = reinterpret_cast<decltype(av.name)>(find(#name));
    VEMBA_AV_FUNCTIONS(VEMBA_AV_RESOLVE)
#undef VEMBA_AV_RESOLVE
    return av;
}

}  // namespace

const AvLibrary& Av() {
    static const AvLibrary library = Load();
    return library;
}

}  // namespace hardware
