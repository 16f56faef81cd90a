/*
 * Simulates the card behind address ranges that the constructor reserves and attaches to handlers.
 * Resources() reports those ranges to the chip code, whose accesses then arrive in the handlers'
 * Read and Write. A register write stores its value, may trigger the firmware's boot answer and
 * then recomputes the interrupt line from the status and enable words. Tests reach the same
 * storage directly through Reg() and Fb().
 */
#pragma once
// A minimal register-file card for the chip core's own tests: plain registers, a write-1-to-clear interrupt
// status, a chip clock the test sets, a DRAM sequencer that is always ready, a firmware that answers the boot
// handshake at once (and nothing else), and a sparse frame buffer with a fault switch for the memory test.

#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "driver/chip/core/chip_context.h"
#include "platform/kernel/wdm.h"

namespace chip::testing {

class FakeCard {
  public:
    // Serves both the memory range and the port range, so a value written through one can be read
    // through the other. Offsets count bytes and are divided by 4 to find the word.
    struct Registers : IoRangeHandler {
        std::vector<ULONG> words = std::vector<ULONG>(65536 / 4);
        FakeCard* card = nullptr;
        int statusReads = 0;
        std::function<void(ULONGLONG offset)> onWrite;  // told of every write, after it landed
        ULONG Read(ULONGLONG offset, int) override {
            // Counted so that a test can tell how often the interrupt status was read.
            if (offset == 0x414) {
                ++statusReads;
            }
            if (offset == 0x828) {
                return words[offset / 4] | 1;  // the DRAM sequencer is always ready
            }
            if (offset == 0x1A2C) {
                return words[offset / 4] | 0x80;  // every key-table entry is written at once
            }
            return words[offset / 4];
        }
        void Write(ULONGLONG offset, int, ULONG value) override {
            if (offset == 0x414) {
                // With 0x5 pending, writing 0x1 leaves 0x4.
                words[offset / 4] &= ~value;  // write 1 to clear
            } else {
                words[offset / 4] = value;
            }
            // The firmware answers inside this write, so its boot event can be read as soon as the
            // write returns.
            if (offset == 0x30F8 && (value & 0x3) != 0) {
                card->FirmwareStarted();
            } else if (offset == 0x3024 && value == 4) {
                words[0x3028 / 4] = 0;  // boot event acknowledged: settled
            }
            // Done after every write, because both an acknowledged cause and a changed enable word
            // can move the line.
            card->UpdateLine();
            // Runs last, so the hook sees the stored value, the firmware's answer and the updated
            // line.
            if (onWrite) {
                onWrite(offset);
            }
        }
    };
    struct FrameBuffer : IoRangeHandler {
        std::unordered_map<ULONGLONG, ULONG> words;
        // The default matches no real offset, so no read is corrupted until a test sets one.
        ULONGLONG corruptOffset = ~0ull;
        std::function<void(ULONGLONG offset)> onAccess;  // told of every read and write
        ULONG Read(ULONGLONG offset, int) override {
            if (onAccess) {
                onAccess(offset);
            }
            auto it = words.find(offset);
            // A word never written reads as 0, and reading it adds no entry to the map.
            ULONG v = it == words.end() ? 0 : it->second;
            // Flips the lowest bit on the way out only: a stored 0x10 reads as 0x11 while the map
            // keeps 0x10.
            return offset == corruptOffset ? v ^ 1 : v;
        }
        void Write(ULONGLONG offset, int, ULONG value) override {
            if (onAccess) {
                onAccess(offset);
            }
            words[offset] = value;
        }
    };
    struct Config : PciConfigHandler {
        UCHAR bytes[256] = {};
        ULONG ReadConfig(ULONG off, void* buf, ULONG len) override {
            // A read that would pass the end copies nothing and reports 0 bytes, rather than a
            // shortened read.
            if (off + len > 256) {
                return 0;
            }
            std::memcpy(buf, bytes + off, len);
            return len;
        }
        // Configuration space is read-only here; 0 bytes written are reported.
        ULONG WriteConfig(ULONG, const void*, ULONG) override { return 0; }
    };

    static constexpr ULONG kVector = 11;
    static constexpr ULONG kFrameBufferBytes = 32 * 1024 * 1024;

