/*
 * Packs values into an event block and hands it to the client's callback through one common
 * method, Fire. The callback pointer and the notify flag are atomics, so commands can change them
 * while other threads raise events. Event data lives on the raising method's stack, so the client
 * can use it only during the call.
 */
#include "adapter/event_notifier.h"

#include <cstdint>

#include "adapter/interface/nuvra_adapter_commands.h"
#include "platform/com/com_ptr.h"

namespace nuvra {

HRESULT CEventNotifier::RaiseGraphEvent(GraphEventRecord record) {
    NuvraEventData data{0, &record};
    return Fire(NUVRA_EVT_GRAPH, &data);
}

HRESULT CEventNotifier::RaiseGraphEvent3(int first, int second, int third) {
    int values[3] = {first, second, third};
    NuvraEventData data{1, values};
    return Fire(NUVRA_EVT_GRAPH, &data);
}

HRESULT CEventNotifier::SetCallback(INuvraCallback* callback) {
    // The bare pointer is stored and no ownership is taken, so the client's object must outlive
    // its registration.
    callback_.store(callback);
    return S_OK;
}

HRESULT CEventNotifier::GetCallback(INuvraCallback** callback) {
    *callback = callback_.load();
    return S_OK;
}

HRESULT CEventNotifier::SetNotify(int on) {
    notify_.store(on);
    return S_OK;
}

HRESULT CEventNotifier::GetNotify(int* on) {
    *on = notify_.load();
    return S_OK;
}

bool CEventNotifier::IsActive() const {
    return notify_.load() != 0 && callback_.load() != nullptr;
}

HRESULT CEventNotifier::Fire(int code, NuvraEventData* data) {
    // Loaded once into a local, so the null test and the call use the same pointer even if
    // SetCallback swaps it in between.
    INuvraCallback* callback = callback_.load();
    if (notify_.load() != 0 && callback != nullptr) {
        const NuvraCreateBlock* block = a_->createBlock;
        // Without a create block the event goes out with device key 0.
        callback->OnEvent(block ? block->deviceKey : 0, code, data);
    }
    return S_OK;
}

HRESULT CEventNotifier::RaiseValue(LONG value) {
    // The value travels in the pointer itself, sign-extended on 64-bit builds; the receiver casts
    // it back and must not dereference it.
    NuvraEventData data{0, reinterpret_cast<void*>(static_cast<std::intptr_t>(value))};
    return Fire(NUVRA_EVT_VALUE, &data);
}

HRESULT CEventNotifier::RegisterValueSource(bool on) {
    com::ComPtr<IQnVideoDataTransformer> transformer;
    if (!b_->videoTransformer || FAILED(b_->videoTransformer->QueryInterface(IID_IQnVideoDataTransformer,
                                                                             transformer.ReceiveVoid()))) {
        return E_FAIL;
    }
    // Switching off registers null in place of this object.
    return transformer->RegisterValueCallback(on ? this : nullptr);
}

}  // namespace nuvra
