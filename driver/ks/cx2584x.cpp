// The CX2584x driver until it comes: every operation fails without touching the bus.

#include "driver/ks/cx2584x.h"

namespace zq2avs {

void Cx2584xAddress(ULONG, ULONG* address, ULONG* bus) {
    *address = 0x88;
    *bus = 0;
}
ULONG Cx2584xRoute(chip::ChipContext*, ULONG) {
    return 0;
}
ULONG Cx2584xInit(chip::ChipContext*, ULONG) {
    return 0;
}
ULONG Cx2584xSelectInput(chip::ChipContext*, ULONG, LONG, ULONG) {
    return 0;
}
ULONG Cx2584xSetStandard(chip::ChipContext*, ULONG, ULONG) {
    return 0;
}
ULONG Cx2584xFixStandard(chip::ChipContext*, ULONG) {
    return 0;
}
ULONG Cx2584xFixInput2(chip::ChipContext*, ULONG) {
    return 0;
}
ULONG Cx2584xSetAudioInput(chip::ChipContext*, ULONG, LONG) {
    return 0;
}
ULONG Cx2584xSetAudioStandard(chip::ChipContext*, ULONG, LONG, ULONG, ULONG, ULONG) {
    return 0;
}
ULONG Cx2584xSetAudioMode(chip::ChipContext*, ULONG, LONG, ULONG) {
    return 0;
}
ULONG Cx2584xGetAudioModes(chip::ChipContext*, ULONG, LONG, ULONG*) {
    return 0;
}
ULONG Cx2584xRestartAudio(chip::ChipContext*, ULONG) {
    return 0;
}
ULONG Cx2584xGetLocked(chip::ChipContext*, ULONG, UCHAR*) {
    return 0;
}
ULONG Cx2584xGetAudioPresent(chip::ChipContext*, ULONG, UCHAR*) {
    return 0;
}
ULONG Cx2584xGetLineCount(chip::ChipContext*, ULONG, USHORT*) {
    return 0;
}
ULONG Cx2584xSetProcAmp(chip::ChipContext*, ULONG, ULONG, LONG) {
    return 0;
}
ULONG Cx2584xGetProcAmp(chip::ChipContext*, ULONG, ULONG, LONG*) {
    return 0;
}
ULONG Cx2584xGetRange(ULONG, LONG*, LONG*, LONG*) {
    return 0;
}
ULONG Cx2584xFirmwareLoad(chip::ChipContext*, HANDLE) {
    return 0;
}
void Cx2584xFirmwareFree() {}

}  // namespace zq2avs
