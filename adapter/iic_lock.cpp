/*
 * Reads tuner and decoder registers over a card's shared I2C bus, holding a named mutex while GPIO
 * pins route the bus and a transfer runs. Each public read takes the mutex through Held or through
 * the read it calls, while the private helpers rely on their caller to hold it. Parameters travel
 * in the one member area_, whose addresses fill the command's slots. Setting a pin overwrites that
 * area, so the bus is routed first and the transfer filled in afterwards.
 */
#include "adapter/iic_lock.h"

#include <cstdio>
#include <cstring>

#include "hwaccess/iicmgr/interface/iic_mgr.h"

namespace nuvra {
namespace {

// The mutex held for one card-level operation, released on every way out.
class Held {
  public:
    explicit Held(CIICLock& lock) : lock_(lock), result_(lock.Lock()) {}
    ~Held() {
        // After a failed wait there is nothing to give back, and a release here could drop the
        // hold of an outer operation on the same thread.
        if (SUCCEEDED(result_)) {
            lock_.Unlock();
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    HRESULT Result() const { return result_; }

  private:
    CIICLock& lock_;
    HRESULT result_;
};

}  // namespace

CIICLock::CIICLock(AdapterPartA* a, AdapterPartB* b) : a_(a), b_(b) {
    // The row instance makes the name, so objects with the same one share a mutex. Prefix,
    // underscore, an int of up to 11 characters and the terminator need 48 of the 52 bytes.
    std::snprintf(mutexName_, sizeof mutexName_, "%s_%d", kIicAccessMutexPrefix,
                  a_->createBlock->rowInstance);
    mutex_ = CreateMutexA(nullptr, FALSE, mutexName_);
}

CIICLock::~CIICLock() {
    if (mutex_ != nullptr) {
        CloseHandle(mutex_);
    }
}

HRESULT CIICLock::Lock() {
    if (mutex_ == nullptr) {
        return E_FAIL;
    }
    // Loaded once, so that the choice of wait and the result codes below agree even if the signal
    // is replaced meanwhile.
    const HANDLE stop = stopSignal_.load();
    // The stop event comes first because the lowest signalled index wins: a pending stop beats a
    // free mutex, which is then not taken.
    const HANDLE objects[2] = {stop, mutex_};
    const DWORD wait = stop != nullptr ? WaitForMultipleObjects(2, objects, FALSE, kIicAccessWaitMs)
                                       : WaitForSingleObject(mutex_, kIicAccessWaitMs);
    const DWORD taken = stop != nullptr ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0;
    const DWORD abandoned = stop != nullptr ? WAIT_ABANDONED_0 + 1 : WAIT_ABANDONED;
    if (wait == taken) {
        return S_OK;
    }
    if (wait == abandoned) {
        ReleaseMutex(mutex_);  // ours now, but what its last holder left on the bus is unknown
    }
    // A stop signal, a timeout and a failed wait all end here without the mutex.
    return E_FAIL;
}

// Needed once for each successful Lock, on the same thread, because the mutex counts recursive
// holds.
HRESULT CIICLock::Unlock() {
    ReleaseMutex(mutex_);
    return S_OK;
}

HRESULT CIICLock::SendI2c(unsigned command, NuvraParamBlock& block) {
    IIICMgr* manager = a_->iicManager;
    if (manager == nullptr) {
        return E_FAIL;
    }
    HRESULT result = S_OK;
    const HRESULT call = manager->DoCommand(a_->createBlock->deviceKey, command, &block, &result);
    // Two results come back: a failure of the call itself takes precedence over the command's own
    // failure.
    if (FAILED(call)) {
        return call;
    }
    return FAILED(result) ? result : call;
}

void CIICLock::ClearArea() {
    area_ = IicTransferArea{};
}

bool CIICLock::FirstChannel() const {
    return a_->createBlock->instanceNumber == 1;
}

HRESULT CIICLock::Read() {
    NuvraParamBlock p{};
    p.p[0] = &area_.flags;
    p.p[1] = &area_.address;
    p.p[2] = &area_.subAddress;
    p.p[3] = &area_.length;
    p.p[4] = area_.data;
    return SendI2c(IIC_CMD_READ, p);
}

HRESULT CIICLock::WriteRead() {
    NuvraParamBlock p{};
    // The address comes before the flags here, the reverse of the slot order in Read.
    p.p[0] = &area_.address;
    p.p[1] = &area_.flags;
    p.p[2] = &area_.subAddress;
    p.p[3] = &area_.length;
    p.p[4] = area_.data;
    p.p[5] = &area_.secondAddress;
    p.p[6] = &area_.secondSubAddress;
    p.p[7] = &area_.secondLength;
    p.p[8] = area_.secondData;
    return SendI2c(IIC_CMD_WRITE_READ, p);
}

HRESULT CIICLock::SetGpio(int pin, int value) {
    ClearArea();
    area_.gpioPin = pin;
    area_.gpioValue = value;
    NuvraParamBlock p{};
    p.p[0] = &area_.gpioPin;
    p.p[1] = &area_.gpioValue;
    return SendI2c(IIC_CMD_GPIO_WRITE, p);
}

// The first pin of the pair high for the card's first channel, the second for any other; the second pin is
// set only when the first was.
HRESULT CIICLock::RouteBus(const int (&pins)[2]) {
    const bool first = FirstChannel();
    const HRESULT hr = SetGpio(pins[0], first ? 1 : 0);
    if (FAILED(hr)) {
        return hr;
    }
    return SetGpio(pins[1], first ? 0 : 1);
}

HRESULT CIICLock::RouteTunerBus() {
    return RouteBus(kTunerRoutePins);
}

HRESULT CIICLock::RouteDecoderBus() {
    return RouteBus(kDecoderRoutePins);
}

// Drives both pins low, trying the second even if the first fails; only the second result is
// returned.
HRESULT CIICLock::ReleaseTunerBus() {
    SetGpio(kTunerRoutePins[0], 0);
    return SetGpio(kTunerRoutePins[1], 0);
}

// S_OK with present at 0 means the transfer worked but the identity bytes differed, so callers
// must check both.
HRESULT CIICLock::ProbeTuner(int* present) {
    *present = 0;
    Held held(*this);
    if (FAILED(held.Result())) {
        return held.Result();
    }
    HRESULT hr = RouteTunerBus();
    if (SUCCEEDED(hr)) {
        ClearArea();
        area_.address = kTunerAddress;
        area_.length = 2;
        std::memcpy(area_.data, kTunerIdentityRegister, 2);
        area_.secondLength = 2;
        hr = WriteRead();
        if (SUCCEEDED(hr) && std::memcmp(area_.secondData, kTunerIdentity, 2) == 0) {
            *present = 1;
        }
    }
    // Runs even after a failed routing, which may have set the first pin, and leaves the
    // transfer's result in hr.
    ReleaseTunerBus();
    return hr;
}

HRESULT CIICLock::GetTunerStatus(std::uint8_t* status) {
    Held held(*this);
    if (FAILED(held.Result())) {
        return held.Result();  // nothing was sent
    }
    int present = 0;
    // The probe takes the mutex recursively, so its release leaves this operation's hold in place.
    HRESULT hr = ProbeTuner(&present);
    if (SUCCEEDED(hr) && present == 0) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // The probe let go of the tuner pins on its way out, so the bus is routed again.
        hr = RouteTunerBus();
        if (SUCCEEDED(hr)) {
            ClearArea();
            area_.address = kTunerAddress;
            area_.length = 2;
            std::memcpy(area_.data, kTunerStatusRegister, 2);
            area_.secondLength = 2;
            hr = WriteRead();
            // Only the low three bits of the second byte are kept, so 0x0D gives 5; on failure the
            // output stays untouched.
            if (SUCCEEDED(hr)) {
                *status = area_.secondData[1] & 7;
            }
        }
    }
    ReleaseTunerBus();
    return hr;
}

HRESULT CIICLock::ReadDecoderStatus(std::int32_t* status) {
    Held held(*this);
    if (FAILED(held.Result())) {
        return held.Result();  // nothing was sent
    }
    HRESULT hr = RouteDecoderBus();
    if (FAILED(hr)) {
        return hr;
    }
    ClearArea();
    area_.address = kDecoderAddress;
    area_.flags = 1;
    area_.subAddress = kDecoderStatusSubAddress;
    area_.length = kDecoderStatusBytes;
    hr = Read();
    // The first byte is the lowest: 0x11, 0x22, 0x33 become 0x332211.
    if (SUCCEEDED(hr)) {
        *status = area_.data[0] | area_.data[1] << 8 | area_.data[2] << 16;
    }
    return hr;  // the decoder bus stays routed
}

HRESULT CIICLock::GetDecoderFormat(std::uint8_t* format) {
    std::int32_t status = 0;
    const HRESULT hr = ReadDecoderStatus(&status);
    // Bits 8 to 11 are the second byte's low nibble, so 0x332211 gives 2.
    if (SUCCEEDED(hr)) {
        *format = static_cast<std::uint8_t>((status >> 8) & 0x0F);
    }
    return hr;
}

}  // namespace nuvra
