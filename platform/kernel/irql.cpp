/*
 * Tracks the calling thread's interrupt level in a thread-local that starts at PASSIVE_LEVEL.
 * Raising and lowering check their direction first and throw KernelFault through BugCheck, which
 * leaves the level unchanged.
 */
#include "platform/kernel/irql.h"

namespace {
thread_local KIRQL tCurrentIrql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() {
    return tCurrentIrql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < tCurrentIrql) {
        kernel::BugCheck("IRQL_NOT_GREATER_OR_EQUAL: KeRaiseIrql to a lower level");
    }
    *oldIrql = tCurrentIrql;
    tCurrentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > tCurrentIrql) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: KeLowerIrql to a higher level");
    }
    tCurrentIrql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

namespace kernel {

void BugCheck(const std::string& what) {
    throw KernelFault(what);
}

// Moves in either direction without the checks of the Ke functions.
void SetCurrentIrql(KIRQL irql) {
    tCurrentIrql = irql;
}

}  // namespace kernel
