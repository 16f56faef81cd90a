#include "driver/chip/core/settings_file.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>

#include "driver/chip/core/os_file.h"

namespace chip {
namespace {

// Room of a token; a 90th character makes the line (or its rest) ignored.
constexpr std::size_t kTokenChars = kSettingsPathBytes - 1;
static_assert(kTokenChars == 89);

constexpr int kEof = -1;

struct ChipWordKey {
    std::string_view key;
    ULONG ChipSettings::*field;
};

constexpr ChipWordKey kChipWords[] = {
    {"DoDriverChipInit", &ChipSettings::DoDriverChipInit},
    {"MemorySize", &ChipSettings::MemorySize},
    {"ChipFrequencyKhz", &ChipSettings::ChipFrequencyKhz},
    {"PllRefDiv", &ChipSettings::PllRefDiv},
    {"PllFbDiv", &ChipSettings::PllFbDiv},
    {"PllClkDiv", &ChipSettings::PllClkDiv},
    {"Mc_Seq_Ctla", &ChipSettings::Mc_Seq_Ctla},
    {"Mc_Seq_Ctlb", &ChipSettings::Mc_Seq_Ctlb},
    {"Mc_Seq_Ctlc", &ChipSettings::Mc_Seq_Ctlc},
    {"Mc_Seq_Ctld", &ChipSettings::Mc_Seq_Ctld},
    {"Mc_Seq_Ctle", &ChipSettings::Mc_Seq_Ctle},
    {"Mc_Seq_Ctlf", &ChipSettings::Mc_Seq_Ctlf},
    {"Mc_Seq_Ctlg", &ChipSettings::Mc_Seq_Ctlg},
    {"Mc_Seq_Ctlh", &ChipSettings::Mc_Seq_Ctlh},
    {"Mc_Seq_Ctli", &ChipSettings::Mc_Seq_Ctli},
    {"Mc_Mclk_Ctrl", &ChipSettings::Mc_Mclk_Ctrl},
    {"Mc_Pad_Ctrl", &ChipSettings::Mc_Pad_Ctrl},
    {"Power_Mode", &ChipSettings::Power_Mode},
};
static_assert(std::size(kChipWords) == 18);

using PathField = std::array<char, kSettingsPathBytes>;

struct PathKey {
    std::string_view key;
    PathField ChipSettings::*field;
    std::string_view defaultValue;
};

constexpr PathKey kPathKeys[] = {
    {"MipsCodeLocation", &ChipSettings::MipsCodeLocation, kDefaultMipsCodeLocation},
    {"DipCodeLocation", &ChipSettings::DipCodeLocation, kDefaultDipCodeLocation},
    {"MipsCfgFileLocation", &ChipSettings::MipsCfgFileLocation, kDefaultMipsCfgFileLocation},
};

void StorePath(PathField& field, std::string_view text) {
    field.fill('\0');
    std::copy_n(text.begin(), std::min(text.size(), field.size() - 1), field.begin());
}

bool IsBlank(int c) {
    return c == ' ' || c == '\t';
}
bool IsLineEnd(int c) {
    return c == '\r' || c == '\n';
}

// Byte reader over a span, refilled from `more` (when given) once the span is used up.
class ByteCursor {
  public:
    using Refill = std::function<std::span<const std::uint8_t>()>;

    explicit ByteCursor(std::span<const std::uint8_t> bytes, Refill more = {})
        : bytes_(bytes), more_(std::move(more)) {}

    int Peek() {
        if (pos_ == bytes_.size() && !Fill()) {
            return kEof;
        }
        return bytes_[pos_];
    }
    int Next() {
        int c = Peek();
        if (c != kEof) {
            ++pos_;
        }
        return c;
    }

