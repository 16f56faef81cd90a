/*
 * Keeps one mutex-guarded list of class entries with at most one per class id.
 */
#include "platform/com/platform_classes.h"

#include <mutex>

namespace com {
namespace {

struct Catalogue {
    std::mutex lock;
    std::vector<PlatformClass> classes;
};

// Built on first use, so registrations from other static initialisers find it ready.
Catalogue& TheCatalogue() {
    static Catalogue catalogue;
    return catalogue;
}

}  // namespace

// A second entry with the same id replaces the first in place.
void RegisterPlatformClass(PlatformClass entry) {
    std::lock_guard guard(TheCatalogue().lock);
    auto& classes = TheCatalogue().classes;
    for (auto& existing : classes) {
        if (existing.clsid == entry.clsid) {
            existing = std::move(entry);
            return;
        }
    }
    classes.push_back(std::move(entry));
}

std::vector<PlatformClass> PlatformClasses() {
    std::lock_guard guard(TheCatalogue().lock);
    return TheCatalogue().classes;
}

}  // namespace com
