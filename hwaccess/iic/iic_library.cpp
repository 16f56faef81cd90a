/*
 * Carries each command from the parameter block to a back-end call. Open works under one named
 * mutex, builds a handle with its back-ends and publishes it in the table, whose value goes back
 * to the caller. Other commands look the value up, check the block against the shape of the
 * command's row, wait for the handle's mutex and only then run. Close retires the value first and
 * marks the object afterwards, so a caller that was already waiting sees the mark once it gets the
 * mutex. The table and the open mutex live in one shared state object.
 */
#include "hwaccess/iic/iic_library.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "hwaccess/iic/command_table.h"
#include "hwaccess/iic/handle_table.h"
#include "hwaccess/iic/iic_handle.h"
#include "hwaccess/iic/urd_access.h"
#include "hwaccess/iicmgr/interface/iic_entry.h"
#include "platform/com/runtime.h"

namespace qniic {
namespace {

struct LibraryState {
    std::mutex mutex;  // guards openMutex
    HANDLE openMutex = nullptr;
    HandleTable handles;
};

// Built on first call, which the language makes thread-safe, so it works whether or not attach has
// run. The handle table locks itself and needs no lock here.
LibraryState& State() {
    static LibraryState state;
    return state;
}

// The process-wide open mutex, made on first use when the library was not attached as a module.
HANDLE OpenMutex() {
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.openMutex) {
        // An existing mutex of this name is accepted here, unlike a handle's own mutex, because
        // sharing it is the point. A failed creation leaves null, which Obtain turns into E_FAIL,
        // and the next call tries again.
        state.openMutex = CreateMutexA(nullptr, FALSE, kIicGlobalMutexName);
    }
    return state.openMutex;
}

// Obtained (also when abandoned by a dead holder): S_OK. Time-out: HRESULT_FROM_WIN32(WAIT_TIMEOUT).
HRESULT Obtain(HANDLE mutex) {
    if (!mutex) {
        return E_FAIL;
    }
    switch (WaitForSingleObject(mutex, kIicMutexWaitMs)) {
        case WAIT_OBJECT_0:
        // An abandoned mutex is owned by this thread after the wait just like a normal one, so it
        // must be released too.
        case WAIT_ABANDONED_0:
            return S_OK;
        case WAIT_TIMEOUT:
            return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
        default:
            return E_FAIL;
    }
}

// Releases a mutex that Obtain has already acquired; it neither waits nor closes the handle.
// Construct it only after Obtain succeeded and on the same thread, since Windows lets only the
// owning thread release a mutex.
class Held {
  public:
    explicit Held(HANDLE mutex) : mutex_(mutex) {}
    ~Held() { ReleaseMutex(mutex_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    HANDLE mutex_;
};

// COM for the back-ends that reach outside objects, on the opening thread for the length of the open.
class ScopedCom {
  public:
    // S_FALSE, meaning COM was already initialised on this thread, counts as success and needs its
    // own CoUninitialize. If the thread already uses another apartment model the call fails;
    // nothing is undone then and the open still goes ahead.
    ScopedCom() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, 0))) {}
    ~ScopedCom() {
        if (initialized_) {
            CoUninitialize();
        }
    }
    ScopedCom(const ScopedCom&) = delete;
    ScopedCom& operator=(const ScopedCom&) = delete;

  private:
    bool initialized_;
};

// Copies the bytes out, so the caller's pointer need not be aligned for T. The slot must be
// non-null, which CheckTransfer establishes before RunTransfer reads it.
template <typename T>
T Value(const NuvraParamBlock& params, int slot) {
    T value;
    std::memcpy(&value, params.p[slot], sizeof value);
    return value;
}

std::uint8_t* Bytes(const NuvraParamBlock& params, int slot) {
    return static_cast<std::uint8_t*>(params.p[slot]);
}

bool Present(const NuvraParamBlock& params, std::initializer_list<int> slots) {
    for (int slot : slots) {
        if (!params.p[slot]) {
            return false;
        }
    }
    return true;
}

// The length slot must already be known to be non-null. With a limit of 64, a length of 65 or -1
// is E_INVALIDARG whatever the buffer is, 8 with a null buffer is E_POINTER, and 0 with a null
// buffer passes.
HRESULT CheckLength(const NuvraParamBlock& params, int lengthSlot, int bufferSlot, int limit) {
    const auto length = Value<std::int32_t>(params, lengthSlot);
    if (length < 0 || length > limit) {
        return E_INVALIDARG;
    }
    return length > 0 && !params.p[bufferSlot] ? E_POINTER : S_OK;
}

// Bit 0 of either address word selects the form with sub-addresses: 0x10 and 0x21 combine to 0x31,
// which is odd. One odd word is enough to require both sub-address slots. Slots 1 and 5 must be
// non-null.
bool Extended(const NuvraParamBlock& params) {
    return ((Value<std::uint16_t>(params, 1) | Value<std::uint16_t>(params, 5)) & 1) != 0;
}

