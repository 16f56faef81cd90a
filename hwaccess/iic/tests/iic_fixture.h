#pragma once
// What the library's tests share: a test system with COM, commands sent as the manager sends them, and a
// descriptor for a device.

#include <cstdio>
#include <cstring>
#include <string>

#include "hwaccess/iic/iic_library.h"
#include "hwaccess/iicmgr/interface/iic_commands.h"
#include "platform/com/testing/environment.h"

namespace qniic::testing {

inline IicDeviceDesc MakeDesc(const std::string& instanceId, int deviceKey = 0) {
    IicDeviceDesc desc{};
    desc.deviceKey = deviceKey;
    desc.rowIndex = 1;
    desc.rowInstance = 2;
    desc.subIndex = 0;
    desc.pciIds = {0x1C5E, 0x1C5E, 0x2020, 0x2020, 3};
    std::snprintf(desc.instanceId, sizeof desc.instanceId, "%s", instanceId.c_str());
    return desc;
}

// 7101 as the manager sends it; the handle (0 on failure) through `handle`.
inline HRESULT OpenHandle(const IicDeviceDesc& desc, IicAccessSpec& spec, IicHandle* handle) {
    NuvraParamBlock params{};
    params.p[0] = const_cast<IicDeviceDesc*>(&desc);
    params.p[1] = &spec;
    params.p[2] = handle;
    return DoCommand(kIicNoHandle, IIC_CMD_OPEN, &params);
}

inline HRESULT CloseIic(IicHandle handle) {
    NuvraParamBlock params{};
    return DoCommand(handle, IIC_CMD_CLOSE, &params);
}

// The slots of a 7201-shaped command.
struct Transfer {
    std::uint8_t flags = 0;
    std::uint16_t address = 0;
    std::int32_t sub = 0;
    std::int32_t length = 0;
    std::uint8_t* data = nullptr;

    HRESULT Send(IicHandle handle, unsigned command) {
        NuvraParamBlock params{};
        params.p[0] = &flags;
        params.p[1] = &address;
        params.p[2] = &sub;
        params.p[3] = &length;
        params.p[4] = data;
        return DoCommand(handle, command, &params);
    }
};

// The slots of a 7203-shaped command.
struct WriteReadTransfer {
    std::uint16_t address = 0;
    std::uint16_t first = 0;
    std::uint16_t firstSub = 0;
    std::int32_t writeLength = 0;
    std::uint8_t* writeData = nullptr;
    std::uint16_t second = 0;
    std::uint16_t secondSub = 0;
    std::int32_t readLength = 0;
    std::uint8_t* readData = nullptr;

    HRESULT Send(IicHandle handle, unsigned command) {
        NuvraParamBlock params{};
        params.p[0] = &address;
        params.p[1] = &first;
        params.p[2] = &firstSub;
        params.p[3] = &writeLength;
        params.p[4] = writeData;
        params.p[5] = &second;
        params.p[6] = &secondSub;
        params.p[7] = &readLength;
        params.p[8] = readData;
        return DoCommand(handle, command, &params);
    }
};

// Two int slots: pin and value (out for a read).
inline HRESULT SendPair(IicHandle handle, unsigned command, int first, int* second) {
    NuvraParamBlock params{};
    params.p[0] = &first;
    params.p[1] = second;
    return DoCommand(handle, command, &params);
}

}  // namespace qniic::testing
