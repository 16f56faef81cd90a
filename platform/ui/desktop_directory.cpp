/*
 * Gives out window ids and answers lookups across processes from one fixed-size block of shared
 * memory. Open maps the block; the process that creates it sets up the mutex and counters, then
 * stores the magic number the others wait for. An id joins a slot index with the slot's
 * generation, so an old id stops matching once its slot is taken again. Allocate, Update and Free
 * work on slots of the calling process, while Find and TopLevel read those of any process. Slots
 * whose process has ended are recognised by pid and start time and return to a ring of free slots.
 */
#include "platform/ui/desktop_directory.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace ui::detail {

namespace {

constexpr std::uint32_t kMagic = 0x56554944;  // "VUID"
constexpr std::uint32_t kVersion = 1;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 0x7F have where char is signed.
std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Cuts the text to size - 1 bytes without splitting a UTF-8 character. With size 64 and a two-byte
// character at bytes 62 and 63, n starts at 63, finds a continuation byte there and steps back to
// 62, so the whole character is dropped. The field is zeroed first, which ends the text and clears
// what was there before.
void CopyField(char* field, std::size_t size, const std::string& text) {
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), n);
}

std::string ReadField(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

struct SlotRecord {
    // Kept when the slot is freed and raised by the next Allocate, which is what makes ids of the
    // former window stale.
    std::uint16_t generation;
    std::uint8_t used;
    std::uint8_t topLevel;
    std::uint32_t pid;
    std::uint32_t thread;
    std::uint32_t style;
    // Tells the owner from a later process that was given the same pid.
    std::uint64_t pidStart;
    char caption[DesktopDirectory::kCaption];
    char className[DesktopDirectory::kClassName];
};
// Every program maps these same bytes, so the layout is part of the format that kVersion stands
// for: 16 bytes of small fields, 8 of start time, 64 of caption and 32 of class name make 120,
// with no padding.
static_assert(sizeof(SlotRecord) == 120);

// New shared memory is all zero, so the ring and the message table start out empty without being
// set.
struct DesktopDirectory::Shared {
    std::uint32_t magic;
    std::uint32_t version;
    pthread_mutex_t mutex;
    std::uint32_t freeHead;  // ring of free slots, oldest first
    // The next freed slot goes to (freeHead + freeCount) % kSlots: with head 16380 and count 6
    // that is position 2. The ring cannot overflow, since a slot enters it only as its used flag
    // is cleared.
    std::uint32_t freeCount;
    std::uint32_t nextFresh;  // slots never used yet start here
    std::uint32_t messageCount;
    std::uint16_t freeRing[kSlots];
    SlotRecord slots[kSlots];
    char messages[kMessages][64];
};

// The mutex is not set up as recursive, so methods holding a Lock call only helpers that take
// none, such as ReapDeadLocked and Alive.
class DesktopDirectory::Lock {
  public:
    explicit Lock(Shared* s) : s_(s) {
        // EOWNERDEAD still hands over the lock. Unlocking without pthread_mutex_consistent would
        // leave the mutex unusable for every program.
        if (pthread_mutex_lock(&s_->mutex) == EOWNERDEAD) {
            // A program died holding the lock; each step under it leaves the table consistent.
            pthread_mutex_consistent(&s_->mutex);
        }
    }
    ~Lock() { pthread_mutex_unlock(&s_->mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    Shared* s_;
};

// The result 0 means there is no such running process, and also stands for a line that cannot be
// parsed.
std::uint64_t ProcessStartTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return 0;
    }
    // The program name stands in parentheses and may itself hold spaces or brackets, so the last
    // one is searched for: in "7 (a) b) S 1" the state is S.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) {
        return 0;
    }
    // A process that has ended but is not yet reaped has no windows any more.
    char state = text[close + 2];
    if (state == 'Z' || state == 'X') {
        return 0;
    }
    // Field 22 (starttime); fields after the name start at 3 (state).
    std::size_t pos = close + 2;
    // Each pass skips one space, so 19 passes lead from field 3 to field 22.
    for (int field = 3; field < 22 && pos != std::string::npos; ++field) {
        pos = text.find(' ', pos);
        if (pos != std::string::npos) {
            ++pos;
        }
    }
    if (pos == std::string::npos) {
        return 0;
    }
    return std::strtoull(text.c_str() + pos, nullptr, 10);
}

namespace {
// Hashing the path gives a short name without further slashes, and the user id keeps users apart.
// The path is hashed as spelled, so two spellings of one folder lead to two directories.
std::string SharedName(const std::filesystem::path& runtimeDir) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (char c : runtimeDir.string()) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return "/vemba-ui-" + std::to_string(::getuid()) + "-" + std::to_string(hash);
}
}  // namespace

