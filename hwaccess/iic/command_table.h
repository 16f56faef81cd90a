#pragma once
// The transfer commands as data: which back-end bit serves each code and the shape of its parameters.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "hwaccess/iicmgr/interface/iic_commands.h"
#include "hwaccess/iicmgr/interface/iic_records.h"

namespace qniic {

enum class Shape {
    Read,       // as 7201: ReadSub with the flag, else Read
    Write,      // as 7202: WriteSub with the flag, else Write
    WriteRead,  // as 7203: WriteReadEx when either address word has bit 0 set, else WriteRead
    RegRead,
    RegWrite,
    PciGet,
    PciSet,
    BusGet,
    BusSet,
    GpioRead,
    GpioWrite,
};

struct CommandRow {
    unsigned code;
    const char* name;
    std::int32_t backend;
    Shape shape;
};

inline constexpr std::array<CommandRow, 19> kCommandTable{{
    {IIC_CMD_KS_READ, "IIC_CMD_KS_READ", IIC_BACKEND_KSPROP, Shape::Read},
    {IIC_CMD_KS_WRITE, "IIC_CMD_KS_WRITE", IIC_BACKEND_KSPROP, Shape::Write},
    {IIC_CMD_KS_WRITE_READ, "IIC_CMD_KS_WRITE_READ", IIC_BACKEND_KSPROP, Shape::WriteRead},
    {IIC_CMD_REG_READ, "IIC_CMD_REG_READ", IIC_BACKEND_KSREG, Shape::RegRead},
    {IIC_CMD_REG_WRITE, "IIC_CMD_REG_WRITE", IIC_BACKEND_KSREG, Shape::RegWrite},
    {IIC_CMD_PCI_GET, "IIC_CMD_PCI_GET", IIC_BACKEND_PCIURD, Shape::PciGet},
    {IIC_CMD_PCI_SET, "IIC_CMD_PCI_SET", IIC_BACKEND_PCIURD, Shape::PciSet},
    {IIC_CMD_URD_READ, "IIC_CMD_URD_READ", IIC_BACKEND_I2CURD, Shape::Read},
    {IIC_CMD_URD_WRITE, "IIC_CMD_URD_WRITE", IIC_BACKEND_I2CURD, Shape::Write},
    {IIC_CMD_BUS_READ, "IIC_CMD_BUS_READ", IIC_BACKEND_COMBUS, Shape::Read},
    {IIC_CMD_BUS_WRITE, "IIC_CMD_BUS_WRITE", IIC_BACKEND_COMBUS, Shape::Write},
    {IIC_CMD_BUS_WRITE_READ, "IIC_CMD_BUS_WRITE_READ", IIC_BACKEND_COMBUS, Shape::WriteRead},
    {IIC_CMD_BUS_GET, "IIC_CMD_BUS_GET", IIC_BACKEND_COMBUS, Shape::BusGet},
    {IIC_CMD_BUS_SET, "IIC_CMD_BUS_SET", IIC_BACKEND_COMBUS, Shape::BusSet},
    {IIC_CMD_READ, "IIC_CMD_READ", IIC_BACKEND_IOCTL, Shape::Read},
    {IIC_CMD_WRITE, "IIC_CMD_WRITE", IIC_BACKEND_IOCTL, Shape::Write},
    {IIC_CMD_WRITE_READ, "IIC_CMD_WRITE_READ", IIC_BACKEND_IOCTL, Shape::WriteRead},
    {IIC_CMD_GPIO_READ, "IIC_CMD_GPIO_READ", IIC_BACKEND_IOCTL, Shape::GpioRead},
    {IIC_CMD_GPIO_WRITE, "IIC_CMD_GPIO_WRITE", IIC_BACKEND_IOCTL, Shape::GpioWrite},
}};

// Rows in code order, one per code from the first transfer command to the last.
static_assert([] {
    for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
        if (kCommandTable[i].code != kIicFirstTransferCommand + i) {
            return false;
        }
    }
    return kCommandTable.back().code == kIicLastTransferCommand;
}());

inline const CommandRow* FindCommand(unsigned code) {
    if (code < kIicFirstTransferCommand || code > kIicLastTransferCommand) {
        return nullptr;
    }
    return &kCommandTable[code - kIicFirstTransferCommand];
}

}  // namespace qniic
