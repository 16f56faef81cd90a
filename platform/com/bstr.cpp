/*
 * Builds and frees length-prefixed strings on malloc blocks. Each allocation ends in
 * AllocateBytes, which writes the byte count, the text and a terminator and returns a pointer past
 * the count; PrefixOf steps back from that pointer to read the count or free the block. A shared
 * atomic counter rises on allocation and falls on freeing, so pointers from elsewhere must not be
 * passed in.
 */
#include "platform/com/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

std::atomic<long> g_liveBstrs{0};

using ByteCount = std::uint32_t;
constexpr std::size_t kPrefix = sizeof(ByteCount);

ByteCount* PrefixOf(BSTR text) {
    return reinterpret_cast<ByteCount*>(reinterpret_cast<char*>(text) - kPrefix);
}

// Allocates room for `bytes` bytes of text plus a terminating OLECHAR; copies `source` when given.
BSTR AllocateBytes(const void* source, std::size_t bytes) {
    // Keeps the text plus its terminator within what the 32-bit count can express; longer requests
    // yield null.
    if (bytes > std::numeric_limits<ByteCount>::max() - sizeof(OLECHAR)) {
        return nullptr;
    }
    // With a 4-byte OLECHAR, "abc" has 12 bytes of text, so the block takes 4 + 12 + 4 = 20 bytes
    // and the count holds 12, leaving out the terminator.
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) {
        return nullptr;
    }
    const auto count = static_cast<ByteCount>(bytes);
    std::memcpy(block, &count, kPrefix);
    char* text = block + kPrefix;
    if (source && bytes) {
        std::memcpy(text, source, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    std::memset(text + bytes, 0, sizeof(OLECHAR));
    ++g_liveBstrs;
    return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) {
        return nullptr;
    }
    return AllocateBytes(text, std::wcslen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Checked by division, before multiplying, so the product cannot wrap where size_t is 32 bits
    // wide.
    if (length > std::numeric_limits<ByteCount>::max() / sizeof(OLECHAR)) {
        return nullptr;
    }
    return AllocateBytes(text, std::size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
    return AllocateBytes(bytes, length);
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
    if (!target) {
        return FALSE;
    }
    // The new string is made before the old one is freed, so text may point into *target, and a
    // failed allocation leaves *target as it was.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) {
        return FALSE;
    }
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

// Null text gives an allocated string of length zero, not a null BSTR.
INT SysReAllocString(BSTR* target, const OLECHAR* text) {
    return SysReAllocStringLen(target, text, text ? static_cast<UINT>(std::wcslen(text)) : 0);
}

void SysFreeString(BSTR text) {
    if (!text) {
        return;
    }
    --g_liveBstrs;
    std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) {
    if (!text) {
        return 0;
    }
    ByteCount count;
    std::memcpy(&count, PrefixOf(text), kPrefix);
    return count;
}

UINT SysStringLen(BSTR text) {
    // Rounds down: 5 bytes with a 4-byte OLECHAR count as one character.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

namespace com {

long LiveBstrCount() {
    return g_liveBstrs.load();
}

BStr::BStr(std::wstring_view text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!text_) {
        throw std::bad_alloc();
    }
}

// Copies by byte count, which keeps embedded NULs and a trailing partial character; a null source
// stays null.
BStr::BStr(const BStr& other) {
    if (other.text_) {
        text_ =
            SysAllocStringByteLen(reinterpret_cast<const char*>(other.text_), SysStringByteLen(other.text_));
        if (!text_) {
            throw std::bad_alloc();
        }
    }
}

}  // namespace com
