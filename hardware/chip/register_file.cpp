/*
 * Gives host and model access to the register words, with a lock-free path for plain storage and a
 * locked one for claimed words. A claim builds an entry in specials_ and publishes its slot number
 * in special_. Host accesses look at that slot first: zero means plain storage, anything else
 * leads through the chip lock to the entry's masks, hooks and faults. Model changes and host
 * writes to claimed words meet in Store, which marks the interrupt line when an interrupt source
 * changes.
 */
#include "hardware/chip/register_file.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace hardware {

namespace {

std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

constexpr std::uint32_t kAllLanes = 0xFFFFFFFF;

}  // namespace

RegisterFile::RegisterFile(ChipLock& lock) : lock_(lock) {}

// Throws rather than rounds: 0x3F24 gives word 4041, 0x3F26 is refused. HostRead and HostWrite
// divide without this check and rely on their caller for a valid offset.
std::uint32_t RegisterFile::Index(std::uint32_t offset) {
    if (offset % 4 != 0 || offset >= reg::kWindowBytes) {
        throw std::out_of_range("register offset " + Hex(offset) + " is not a word of the register window");
    }
    return offset / 4;
}

// Finds a word's entry or creates it on the first claim. Callers hold the chip lock, which keeps
// two claims from taking the same slot.
RegisterFile::Special& RegisterFile::SpecialOf(std::uint32_t index) {
    std::uint16_t slot = special_[index].load(std::memory_order_relaxed);
    if (slot == 0) {
        // Slots are 16 bits wide and 0 means unclaimed, so 65535 entries is the most they can
        // number.
        if (specials_.size() >= std::numeric_limits<std::uint16_t>::max()) {
            throw std::length_error("too many claimed registers");
        }
        // Growing a deque at its end leaves existing entries in place, so references to them stay
        // valid.
        specials_.emplace_back();
        slot = static_cast<std::uint16_t>(specials_.size());
        // Published last with release, so a host thread that acquires the slot finds the entry
        // built. Fields the claim fills in later are read under the lock.
        special_[index].store(slot, std::memory_order_release);
    }
    return specials_[slot - 1];
}

std::uint32_t RegisterFile::Exchange(std::uint32_t index, std::uint32_t mask, std::uint32_t bits) {
    std::atomic<std::uint32_t>& word = words_[index];
    if (mask == kAllLanes) {
        return word.exchange(bits, std::memory_order_relaxed);
    }
    // Lock-free writers may change other bytes of the word meanwhile, so a failed exchange reloads
    // before and tries again. Word 0x11223344 with mask 0xFF and bits 0xAA becomes 0x112233AA and
    // the answer is 0x11223344.
    std::uint32_t before = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(before, (before & ~mask) | (bits & mask), std::memory_order_relaxed)) {
    }
    return before;
}

void RegisterFile::Store(std::uint32_t index, std::uint32_t mask, std::uint32_t bits) {
    const std::uint32_t before = Exchange(index, mask, bits);
    const std::uint16_t slot = special_[index].load(std::memory_order_relaxed);
    // Only bits inside the mask can differ, so only they are compared; storing the same value
    // again does not mark the line.
    if (slot != 0 && specials_[slot - 1].interruptSource && ((before ^ bits) & mask) != 0) {
        lock_.MarkLineDirty(specials_[slot - 1].causes);
    }
}

std::uint32_t RegisterFile::HostRead(std::uint32_t offset) {
    const std::uint32_t index = offset / 4;
    const std::uint16_t slot = special_[index].load(std::memory_order_acquire);
    if (slot == 0) {
        return words_[index].load(std::memory_order_relaxed);
    }
    ChipLock::Scope scope(lock_);
    return ReadSpecial(index, slot);
}

std::uint32_t RegisterFile::ReadSpecial(std::uint32_t index, std::uint16_t slot) {
    const Special& s = specials_[slot - 1];
    std::uint32_t v = words_[index].load(std::memory_order_relaxed);
    if (s.readHook >= 0) {
        v = readHooks_[s.readHook](index * 4, v);
    }
    // Applied after the read hook, so a fault also flips computed values while the stored word
    // stays intact.
    return v ^ s.readXor;
}

void RegisterFile::HostWrite(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, int width) {
    const std::uint32_t index = offset / 4;
    // Recording sends plain words through the lock too, which puts the log entries in one order.
    if (!recording_.load(std::memory_order_relaxed) && special_[index].load(std::memory_order_acquire) == 0) {
        if (lanes == kAllLanes) {
            words_[index].store(value, std::memory_order_relaxed);
        } else {
            Exchange(index, lanes, value);
        }
        return;
    }
    ChipLock::Scope scope(lock_);
    // Logged before the ignore check in WriteSpecial, so dropped writes still appear in the
    // record.
    if (log_.Enabled()) {
        log_.Append(offset, value, width);
    }
    // Read again because a claim may have arrived before the lock was taken; a plain word gets
    // here when recording is on.
    const std::uint16_t slot = special_[index].load(std::memory_order_relaxed);
    if (slot == 0) {
        Exchange(index, lanes, value);
        return;
    }
    WriteSpecial(index, slot, value, lanes);
}