// Every slot the command will read or write, and its lengths, before anything waits.
HRESULT CheckTransfer(const CommandRow& row, const NuvraParamBlock& params) {
    switch (row.shape) {
        case Shape::Read:
        case Shape::Write: {
            if (!Present(params, {0, 1, 3})) {
                return E_POINTER;
            }
            // Bit 0 of the byte in slot 0 says whether a sub-address is used; when it is clear,
            // slot 2 may be null.
            const bool sub = (Value<std::uint8_t>(params, 0) & 1) != 0;
            if (sub && !params.p[2]) {
                return E_POINTER;
            }
            // A sub-addressed write has the lower limit because the two sub-address bytes share
            // the data area with the payload: 62 + 2 = 64.
            const bool subWrite = sub && row.shape == Shape::Write;
            return CheckLength(params, 3, 4, subWrite ? kIicMaxSubWriteBytes : kIicMaxTransferBytes);
        }
        case Shape::WriteRead: {
            if (!Present(params, {0, 1, 3, 5, 7})) {
                return E_POINTER;
            }
            if (Extended(params) && !Present(params, {2, 6})) {
                return E_POINTER;
            }
            // The two lengths are checked separately and not as a sum, so each segment may use the
            // full limit.
            if (const HRESULT hr = CheckLength(params, 3, 4, kIicMaxTransferBytes); FAILED(hr)) {
                return hr;
            }
            return CheckLength(params, 7, 8, kIicMaxTransferBytes);
        }
        case Shape::RegRead:
        case Shape::RegWrite:
        case Shape::PciGet:
        case Shape::BusSet:
        case Shape::GpioRead:
        case Shape::GpioWrite:
            return Present(params, {0, 1}) ? S_OK : E_POINTER;
        case Shape::PciSet:
            return Present(params, {0, 1, 3}) ? S_OK : E_POINTER;
        case Shape::BusGet:
            return Present(params, {0}) ? S_OK : E_POINTER;
    }
    return E_FAIL;
}

// Expects a block that CheckTransfer accepted for the same row, and the handle's mutex held. The
// shape decides how slots are read, so a new shape needs a case both here and in CheckTransfer.
HRESULT RunTransfer(const CommandRow& row, CIicAccess& backend, const CIICHandle& handle,
                    const NuvraParamBlock& params) {
    switch (row.shape) {
        case Shape::Read: {
            const auto address = Value<std::uint16_t>(params, 1);
            const auto length = Value<std::int32_t>(params, 3);
            if (Value<std::uint8_t>(params, 0) & 1) {
                return backend.ReadSub(address, Value<std::uint16_t>(params, 2), length, Bytes(params, 4));
            }
            return backend.Read(address, length, Bytes(params, 4));
        }
        case Shape::Write: {
            const auto address = Value<std::uint16_t>(params, 1);
            const auto length = Value<std::int32_t>(params, 3);
            if (Value<std::uint8_t>(params, 0) & 1) {
                return backend.WriteSub(address, Value<std::uint16_t>(params, 2), length, Bytes(params, 4));
            }
            return backend.Write(address, length, Bytes(params, 4));
        }
        case Shape::WriteRead: {
            // Here slot 0 holds the device address, whereas in Read and Write it holds the flag
            // byte and the address is in slot 1.
            const auto address = Value<std::uint16_t>(params, 0);
            const auto first = Value<std::uint16_t>(params, 1);
            const auto second = Value<std::uint16_t>(params, 5);
            const auto writeLength = Value<std::int32_t>(params, 3);
            const auto readLength = Value<std::int32_t>(params, 7);
            if (Extended(params)) {
                return backend.WriteReadEx(address, first, Value<std::uint16_t>(params, 2), writeLength,
                                           Bytes(params, 4), second, Value<std::uint16_t>(params, 6),
                                           readLength, Bytes(params, 8));
            }
            return backend.WriteRead(address, first, writeLength, Bytes(params, 4), second, readLength,
                                     Bytes(params, 8));
        }
        case Shape::RegRead:
            return backend.RegRead(Value<std::uint8_t>(params, 0), Bytes(params, 1));
        case Shape::RegWrite:
            return backend.RegWrite(Value<std::uint8_t>(params, 0), Value<std::uint8_t>(params, 1));
        case Shape::PciGet:
            return handle.PciRegisters()->GetReg(Value<std::int32_t>(params, 0),
                                                 Value<std::int32_t>(params, 1), params.p[2], params.p[3]);
        case Shape::PciSet:
            return handle.PciRegisters()->SetReg(Value<std::int32_t>(params, 0),
                                                 Value<std::int32_t>(params, 1), params.p[2],
                                                 Value<std::int32_t>(params, 3));
        case Shape::BusGet:
            return backend.BusGet(Value<std::int32_t>(params, 0), params.p[1]);
        case Shape::BusSet:
            return backend.BusSet(Value<std::int32_t>(params, 0), Value<std::int32_t>(params, 1));
        case Shape::GpioRead:
            return backend.GpioRead(Value<std::int32_t>(params, 0), static_cast<int*>(params.p[1]));
        case Shape::GpioWrite:
            return backend.GpioWrite(Value<std::int32_t>(params, 0), Value<std::int32_t>(params, 1));
    }
    return E_FAIL;
}

