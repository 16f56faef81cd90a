/*
 * Sets up, converts and frees counted strings. The Init calls only point a string at the caller's
 * text, while the two conversions share ConvertString, which either allocates from pool or fills
 * the buffer the destination already has. Buffers allocated here carry kRtlStringTag, and the Free
 * calls pass the same tag, so only strings from an allocating conversion belong there.
 */
#include "platform/kernel/rtl_string.h"

#include <cstring>
#include <cwchar>
#include <limits>

#include "platform/kernel/pool.h"

namespace {

// Length and MaximumLength are USHORT, so no byte count above this fits in them.
constexpr std::size_t kMaxStringBytes = std::numeric_limits<USHORT>::max();

template <typename Char>
Char* AllocateText(std::size_t characters) {
    return static_cast<Char*>(
        ExAllocatePoolWithTag(NonPagedPool, (characters + 1) * sizeof(Char), kernel::kRtlStringTag));
}

// Converts `count` characters into a destination string, allocating or filling the caller's buffer.
template <typename To, typename From, typename Convert, typename Dest>
NTSTATUS ConvertString(Dest* destination, const From* text, std::size_t count, BOOLEAN allocate,
                       Convert convert) {
    // Sized in destination characters, with the terminator counted even if it ends up not being
    // written. With a 2-byte wchar_t, 32766 characters need 65534 bytes and pass, while 32767 need
    // 65536 and are refused.
    const std::size_t bytes = count * sizeof(To);
    if (bytes + sizeof(To) > kMaxStringBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    To* out = nullptr;
    if (allocate) {
        out = AllocateText<To>(count);
        if (!out) {
            return STATUS_NO_MEMORY;
        }
        // Set only after the allocation succeeded, so a failed call leaves the destination as it
        // was. A buffer it pointed to before is replaced, not freed.
        destination->Buffer = out;
        destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(To));
    } else {
        // Room for the text is enough here; the terminator is optional. Three characters converted
        // to ANSI fit a MaximumLength of 3 and stay unterminated, while a MaximumLength of 4 also
        // gets the zero.
        if (!destination->Buffer || destination->MaximumLength < bytes) {
            return STATUS_BUFFER_OVERFLOW;
        }
        out = destination->Buffer;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = convert(text[i]);
    }
    if (destination->MaximumLength >= bytes + sizeof(To)) {
        out[count] = 0;
    }
    destination->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

}  // namespace

// The string borrows the source, which must outlive it. A null source gives a null Buffer and zero
// lengths.
void RtlInitUnicodeString(PUNICODE_STRING destination, const wchar_t* source) {
    destination->Buffer = const_cast<wchar_t*>(source);
    std::size_t n = source ? std::wcslen(source) : 0;
    destination->Length = static_cast<USHORT>(n * sizeof(wchar_t));
    destination->MaximumLength = static_cast<USHORT>(source ? (n + 1) * sizeof(wchar_t) : 0);
}

void RtlInitAnsiString(PANSI_STRING destination, const char* source) {
    destination->Buffer = const_cast<char*>(source);
    std::size_t n = source ? std::strlen(source) : 0;
    destination->Length = static_cast<USHORT>(n);
    destination->MaximumLength = static_cast<USHORT>(source ? n + 1 : 0);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestination) {
    if (!destination || !source || (source->Length && !source->Buffer)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The step through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    return ConvertString<wchar_t>(destination, source->Buffer, source->Length, allocateDestination,
                                  [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestination) {
    if (!destination || !source || (source->Length && !source->Buffer)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The lower bound matters where wchar_t is signed, since a negative value would otherwise pass
    // the test against 0x80.
    return ConvertString<char>(destination, source->Buffer, source->Length / sizeof(wchar_t),
                               allocateDestination,
                               [](wchar_t c) { return c >= 0 && c < 0x80 ? static_cast<char>(c) : '?'; });
}

// Resetting the string afterwards clears Buffer, so a second call on the same string frees
// nothing.
void RtlFreeUnicodeString(PUNICODE_STRING string) {
    if (string->Buffer) {
        ExFreePoolWithTag(string->Buffer, kernel::kRtlStringTag);
    }
    *string = UNICODE_STRING{};
}

void RtlFreeAnsiString(PANSI_STRING string) {
    if (string->Buffer) {
        ExFreePoolWithTag(string->Buffer, kernel::kRtlStringTag);
    }
    *string = ANSI_STRING{};
}
