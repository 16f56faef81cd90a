#pragma once
// Counted strings of the kernel: UNICODE_STRING holds wchar_t text, ANSI_STRING char text; lengths are in
// bytes and exclude the terminator. Strings the Rtl calls allocate come from pool and are freed with the
// matching Rtl free.

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/pool.h"

struct UNICODE_STRING {
    USHORT Length = 0;  // bytes, without terminator
    USHORT MaximumLength = 0;
    wchar_t* Buffer = nullptr;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
    USHORT Length = 0;  // bytes, without terminator
    USHORT MaximumLength = 0;
    char* Buffer = nullptr;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING destination, const wchar_t* source);
void RtlInitAnsiString(PANSI_STRING destination, const char* source);
// With allocateDestination the buffer comes from pool (terminated); otherwise the destination's buffer must
// hold the text (STATUS_BUFFER_OVERFLOW when it does not, nothing written). Characters outside ASCII
// become '?' on the way to ANSI.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestination);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestination);
void RtlFreeUnicodeString(PUNICODE_STRING string);
void RtlFreeAnsiString(PANSI_STRING string);

namespace kernel {
// Pool tag of the string buffers the Rtl calls allocate.
inline constexpr ULONG kRtlStringTag = PoolTag("RtlS");
}  // namespace kernel
