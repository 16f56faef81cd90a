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

}  // namespace

RegisterFile::RegisterFile(ChipLock& lock) : lock_(lock) {}

std::uint32_t RegisterFile::Index(std::uint32_t offset) {
    if (offset % 4 != 0 || offset >= reg::kWindowBytes) {
        throw std::out_of_range("register offset " + Hex(offset) + " is not a word of the register window");
    }
    return offset / 4;
}

RegisterFile::Special& RegisterFile::SpecialOf(std::uint32_t index) {
    if (special_[index] == 0) {
        if (specials_.size() >= std::numeric_limits<std::uint16_t>::max()) {
            throw std::length_error("too many claimed registers");
        }
        specials_.emplace_back();
        special_[index] = static_cast<std::uint16_t>(specials_.size());
    }
    return specials_[special_[index] - 1];
}

std::uint32_t RegisterFile::HostRead(std::uint32_t offset) {
    ChipLock::Scope scope(lock_);
    const std::uint32_t index = offset / 4;
    if (special_[index] == 0) {
        return words_[index];
    }
    return ReadSpecial(index);
}

std::uint32_t RegisterFile::ReadSpecial(std::uint32_t index) {
    const Special& s = specials_[special_[index] - 1];
    std::uint32_t v = words_[index];
    if (s.readHook >= 0) {
        v = readHooks_[s.readHook](index * 4, v);
    }
    return v ^ s.readXor;
}

void RegisterFile::HostWrite(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, int width) {
    ChipLock::Scope scope(lock_);
    if (log_.Enabled()) {
        log_.Append(offset, value, width);
    }
    const std::uint32_t index = offset / 4;
    if (special_[index] == 0) {
        words_[index] = (words_[index] & ~lanes) | (value & lanes);
        return;
    }
    WriteSpecial(index, value, lanes);
}

void RegisterFile::WriteSpecial(std::uint32_t index, std::uint32_t value, std::uint32_t lanes) {
    const std::uint16_t slot = special_[index];
    {
        const Special& s = specials_[slot - 1];
        if (s.ignoreWrites) {
            return;
        }
    }
    const std::uint32_t before = words_[index];
    {
        const Special& s = specials_[slot - 1];
        const std::uint32_t stored = s.spec.hostWritable & ~s.spec.writeOneToClear & lanes;
        const std::uint32_t cleared = value & s.spec.writeOneToClear & lanes;
        StoreLocked(index, ((before & ~stored) | (value & stored)) & ~cleared);
    }
    const RegisterWrite w{index * 4, value & lanes, lanes, before, words_[index]};
    // By index: a hook may add hooks (also to this register) while it runs.
    for (std::size_t k = 0; k < specials_[slot - 1].writeHooks.size(); ++k) {
        writeHooks_[specials_[slot - 1].writeHooks[k]](w);
    }
}

void RegisterFile::StoreLocked(std::uint32_t index, std::uint32_t value) {
    const std::uint32_t old = words_[index];
    words_[index] = value;
    if (old != value && special_[index] != 0 && specials_[special_[index] - 1].interruptSource) {
        lock_.MarkLineDirty();
    }
}

void RegisterFile::Define(std::uint32_t first, std::uint32_t last, const RegisterSpec& spec) {
    ChipLock::Scope scope(lock_);
    for (std::uint32_t i = Index(first), end = Index(last); i <= end; ++i) {
        SpecialOf(i).spec = spec;
    }
}

void RegisterFile::SetReadHook(std::uint32_t first, std::uint32_t last, RegisterReadHook hook) {
    ChipLock::Scope scope(lock_);
    const std::uint32_t begin = Index(first), end = Index(last);
    readHooks_.push_back(std::move(hook));
    const int id = static_cast<int>(readHooks_.size() - 1);
    for (std::uint32_t i = begin; i <= end; ++i) {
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
    const auto id = static_cast<std::uint16_t>(writeHooks_.size() - 1);
    for (std::uint32_t i = begin; i <= end; ++i) {
        SpecialOf(i).writeHooks.push_back(id);
    }
}

void RegisterFile::MarkInterruptSource(std::uint32_t offset) {
    ChipLock::Scope scope(lock_);
    SpecialOf(Index(offset)).interruptSource = true;
    lock_.MarkLineDirty();
}

std::uint32_t RegisterFile::Peek(std::uint32_t offset) const {
    ChipLock::Scope scope(lock_);
    return words_[Index(offset)];
}

void RegisterFile::Poke(std::uint32_t offset, std::uint32_t value) {
    ChipLock::Scope scope(lock_);
    StoreLocked(Index(offset), value);
}

void RegisterFile::Modify(std::uint32_t offset, std::uint32_t clear, std::uint32_t set) {
    ChipLock::Scope scope(lock_);
    const std::uint32_t index = Index(offset);
    StoreLocked(index, (words_[index] & ~clear) | set);
}

void RegisterFile::SetReadFault(std::uint32_t offset, std::uint32_t xorMask) {
    ChipLock::Scope scope(lock_);
    SpecialOf(Index(offset)).readXor = xorMask;
}

void RegisterFile::SetWritesIgnored(std::uint32_t offset, bool ignored) {
    ChipLock::Scope scope(lock_);
    SpecialOf(Index(offset)).ignoreWrites = ignored;
}

void RegisterFile::RecordWrites(bool on) {
    ChipLock::Scope scope(lock_);
    log_.Enable(on);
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