void RegisterFile::WriteSpecial(std::uint32_t index, std::uint16_t slot, std::uint32_t value,
                                std::uint32_t lanes) {
    const Special& s = specials_[slot - 1];
    if (s.ignoreWrites) {
        return;
    }
    const std::uint32_t before = words_[index].load(std::memory_order_relaxed);
    // Write-one-to-clear wins over plain storage for a bit in both masks. With clearable bits 0x7
    // and 0x5 stored, writing 0x4 clears bit 2, keeps bit 0 and leaves 0x1.
    const std::uint32_t stored = s.spec.hostWritable & ~s.spec.writeOneToClear & lanes;
    const std::uint32_t cleared = value & s.spec.writeOneToClear & lanes;
    Store(index, stored | cleared, value & stored);
    const RegisterWrite w{index * 4, value & lanes, lanes, before,
                          words_[index].load(std::memory_order_relaxed)};
    // By index: a hook may add hooks (also to this register) while it runs.
    for (std::size_t k = 0; k < specials_[slot - 1].writeHooks.size(); ++k) {
        writeHooks_[specials_[slot - 1].writeHooks[k]](w);
    }
}

void RegisterFile::Define(std::uint32_t first, std::uint32_t last, const RegisterSpec& spec) {
    ChipLock::Scope scope(lock_);
    for (std::uint32_t i = Index(first), end = Index(last); i <= end; ++i) {
        // Replaces only the write rules; the stored value, hooks and faults of the word stay.
        SpecialOf(i).spec = spec;
    }
}

void RegisterFile::SetReadHook(std::uint32_t first, std::uint32_t last, RegisterReadHook hook) {
    ChipLock::Scope scope(lock_);
    // Both ends are checked before the hook is kept, so a bad offset leaves nothing behind.
    const std::uint32_t begin = Index(first), end = Index(last);
    readHooks_.push_back(std::move(hook));
    const int id = static_cast<int>(readHooks_.size() - 1);
    for (std::uint32_t i = begin; i <= end; ++i) {
        // A later read hook takes over from an earlier one on the same word.
        SpecialOf(i).readHook = id;
    }
}

void RegisterFile::AddWriteHook(std::uint32_t first, std::uint32_t last, RegisterWriteHook hook) {
    ChipLock::Scope scope(lock_);
    const std::uint32_t begin = Index(first), end = Index(last);
    if (writeHooks_.size() >= std::numeric_limits<std::uint16_t>::max()) {
        throw std::length_error("too many register write hooks");
    }
    writeHooks_.push_back(std::move(hook));
    // The whole range shares one function by its index, and each word lists the indexes it must
    // call.
    const auto id = static_cast<std::uint16_t>(writeHooks_.size() - 1);
    for (std::uint32_t i = begin; i <= end; ++i) {
        SpecialOf(i).writeHooks.push_back(id);
    }
}

void RegisterFile::MarkInterruptSource(std::uint32_t offset, std::uint32_t causes) {
    ChipLock::Scope scope(lock_);
    Special& special = SpecialOf(Index(offset));
    special.interruptSource = true;
    special.causes |= causes;
    // Marked although no value changed, since the register may already hold bits that a cause
    // depends on.
    lock_.MarkLineDirty(causes);
}

std::uint32_t RegisterFile::Peek(std::uint32_t offset) const {
    return words_[Index(offset)].load(std::memory_order_relaxed);
}

void RegisterFile::Poke(std::uint32_t offset, std::uint32_t value) {
    ChipLock::Scope scope(lock_);
    Store(Index(offset), kAllLanes, value);
}

void RegisterFile::Modify(std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
    ChipLock::Scope scope(lock_);
    // Set wins where the masks overlap: clear 0x3 with set 0x1 leaves the low two bits at 01.
    Store(Index(offset), clear | set, set);
}

void RegisterFile::SetReadFault(std::uint32_t offset, std::uint32_t xorMask) {
    ChipLock::Scope scope(lock_);
    // Even a mask of 0 claims the word, and ending the fault does not return it to the lock-free
    // path.
    SpecialOf(Index(offset)).readXor = xorMask;
}

void RegisterFile::SetWritesIgnored(std::uint32_t offset, bool ignored) {
    ChipLock::Scope scope(lock_);
    SpecialOf(Index(offset)).ignoreWrites = ignored;
}

void RegisterFile::RecordWrites(bool on) {
    ChipLock::Scope scope(lock_);
    // Both switches change under one lock, so a writer that sees the flag and waits finds the log
    // in step.
    log_.Enable(on);
    recording_.store(on, std::memory_order_relaxed);
}

std::vector<RegisterWriteEntry> RegisterFile::WriteRecord() const {
    ChipLock::Scope scope(lock_);
    return log_.Entries();
}

std::vector<RegisterWriteEntry> RegisterFile::TakeWriteRecord() {
    ChipLock::Scope scope(lock_);
    return log_.Take();
}

void RegisterFile::ClearWriteRecord() {
    ChipLock::Scope scope(lock_);
    log_.Clear();
}

}  // namespace hardware
