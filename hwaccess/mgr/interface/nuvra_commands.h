#pragma once
// Command codes the adapter manager answers itself, and the adapter-library codes it relies on.

inline constexpr unsigned NUVRA_CMD_MGR_INIT_TABLE = 101;       // p[0]: NuvraDeviceTable*, zeroed whole
inline constexpr unsigned NUVRA_CMD_MGR_ENUMERATE = 102;        // p[0]: the filled NuvraDeviceTable*
inline constexpr unsigned NUVRA_CMD_MGR_GET_DEVICE_INFO = 103;  // p[0]: NuvraDeviceInfo* (out)
inline constexpr unsigned NUVRA_CMD_MGR_OPEN_DEVICE = 104;
inline constexpr unsigned NUVRA_CMD_MGR_CLOSE_DEVICE = 105;
// Forwarded like every other code: does the adapter library implement a command?
inline constexpr unsigned NUVRA_CMD_QUERY_SUPPORT = 106;
// To the adapter library: p[0] the NuvraCreateBlock, p[1] the 32-bit handle field to fill.
inline constexpr unsigned NUVRA_CMD_CREATE = 5101;
inline constexpr unsigned NUVRA_CMD_DESTROY = 5102;

constexpr bool IsNuvraManagerCommand(unsigned command) {
    return command >= NUVRA_CMD_MGR_INIT_TABLE && command <= NUVRA_CMD_MGR_CLOSE_DEVICE;
}
