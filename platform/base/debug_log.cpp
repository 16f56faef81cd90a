#include "platform/base/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace base {

bool DebugEnabled(std::string_view area) {
    static const std::string areas = [] {
        const char* env = std::getenv("VEMBA_DEBUG");
        return env ? "," + std::string(env) + "," : std::string();
    }();
    if (areas.empty()) {
        return false;
    }
    return areas.find(",all,") != std::string::npos ||
           areas.find("," + std::string(area) + ",") != std::string::npos;
}

void DebugPrint(std::string_view area, const char* format, ...) {
    std::fprintf(stderr, "[%.*s] ", static_cast<int>(area.size()), area.data());
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

}  // namespace base
