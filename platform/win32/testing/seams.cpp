#include "platform/win32/testing/seams.h"

#include <mutex>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry_store.h"

namespace win32::testing {

namespace {

std::mutex gFaultsMutex;
std::vector<RegFault>& Faults() {
    static std::vector<RegFault> faults;
    return faults;
}

}  // namespace

void ResetState() {
    RegFaults::Clear();
    ModuleFaults::Clear();
    Volumes::Clear();
    detail::ResetProfiles();
    detail::ResetPower();
    detail::ResetMixers();
    detail::ClearSimulatedPrograms();
    detail::CloseStores();
}

void RegFaults::Add(const RegFault& fault) {
    std::lock_guard lock(gFaultsMutex);
    RegFault folded = fault;
    folded.pathPrefix = detail::FoldName(fault.pathPrefix);
    Faults().push_back(folded);
}

void RegFaults::Clear() {
    std::lock_guard lock(gFaultsMutex);
    Faults().clear();
}

LONG RegFaults::Check(HKEY root, const std::string& path, RegOp op) {
    std::lock_guard lock(gFaultsMutex);
    std::string folded = detail::FoldName(path);
    for (auto it = Faults().begin(); it != Faults().end(); ++it) {
        if (it->root != root || it->op != op || folded.rfind(it->pathPrefix, 0) != 0) {
            continue;
        }
        // Copied first because erase invalidates the iterator. A count of 2 drops to 1, then
        // reaches 0 and is erased on the second match; -1 is never counted down.
        LONG error = it->error;
        if (it->count > 0 && --it->count == 0) {
            Faults().erase(it);
        }
        return error;
    }
    return ERROR_SUCCESS;
}

std::string RegIntegrityCheck(HKEY root) {
    auto* store =
        detail::StoreFor(root == HKEY_CURRENT_USER ? detail::RegRoot::User : detail::RegRoot::Machine);
    if (!store) {
        return "no store";
    }
    std::lock_guard<detail::ClockRecursiveLock> lock(store->mutex());
    return store->IntegrityCheck();
}

}  // namespace win32::testing
