/*
 * Leads from a public record back to its header, with a signature check that stops on foreign
 * pointers, and wraps kernel mutexes for plain and scoped use.
 */
#include "platform/ks/object.h"

namespace ks {

const HeaderPrefix& HeaderOf(const void* publicRecord) {
    if (!publicRecord) {
        kernel::BugCheck("null kernel-streaming object");
    }
    const auto* header =
        reinterpret_cast<const HeaderPrefix*>(static_cast<const char*>(publicRecord) - kPublicOffset);
    if (header->signature != kObjectSignature) {
        kernel::BugCheck("pointer is not a kernel-streaming object");
    }
    return *header;
}

// The wait has no timeout and is not alertable, so the call returns only with the mutex held.
void AcquireMutex(PKMUTEX mutex) {
    KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
}

void ReleaseMutex(PKMUTEX mutex) {
    KeReleaseMutex(mutex, FALSE);
}

MutexHold::MutexHold(PKMUTEX mutex) : mutex_(mutex) {
    AcquireMutex(mutex_);
}

MutexHold::~MutexHold() {
    ReleaseMutex(mutex_);
}

}  // namespace ks
