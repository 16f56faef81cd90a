// The ids in a PCI device instance id and the table row that accepts them.

#include <algorithm>
#include <optional>

#include "hwaccess/mgr/device_enumeration.h"

namespace nuvramgr {
namespace {

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

// `digits` hex digits at `at`, or nullopt when the text ends or a character is no hex digit.
std::optional<std::int32_t> HexNumber(std::string_view text, std::size_t at, std::size_t digits) {
    // The position is tested first, because the unsigned subtraction would wrap for a start beyond
    // the end.
    if (at > text.size() || text.size() - at < digits) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const auto digit = HexDigit(text[at + i]);
        if (!digit) {
            return std::nullopt;
        }
        // "1C5E" runs through 1, 28 and 453 to 7262, which is 0x1C5E. The callers ask for at most
        // four digits, so the value cannot overflow.
        value = value * 16 + *digit;
    }
    return value;
}

bool FieldAccepts(std::int32_t wanted, std::int32_t value) {
    return wanted == -1 || wanted == value;
}

bool TupleAccepts(const NuvraPciIds& tuple, const NuvraPciIds& ids) {
    return FieldAccepts(tuple.vendorId, ids.vendorId) && FieldAccepts(tuple.deviceId, ids.deviceId) &&
           FieldAccepts(tuple.subsystemVendorId, ids.subsystemVendorId) &&
           FieldAccepts(tuple.subsystemDeviceId, ids.subsystemDeviceId) &&
           FieldAccepts(tuple.revision, ids.revision);
}

}  // namespace

// "PCI\VEN_1C5E&DEV_2020&SUBSYS_20141C5F&REV_03" gives vendor 1C5E, device 2020, subsystem device
// 2014, subsystem vendor 1C5F and revision 3. Fields after the first miss stay zero. The names
// before the underscores are not compared, so the order of the parts matters.
NuvraPciIds ParsePciIds(std::string_view id) {
    NuvraPciIds ids{};
    // Each step: the next '_' from `from`, then its numbers; the first miss ends the parse.
    std::size_t from = 0;
    auto next = [&](std::size_t digits, std::int32_t* first, std::int32_t* second) {
        const std::size_t mark = id.find('_', from);
        if (mark == std::string_view::npos) {
            return false;
        }
        const auto value = HexNumber(id, mark + 1, digits);
        if (!value) {
            return false;
        }
        *first = *value;
        // Moves past the digits just read, so the next search cannot find the same underscore
        // again.
        from = mark + 1 + digits;
        if (second) {
            const auto other = HexNumber(id, from, digits);
            if (!other) {
                return false;
            }
            *second = *other;
            from += digits;
        }
        return true;
    };
    // The && chain stops at the first failed step. The eight SUBSYS digits hold the device half
    // first, then the vendor half.
    next(4, &ids.vendorId, nullptr) && next(4, &ids.deviceId, nullptr) &&
        next(4, &ids.subsystemDeviceId, &ids.subsystemVendorId) && next(2, &ids.revision, nullptr);
    return ids;
}

// The first accepting row wins, so a row with -1 wildcards hides later rows that it also covers.
// No match gives -1.
int MatchRow(const NuvraDeviceTable& table, const NuvraPciIds& ids) {
    // The counts come from the caller's table and are held to the array sizes: a rowCount of 20
    // searches 16 rows, a negative one searches none.
    const int rows = std::clamp(table.rowCount, 0, kNuvraTableRows);
    for (int r = 0; r < rows; ++r) {
        const NuvraDeviceTableRow& row = table.rows[r];
        const int tuples = std::clamp(row.pciIdCount, 0, kNuvraMaxPciIds);
        for (int t = 0; t < tuples; ++t) {
            if (TupleAccepts(row.pciIds[t], ids)) {
                return r;
            }
        }
    }
    return -1;
}

}  // namespace nuvramgr
