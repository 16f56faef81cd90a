#pragma once
// BSTR: a counted wide string. A 4-byte byte count sits just before the characters, a terminating NUL just
// after them; the text may itself hold NULs. A null BSTR is the empty string.

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/interface.h"

using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace com {

// Strings allocated by Sys*String* and not yet freed, for leak checks.
long LiveBstrCount();

// Owns one BSTR.
class BStr {
  public:
    BStr() = default;
    explicit BStr(std::wstring_view text);
    BStr(const BStr& other);
    BStr(BStr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    BStr& operator=(BStr other) noexcept {
        std::swap(text_, other.text_);
        return *this;
    }
    ~BStr() { SysFreeString(text_); }

    // Takes ownership of a string allocated elsewhere.
    static BStr Attach(BSTR text) {
        BStr s;
        s.text_ = text;
        return s;
    }
    BSTR Detach() { return std::exchange(text_, nullptr); }
    BSTR* Receive() {
        SysFreeString(std::exchange(text_, nullptr));
        return &text_;
    }

    BSTR get() const { return text_; }
    UINT size() const { return SysStringLen(text_); }
    std::wstring_view view() const { return {text_ ? text_ : L"", size()}; }
    bool operator==(std::wstring_view other) const { return view() == other; }

  private:
    BSTR text_ = nullptr;
};

}  // namespace com