// Only the name goes. Programs that have the block mapped keep using it, while the next Open
// creates a new one.
void DesktopDirectory::Remove(const std::filesystem::path& runtimeDir) {
    ::shm_unlink(SharedName(runtimeDir).c_str());
}

std::unique_ptr<DesktopDirectory> DesktopDirectory::Open(const std::filesystem::path& runtimeDir) {
    std::string name = SharedName(runtimeDir);
    const std::size_t size = sizeof(Shared);
    bool creator = true;
    // O_EXCL lets exactly one process become the creator, even when several start at once; the
    // others open what it made.
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        creator = false;
        fd = ::shm_open(name.c_str(), O_RDWR, 0600);
    }
    if (fd < 0) {
        return nullptr;
    }
    // On failure the name is removed again, so that a later Open does not find an object without
    // its size.
    if (creator && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        return nullptr;
    }
    struct stat st {};
    // Touching mapped pages beyond the end of the object raises SIGBUS, so the others give the
    // creator about a second to set the size.
    for (int tries = 0; !creator && tries < 1000; ++tries) {
        if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= size) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    auto* shared = static_cast<Shared*>(memory);
    if (creator) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        // Process-shared lets other programs lock the mutex; robust makes the lock return
        // EOWNERDEAD when its holder has died, where it would otherwise block forever.
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&shared->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        shared->nextFresh = 1;  // slot 0 is never an id
        shared->version = kVersion;
        // Must stay the last store. Its release pairs with the acquire load below, so whoever sees
        // the magic number also sees the finished mutex and counters.
        __atomic_store_n(&shared->magic, kMagic, __ATOMIC_RELEASE);
    } else {
        for (int tries = 0; __atomic_load_n(&shared->magic, __ATOMIC_ACQUIRE) != kMagic && tries < 1000;
             ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (shared->magic != kMagic || shared->version != kVersion) {
            ::munmap(memory, size);
            return nullptr;
        }
    }
    return std::unique_ptr<DesktopDirectory>(new DesktopDirectory(shared, size));
}

DesktopDirectory::DesktopDirectory(Shared* shared, std::size_t size) : shared_(shared), size_(size) {}

// Gives back this process's slots before unmapping. The shared memory itself stays for the other
// programs until Remove.
DesktopDirectory::~DesktopDirectory() {
    FreeAllOf(static_cast<std::uint32_t>(::getpid()));
    ::munmap(shared_, size_);
}

// Signal 0 sends nothing and only tests whether the pid exists. An ended but unreaped process
// passes that test, and a reused pid does too; the start time rules out both.
bool DesktopDirectory::Alive(std::uint32_t pid, std::uint64_t start) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        return false;
    }
    std::uint64_t now = ProcessStartTime(static_cast<pid_t>(pid));
    return now != 0 && now == start;
}

// The caller holds the Lock. Neighbouring slots often share an owner, so the last answer is kept
// and a run of them costs one look into /proc.
void DesktopDirectory::ReapDeadLocked() {
    std::uint32_t checked = 0;
    std::uint64_t checkedStart = 0;
    bool checkedAlive = true;
    for (std::uint32_t i = 1; i < shared_->nextFresh; ++i) {
        SlotRecord& s = shared_->slots[i];
        if (!s.used) {
            continue;
        }
        if (s.pid != checked || s.pidStart != checkedStart) {
            checked = s.pid;
            checkedStart = s.pidStart;
            checkedAlive = Alive(s.pid, s.pidStart);
        }
        if (!checkedAlive) {
            s.used = 0;
            shared_->freeRing[(shared_->freeHead + shared_->freeCount) % kSlots] =
                static_cast<std::uint16_t>(i);
            ++shared_->freeCount;
        }
    }
}

std::uint32_t DesktopDirectory::Allocate(std::uint32_t thread) {
    Lock lock(shared_);
    std::uint32_t index;
    // Unused slots go first and then the one freed longest ago, which puts off the reuse of an
    // index as long as possible. Dead programs are looked for only when both sources are empty.
    if (shared_->nextFresh < kSlots) {
        index = shared_->nextFresh++;
    } else {
        if (shared_->freeCount == 0) {
            ReapDeadLocked();
        }
        if (shared_->freeCount == 0) {
            return 0;
        }
        index = shared_->freeRing[shared_->freeHead];
        shared_->freeHead = (shared_->freeHead + 1) % kSlots;
        --shared_->freeCount;
    }
    SlotRecord& s = shared_->slots[index];
    s.generation = static_cast<std::uint16_t>(s.generation + 1);
    // After 65535 the generation goes on with 1, because 0 would make the id equal to the bare
    // index.
    if (s.generation == 0) {
        s.generation = 1;
    }
    s.used = 1;
    s.topLevel = 0;
    s.pid = static_cast<std::uint32_t>(::getpid());
    s.pidStart = ProcessStartTime(::getpid());
    s.thread = thread;
    s.style = 0;
    std::memset(s.caption, 0, sizeof s.caption);
    std::memset(s.className, 0, sizeof s.className);
    // Generation 3 in slot 5 gives the id 0x00030005.
    return (static_cast<std::uint32_t>(s.generation) << 16) | index;
}

