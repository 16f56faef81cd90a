/*
 * Reaches an I2C bus through a COM object. Open walks from the root object to a device, and from
 * there to its I2C and control interfaces, and keeps all four. Reads and writes go through Run,
 * which sets the address and may repeat the transfer, while BusGet and BusSet go straight to the
 * control interface. Until an Open has succeeded, these calls give E_FAIL.
 */
#include "hwaccess/iic/combus_access.h"

namespace qniic {
namespace {

// Both ends count: statuses 9 and 15 repeat a transfer, 8 and 16 do not.
constexpr int kFirstRetryStatus = 9;
constexpr int kLastRetryStatus = 15;

// The QueryInterface result is not passed on; a null object or an interface not offered shows as
// an empty pointer, which the callers test.
template <typename I>
com::ComPtr<I> Query(IUnknown* object) {
    com::ComPtr<I> result;
    if (object) {
        object->QueryInterface(com::uuid_of<I>(), result.ReceiveVoid());
    }
    return result;
}

}  // namespace

HRESULT CIicComBusAccess::Open(int deviceIndex) {
    com::ComPtr<IQnBusAccess> root;
    if (FAILED(CoCreateInstance(CLSID_QnBusAccess, nullptr, CLSCTX_INPROC_SERVER, IID_IQnBusAccess,
                                root.ReceiveVoid()))) {
        return E_FAIL;
    }
    com::ComPtr<IUnknown> object;
    if (FAILED(root->GetDevice(deviceIndex, object.Receive()))) {
        return E_FAIL;
    }
    auto device = Query<IQnBusDevice>(object.get());
    int present = 0;
    // GetPresent can succeed and still report 0, so the value is tested as well as the result.
    if (!device || FAILED(device->GetPresent(&present)) || present == 0) {
        return E_FAIL;
    }
    com::ComPtr<IUnknown> i2cObject;
    if (FAILED(device->GetI2c(i2cObject.Receive()))) {
        return E_FAIL;
    }
    auto i2c = Query<IQnBusI2c>(i2cObject.get());
    if (!i2c || FAILED(i2c->SetMode(15)) || FAILED(i2c->SetOption(0))) {
        return E_FAIL;
    }
    com::ComPtr<IUnknown> controlObject;
    if (FAILED(device->GetControl(controlObject.Receive()))) {
        return E_FAIL;
    }
    auto control = Query<IQnBusControl>(controlObject.get());
    if (!control) {
        return E_FAIL;
    }
    // Members change after the last step that can fail, so a failed Open leaves them as they were
    // and the locals release what was obtained.
    root_ = std::move(root);
    device_ = std::move(device);
    i2c_ = std::move(i2c);
    control_ = std::move(control);
    return S_OK;
}

template <typename Transfer>
HRESULT CIicComBusAccess::Run(std::uint16_t address, Transfer transfer) {
    if (!i2c_) {
        return E_FAIL;
    }
    if (const HRESULT hr = i2c_->SetAddress(address); FAILED(hr)) {
        return hr;
    }
    // Starts outside the retry range, so a transfer that leaves status unset runs once.
    int status = 0;
    const HRESULT hr = transfer(&status);
    // The status decides, even when hr is a success. The second result is final, and the address
    // is not set again.
    if (status >= kFirstRetryStatus && status <= kLastRetryStatus) {
        return transfer(&status);
    }
    return hr;
}

HRESULT CIicComBusAccess::Read(std::uint16_t address, int length, std::uint8_t* buffer) {
    return Run(address, [&](int* status) { return i2c_->Read(buffer, length, status); });
}

HRESULT CIicComBusAccess::ReadSub(std::uint16_t address, std::uint16_t sub, int length,
                                  std::uint8_t* buffer) {
    return Run(address, [&](int* status) { return i2c_->ReadSub(sub, buffer, length, status); });
}

HRESULT CIicComBusAccess::Write(std::uint16_t address, int length, const std::uint8_t* buffer) {
    return Run(address, [&](int* status) { return i2c_->Write(buffer, length, status); });
}

HRESULT CIicComBusAccess::WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                                   const std::uint8_t* buffer) {
    return Run(address, [&](int* status) { return i2c_->WriteSub(sub, buffer, length, status); });
}

// The two unnamed words are ignored here; one address serves both halves.
HRESULT CIicComBusAccess::WriteRead(std::uint16_t address, std::uint16_t, int writeLength,
                                    const std::uint8_t* writeBuffer, std::uint16_t, int readLength,
                                    std::uint8_t* readBuffer) {
    return Run(address, [&](int* status) {
        return i2c_->WriteRead(writeBuffer, writeLength, readBuffer, readLength, status);
    });
}

HRESULT CIicComBusAccess::BusGet(int what, void* value) {
    return control_ ? control_->Get(what, value) : E_FAIL;
}

HRESULT CIicComBusAccess::BusSet(int what, int value) {
    return control_ ? control_->Set(what, value) : E_FAIL;
}

}  // namespace qniic
