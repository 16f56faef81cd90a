#pragma once
// What every framework object shares: its public record behind a small header that names the kind and the
// owning C++ object, pool allocation with the framework's tags, and the lock ranks of the framework.

#include <new>
#include <utility>

#include "platform/kernel/lock_rank.h"
#include "platform/ks/ks.h"

namespace ks {

inline constexpr ULONG kDeviceTag = PoolTag("KsDv");
inline constexpr ULONG kFilterTag = PoolTag("KsFi");
inline constexpr ULONG kPinTag = PoolTag("KsPn");
inline constexpr ULONG kBagTag = PoolTag("KsBg");

// The framework throws nothing of its own; calls into the minidriver and the kernel are not noexcept, so
// a kernel bug check (an exception of the stand-in) reaches the test that provoked it.

// Lock order of the framework, lowest first: device mutex, control mutex, pin process lock, queue lock.
inline constexpr int kDeviceMutexRank = 10;
inline constexpr int kControlMutexRank = 20;
inline constexpr int kProcessLockRank = 30;
inline constexpr int kQueueLockRank = 40;

enum class Kind : ULONG { Device = 1, Factory = 2, Filter = 3, Pin = 4 };

inline constexpr ULONG kObjectSignature = PoolTag("KsOb");

// The public record sits at a fixed offset behind the header, so any public pointer leads back to its owner.
struct HeaderPrefix {
    ULONG signature;
    Kind kind;
    void* owner;
};

template <class Public>
struct ObjectHeader {
    ULONG signature = kObjectSignature;
    Kind kind;
    void* owner;
    Public pub{};
};
inline constexpr std::size_t kPublicOffset = sizeof(HeaderPrefix);
static_assert(offsetof(ObjectHeader<KSDEVICE>, pub) == kPublicOffset);
static_assert(offsetof(ObjectHeader<KSFILTERFACTORY>, pub) == kPublicOffset);
static_assert(offsetof(ObjectHeader<KSFILTER>, pub) == kPublicOffset);
static_assert(offsetof(ObjectHeader<KSPIN>, pub) == kPublicOffset);

// The header of a public record; a pointer that is no framework object is a bug check.
const HeaderPrefix& HeaderOf(const void* publicRecord);

template <class Owner>
Owner* OwnerOf(const void* publicRecord, Kind kind) {
    const HeaderPrefix& header = HeaderOf(publicRecord);
    if (header.kind != kind) {
        kernel::BugCheck("kernel-streaming object of the wrong kind");
    }
    return static_cast<Owner*>(header.owner);
}

// Objects of the framework live in tagged pool; a failed allocation answers null.
template <class T, class... Args>
T* PoolNew(ULONG tag, Args&&... args) noexcept {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), tag);
    if (!memory) {
        return nullptr;
    }
    return new (memory) T(std::forward<Args>(args)...);
}

template <class T>
void PoolDelete(T* object, ULONG tag) noexcept {
    if (object) {
        object->~T();
        ExFreePoolWithTag(object, tag);
    }
}

// A kernel mutex held for a scope.
class MutexHold {
  public:
    explicit MutexHold(PKMUTEX mutex);
    ~MutexHold();
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

  private:
    PKMUTEX mutex_;
};

void AcquireMutex(PKMUTEX mutex);
void ReleaseMutex(PKMUTEX mutex);

}  // namespace ks
