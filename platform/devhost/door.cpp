#include "platform/devhost/door.h"

#include <atomic>
#include <fstream>
#include <string>

#include "platform/devhost/socket_door.h"

namespace devhost {
namespace {
std::atomic<Door*> gCurrent{nullptr};

std::string ProgramName() {
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    return name;
}
}  // namespace

Door* currentDoor() {
    if (Door* door = gCurrent.load()) {
        return door;
    }
    // A process with no door of its own reaches the device host over its socket.
    static SocketDoor fallback({.name = ProgramName()});
    return &fallback;
}

ScopedDoor::ScopedDoor(Door& door) : previous_(gCurrent.exchange(&door)) {}

ScopedDoor::~ScopedDoor() {
    gCurrent.store(previous_);
}

}  // namespace devhost
