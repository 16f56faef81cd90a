#include "platform/ks/pin.h"

NTSTATUS KsPinGetReferenceClockInterface(PKSPIN Pin, PIKSREFERENCECLOCK* Interface) {
    ks::Pin::From(Pin);
    if (Interface) {
        *Interface = nullptr;
    }
    return STATUS_DEVICE_NOT_READY;
}
