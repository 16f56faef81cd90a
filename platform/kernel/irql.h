#pragma once
// Interrupt request levels, kept per thread.

#include <stdexcept>
#include <string>

#include "platform/base/types.h"

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
// Device interrupt levels start here; the simulated card's line uses this one by default.
inline constexpr KIRQL DIRQL_BASE = 5;
inline constexpr KIRQL HIGH_LEVEL = 31;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace kernel {

// What a bug check would be on the real kernel: a rule of the kernel broken by its caller.
class KernelFault : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// A deterministic run went past the virtual-time bound its test set.
class HangDetected : public KernelFault {
  public:
    using KernelFault::KernelFault;
};

[[noreturn]] void BugCheck(const std::string& what);

// Sets the calling thread's level directly (used by the executive around ISRs and DPCs).
void SetCurrentIrql(KIRQL irql);

}  // namespace kernel
