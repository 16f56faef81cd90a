/*
 * Creates and maps the shared memory that carries stream frames, and tracks which side holds each
 * slot. Create makes a sealed memfd of equal, page-rounded slots and passes it to Map, which owns
 * the descriptor from then on. Every slot starts with the client; TakeFromClient and GiveBack move
 * it to the host and back under one mutex.
 */
#include "platform/devhost/stream_region.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace devhost {
namespace {
// With the size fixed, an access to a mapped slot cannot run past the end of the file; the last
// seal stops further seals from being added.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
}

// Takes over `fd` whatever the outcome: it is closed on failure and kept by the mapping on
// success, so callers must not close it.
std::unique_ptr<StreamMapping> StreamMapping::Map(int fd, std::size_t slotSize, std::uint32_t count) {
    struct stat info {};
    const bool usable = fd >= 0 && slotSize > 0 && slotSize <= kMaxSlotBytes && slotSize % kStreamPage == 0 &&
                        count > 0 && count <= kMaxSlots && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                        static_cast<std::size_t>(info.st_size) == slotSize * count &&
                        (::fcntl(fd, F_GET_SEALS) & kSeals) == kSeals;
    if (!usable) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    void* base = ::mmap(nullptr, slotSize * count, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<StreamMapping>(Key{}, fd, static_cast<std::uint8_t*>(base), slotSize, count);
}

StreamMapping::StreamMapping(Key, int fd, std::uint8_t* base, std::size_t slotSize, std::uint32_t count)
    : fd_(fd), base_(base), slotSize_(slotSize), count_(count) {}

StreamMapping::~StreamMapping() {
    ::munmap(base_, slotSize_ * count_);
    ::close(fd_);
}

// A slot out of range gives an empty span.
std::span<std::uint8_t> StreamMapping::Slot(std::uint32_t slot) {
    return slot < count_ ? std::span<std::uint8_t>(base_ + slot * slotSize_, slotSize_)
                         : std::span<std::uint8_t>{};
}

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192, 4096 stays and 0 remains 0,
// which Create refuses.
std::size_t StreamRegion::SlotSizeFor(std::size_t wanted) {
    return (wanted + kStreamPage - 1) / kStreamPage * kStreamPage;
}

std::unique_ptr<StreamRegion> StreamRegion::Create(std::size_t wantedSlotSize, std::uint32_t count) {
    const std::size_t slotSize = SlotSizeFor(wantedSlotSize);
    if (slotSize == 0 || slotSize > kMaxSlotBytes || count == 0 || count > kMaxSlots) {
        return nullptr;
    }
    const int fd = ::memfd_create("zq2-stream", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return nullptr;
    }
    // The size has to be set first, because the grow seal forbids it afterwards.
    if (::ftruncate(fd, static_cast<off_t>(slotSize * count)) != 0 || ::fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto mapping = StreamMapping::Map(fd, slotSize, count);
    if (!mapping) {
        return nullptr;
    }
    return std::make_unique<StreamRegion>(Key{}, std::move(mapping));
}

// owners_ is sized through mapping_, since the parameter is empty after the move; mapping_ must
// therefore be declared before owners_.
StreamRegion::StreamRegion(Key, std::unique_ptr<StreamMapping> mapping)
    : mapping_(std::move(mapping)), owners_(mapping_->Count(), Owner::Client) {}

// Test and change share one lock, so of two requests for the same slot only one succeeds.
bool StreamRegion::TakeFromClient(std::uint32_t slot) {
    std::lock_guard lock(mutex_);
    if (slot >= owners_.size() || owners_[slot] != Owner::Client) {
        return false;
    }
    owners_[slot] = Owner::Host;
    return true;
}

// False for a slot the host does not hold, such as one given back twice.
bool StreamRegion::GiveBack(std::uint32_t slot) {
    std::lock_guard lock(mutex_);
    if (slot >= owners_.size() || owners_[slot] != Owner::Host) {
        return false;
    }
    owners_[slot] = Owner::Client;
    return true;
}

StreamRegion::Owner StreamRegion::OwnerOf(std::uint32_t slot) const {
    std::lock_guard lock(mutex_);
    return slot < owners_.size() ? owners_[slot] : Owner::Client;
}

std::uint32_t StreamRegion::HostSlots() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(std::ranges::count(owners_, Owner::Host));
}

}  // namespace devhost
