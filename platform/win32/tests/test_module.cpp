// A module for the loader tests: logs DllMain calls to $VEMBA_TEST_MODULE_LOG and refuses to attach when
// $VEMBA_TEST_MODULE_REFUSE is set.

#include <cstdio>
#include <cstdlib>

#include "platform/win32/windows.h"

namespace {
void Log(const char* what) {
    if (const char* path = std::getenv("VEMBA_TEST_MODULE_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", what);
            std::fclose(f);
        }
    }
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Log("attach");
        return std::getenv("VEMBA_TEST_MODULE_REFUSE") ? FALSE : TRUE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        Log("detach");
    }
    return TRUE;
}

__attribute__((visibility("default"))) int Answer() {
    return 42;
}

}  // extern "C"
