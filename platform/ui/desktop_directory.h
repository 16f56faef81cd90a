#pragma once
// The desktop directory: what every program of the desktop shares about windows, in POSIX shared memory
// under a robust mutex. Window ids are given out here, so they mean the same window in every program;
// a slot is reused least recently freed, and a dead program's windows leave every lookup at once.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ui::detail {

struct DirectoryEntry {
    std::uint32_t id = 0;
    std::uint32_t pid = 0;
    std::uint32_t thread = 0;
    std::uint32_t style = 0;
    bool topLevel = false;
    std::string caption;
    std::string className;
};

class DesktopDirectory {
  public:
    static constexpr std::uint32_t kSlots = 16384;
    static constexpr std::size_t kCaption = 64;
    static constexpr std::size_t kClassName = 32;
    static constexpr std::uint32_t kMessages = 0x3FFF;

    // Opens (creating when needed) the directory of the desktop whose runtime folder is `runtimeDir`.
    static std::unique_ptr<DesktopDirectory> Open(const std::filesystem::path& runtimeDir);
    ~DesktopDirectory();
    DesktopDirectory(const DesktopDirectory&) = delete;
    DesktopDirectory& operator=(const DesktopDirectory&) = delete;

    // A new id owned by this process, or 0 when the directory is full.
    std::uint32_t Allocate(std::uint32_t thread);
    void Free(std::uint32_t id);
    void Update(std::uint32_t id, const std::string& caption, const std::string& className,
                std::uint32_t style, bool topLevel);
    // The entry of a live window (any program), or nothing for a stale id or a dead owner.
    std::optional<DirectoryEntry> Find(std::uint32_t id);
    // Top-level windows of every live program.
    std::vector<DirectoryEntry> TopLevel();
    // The desktop's number for a registered message name (case-insensitive), 0 when the table is full.
    std::uint32_t RegisterMessage(const std::string& name);
    // Removes the shared memory of that desktop's directory (tests, when every program has left).
    static void Remove(const std::filesystem::path& runtimeDir);
    // Frees every entry of this process (it leaves the desktop).
    void FreeAllOf(std::uint32_t pid);

  private:
    struct Shared;
    DesktopDirectory(Shared* shared, std::size_t size);
    class Lock;
    bool Alive(std::uint32_t pid, std::uint64_t start);
    void ReapDeadLocked();

    Shared* shared_;
    std::size_t size_;
};

// Start time of a process (jiffies since boot, from /proc), 0 when it does not exist.
std::uint64_t ProcessStartTime(pid_t pid);

}  // namespace ui::detail
