/*
 * Opens a socket door to a device host for this one call and lets TuneChannel do the tuning
 * through it.
 */
#include "adapter/tests/e2e/socket_tuning.h"

#include "adapter/tests/door_tuning.h"
#include "platform/devhost/socket_door.h"

namespace nuvra::testing {

bool TuneOverSocket(const std::string& socket, devhost::DevInst card, unsigned channel, std::uint32_t hz) {
    devhost::SocketDoor door({.path = socket, .name = "adapter-e2e"});
    return TuneChannel(door, card, channel, hz);
}

}  // namespace nuvra::testing
