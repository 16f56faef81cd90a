#include "platform/devhost/door.h"

#include <atomic>

namespace devhost {
namespace {
std::atomic<Door*> gCurrent{nullptr};
}

Door* currentDoor() {
    return gCurrent.load();
}

ScopedDoor::ScopedDoor(Door& door) : previous_(gCurrent.exchange(&door)) {}

ScopedDoor::~ScopedDoor() {
    gCurrent.store(previous_);
}

}  // namespace devhost
