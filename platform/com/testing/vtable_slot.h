#pragma once
// VtableSlot(&IFoo::Op): the table slot of a virtual method, to pin the slot numbers other modules rely on.

#include <cstdint>
#include <cstring>

namespace com::testing {

// -1 when the method is not virtual.
template <typename C, typename R, typename... A>
int VtableSlot(R (C::*method)(A...)) {
    static_assert(sizeof(method) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    std::memcpy(words, &method, sizeof(words));
    // Itanium C++ ABI: a pointer to a virtual member holds 1 plus the method's byte offset in the table.
    if ((words[0] & 1) == 0) {
        return -1;
    }
    return static_cast<int>((words[0] - 1) / sizeof(void*));
}

}  // namespace com::testing