// The caller's handle slot is written only at the very end, so a failed open leaves it as it was.
// The spec is written back earlier, by OpenBackends.
HRESULT Open(NuvraParamBlock* params) {
    if (!params || !params->p[0] || !params->p[1] || !params->p[2]) {
        return E_POINTER;
    }
    HANDLE openMutex = OpenMutex();
    if (const HRESULT hr = Obtain(openMutex); FAILED(hr)) {
        return hr;
    }
    const Held held(openMutex);  // released on every path
    IicDeviceDesc desc;
    std::memcpy(&desc, params->p[0], sizeof desc);
    // Declared after the mutex guard and therefore destroyed before it: a handle given up on an
    // early return closes its back-ends while the open mutex is still held.
    auto handle = std::make_shared<CIICHandle>(desc);
    if (const HRESULT hr = handle->CreateLocalMutex(); FAILED(hr)) {
        return hr;
    }
    auto* spec = static_cast<IicAccessSpec*>(params->p[1]);
    {
        const ScopedCom com;
        if (const HRESULT hr = handle->OpenBackends(*spec); FAILED(hr)) {
            return hr;
        }
    }
    // From here other threads can find the handle, so its mutex and back-ends must be complete by
    // now.
    const IicHandle value = State().handles.Insert(std::move(handle));
    if (value == 0) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(params->p[2], &value, sizeof value);
    return S_OK;
}

// What a handle command checks before it waits for the handle.
HRESULT CheckHandleCommand(unsigned command, const NuvraParamBlock* params, const CommandRow** row) {
    *row = FindCommand(command);
    if (command == IIC_CMD_CLOSE) {
        return S_OK;
    }
    if (command == IIC_CMD_REOPEN) {
        return params && params->p[0] ? S_OK : E_POINTER;
    }
    if (!*row) {
        return S_OK;  // answered E_FAIL under the handle's mutex
    }
    if (!params) {
        return E_POINTER;
    }
    return CheckTransfer(**row, *params);
}

// Runs with the handle's mutex held and the closed mark already checked.
HRESULT RunHandleCommand(IicHandle value, CIICHandle& handle, unsigned command, const CommandRow* row,
                         NuvraParamBlock* params) {
    if (command == IIC_CMD_CLOSE) {
        // Removing the value first stops new lookups. The object survives this because DoCommand
        // still holds a reference, which also keeps the mutex handle open until it has been
        // released.
        State().handles.Remove(value);
        handle.CloseBackends();
        handle.MarkClosed();
        return S_OK;
    }
    if (command == IIC_CMD_REOPEN) {
        const ScopedCom com;
        // A reopen closes the present back-ends before trying the new ones, so a back-end that
        // fails to open this time is gone afterwards.
        return handle.OpenBackends(*static_cast<IicAccessSpec*>(params->p[0]));
    }
    if (!row) {
        return E_FAIL;
    }
    CIicAccess* backend = handle.Backend(row->backend);
    // The back-end this command needs was not achieved by the last open.
    if (!backend) {
        return E_FAIL;
    }
    return RunTransfer(*row, *backend, handle, *params);
}

}  // namespace

void AttachProcess() {
    OpenMutex();
}

void DetachProcess() {
    // The list returned by RemoveAll lives until the loop ends; its references then go, and
    // handles nobody else holds close their mutexes before the open mutex is closed below.
    for (const auto& handle : State().handles.RemoveAll()) {
        handle->MarkClosed();
        handle->CloseBackends();
    }
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.openMutex) {
        CloseHandle(state.openMutex);
        state.openMutex = nullptr;
    }
}

// The handle is looked up before the block is checked, so a retired value answers E_INVALIDARG
// even if the block is null too. Open ignores the value passed in.
HRESULT DoCommand(IicHandle value, unsigned command, NuvraParamBlock* params) {
    if (command == IIC_CMD_OPEN) {
        return Open(params);
    }
    if (value == 0) {
        return E_INVALIDARG;
    }
    const std::shared_ptr<CIICHandle> handle = State().handles.Find(value);
    if (!handle) {
        return E_INVALIDARG;
    }
    const CommandRow* row = nullptr;
    if (const HRESULT hr = CheckHandleCommand(command, params, &row); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = Obtain(handle->localMutex()); FAILED(hr)) {
        return hr;
    }
    // Declared after the shared reference so that it is destroyed first: the mutex is released
    // before the last reference can close it.
    const Held held(handle->localMutex());
    if (handle->closed()) {
        return E_INVALIDARG;  // closed while this call waited for it
    }
    return RunHandleCommand(value, *handle, command, row, params);
}

std::size_t OpenHandleCount() {
    return State().handles.LiveCount();
}

}  // namespace qniic
