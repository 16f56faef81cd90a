#pragma once
// The catalogue of classes the platform libraries serve themselves. Each library adds its classes as it
// loads; installing them writes HKEY_CLASSES_ROOT\CLSID\{id} with InprocServer32 = "@platform:NAME".

#include <string>
#include <vector>

#include "platform/com/interface.h"

namespace com {

struct PlatformClass {
    CLSID clsid;
    std::wstring name;            // the class key's default value
    std::wstring server;          // NAME of "@platform:NAME"
    std::wstring threadingModel;  // stored only
    std::wstring progId;          // empty when the class has none
};

void RegisterPlatformClass(PlatformClass entry);
std::vector<PlatformClass> PlatformClasses();

}  // namespace com