void DesktopDirectory::Free(std::uint32_t id) {
    Lock lock(shared_);
    std::uint32_t index = id & 0xFFFF;
    if (index == 0 || index >= kSlots) {
        return;
    }
    SlotRecord& s = shared_->slots[index];
    // A stale id, another process's window or a second Free of the same id is ignored. Otherwise a
    // slot could enter the ring twice and be given to two windows.
    if (!s.used || s.generation != (id >> 16) || s.pid != static_cast<std::uint32_t>(::getpid())) {
        return;
    }
    s.used = 0;
    shared_->freeRing[(shared_->freeHead + shared_->freeCount) % kSlots] = static_cast<std::uint16_t>(index);
    ++shared_->freeCount;
}

void DesktopDirectory::FreeAllOf(std::uint32_t pid) {
    Lock lock(shared_);
    for (std::uint32_t i = 1; i < shared_->nextFresh; ++i) {
        SlotRecord& s = shared_->slots[i];
        if (s.used && s.pid == pid) {
            s.used = 0;
            shared_->freeRing[(shared_->freeHead + shared_->freeCount) % kSlots] =
                static_cast<std::uint16_t>(i);
            ++shared_->freeCount;
        }
    }
}

// Until the first call a window has blank texts and is not listed by TopLevel, since Allocate
// clears these fields.
void DesktopDirectory::Update(std::uint32_t id, const std::string& caption, const std::string& className,
                              std::uint32_t style, bool topLevel) {
    Lock lock(shared_);
    std::uint32_t index = id & 0xFFFF;
    if (index == 0 || index >= kSlots) {
        return;
    }
    SlotRecord& s = shared_->slots[index];
    if (!s.used || s.generation != (id >> 16) || s.pid != static_cast<std::uint32_t>(::getpid())) {
        return;
    }
    CopyField(s.caption, sizeof s.caption, caption);
    CopyField(s.className, sizeof s.className, className);
    s.style = style;
    s.topLevel = topLevel ? 1 : 0;
}

std::optional<DirectoryEntry> DesktopDirectory::Find(std::uint32_t id) {
    Lock lock(shared_);
    std::uint32_t index = id & 0xFFFF;
    if (index == 0 || index >= kSlots) {
        return std::nullopt;
    }
    SlotRecord& s = shared_->slots[index];
    if (!s.used || s.generation != (id >> 16)) {
        return std::nullopt;
    }
    // One dead owner prompts a sweep of the table, so its other windows are freed as well.
    if (!Alive(s.pid, s.pidStart)) {
        ReapDeadLocked();
        return std::nullopt;
    }
    return DirectoryEntry{id,
                          s.pid,
                          s.thread,
                          s.style,
                          s.topLevel != 0,
                          ReadField(s.caption, sizeof s.caption),
                          ReadField(s.className, sizeof s.className)};
}

// The sweep comes first, so the loop needs no check of the owners. Entries are copies in slot
// order, which says nothing about stacking.
std::vector<DirectoryEntry> DesktopDirectory::TopLevel() {
    Lock lock(shared_);
    ReapDeadLocked();
    std::vector<DirectoryEntry> out;
    for (std::uint32_t i = 1; i < shared_->nextFresh; ++i) {
        const SlotRecord& s = shared_->slots[i];
        if (s.used && s.topLevel) {
            out.push_back(DirectoryEntry{(static_cast<std::uint32_t>(s.generation) << 16) | i, s.pid,
                                         s.thread, s.style, true, ReadField(s.caption, sizeof s.caption),
                                         ReadField(s.className, sizeof s.className)});
        }
    }
    return out;
}

std::uint32_t DesktopDirectory::RegisterMessage(const std::string& name) {
    // Names are cut to 63 bytes before they are compared, so two that agree that far share a
    // number.
    std::string folded = Fold(name).substr(0, 63);
    Lock lock(shared_);
    for (std::uint32_t i = 0; i < shared_->messageCount; ++i) {
        if (folded == shared_->messages[i]) {
            return 0xC000 + i;
        }
    }
    if (shared_->messageCount >= kMessages) {
        return 0;
    }
    CopyField(shared_->messages[shared_->messageCount], 64, folded);
    // Numbers run from 0xC000 to at most 0xFFFE. Entries are not removed, so a number holds for as
    // long as the shared memory does.
    return 0xC000 + shared_->messageCount++;
}

}  // namespace ui::detail
