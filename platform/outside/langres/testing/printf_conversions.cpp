/*
 * Reduces a printf format to the list of arguments it consumes and compares that list with the one
 * a caller passes. PrintfConversions does the scanning, CheckFormat folds both lists through Kind
 * and compares them in order, and Join words the mismatch with the conversions as they were
 * written.
 */
#include "platform/outside/langres/testing/printf_conversions.h"

#include <cctype>
#include <cstring>

namespace langres::testing {
namespace {

// Only the last letter is folded, so "li" becomes "ld" but still differs from "d". The conversion
// must not be empty.
std::string Kind(std::string conversion) {
    char& letter = conversion.back();
    if (letter == 'i') {
        letter = 'd';
    }
    if (std::strchr("eEgGF", letter)) {
        letter = 'f';
    }
    return conversion;
}

std::string Join(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& c : list) {
        out += (out.empty() ? "%" : " %") + c;
    }
    return out.empty() ? "no conversion" : out;
}

}  // namespace

std::optional<std::vector<std::string>> PrintfConversions(std::string_view format) {
    std::vector<std::string> conversions;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == '%') {
            continue;
        }
        // A blank is a flag too, so "50% done" is read as a conversion "d"; a literal percent sign
        // has to be written "%%".
        while (i < format.size() && std::strchr("-+ #0", format[i])) {
            ++i;
        }
        while (i < format.size() &&
               (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.')) {
            ++i;
        }
        if (i < format.size() && format[i] == '*') {
            return std::nullopt;
        }
        std::string length;
        // Longer modifiers come before their own beginnings. If "I" were tried before "I64", the
        // scan of "%I64d" would stop at the 6 and call the format malformed.
        for (const char* modifier : {"I64", "ll", "hh", "l", "h", "I"}) {
            if (format.substr(i, std::strlen(modifier)) == modifier) {
                length = modifier;
                i += length.size();
                break;
            }
        }
        if (i >= format.size() || !std::strchr("diouxXcseEfgGFp", format[i])) {
            return std::nullopt;
        }
        conversions.push_back(length + format[i]);
    }
    return conversions;
}

std::string CheckFormat(std::string_view text, const std::vector<std::string>& expected) {
    const auto found = PrintfConversions(text);
    if (!found) {
        return "malformed format";
    }
    std::vector<std::string> have, want;
    for (const std::string& c : *found) {
        have.push_back(Kind(c));
    }
    for (const std::string& c : expected) {
        want.push_back(Kind(c));
    }
    if (have != want) {
        return "asks for " + Join(*found) + " where its caller passes " + Join(expected);
    }
    return {};
}

}  // namespace langres::testing
