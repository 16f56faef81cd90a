#pragma once
// Shared memory for a pin's frames between the host and one client: one memfd of `count` slots, sealed
// against shrinking, growing and further seals, mapped by both sides. Each slot belongs to the client or to
// the host at any time; a hand-over checks the owner, so a slot is never in the driver twice. The host
// reads nothing that steers it from this memory.
//
//   auto region = devhost::StreamRegion::Create(64 * 1024, 8);   // host side
//   auto view = devhost::StreamMapping::Map(fd, 64 * 1024, 8);   // client side, seals checked

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace devhost {

inline constexpr std::size_t kStreamPage = 4096;
inline constexpr std::size_t kMaxSlotBytes = 4u << 20;
inline constexpr std::uint32_t kMaxSlots = 64;
inline constexpr std::size_t kMaxRegionBytesPerConnection = 256u << 20;

// A mapping of a region's memfd; unmapped and closed on destruction.
class StreamMapping {
  public:
    // Maps a region a peer handed over; null when the descriptor is no memfd of exactly that size with the
    // three seals (a region that could shrink under us would fault our reads). Takes the descriptor.
    static std::unique_ptr<StreamMapping> Map(int fd, std::size_t slotSize, std::uint32_t count);
    ~StreamMapping();
    StreamMapping(const StreamMapping&) = delete;
    StreamMapping& operator=(const StreamMapping&) = delete;

    std::span<std::uint8_t> Slot(std::uint32_t slot);
    std::size_t SlotSize() const { return slotSize_; }
    std::uint32_t Count() const { return count_; }
    int Fd() const { return fd_; }

    // Only Map makes one.
    class Key {
        friend class StreamMapping;
        Key() = default;
    };
    StreamMapping(Key, int fd, std::uint8_t* base, std::size_t slotSize, std::uint32_t count);

  private:
    int fd_;
    std::uint8_t* base_;
    std::size_t slotSize_;
    std::uint32_t count_;
};

class StreamRegion {
  public:
    enum class Owner : std::uint8_t { Client, Host };

    // Slot size is the wanted size rounded up to whole pages; null when it is 0 or over 4 MiB, the count
    // is 0 or over 64, or the system refuses the memory.
    static std::unique_ptr<StreamRegion> Create(std::size_t wantedSlotSize, std::uint32_t count);
    static std::size_t SlotSizeFor(std::size_t wanted);

    int Fd() const { return mapping_->Fd(); }
    std::size_t SlotSize() const { return mapping_->SlotSize(); }
    std::uint32_t Count() const { return mapping_->Count(); }
    std::size_t Bytes() const { return SlotSize() * Count(); }
    std::span<std::uint8_t> Slot(std::uint32_t slot) { return mapping_->Slot(slot); }

    // The client hands a slot of its own to the host; false for a slot out of range or the host's already.
    bool TakeFromClient(std::uint32_t slot);
    // The host gives a slot back when its frame is done; false when it was not the host's.
    bool GiveBack(std::uint32_t slot);
    Owner OwnerOf(std::uint32_t slot) const;
    // Slots the host holds (frames still in the driver).
    std::uint32_t HostSlots() const;

    class Key {
        friend class StreamRegion;
        Key() = default;
    };
    StreamRegion(Key, std::unique_ptr<StreamMapping> mapping);

  private:
    std::unique_ptr<StreamMapping> mapping_;
    mutable std::mutex mutex_;
    std::vector<Owner> owners_;
};

}  // namespace devhost
