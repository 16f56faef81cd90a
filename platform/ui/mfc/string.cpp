// CString: the framework's string over UTF-8 bytes.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/ui/afxwin.h"

namespace {

// Implements the string operations on one std::string, text_, with positions and lengths counted
// in bytes, not characters. Signed arguments from callers pass through Clamp, so negative or
// oversized ones shorten the result instead of throwing, and searches report a miss as -1. Case
// mapping and trimming work byte by byte. FormatV and LoadString cannot learn the needed length
// beforehand, so they retry with a growing buffer. Callers who write through GetBuffer finish with
// ReleaseBuffer, which sets the length again.
bool InSet(char c, const char* set) {
    return set && c != '\0' && std::strchr(set, c) != nullptr;
}

// The cast keeps bytes above 127 from reaching tolower as negative values, for which it is
// undefined.
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// With limit 5, -3 gives 0 and 9 gives 5.
std::size_t Clamp(int value, std::size_t limit) {
    return value < 0 ? 0 : std::min(static_cast<std::size_t>(value), limit);
}

}  // namespace

// Null compares as an empty string. When one text is a prefix of the other the shorter sorts
// first, so "AB" against "abc" gives -1.
int CString::CompareNoCase(const char* other) const {
    std::string_view b = other ? other : "";
    for (std::size_t i = 0; i < text_.size() && i < b.size(); ++i) {
        char x = Lower(text_[i]);
        char y = Lower(b[i]);
        if (x != y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
    }
    return text_.size() == b.size() ? 0 : (text_.size() < b.size() ? -1 : 1);
}

int CString::Find(char c, int start) const {
    auto at = text_.find(c, Clamp(start, text_.size()));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* sub, int start) const {
    if (!sub) {
        return -1;
    }
    auto at = text_.find(sub, Clamp(start, text_.size()));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const {
    auto at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const char* set) const {
    auto at = text_.find_first_of(set ? set : "");
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
    return CString(text_.substr(0, Clamp(count, text_.size())));
}

CString CString::Right(int count) const {
    std::size_t n = Clamp(count, text_.size());
    return CString(text_.substr(text_.size() - n));
}

CString CString::Mid(int first) const {
    return CString(text_.substr(Clamp(first, text_.size())));
}

CString CString::Mid(int first, int count) const {
    std::size_t start = Clamp(first, text_.size());
    // The count is limited to what remains after start: Mid(3, 10) of "abcde" has 2 bytes left and
    // gives "de".
    return CString(text_.substr(start, Clamp(count, text_.size() - start)));
}

// Without a match the whole string is returned; "key=value" with "=" gives "key".
CString CString::SpanExcluding(const char* set) const {
    return Left(FindOneOf(set) < 0 ? GetLength() : FindOneOf(set));
}

CString& CString::MakeUpper() {
    std::transform(text_.begin(), text_.end(), text_.begin(), Upper);
    return *this;
}

CString& CString::MakeLower() {
    std::transform(text_.begin(), text_.end(), text_.begin(), Lower);
    return *this;
}

CString& CString::TrimLeft(const char* set) {
    std::size_t n = 0;
    while (n < text_.size() && InSet(text_[n], set)) {
        ++n;
    }
    text_.erase(0, n);
    return *this;
}

CString& CString::TrimRight(const char* set) {
    while (!text_.empty() && InSet(text_.back(), set)) {
        text_.pop_back();
    }
    return *this;
}

CString& CString::TrimLeft() {
    return TrimLeft(" \t\r\n\v\f");
}

CString& CString::TrimRight() {
    return TrimRight(" \t\r\n\v\f");
}

CString& CString::Trim() {
    return TrimLeft().TrimRight();
}

// Searching resumes behind the inserted text, so a replacement containing the pattern ends: "a" to
// "aa" turns "aba" into "aabaa" and returns 2. Neither argument may point into this string, which
// changes during the loop.
int CString::Replace(const char* from, const char* to) {
    if (!from || !*from) {
        return 0;
    }
    std::string_view f(from);
    std::string_view t(to ? to : "");
    int count = 0;
    for (std::size_t at = text_.find(f); at != std::string::npos; at = text_.find(f, at + t.size())) {
        text_.replace(at, f.size(), t);
        ++count;
    }
    return count;
}

int CString::Replace(char from, char to) {
    int count = 0;
    for (char& c : text_) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

int CString::Insert(int index, const char* text) {
    text_.insert(Clamp(index, text_.size()), text ? text : "");
    return GetLength();
}

int CString::Delete(int index, int count) {
    std::size_t start = Clamp(index, text_.size());
    text_.erase(start, Clamp(count, text_.size() - start));
    return GetLength();
}

int CString::Remove(char c) {
    auto before = text_.size();
    std::erase(text_, c);
    return static_cast<int>(before - text_.size());
}

void CString::FormatV(const char* format, va_list args) {
    // The Win32 core formats with the original library's rules; a short buffer gives -1, so it grows.
    std::vector<char> buffer(256);
    for (;;) {
        va_list copy;
        // Formatting uses up an argument list, so each attempt needs its own copy.
        va_copy(copy, args);
        int written = _vsnprintf(buffer.data(), buffer.size() - 1, format ? format : "", copy);
        va_end(copy);
        // A result that exactly fills the space also counts as cut: with 256 bytes, 254 characters
        // are accepted and 255 cause a retry with 512.
        if (written >= 0 && static_cast<std::size_t>(written) < buffer.size() - 1) {
            text_.assign(buffer.data(), static_cast<std::size_t>(written));
            return;
        }
        if (buffer.size() > (std::size_t{1} << 24)) {
            text_.assign(buffer.data(), buffer.size() - 1);  // a format that will not end: keep what fits
            return;
        }
        buffer.resize(buffer.size() * 2);
    }
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    // Formatting into a separate string keeps arguments that point into this one valid until the
    // append.
    CString more;
    va_list args;
    va_start(args, format);
    more.FormatV(format, args);
    va_end(args);
    text_ += more.text_;
}

BOOL CString::LoadString(UINT id) {
    std::vector<char> buffer(512);
    for (;;) {
        int length =
            ::LoadStringA(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
        // The current text is left as it was when nothing is loaded.
        if (length == 0) {
            return FALSE;
        }
        // A cut falls at most three bytes short of the buffer's end; otherwise the string is whole.
        if (static_cast<std::size_t>(length) + 4 < buffer.size() || buffer.size() >= (1u << 20)) {
            text_.assign(buffer.data(), static_cast<std::size_t>(length));
            return TRUE;
        }
        buffer.resize(buffer.size() * 4);
    }
}

// Grows the text but does not shrink it. The pointer holds only until the string next changes its
// storage.
char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) {
        text_.resize(static_cast<std::size_t>(minLength));
    }
    return text_.data();
}

char* CString::GetBufferSetLength(int length) {
    text_.resize(Clamp(length, static_cast<std::size_t>(length < 0 ? 0 : length)));
    return text_.data();
}

// A negative length means the text ends at the first zero byte; a larger one than the buffer is
// cut to its size.
void CString::ReleaseBuffer(int length) {
    if (length < 0) {
        text_.resize(std::strlen(text_.c_str()));
    } else {
        text_.resize(Clamp(length, text_.size()));
    }
}
