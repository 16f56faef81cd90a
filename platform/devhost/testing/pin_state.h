#pragma once
// A pin's state set through a door as a client sets it: the connection set's state property.

#include <cstdint>
#include <span>

#include "platform/devhost/door.h"
#include "platform/ks/user_records.h"

namespace devhost::testing {

inline NTSTATUS SetPinState(Door& door, Handle pin, KSSTATE state) {
    const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    return door
        .ioctl(pin, IOCTL_KS_PROPERTY, {reinterpret_cast<const std::uint8_t*>(&request), sizeof request},
               {reinterpret_cast<std::uint8_t*>(&state), sizeof state})
        .status;
}

}  // namespace devhost::testing
