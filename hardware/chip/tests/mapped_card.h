#pragma once
// Test helper: takes a card's translated resources the way the driver's context creation does (a memory
// descriptor of at most 64 KB is the register window, a larger one the frame buffer; both mapped non-cached)
// and accesses them only through the kernel's accessors.

#include <gtest/gtest.h>

#include "hardware/chip/card.h"
#include "platform/kernel/wdm.h"

namespace hardware::testing {

class MappedCard {
  public:
    explicit MappedCard(Card& card) {
        const CM_PARTIAL_RESOURCE_LIST list = card.TranslatedResources();
        for (ULONG i = 0; i < list.Count; ++i) {
            const auto& d = list.PartialDescriptors[i];
            switch (d.Type) {
                case CmResourceTypePort:
                    portBase = static_cast<ULONG>(d.u.Port.Start.QuadPart);
                    portLength = d.u.Port.Length;
                    break;
                case CmResourceTypeInterrupt:
                    vector = d.u.Interrupt.Vector;
                    level = static_cast<KIRQL>(d.u.Interrupt.Level);
                    break;
                case CmResourceTypeMemory: {
                    void* va = MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached);
                    if (d.u.Memory.Length <= 0x10000) {
                        regs = static_cast<volatile ULONG*>(va);
                        regsLength = d.u.Memory.Length;
                    } else {
                        fb = static_cast<volatile UCHAR*>(va);
                        fbLength = d.u.Memory.Length;
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }
    ~MappedCard() {
        if (regs) {
            MmUnmapIoSpace(const_cast<ULONG*>(regs), regsLength);
        }
        if (fb) {
            MmUnmapIoSpace(const_cast<UCHAR*>(fb), fbLength);
        }
    }
    MappedCard(const MappedCard&) = delete;
    MappedCard& operator=(const MappedCard&) = delete;

    ULONG Read(ULONG offset) const { return READ_REGISTER_ULONG(regs + offset / 4); }
    void Write(ULONG offset, ULONG value) const { WRITE_REGISTER_ULONG(regs + offset / 4, value); }
    // Read-modify-write of some bits, as the driver does for shared registers.
    void Modify(ULONG offset, ULONG clear, ULONG set) const { Write(offset, (Read(offset) & ~clear) | set); }
    ULONG ReadFb(ULONG offset) const {
        return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(fb + offset));
    }
    void WriteFb(ULONG offset, ULONG value) const {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(fb + offset), value);
    }
    // The driver's page select: bits 8-14 of 0x43C replaced, then read back once.
    void SelectPage(ULONG page) const {
        Modify(0x43C, 0x7F00, (page & 0x7F) << 8);
        Read(0x43C);
    }

    volatile ULONG* regs = nullptr;
    ULONG regsLength = 0;
    volatile UCHAR* fb = nullptr;
    ULONG fbLength = 0;
    ULONG portBase = 0;
    ULONG portLength = 0;
    ULONG vector = 0;
    KIRQL level = 0;
};

}  // namespace hardware::testing
