// Registers an in-process server module by calling its DllRegisterServer, or with /u unregisters it.
//
//   vemba-regsvr [/u] MODULE
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/com/objbase.h"

// Reduces the command line to one module path and a direction, makes the path absolute and passes
// both to com::CallServerRegistration. The HRESULT that comes back decides between exit codes 0
// and 1, while a command line it can't use exits with 2 before any module is touched.
int main(int argc, char** argv) {
    bool unregister = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "/u") == 0 || std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (!path) {
            path = argv[i];
        } else {
            // A second path clears the first, so `a.dll b.dll` ends in the usage message instead
            // of registering only one of them.
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: vemba-regsvr [/u] MODULE\n");
        return 2;
    }
    const std::filesystem::path module = std::filesystem::absolute(path);
    const HRESULT hr =
        com::CallServerRegistration(module.wstring(), unregister ? com::ServerRegistration::kUnregister
                                                                 : com::ServerRegistration::kRegister);
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s of %s failed: 0x%08X\n",
                     unregister ? "DllUnregisterServer" : "DllRegisterServer", module.c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s of %s succeeded\n", unregister ? "DllUnregisterServer" : "DllRegisterServer",
                module.c_str());
    return 0;
}