    explicit FakeCard(ULONG chipId = 40, ULONG registerBytes = 65536) : line_(kVector), pdo_(config_) {
        // Set before the ranges are attached, since every register write calls back through this
        // pointer.
        regs_.card = this;
        regs_.words[0x478 / 4] = chipId;
        // PCI keeps the vendor ID in the low half of this word and the device ID in the high half.
        // The copy relies on a little-endian host.
        const ULONG ids = 0x20101BC5;
        std::memcpy(config_.bytes, &ids, 4);
        const ULONG subsystem = 0x00011BC5;
        std::memcpy(config_.bytes + 44, &subsystem, 4);
        config_.bytes[8] = 3;
        regBase_ = kernel::AllocatePhysicalRange(registerBytes);
        fbBase_ = kernel::AllocatePhysicalRange(kFrameBufferBytes);
        portBase_ = kernel::AllocatePortRange(256);
        regAttach_ = kernel::AttachMemoryRange(regBase_, registerBytes, regs_);
        fbAttach_ = kernel::AttachMemoryRange(fbBase_, kFrameBufferBytes, fb_);
        portAttach_ = kernel::AttachPortRange(portBase_, 256, regs_);
        registerBytes_ = registerBytes;
        IoAttachDeviceToDeviceStack(&fdo_, pdo_.Object());
    }

    CM_PARTIAL_RESOURCE_LIST Resources() const {
        CM_PARTIAL_RESOURCE_LIST list;
        list.Count = 4;
        list.PartialDescriptors[0].Type = CmResourceTypePort;
        list.PartialDescriptors[0].u.Port.Start.QuadPart = portBase_;
        list.PartialDescriptors[0].u.Port.Length = 256;
        list.PartialDescriptors[1].Type = CmResourceTypeInterrupt;
        list.PartialDescriptors[1].u.Interrupt.Vector = kVector;
        // Level and vector must describe the same interrupt source that line_ was built with.
        list.PartialDescriptors[1].u.Interrupt.Level = DIRQL_BASE;
        list.PartialDescriptors[1].u.Interrupt.Affinity = 1;
        list.PartialDescriptors[2].Type = CmResourceTypeMemory;
        list.PartialDescriptors[2].u.Memory.Start.QuadPart = static_cast<LONGLONG>(regBase_);
        list.PartialDescriptors[2].u.Memory.Length = registerBytes_;
        list.PartialDescriptors[3].Type = CmResourceTypeMemory;
        list.PartialDescriptors[3].u.Memory.Start.QuadPart = static_cast<LONGLONG>(fbBase_);
        list.PartialDescriptors[3].u.Memory.Length = kFrameBufferBytes;
        return list;
    }

    PDEVICE_OBJECT Fdo() { return &fdo_; }
    // Goes straight to storage: no write-1-to-clear, no hook and no line update. Code that changes
    // status or enable bits this way must call UpdateLine() itself.
    ULONG& Reg(ULONG offset) { return regs_.words[offset / 4]; }
    // Adds causes to those already pending, which a plain register write to the status could not
    // do.
    void RaiseCause(ULONG bits) {
        Reg(0x414) |= bits;
        UpdateLine();
    }
    // A cause whose enable bit is clear stays pending without raising the line; enabling it later
    // raises the line at once.
    void UpdateLine() { line_.Set((regs_.words[0x414 / 4] & regs_.words[0x418 / 4]) != 0); }
    FrameBuffer& Fb() { return fb_; }
    void OnRegisterWrite(std::function<void(ULONGLONG offset)> hook) { regs_.onWrite = std::move(hook); }
    // The firmware's boot: answer word, boot event 5 and a free region from 1 MB on.
    void FirmwareStarted() {
        // The key is a byte offset, as in FrameBuffer::Write. Storing directly leaves onAccess
        // uncalled.
        fb_.words[0x20] = 1;
        Reg(0x3028) = 5;
        Reg(0x3040) = 0x100000;
        Reg(0x3044) = 0x1000000;
    }
    int StatusReads() const { return regs_.statusReads; }

  private:
    Registers regs_;
    FrameBuffer fb_;
    Config config_;
    kernel::InterruptSource line_;
    kernel::PhysicalDevice pdo_;
    DEVICE_OBJECT fdo_;
    ULONGLONG regBase_ = 0;
    ULONGLONG fbBase_ = 0;
    ULONG portBase_ = 0;
    ULONG registerBytes_ = 0;
    // Declared after the handlers they were given, so the attachments are destroyed first.
    kernel::IoAttachment regAttach_;
    kernel::IoAttachment fbAttach_;
    kernel::IoAttachment portAttach_;
};

}  // namespace chip::testing
