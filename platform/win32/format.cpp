// printf-style formatting with the original library's rules, so that the programs' format strings and the
// 32-bit values they pass keep their meaning in a 64-bit build.

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/text.h"
#include "platform/win32/windows.h"

namespace win32::detail {
namespace {

// Expands a printf-style format by taking it apart and handing one conversion at a time to
// snprintf. FormatOriginal collects flags, width and precision into a spec, ParseSize reads the
// length part, and the Append functions add a conversion that fits the type taken from the
// argument list. Arguments are taken strictly in order, so even a conversion that prints nothing
// must consume its own. The exported functions differ in how they cut and terminate the resulting
// string, and in whether floating-point values are printed.
enum class Size { Default, Short, Char, Int32, Int64, Pointer, Wide, Narrow };

// Parses the length part of a conversion: "l" is 32 bits for integers (the original "long").
Size ParseSize(const char*& p) {
    // The longer prefixes must be tried before the single letters: in "%I64d" a lone 'I' would
    // match first and leave '6' as the conversion.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        p += 3;
        return Size::Int64;
    }
    if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        p += 3;
        return Size::Int32;
    }
    if (p[0] == 'l' && p[1] == 'l') {
        p += 2;
        return Size::Int64;
    }
    if (p[0] == 'h' && p[1] == 'h') {
        p += 2;
        return Size::Char;
    }
    switch (*p) {
        case 'I':
        case 'z':
        case 't':
        case 'j':
            ++p;
            return Size::Pointer;
        // For integers this means 32 bits; for characters and strings FormatOriginal reads the
        // same value as a request for wide text.
        case 'l':
            ++p;
            return Size::Int32;
        case 'w':
            ++p;
            return Size::Wide;
        case 'h':
            ++p;
            return Size::Short;
        case 'L':
            ++p;
            return Size::Default;
        default:
            return Size::Default;
    }
}

template <typename T>
void Append(std::string& out, const std::string& spec, T value) {
    // Short results need no allocation. snprintf returns the full length even when it had to cut,
    // so 127 characters still fit with the terminator, and from 128 on the text is formatted again
    // into a buffer of the right size.
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) {
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

void AppendInteger(std::string& out, std::string spec, char conversion, Size size, va_list& args) {
    bool isSigned = conversion == 'd' || conversion == 'i';
    if (size == Size::Int64 || size == Size::Pointer) {
        spec += "ll";
        spec += conversion;
        if (isSigned) {
            Append(out, spec, va_arg(args, long long));
        } else {
            Append(out, spec, va_arg(args, unsigned long long));
        }
        return;
    }
    spec += conversion;
    if (isSigned) {
        // Short and char arguments arrive promoted to int, so the value is cut down by hand: 65535
        // under "%hd" becomes -1, and 0x1FF under "%hhx" prints ff.
        int value = va_arg(args, int);
        if (size == Size::Short) {
            value = static_cast<short>(value);
        } else if (size == Size::Char) {
            value = static_cast<signed char>(value);
        }
        Append(out, spec, value);
        return;
    }
    unsigned value = va_arg(args, unsigned);
    if (size == Size::Short) {
        value = static_cast<unsigned short>(value);
    } else if (size == Size::Char) {
        value = static_cast<unsigned char>(value);
    }
    Append(out, spec, value);
}

// A text conversion with its width and precision (precision counts bytes of the UTF-8 result).
void AppendText(std::string& out, const std::string& spec, const std::string& text) {
    Append(out, spec + "s", text.c_str());
}

}  // namespace

std::string FormatOriginal(const char* format, va_list incoming, bool floats) {
    std::string out;
    if (!format) {
        return out;
    }
    va_list args;
    // The copy leaves the caller's list untouched. It is also a true va_list object that
    // AppendInteger can take by reference, so what it consumes is consumed here too.
    va_copy(args, incoming);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char* start = p++;
        std::string spec = "%";
        // The test of *p is needed because strchr also finds the terminating zero, and the loop
        // would run past the end of the format.
        while (*p && std::strchr("-+ #0", *p)) {
            spec += *p++;
        }
        // A starred width is written into the spec as digits. A negative one works by itself: -8
        // gives "%-8", which aligns to the left.
        if (*p == '*') {
            spec += std::to_string(va_arg(args, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                spec += *p++;
            }
        }
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                spec += std::to_string(va_arg(args, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    spec += *p++;
                }
            }
        }
        Size size = ParseSize(p);
        char conversion = *p;
        if (!conversion) {
            // The format ended inside a conversion, so its text is copied as it stands: "50%"
            // stays "50%".
            out.append(start);
            break;
        }
        ++p;
        switch (conversion) {
            case '%':
                out += '%';
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                AppendInteger(out, spec, conversion, size, args);
                break;
            case 'c':
            case 'C': {
                int value = va_arg(args, int);
                bool wide =
                    size == Size::Int32 || size == Size::Wide || (conversion == 'C' && size != Size::Short);
                // A wide character may take several UTF-8 bytes, so it is printed as a string;
                // width counts those bytes too.
                if (wide) {
                    AppendText(out, spec, Utf8FromWide(std::wstring(1, static_cast<wchar_t>(value))));
                } else {
                    Append(out, spec + "c", value);
                }
                break;
            }
            case 's':
            case 'S': {
                bool wide =
                    size == Size::Int32 || size == Size::Wide || (conversion == 'S' && size != Size::Short);
                if (wide) {
                    const wchar_t* text = va_arg(args, const wchar_t*);
                    // The replacement text still obeys the precision: "%.3s" prints "(nu".
                    AppendText(out, spec, text ? Utf8FromWide(text) : std::string("(null)"));
                } else {
                    const char* text = va_arg(args, const char*);
                    AppendText(out, spec, text ? text : "(null)");
                }
                break;
            }
            case 'p':
                Append(
                    out, "%016llX",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(args, void*))));
                break;
            // The pointer is still taken so that later conversions read their own arguments.
            case 'n':
                (void)va_arg(args, void*);  // writing through a format is never done
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                // Taken even when floats is false, for the same reason; the conversion then prints
                // nothing.
                double value = va_arg(args, double);
                if (floats) {
                    Append(out, spec + conversion, value);
                }
                break;
            }
            default:
                out += conversion;
                break;
        }
    }
    va_end(args);
    return out;
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

int _vsnprintf(char* buffer, SIZE_T count, const char* format, va_list args) {
    std::string text = FormatOriginal(format, args, true);
    if (!buffer) {
        return count == 0 ? static_cast<int>(text.size()) : -1;
    }
    // The terminator is written only if there is room for it. With "abcd", count 5 gives a
    // terminated string, count 4 returns 4 without a terminator, and count 3 stores "abc" and
    // returns -1.
    if (text.size() > count) {
        std::memcpy(buffer, text.data(), count);
        return -1;
    }
    std::memcpy(buffer, text.data(), text.size());
    if (text.size() < count) {
        buffer[text.size()] = '\0';
    }
    return static_cast<int>(text.size());
}

int _snprintf(char* buffer, SIZE_T count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
    constexpr std::size_t kLimit = 1024;
    std::string text = FormatOriginal(format, args, false);
    if (!buffer) {
        return 0;
    }
    // The result is held to 1023 characters and a terminator. No size is passed in, so the
    // caller's buffer must have room for the result, up to 1024 bytes.
    if (text.size() >= kLimit) {
        text.resize(kLimit - 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(buffer, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
