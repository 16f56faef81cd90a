#pragma once
// The register window as the kernel's I/O space sees it: 1-, 2- and 4-byte accesses, each naturally aligned,
// turned into word accesses of the register file (sub-word writes touch only their byte lanes).

#include "hardware/chip/register_file.h"
#include "platform/kernel/io_space.h"

namespace hardware {

class RegisterWindow final : public IoRangeHandler {
  public:
    explicit RegisterWindow(RegisterFile& regs) : regs_(regs) {}

    ULONG Read(ULONGLONG offset, int width) override;
    void Write(ULONGLONG offset, int width, ULONG value) override;

  private:
    RegisterFile& regs_;
};

}  // namespace hardware
