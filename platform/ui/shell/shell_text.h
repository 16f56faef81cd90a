#pragma once
// Text the shell takes from callers' records and gives into callers' buffers.

#include <cstddef>
#include <string>
#include <string_view>

namespace shellx {

// The text of a fixed field that need not hold a terminator: at most size - 1 bytes, cut on a UTF-8
// character boundary.
std::string FieldText(const char* field, std::size_t size);
// The longest prefix of `text` of at most `limit` bytes that ends on a UTF-8 character boundary.
std::string_view CutUtf8(std::string_view text, std::size_t limit);
// Copies text with its terminator into a buffer of `size` bytes; false (nothing written) when it does not
// fit.
bool CopyWhole(std::string_view text, char* out, std::size_t size);

}  // namespace shellx
