/*
 * Moves text between fixed-size buffers and strings: FieldText bounds its read and cuts through
 * CutUtf8, whereas CopyWhole refuses text that does not fit.
 */
#include "platform/ui/shell/shell_text.h"

#include <cstring>

namespace shellx {

std::string_view CutUtf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    // "aé" is 61 C3 A9: with limit 2, text[2] is a continuation byte, so end drops to 1 and "a"
    // remains.
    std::size_t end = limit;
    // Back off over continuation bytes so the character the cut falls into goes whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

std::string FieldText(const char* field, std::size_t size) {
    if (size == 0) {
        return {};
    }
    std::string_view whole(field, strnlen(field, size));
    return std::string(CutUtf8(whole, size - 1));
}

bool CopyWhole(std::string_view text, char* out, std::size_t size) {
    if (!out || text.size() + 1 > size) {
        return false;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

}  // namespace shellx
