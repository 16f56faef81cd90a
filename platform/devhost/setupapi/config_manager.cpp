// The configuration-manager calls over the door's device tree.

#include "platform/devhost/setupapi/cfgmgr32.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/devhost/door.h"
#include "platform/devhost/setupapi/user_side.h"

namespace {

// The node as the door knows it now; CR_NO_SUCH_DEVNODE or CR_FAILURE in `result` when there is none.
std::optional<devhost::NodeInfo> FindNode(DEVINST node, CONFIGRET* result) {
    devhost::InstallUserSide();
    // The tree is read afresh on every call, so a node that has gone is not found; the result is a
    // copy that outlives this list.
    std::vector<devhost::NodeInfo> nodes;
    if (!NT_SUCCESS(devhost::currentDoor()->enumerateNodes(nodes))) {
        *result = CR_FAILURE;
        return std::nullopt;
    }
    auto it = std::ranges::find(nodes, node, &devhost::NodeInfo::devInst);
    // 0 is what a node without a parent carries in `parent`, so it is refused as a node number
    // even before the search result counts.
    if (node == 0 || it == nodes.end()) {
        *result = CR_NO_SUCH_DEVNODE;
        return std::nullopt;
    }
    *result = CR_SUCCESS;
    return *it;
}

}  // namespace

extern "C" {

// The result is zeroed as soon as the pointer is known to be good, so every later failure leaves 0
// there, not a stale node.
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags) {
    if (!parent) {
        return CR_INVALID_POINTER;
    }
    *parent = 0;
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    CONFIGRET result = CR_SUCCESS;
    auto found = FindNode(node, &result);
    if (!found) {
        return result;
    }
    // The node exists but is a root: it gets the same code as an unknown node.
    if (found->parent == 0) {
        return CR_NO_SUCH_DEVNODE;
    }
    *parent = found->parent;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDA(DEVINST node, PSTR buffer, ULONG length, ULONG flags) {
    if (!buffer) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    CONFIGRET result = CR_SUCCESS;
    auto found = FindNode(node, &result);
    if (!found) {
        return result;
    }
    // The terminating zero counts: an id of 10 characters needs a `length` of 11, and 10 is
    // refused before anything is written.
    if (length < found->instanceId.size() + 1) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, found->instanceId.c_str(), found->instanceId.size() + 1);
    return CR_SUCCESS;
}

// Gives 10 for an id of 10 characters, so a caller adds one before sizing the buffer for
// CM_Get_Device_IDA. On failure the length stays 0 and FindNode's code is passed on.
CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG flags) {
    if (!length) {
        return CR_INVALID_POINTER;
    }
    *length = 0;
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    CONFIGRET result = CR_SUCCESS;
    auto found = FindNode(node, &result);
    if (found) {
        *length = static_cast<ULONG>(found->instanceId.size());
    }
    return result;
}

}  // extern "C"
