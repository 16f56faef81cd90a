#pragma once
// An I2C manager for the adapter's unit tests, registered as CLSID_IICMgr for the test's lifetime. It records
// every command with the values its slots point to, answers the tuner chip and the decoder as a dual-decoder
// board does, and takes faults: the open call or its result failing, the n-th transfer failing, the tuner
// absent. A hook runs at each transfer (to look at the card's mutex while the bus is in use).

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hwaccess/iicmgr/interface/iic_mgr.h"
#include "platform/com/class_factory.h"

namespace nuvra::testing {

struct FakeIicBus {
    std::vector<std::string> log;  // "open", "close", "gpio 11=1", "wr c2 0008 >0bd4", "rd 88 040c 3"
    std::vector<int> devices;      // the device index of every command
    HRESULT openCall = S_OK;       // returned by the open call
    HRESULT openResult = S_OK;     // its result
    bool tunerPresent = true;
    std::uint8_t tunerStatus = 0x17;
    std::uint8_t decoder[3] = {0x5C, 0x34, 0x30};
    int failTransfer = 0;  // the n-th transfer from now (1-based) answers E_FAIL in its result
    bool opened = false;
    std::function<void()> onTransfer;

    std::vector<std::string> Since(std::size_t mark) const { return {log.begin() + mark, log.end()}; }
};

inline FakeIicBus*& CurrentFakeBus() {
    static FakeIicBus* bus = nullptr;
    return bus;
}

class FakeIicManager final : public com::ObjectBase<FakeIicManager, IIICMgr> {
  public:
    HRESULT DoCommand(int device, unsigned command, NuvraParamBlock* p, HRESULT* result) override {
        FakeIicBus& bus = *CurrentFakeBus();
        bus.devices.push_back(device);
        switch (command) {
            case IIC_CMD_OPEN:
                bus.log.push_back("open");
                if (FAILED(bus.openCall)) {
                    return bus.openCall;
                }
                bus.opened = SUCCEEDED(bus.openResult);
                *result = bus.openResult;
                return S_OK;
            case IIC_CMD_CLOSE:
                bus.log.push_back("close");
                bus.opened = false;
                *result = S_OK;
                return S_OK;
            default:
                break;
        }
        if (!bus.opened) {
            return E_FAIL;  // as the manager answers for a device it has not open
        }
        if (bus.onTransfer) {
            bus.onTransfer();
        }
        *result = Transfer(bus, command, *p);
        if (bus.failTransfer > 0 && --bus.failTransfer == 0) {
            *result = E_FAIL;
        }
        return S_OK;
    }

  private:
    template <class T>
    static T At(const NuvraParamBlock& p, int i) {
        T v;
        std::memcpy(&v, p.p[i], sizeof v);
        return v;
    }
    static std::string Hex(const std::uint8_t* bytes, int n) {
        std::string text;
        char b[4];
        for (int i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02x", bytes[i]);
            text += b;
        }
        return text;
    }

    static HRESULT Transfer(FakeIicBus& bus, unsigned command, const NuvraParamBlock& p) {
        char line[96];
        switch (command) {
            case IIC_CMD_GPIO_WRITE:
                std::snprintf(line, sizeof line, "gpio %d=%d", At<int>(p, 0), At<int>(p, 1));
                bus.log.push_back(line);
                return S_OK;
            case IIC_CMD_WRITE_READ: {
                const auto address = At<std::uint16_t>(p, 0);
                const int writeLength = At<int>(p, 3);
                const int readLength = At<int>(p, 7);
                auto* read = static_cast<std::uint8_t*>(p.p[8]);
                const auto* written = static_cast<const std::uint8_t*>(p.p[4]);
                if (address == 0xC2 && bus.tunerPresent && writeLength == 2 && readLength == 2) {
                    if (written[0] == 0x00 && written[1] == 0x08) {
                        read[0] = 0x0B;
                        read[1] = 0xD4;
                    } else if (written[0] == 0x00 && written[1] == 0x40) {
                        read[0] = 0x00;
                        read[1] = bus.tunerStatus;
                    }
                }
                std::snprintf(line, sizeof line, "wr %02x %s flags %x >%s", address,
                              Hex(written, writeLength).c_str(), At<std::uint16_t>(p, 1),
                              Hex(read, readLength).c_str());
                bus.log.push_back(line);
                return address == 0xC2 && !bus.tunerPresent ? E_FAIL : S_OK;
            }
            case IIC_CMD_READ: {
                const auto flags = At<std::uint8_t>(p, 0);
                const auto address = At<std::uint16_t>(p, 1);
                const auto sub = (flags & 1) != 0 ? At<std::uint16_t>(p, 2) : std::uint16_t{0};
                const int length = At<int>(p, 3);
                auto* data = static_cast<std::uint8_t*>(p.p[4]);
                if (address == 0x88 && length == 3) {
                    std::memcpy(data, bus.decoder, 3);
                }
                std::snprintf(line, sizeof line, "rd %02x flags %x %04x %d", address, flags, sub, length);
                bus.log.push_back(line);
                return S_OK;
            }
            default:
                std::snprintf(line, sizeof line, "cmd %u", command);
                bus.log.push_back(line);
                return S_OK;
        }
    }
};

// The fake registered as the I2C manager's class for the object's lifetime.
class FakeIicRegistration {
  public:
    explicit FakeIicRegistration(FakeIicBus& bus) {
        CurrentFakeBus() = &bus;
        auto factory = com::MakeObject<com::ClassFactory<FakeIicManager>>();
        registration_ = CoRegisterClassObject(CLSID_IICMgr, factory.get(), CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~FakeIicRegistration() {
        if (SUCCEEDED(registration_)) {
            CoRevokeClassObject(cookie_);
        }
        CurrentFakeBus() = nullptr;
    }
    FakeIicRegistration(const FakeIicRegistration&) = delete;
    FakeIicRegistration& operator=(const FakeIicRegistration&) = delete;
    HRESULT registration() const { return registration_; }

  private:
    DWORD cookie_ = 0;
    HRESULT registration_ = E_FAIL;
};

}  // namespace nuvra::testing
