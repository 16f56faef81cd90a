#pragma once
// CIICLock: the adapter's one way to the chips on the card's I2C bus and the GPIO pins that route it: the
// video decoder at 0x88 and the tuner chip at 0xC2. A named mutex per card (every channel and process of the
// card shares it) serialises the card's I2C use; every card-level operation takes it (recursively, so an
// operation may run inside another) and clears the transfer area before each transfer. Commands go through
// the I2C manager the adapter opened, for the device key of its create block.

#include <atomic>
#include <cstdint>

#include "adapter/adapter_config.h"
#include "hwaccess/mgr/interface/nuvra_records.h"
#include "platform/base/status.h"
#include "platform/win32/windows.h"

namespace nuvra {

inline constexpr char kIicAccessMutexPrefix[] = "qnNuvra_Kelm_IICAccess_Mutex_Global";
inline constexpr DWORD kIicAccessWaitMs = 3000;

inline constexpr std::uint16_t kDecoderAddress = 0x88;
inline constexpr int kDecoderStatusSubAddress = 0x040C;
inline constexpr int kDecoderStatusBytes = 3;
inline constexpr std::uint16_t kTunerAddress = 0xC2;
inline constexpr std::uint8_t kTunerIdentityRegister[2] = {0x00, 0x08};
inline constexpr std::uint8_t kTunerIdentity[2] = {0x0B, 0xD4};
inline constexpr std::uint8_t kTunerStatusRegister[2] = {0x00, 0x40};
// GPIO pins routing the bus: the tuner chip's pair and the decoder's pair.
inline constexpr int kTunerRoutePins[2] = {11, 13};
inline constexpr int kDecoderRoutePins[2] = {14, 15};

// The parameters of one I2C command, pointed at by the command's slots.
struct IicTransferArea {
    std::uint16_t address;
    std::uint16_t flags;  // bit 0: sub-address given
    std::int32_t subAddress;
    std::int32_t length;
    std::uint8_t data[20];
    std::uint16_t secondAddress;
    std::uint16_t secondSubAddress;
    std::int32_t secondLength;
    std::uint8_t secondData[20];
    std::int32_t gpioPin;
    std::int32_t gpioValue;
};
static_assert(sizeof(IicTransferArea) == 68);

class CIICLock {
  public:
    // The card's mutex is created (not owned) here and closed with the object.
    CIICLock(AdapterPartA* a, AdapterPartB* b);
    ~CIICLock();
    CIICLock(const CIICLock&) = delete;
    CIICLock& operator=(const CIICLock&) = delete;

    // Up to 3000 ms for the card's mutex; E_FAIL when it was not obtained (an abandoned mutex is released
    // again and reported once as a failure) or there is none.
    HRESULT Lock();
    HRESULT Unlock();
    // While this manual-reset event is signalled, a wait for the card's mutex gives up at once: the monitor
    // threads' polls must not hold up their own stop. Null: none.
    void SetStopSignal(HANDLE event) { stopSignal_.store(event); }

    // The card-level operations, each under the mutex.
    HRESULT ProbeTuner(int* present);
    HRESULT GetTunerStatus(std::uint8_t* status);     // command 204: the tuner's lock bits
    HRESULT ReadDecoderStatus(std::int32_t* status);  // the three status bytes, little-endian
    HRESULT GetDecoderFormat(std::uint8_t* format);   // low nibble of the second status byte

    const char* MutexName() const { return mutexName_; }

  private:
    HRESULT SendI2c(unsigned command, NuvraParamBlock& block);
    HRESULT Read();
    HRESULT WriteRead();
    HRESULT SetGpio(int pin, int value);
    HRESULT RouteTunerBus();
    HRESULT ReleaseTunerBus();
    HRESULT RouteDecoderBus();
    HRESULT RouteBus(const int (&pins)[2]);
    void ClearArea();
    bool FirstChannel() const;

    AdapterPartA* a_;
    AdapterPartB* b_;
    IicTransferArea area_{};
    char mutexName_[52] = {};
    HANDLE mutex_ = nullptr;
    std::atomic<HANDLE> stopSignal_{nullptr};
};

}  // namespace nuvra
