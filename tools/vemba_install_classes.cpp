// Writes the classes the platform libraries serve themselves into HKEY_CLASSES_ROOT.
//
//   vemba-install-classes
#include <cstdio>

#include "platform/com/objbase.h"

int main() {
    const auto classes = com::PlatformClasses();
    const HRESULT hr = com::InstallPlatformClasses();
    if (FAILED(hr)) {
        std::fprintf(stderr, "installing the platform classes failed: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    for (const auto& c : classes) {
        std::printf("%s  %ls (@platform:%ls)\n", com::GuidTextNarrow(c.clsid).c_str(), c.name.c_str(),
                    c.server.c_str());
    }
    return 0;
}
