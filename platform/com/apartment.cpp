/*
 * Tracks COM initialization separately for each thread, as a nesting count and the threading model
 * chosen by the first successful call. The model stays fixed while the count is above zero and is
 * cleared by the last uninitialize. Because the state is thread-local, no locking is needed.
 */
#include "platform/com/com_status.h"
#include "platform/com/runtime.h"

namespace {

struct ThreadState {
    int count = 0;
    com::ThreadModel model = com::ThreadModel::kNone;
};

thread_local ThreadState t_state;

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD flags) {
    if (reserved || (flags & ~kKnownFlags)) {
        return E_INVALIDARG;
    }
    // Without the apartment bit a thread is multithreaded, whatever else is set.
    const auto model =
        (flags & COINIT_APARTMENTTHREADED) ? com::ThreadModel::kApartment : com::ThreadModel::kMultithreaded;
    // A refused change leaves the count alone, so the caller must not balance it with
    // CoUninitialize.
    if (t_state.count > 0 && t_state.model != model) {
        return RPC_E_CHANGED_MODE;
    }
    t_state.model = model;
    // Repeated calls return S_FALSE but still add to the count, so each needs its own
    // CoUninitialize.
    return ++t_state.count == 1 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (t_state.count == 0) {
        return;  // more uninits than inits are ignored
    }
    if (--t_state.count == 0) {
        t_state.model = com::ThreadModel::kNone;
    }
}

namespace com {

int ThreadInitCount() {
    return t_state.count;
}

ThreadModel CurrentThreadModel() {
    return t_state.model;
}

}  // namespace com
