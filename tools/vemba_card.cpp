// Boots a simulated card and reports what it found. Until the chip layer can boot, it reports the parts of
// the stack that are in place.
#include <cstdio>

int main() {
    std::puts("vemba-card: simulated capture card");
    std::puts("  platform/base    clock, status codes, GUIDs, byte images: ready");
    std::puts("  platform/kernel  kernel services (threaded and deterministic): ready");
    std::puts("  chip layer       not built yet: no card can be booted");
    return 0;
}
