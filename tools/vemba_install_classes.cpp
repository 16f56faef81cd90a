// Writes the classes the platform libraries serve themselves into HKEY_CLASSES_ROOT (the kernel-streaming
// proxy among them, which every capture device's moniker names), and what the media graph system's setup puts
// into the registry (mapper entries, audio renderer devices), with the outside media components' mapper
// entries.
//
//   vemba-install-classes
#include <cstdio>

#include "platform/com/objbase.h"
#include "platform/devhost/ksproxy/module.h"
#include "platform/dshow/graph/runtime.h"
#include "platform/outside/media/module.h"

int main() {
    ksproxy::RegisterProxyClasses();
    outside::RegisterOutsideMediaClasses();
    const auto classes = com::PlatformClasses();
    const HRESULT hr = com::InstallPlatformClasses();
    if (FAILED(hr)) {
        std::fprintf(stderr, "installing the platform classes failed: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    const HRESULT graph = dshow::InstallMediaGraphSystem();
    if (FAILED(graph)) {
        std::fprintf(stderr, "installing the media graph system failed: 0x%08X\n",
                     static_cast<unsigned>(graph));
        return 1;
    }
    const HRESULT media = outside::InstallOutsideMedia();
    if (FAILED(media)) {
        std::fprintf(stderr, "installing the outside media components failed: 0x%08X\n",
                     static_cast<unsigned>(media));
        return 1;
    }
    for (const auto& c : classes) {
        std::printf("%s  %ls (@platform:%ls)\n", com::GuidTextNarrow(c.clsid).c_str(), c.name.c_str(),
                    c.server.c_str());
    }
    return 0;
}
