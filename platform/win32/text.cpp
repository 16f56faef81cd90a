/*
 * Converts between UTF-8 and wide strings, with one wide unit per code point, and serves the two
 * Win32 conversion functions from that. Each Win32 function checks its arguments, converts the
 * whole source into a temporary string and only then looks at the caller's buffer. A failed call
 * therefore leaves the buffer as it was, and a length query costs a full conversion.
 */
#include "platform/win32/text.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/win32/windows.h"

namespace win32::detail {
namespace {

constexpr wchar_t kReplacement = L'\uFFFD';

// Surrogates, 0xD800 to 0xDFFF, are halves of UTF-16 pairs and no characters of their own.
bool IsScalar(std::uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

}  // namespace

// The lead byte gives the length of a sequence and the first bits of its value, and each following
// byte adds six more. The flag is only ever set to true, so the caller has to start it at false.
std::wstring WideFromUtf8(std::string_view utf8, bool* invalid) {
    std::wstring out;
    auto bad = [&] {
        out += kReplacement;
        if (invalid) {
            *invalid = true;
        }
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp;
        int extra;
        std::uint32_t least;
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
            // The smallest value that needs this many bytes. C0 AF decodes to 0x2F, below 0x80,
            // and is refused as overlong.
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
            least = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from F8 up, costs one replacement
            // character and one step.
            bad();
            ++i;
            continue;
        }
        int taken = 0;
        // Stops at the end of the input or at the first byte that is no continuation, so a cut-off
        // sequence is never read past its end.
        while (taken < extra && i + 1 + static_cast<std::size_t>(taken) < utf8.size()) {
            auto next = static_cast<unsigned char>(utf8[i + 1 + static_cast<std::size_t>(taken)]);
            if ((next & 0xC0) != 0x80) {
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
            ++taken;
        }
        if (taken < extra || cp < least || !IsScalar(cp)) {
            bad();
            // Skips the lead and the continuation bytes accepted so far, but not the byte that
            // broke the sequence. E3 81 41 thus gives one replacement character and then 'A'.
            i += 1 + static_cast<std::size_t>(taken);
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Each unit is encoded on its own. Surrogate pairs are not joined: each half becomes a replacement
// character.
std::string Utf8FromWide(std::wstring_view wide, bool* invalid) {
    std::string out;
    for (wchar_t w : wide) {
        auto c = static_cast<std::uint32_t>(w);
        if (!IsScalar(c)) {
            if (invalid) {
                *invalid = true;
            }
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+9332 becomes E9 8C B2: the top four bits go into the lead byte, then six bits into
            // each of the others.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

// Every "ANSI" page of this system is UTF-8; other pages are not served.
bool Utf8Page(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

}  // namespace

extern "C" {

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int size) {
    // A null destination is accepted only with size zero, which asks for the length. A count of
    // zero is an error, and -1 is the only negative count allowed.
    if (!Utf8Page(codePage) || !text || bytes == 0 || bytes < -1 || size < 0 || (size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted like any other character and so is part of the returned
    // count. With an explicit count nothing is added.
    std::string_view source = bytes == -1 ? std::string_view(text, std::strlen(text) + 1)
                                          : std::string_view(text, static_cast<std::size_t>(bytes));
    bool invalid = false;
    std::wstring wide = WideFromUtf8(source, &invalid);
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    auto needed = static_cast<int>(wide.size());
    if (size == 0) {
        return needed;
    }
    // Nothing has been copied yet, so a short buffer gets no partial text.
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(out, wide.data(), wide.size());
    return needed;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int chars, LPSTR out, int size, LPCSTR,
                        LPBOOL usedDefault) {
    if (!Utf8Page(codePage) || !text || chars == 0 || chars < -1 || size < 0 || (size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~(WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // The count is in wide characters here, while the size and the result are in bytes.
    std::wstring_view source = chars == -1 ? std::wstring_view(text, std::wcslen(text) + 1)
                                           : std::wstring_view(text, static_cast<std::size_t>(chars));
    bool invalid = false;
    std::string utf8 = Utf8FromWide(source, &invalid);
    if (invalid && (flags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Set ahead of the size checks, so a length query or a short buffer fills it in as well.
    if (usedDefault) {
        *usedDefault = FALSE;  // UTF-8 holds every character
    }
    auto needed = static_cast<int>(utf8.size());
    if (size == 0) {
        return needed;
    }
    if (size < needed) {
        // A buffer sized for a two-byte code page can be short for UTF-8: fail without writing past it.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, utf8.data(), utf8.size());
    return needed;
}

}  // extern "C"
