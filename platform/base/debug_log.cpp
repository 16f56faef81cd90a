/*
 * Decides per area whether debug output is wanted, from a list in an environment variable, and
 * writes each message as one tagged line to stderr.
 */
#include "platform/base/debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace base {

namespace {
// ",name," so that a search matches whole names only.
std::string Delimited(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(',');
    out.append(name);
    out.push_back(',');
    return out;
}
}  // namespace

bool DebugEnabled(std::string_view area) {
    // Built once, on the first call, so later changes to the environment have no effect. The
    // search is textual: "chip, dma" with a space does not enable "dma".
    static const std::string areas = [] {
        const char* env = std::getenv("VEMBA_DEBUG");
        return env ? Delimited(env) : std::string();
    }();
    if (areas.empty()) {
        return false;
    }
    return areas.find(",all,") != std::string::npos || areas.find(Delimited(area)) != std::string::npos;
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