  private:
    bool Fill() {
        if (!more_) {
            return false;
        }
        bytes_ = more_();
        pos_ = 0;
        if (bytes_.empty()) {
            more_ = nullptr;
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    Refill more_;
};

// How a token ended. The ending character is consumed (a blank, a line end or the closing quote).
enum class End { Blank, LineEnd, Quote, Eof, TooLong };

struct Token {
    std::string text;
    End end = End::Eof;
    int endChar = kEof;     // the blank that ended it
    bool unclosed = false;  // a quoted value that reached its line end without the closing quote
};

class SettingsReader {
  public:
    SettingsReader(ChipSettings& settings, ByteCursor& in) : settings_(settings), in_(in) {}

    void Run() {
        while (Line()) {
        }
    }

  private:
    // One line of the file (a key whose '=' follows on the next line takes that line too). False once the
    // end of the file stops reading.
    bool Line() {
        Token first = ReadFirst();
        if (first.end == End::TooLong) {
            return SkipRestOfLine();
        }
        if (first.text.empty()) {
            return first.end != End::Eof;  // an empty line: go on, unless the file is over
        }
        End last = first.end;
        if (first.text.front() != '#') {
            const bool cut = CutAtHash(first.text);
            std::string key;
            std::string value;
            if (auto eq = first.text.find('='); eq != std::string::npos) {
                key = first.text.substr(0, eq);
                value = first.text.substr(eq + 1);
                // An empty value part takes the next word of its own line only: at a line end, or when a
                // comment follows, the value is empty.
                if (!key.empty() && value.empty() && !cut && first.end == End::Blank) {
                    Token v = ReadValue();
                    last = v.end;
                    value = AcceptValue(v);
                } else if (!value.empty() && value.front() == '"') {
                    value.erase(0, 1);
                    if (auto q = value.find('"'); q != std::string::npos) {
                        value.resize(q);
                    } else if (!cut && first.end == End::Blank) {
                        // The quote is still open: the value runs on past the blank.
                        Token v;
                        v.text = value + static_cast<char>(first.endChar);
                        ReadQuoted(v);
                        last = v.end;
                        value = AcceptValue(v);
                    } else if (!cut) {
                        value.clear();  // the line ended inside the quotes
                    }
                }
            } else {
                key = first.text;
                // Look for the '='; when the key ended its line the search runs on the next one.
                for (;;) {
                    int c = in_.Next();
                    if (c == kEof) {
                        return false;
                    }
                    if (IsLineEnd(c)) {
                        SwallowLf(c);
                        return true;  // no '=' on the line: it is ignored
                    }
                    if (c == '=') {
                        break;
                    }
                }
                Token v = ReadValue();
                last = v.end;
                value = AcceptValue(v);
            }
            if (!key.empty() && !value.empty()) {
                Apply(key, value);
            }
        }
        switch (last) {
            case End::Eof:
                return false;
            case End::LineEnd:
                return true;
            default:
                return SkipRestOfLine();
        }
    }

    Token ReadFirst() {
        SkipBlanks();
        Token t;
        for (;;) {
            int c = in_.Peek();
            if (c == kEof) {
                t.end = End::Eof;
                return t;
            }
            if (IsBlank(c) || IsLineEnd(c)) {
                t.endChar = in_.Next();
                t.end = EndAt(t.endChar);
                return t;
            }
            if (t.text.size() == kTokenChars) {
                t.end = End::TooLong;
                return t;
            }
            t.text.push_back(static_cast<char>(in_.Next()));
        }
    }

    // A value: up to a blank or line end, or between double quotes (blanks included, not across a line).
    Token ReadValue() {
        SkipBlanks();
        Token t;
        if (in_.Peek() == '"') {
            in_.Next();
            ReadQuoted(t);
            return t;
        }
        for (;;) {
            int c = in_.Peek();
            if (c == kEof || IsLineEnd(c)) {
                t.end = c == kEof ? End::Eof : EndAt(in_.Next());
                return t;
            }
            if (IsBlank(c)) {
                in_.Next();
                t.end = End::Blank;
                return t;
            }
            if (t.text.size() == kTokenChars) {
                t.end = End::TooLong;
                return t;
            }
            t.text.push_back(static_cast<char>(in_.Next()));
        }
    }

    // The rest of a quoted value, after its opening quote and what `t` already holds.
    void ReadQuoted(Token& t) {
        for (;;) {
            if (t.text.size() > kTokenChars) {
                t.end = End::TooLong;
                return;
            }
            int c = in_.Peek();
            if (c == kEof || IsLineEnd(c)) {
                t.end = c == kEof ? End::Eof : EndAt(in_.Next());
                t.unclosed = true;
                return;
            }
            if (c == '"') {
                in_.Next();
                t.end = End::Quote;
                return;
            }
            if (t.text.size() == kTokenChars) {
                t.end = End::TooLong;
                return;
            }
            t.text.push_back(static_cast<char>(in_.Next()));
        }
    }

    // The ending of a token at the blank or line end just consumed.
    End EndAt(int c) {
        if (IsBlank(c)) {
            return End::Blank;
        }
        SwallowLf(c);
        return End::LineEnd;
    }

    // CR LF is one line end, so a key that ends its line finds its '=' on the next line whatever the ending.
    void SwallowLf(int c) {
        if (c == '\r' && in_.Peek() == '\n') {
            in_.Next();
        }
    }

    // The value a token carries: nothing when it is too long, unclosed or a comment; else cut at a '#'.
    static std::string AcceptValue(const Token& v) {
        if (v.end == End::TooLong || v.unclosed || (!v.text.empty() && v.text.front() == '#')) {
            return {};
        }
        std::string text = v.text;
        CutAtHash(text);
        return text;
    }

    // True when there was a '#' to cut at.
    static bool CutAtHash(std::string& text) {
        auto hash = text.find('#');
        if (hash == std::string::npos) {
            return false;
        }
        text.resize(hash);
        return true;
    }

    void SkipBlanks() {
        while (IsBlank(in_.Peek())) {
            in_.Next();
        }
    }

    // False at the end of the file.
    bool SkipRestOfLine() {
        for (;;) {
            int c = in_.Next();
            if (c == kEof) {
                return false;
            }
            if (IsLineEnd(c)) {
                SwallowLf(c);
                return true;
            }
        }
    }

    void Apply(std::string_view key, std::string_view value) {
        for (const LayoutWordInfo& w : kLayoutWords) {
            if (w.key == key) {
                StoreNumber(settings_.*(w.field), value);
                return;
            }
        }
        for (const ChipWordKey& w : kChipWords) {
            if (w.key == key) {
                StoreNumber(settings_.*(w.field), value);
                return;
            }
        }
        for (const PathKey& p : kPathKeys) {
            if (p.key == key) {
                StorePath(settings_.*(p.field), value);
                return;
            }
        }
    }

    static void StoreNumber(ULONG& word, std::string_view value) {
        if (auto n = SettingsParseNumber(value)) {
            word = *n;
        }
    }

    ChipSettings& settings_;
    ByteCursor& in_;
};

}  // namespace

std::optional<ULONG> SettingsParseNumber(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ULONG v = 0;
        for (char c : text) {
            v = v * 10 + static_cast<ULONG>(c - '0');  // wraps: kept modulo 2^32
        }
        return v;
    }
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    ULONG v = 0;
    for (char c : text.substr(2)) {
        ULONG digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<ULONG>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<ULONG>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<ULONG>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        v = (v << 4) | digit;
    }
    return v;
}

void SettingsApplyDefaults(ChipSettings& settings) {
    for (const LayoutWordInfo& w : kLayoutWords) {
        settings.*(w.field) = w.defaultValue;
    }
    for (const PathKey& p : kPathKeys) {
        StorePath(settings.*(p.field), p.defaultValue);
    }
    settings.DoDriverChipInit = 1;
    if (settings.Power_Mode == 0) {
        settings.Power_Mode = kDefaultPowerMode;
    }
}

void SettingsParse(ChipSettings& settings, std::span<const std::uint8_t> fileBytes) {
    ByteCursor in(fileBytes);
    SettingsReader(settings, in).Run();
}

void SettingsFileLoad(ChipSettings& settings) {
    SettingsApplyDefaults(settings);
    OsFile file = OsFile::Open(kSettingsFilePath, kOsFileRead);
    if (!file.IsOpen()) {
        return;  // no file, or not at PASSIVE_LEVEL: the defaults stand
    }
    // Read in chunks and parse as a stream: the grammar is byte by byte, so no size limit is needed.
    std::array<std::uint8_t, 4096> chunk{};
    ByteCursor in({}, [&]() -> std::span<const std::uint8_t> {
        ULONG n = file.Read(chunk.data(), static_cast<ULONG>(chunk.size()));
        return {chunk.data(), n};
    });
    SettingsReader(settings, in).Run();
}

// Layout range check.

namespace {

using W = LayoutWord;

// The page map never spans more than 32 MiB, whatever length it is given.
constexpr LONGLONG kPageMapSpanBytes = 0x2000000;

ULONGLONG Get(const ChipSettings& s, W word) {
    return s.*(LayoutWordOf(word).field);
}

struct Area {
    LayoutWordMask words;  // the words that place it
    ULONGLONG offset;
    LONGLONG length;  // below 0 when its size formula goes negative
    bool wordAligned;
};

LayoutWordMask Bits(std::initializer_list<W> words) {
    LayoutWordMask m = 0;
    for (W w : words) {
        m |= LayoutBit(w);
    }
    return m;
}

std::array<Area, 7> AreasOf(const ChipSettings& s) {
    const ULONGLONG listBytes =
        std::max<ULONGLONG>(Get(s, W::DmaDescriptListSize) / 2, kDescriptorListMaxBytes);
    const ULONGLONG ringOffset = Get(s, W::MipsHostComEnableInterrupt);
    const ULONGLONG ringSize = Get(s, W::DmaEnableInterrupt);
    const LONGLONG pageMapBytes = static_cast<LONGLONG>(Get(s, W::FbMemoryPoolSize)) -
                                  static_cast<LONGLONG>(Get(s, W::DmaDescriptListSize)) -
                                  static_cast<LONGLONG>(ringSize);
    return {{
        {Bits({W::MipsCodeOffset}), Get(s, W::MipsCodeOffset), kFirmwareCodeAreaBytes, false},
        {Bits({W::FbMemoryPoolOffset, W::FbMemoryPoolSize}), Get(s, W::FbMemoryPoolOffset),
         static_cast<LONGLONG>(Get(s, W::FbMemoryPoolSize)), false},
        {Bits({W::DmaDescriptListOffset, W::DmaDescriptListSize}), Get(s, W::DmaDescriptListOffset),
         static_cast<LONGLONG>(listBytes), true},
        {Bits({W::DmaEncryptDescriptListOffset, W::DmaDescriptListSize}),
         Get(s, W::DmaEncryptDescriptListOffset), static_cast<LONGLONG>(listBytes), true},
        {Bits({W::MipsComListSize, W::MipsComListOffset}), Get(s, W::MipsComListSize),
         static_cast<LONGLONG>(std::max<ULONGLONG>(Get(s, W::MipsComListOffset), kParamAreaMinBytes)), true},
        {Bits({W::MipsHostComEnableInterrupt, W::DmaEnableInterrupt}), ringOffset,
         static_cast<LONGLONG>(ringSize), true},
        {Bits({W::MipsHostComEnableInterrupt, W::DmaEnableInterrupt, W::FbMemoryPoolSize,
               W::DmaDescriptListSize}),
         ringOffset + ringSize, std::min(pageMapBytes, kPageMapSpanBytes), false},
    }};
}

bool Fits(const Area& a, ULONGLONG chipMemoryBytes) {
    if (a.length < 0 || (a.wordAligned && a.offset % 4 != 0)) {
        return false;
    }
    // Both terms are below 2^34: the sum cannot wrap.
    return a.offset + static_cast<ULONGLONG>(a.length) <= chipMemoryBytes;
}

}  // namespace

LayoutWordMask SettingsCheckLayout(ChipSettings& settings, ULONGLONG chipMemoryBytes) {
    LayoutWordMask reset = 0;
    bool changed = true;
    while (changed) {  // ends: every round resets at least one more word to its default, or stops
        changed = false;
        for (const Area& area : AreasOf(settings)) {
            if (Fits(area, chipMemoryBytes)) {
                continue;
            }
            for (const LayoutWordInfo& w : kLayoutWords) {
                if ((area.words & LayoutBit(w.word)) != 0 && settings.*(w.field) != w.defaultValue) {
                    settings.*(w.field) = w.defaultValue;
                    reset |= LayoutBit(w.word);
                    changed = true;
                }
            }
            if (changed) {
                break;  // the other areas are recomputed from the restored words
            }
        }
    }
    return reset;
}

}  // namespace chip
