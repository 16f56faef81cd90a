#pragma once
// Messages between programs: one Unix datagram socket per program and a receiver thread. Packets are
// fixed records of integers; the sender's pid comes from the kernel (SCM_CREDENTIALS), never the packet.

#include <cstdint>
#include <filesystem>

#include "platform/ui/winuser.h"

namespace ui::detail {

enum class PacketKind : std::uint32_t {
    Post = 1,
    Send = 2,
    Reply = 3,
    Show = 4,
    Foreground = 5,
    Position = 6
};

struct Packet {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t target;  // window id
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
    std::uint64_t sendId;  // Send and Reply; Position: the insert-after window id or HWND_* value
    std::uint32_t senderThread;
    std::uint32_t reserved;
};
static_assert(sizeof(Packet) == 48);
static_assert(offsetof(Packet, wParam) == 16 && offsetof(Packet, sendId) == 32);
inline constexpr std::uint32_t kPacketMagic = 0x564D5347;  // "VMSG"

// A position request packs x and y into wParam and cx and cy into lParam, 32 bits each; its message word
// carries the SWP flags, of which only these cross.
inline constexpr std::uint32_t kRemotePositionFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW |
                                                      SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_HIDEWINDOW |
                                                      SWP_NOOWNERZORDER;
Packet PositionPacket(std::uint32_t target, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
struct PositionRequest {
    HWND insertAfter;
    int x, y, cx, cy;
    UINT flags;
};
PositionRequest PositionOf(const Packet& packet);

// Starts this program's socket and receiver thread; the desktop directory must be open.
bool StartRemote(const std::filesystem::path& runtimeDir);
void StopRemote();
bool RemoteRunning();
// Sends a packet to the program `pid`; false when it is gone.
bool SendPacket(std::uint32_t pid, const Packet& packet);

}  // namespace ui::detail
