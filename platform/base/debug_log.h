#pragma once
// Per-area debug channels with a cheap disabled path. Enable areas with VEMBA_DEBUG="chip,dma" (or "all").

#include <cstdarg>
#include <string_view>

namespace base {

bool DebugEnabled(std::string_view area);
void DebugPrint(std::string_view area, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace base

#define VEMBA_DEBUG(area, ...)                     \
    do {                                           \
        if (::base::DebugEnabled(area)) {          \
            ::base::DebugPrint(area, __VA_ARGS__); \
        }                                          \
    } while (0)
