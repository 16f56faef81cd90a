/*
 * Drives an outside register library through five resolved entries. Open has to succeed first: it
 * loads the library, opens it and selects the device, and only then sets opened_, which the
 * register and transfer calls test. GetReg and SetReg pass one call straight on, for either kind
 * of library. The four transfer methods pack their address into one or two bytes and hand it to
 * ReadBytes or WriteBytes, which go through Retried for each byte and refuse the PCI kind.
 */
#include "hwaccess/iic/urd_access.h"

#include "platform/win32/ext.h"

namespace qniic {
namespace {

constexpr int kTransferTries = 5;
constexpr DWORD kRetryPauseMs = 10;

template <typename F>
F* Resolve(HMODULE module, const char* name) {
    return win32ext::ProcAs<F>(GetProcAddress(module, name));
}

// Calls `attempt` until it answers nonzero, pausing after every call; E_FAIL after the last try.
template <typename Attempt>
HRESULT Retried(Attempt attempt) {
    // The pause also follows a successful call, so it paces the transfer: three bytes take at
    // least 30 ms, and a byte that fails five times costs 50 ms before E_FAIL.
    for (int tries = 0; tries < kTransferTries; ++tries) {
        const BOOL done = attempt();
        Sleep(kRetryPauseMs);
        if (done) {
            return S_OK;
        }
    }
    return E_FAIL;
}

}  // namespace

CIicUrdAccess::CIicUrdAccess(UrdKind kind) : kind_(kind) {}

CIicUrdAccess::~CIicUrdAccess() {
    // The library's own close has to run before the loader's Close, while the module behind close_
    // is still loaded.
    if (opened_ && close_) {
        close_();
    }
    opened_ = false;
    Close();
}

HRESULT CIicUrdAccess::GetEntry() {
    if (!IsLoaded()) {
        return E_FAIL;
    }
    if (IsEntryReady()) {
        return S_OK;
    }
    setDeviceIndex_ = Resolve<UrdSetDeviceIndexProc>(
        module(), kind_ == UrdKind::Pci ? "SetDeviceIndexPCI" : "SetDeviceIndexI2C");
    open_ = Resolve<UrdOpenProc>(module(), "UrdOpen");
    close_ = Resolve<UrdCloseProc>(module(), "UrdClose");
    setReg_ = Resolve<UrdSetRegProc>(module(), "UrdSetReg");
    getReg_ = Resolve<UrdGetRegProc>(module(), "UrdGetReg");
    const bool all = setDeviceIndex_ && open_ && close_ && setReg_ && getReg_;
    // All or nothing: a partly resolved set is cleared again, so a ready entry means that all five
    // pointers can be called.
    if (!all) {
        ResetEntry();
        return E_FAIL;
    }
    SetEntryReady(true);
    return S_OK;
}

HRESULT CIicUrdAccess::ResetEntry() {
    setDeviceIndex_ = nullptr;
    open_ = nullptr;
    close_ = nullptr;
    setReg_ = nullptr;
    getReg_ = nullptr;
    SetEntryReady(false);
    return S_OK;
}

HRESULT CIicUrdAccess::Open(int deviceIndex) {
    if (const HRESULT hr = CDllLoader::Open(kind_ == UrdKind::Pci ? kPciUrdLibrary : kI2cUrdLibrary);
        FAILED(hr)) {
        return hr;
    }
    // Called without a null test, so this relies on the loader's Open succeeding only with the
    // entries resolved.
    if (!open_()) {
        return E_FAIL;
    }
    if (!setDeviceIndex_(deviceIndex)) {
        // opened_ is still false here, so the destructor would not close the library; it has to be
        // done now.
        close_();
        return E_FAIL;
    }
    opened_ = true;
    return S_OK;
}

HRESULT CIicUrdAccess::GetReg(int addressLength, int count, void* address, void* value) {
    if (!opened_) {
        return E_FAIL;
    }
    return getReg_(addressLength, count, address, value) ? S_OK : E_FAIL;
}

HRESULT CIicUrdAccess::SetReg(int addressLength, int count, void* address, int value) {
    if (!opened_) {
        return E_FAIL;
    }
    return setReg_(addressLength, count, address, value) ? S_OK : E_FAIL;
}

// With two address bytes the caller's array is changed in place: a start at 0x0C and length 3 read
// 0x0C, 0x0D and 0x0E. With one byte the array holds the device address itself, which must stay
// the same. A length of 0 makes no call and gives S_OK; after a failure the bytes already read
// stay in the buffer.
HRESULT CIicUrdAccess::ReadBytes(std::uint8_t* registerAddress, int addressLength, int length,
                                 std::uint8_t* buffer) {
    if (!opened_ || kind_ != UrdKind::I2c) {
        return E_FAIL;
    }
    for (int i = 0; i < length; ++i) {
        if (FAILED(Retried([&] { return getReg_(addressLength, 1, registerAddress, &buffer[i]); }))) {
            return E_FAIL;
        }
        if (addressLength == 2) {
            ++registerAddress[0];  // the sub-address moves on with every byte
        }
    }
    return S_OK;
}

HRESULT CIicUrdAccess::WriteBytes(std::uint8_t* registerAddress, int addressLength, int length,
                                  const std::uint8_t* buffer) {
    if (!opened_ || kind_ != UrdKind::I2c) {
        return E_FAIL;
    }
    for (int i = 0; i < length; ++i) {
        // The first byte that runs out of tries ends the transfer; the bytes before it have
        // already been written.
        if (FAILED(Retried([&] { return setReg_(addressLength, 1, registerAddress, buffer[i]); }))) {
            return E_FAIL;
        }
        if (addressLength == 2) {
            ++registerAddress[0];
        }
    }
    return S_OK;
}

HRESULT CIicUrdAccess::Read(std::uint16_t address, int length, std::uint8_t* buffer) {
    std::uint8_t registerAddress[1] = {static_cast<std::uint8_t>(address)};
    return ReadBytes(registerAddress, 1, length, buffer);
}

HRESULT CIicUrdAccess::ReadSub(std::uint16_t address, std::uint16_t sub, int length, std::uint8_t* buffer) {
    // The sub-address comes first because ReadBytes advances element 0. Each part keeps its low
    // byte only: sub 0x040C at address 0x88 becomes {0x0C, 0x88}.
    std::uint8_t registerAddress[2] = {static_cast<std::uint8_t>(sub), static_cast<std::uint8_t>(address)};
    return ReadBytes(registerAddress, 2, length, buffer);
}

HRESULT CIicUrdAccess::Write(std::uint16_t address, int length, const std::uint8_t* buffer) {
    std::uint8_t registerAddress[1] = {static_cast<std::uint8_t>(address)};
    return WriteBytes(registerAddress, 1, length, buffer);
}

HRESULT CIicUrdAccess::WriteSub(std::uint16_t address, std::uint16_t sub, int length,
                                const std::uint8_t* buffer) {
    std::uint8_t registerAddress[2] = {static_cast<std::uint8_t>(sub), static_cast<std::uint8_t>(address)};
    return WriteBytes(registerAddress, 2, length, buffer);
}

}  // namespace qniic
