// Reading resource containers. Nothing is read past the container: a damaged one is refused whole.

#include "platform/win32/resources/resource_table.h"

#include <cstring>

namespace win32::detail {
namespace {

// Parses a resource container, a run of DWORD-aligned entries each with a header and data, into a
// table that can be searched by type, name and language. Parse checks the opening bytes, then
// ParseEntries reads headers through a bounds-checked Cursor and stores entries whose data points
// into the container instead of being copied. The container's bytes must therefore outlive the
// table, which one Parse overload ensures by sharing ownership. Names are upper-cased both when
// stored and in FromName, so that Find can compare them exactly.
constexpr std::size_t kFixedTail = 16;  // data version, memory flags, language, version, characteristics

// Reads forward through the bytes, with pos_ never beyond the end. A read that doesn't fit fails
// without moving.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool Word(std::uint16_t* out) { return Read(out, sizeof *out); }
    bool Dword(std::uint32_t* out) { return Read(out, sizeof *out); }
    bool Skip(std::size_t n) {
        // Compares with the bytes left instead of adding to pos_, so a huge n can't wrap round and
        // pass.
        if (n > bytes_.size() - pos_) {
            return false;
        }
        pos_ += n;
        return true;
    }
    // Rounds up relative to the start of the container: position 13 moves to 16, and 16 stays.
    bool AlignDword() { return Skip(((pos_ + 3) & ~std::size_t{3}) - pos_); }
    // An ordinal (0xFFFF and a word) or a terminated UTF-16 text.
    bool Id(ResourceId* out) {
        std::uint16_t first = 0;
        if (!Word(&first)) {
            return false;
        }
        if (first == 0xFFFF) {
            return Word(&out->ordinal);
        }
        // Appends to the text, so it needs a fresh id. A text without its terminator fails once
        // the bytes run out.
        for (std::uint16_t c = first; c != 0;) {
            out->text.push_back(static_cast<char16_t>(c));
            if (!Word(&c)) {
                return false;
            }
        }
        return true;
    }
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return bytes_.size() - pos_; }

  private:
    bool Read(void* out, std::size_t n) {
        if (n > left()) {
            return false;
        }
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Changes only a to z, so the result doesn't depend on the locale.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string UpperText(std::u16string text) {
    for (char16_t& c : text) {
        c = Upper(c);
    }
    return text;
}

// Stops at the first damaged entry and leaves the earlier ones in *entries; Parse then drops the
// whole table.
bool ParseEntries(std::span<const std::uint8_t> bytes, std::vector<ResourceEntry>* entries,
                  std::string* error) {
    Cursor cursor(bytes);
    while (cursor.left() > 0) {
        const std::size_t start = cursor.pos();
        std::uint32_t dataSize = 0;
        std::uint32_t headerSize = 0;
        ResourceEntry entry;
        std::uint16_t language = 0;
        std::uint16_t memoryFlags = 0;
        std::uint32_t dataVersion = 0;
        if (!cursor.Dword(&dataSize) || !cursor.Dword(&headerSize) || !cursor.Id(&entry.type) ||
            !cursor.Id(&entry.name) || !cursor.AlignDword() || !cursor.Dword(&dataVersion) ||
            !cursor.Word(&memoryFlags) || !cursor.Word(&language)) {
            *error = "entry header at " + std::to_string(start) + " runs past the end";
            return false;
        }
        // The smallest size this header can have. With ordinals for type and name it is 8 + 4 + 4
        // + 8 + 8 = 32.
        const std::size_t headerRead = cursor.pos() - start + 8;  // version and characteristics follow
        // The order matters: the header is known to fit before its size is subtracted for the data
        // check, which would otherwise wrap. The lower bound also guarantees that each round moves
        // forward.
        if (headerSize < headerRead || headerSize % 4 != 0 || headerSize > bytes.size() - start ||
            dataSize > bytes.size() - start - headerSize) {
            *error = "entry at " + std::to_string(start) + " has sizes past the end";
            return false;
        }
        entry.language = language;
        // Data starts where the stated header size ends, even if that is beyond the fields read
        // here.
        entry.data = bytes.subspan(start + headerSize, dataSize);
        entry.type.text = UpperText(std::move(entry.type.text));
        entry.name.text = UpperText(std::move(entry.name.text));
        cursor = Cursor(bytes);
        // Entries start on multiples of four: start 32, header 32 and data 5 end at 69, so the
        // next is at 72. The last entry may lack its padding, hence the limit to the container's
        // size.
        std::size_t next = (start + headerSize + dataSize + 3) & ~std::size_t{3};
        if (!cursor.Skip(std::min(next, bytes.size()))) {
            *error = "entry at " + std::to_string(start) + " runs past the end";
            return false;
        }
        // An entry with default type and name and no data is not stored, so Find can't return it.
        const bool placeholder = entry.type == ResourceId{} && entry.name == ResourceId{} && dataSize == 0;
        if (!placeholder) {
            entries->push_back(std::move(entry));
        }
    }
    return true;
}

}  // namespace

ResourceId ResourceId::FromName(const char* nameOrOrdinal) {
    ResourceId id;
    auto value = reinterpret_cast<std::uintptr_t>(nameOrOrdinal);
    // A pointer value below 0x10000 is an ordinal in disguise and must not be dereferenced; null
    // becomes ordinal 0.
    if (value < 0x10000) {
        id.ordinal = static_cast<std::uint16_t>(value);
        return id;
    }
    std::string_view text(nameOrOrdinal);
    // "#10" means ordinal 10. At most five digits are taken, so stoul can't overflow; "#70000"
    // exceeds 0xFFFF and stays a text name.
    if (text.size() > 1 && text.size() <= 6 && text[0] == '#' &&
        text.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        unsigned long number = std::stoul(std::string(text.substr(1)));
        if (number <= 0xFFFF) {
            id.ordinal = static_cast<std::uint16_t>(number);
            return id;
        }
    }
    // Names of resources are ASCII in practice; other bytes are kept as Latin-1 units, which then match
    // nothing rather than something else.
    for (unsigned char c : text) {
        id.text.push_back(Upper(static_cast<char16_t>(c)));
    }
    return id;
}

bool ResourceTable::LooksLikeContainer(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kFirst[] = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    // The length test comes first, so memcmp has its 16 bytes.
    return bytes.size() >= 32 && std::memcmp(bytes.data(), kFirst, sizeof kFirst) == 0;
}

std::shared_ptr<const ResourceTable> ResourceTable::Parse(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string* error) {
    auto table = std::make_shared<ResourceTable>();
    if (!bytes || !LooksLikeContainer(*bytes)) {
        *error = "not a resource container";
        return nullptr;
    }
    if (!ParseEntries(*bytes, &table->entries_, error)) {
        return nullptr;
    }
    // Moving the shared pointer leaves the vector's storage where it is, so the views in the
    // entries stay valid for the table's life.
    table->owned_ = std::move(bytes);
    return table;
}

// Takes no ownership: the caller must keep the bytes alive and unchanged as long as the table is
// used.
std::shared_ptr<const ResourceTable> ResourceTable::Parse(std::span<const std::uint8_t> bytes,
                                                          std::string* error) {
    auto table = std::make_shared<ResourceTable>();
    if (!LooksLikeContainer(bytes)) {
        *error = "not a resource container";
        return nullptr;
    }
    if (!ParseEntries(bytes, &table->entries_, error)) {
        return nullptr;
    }
    return table;
}

// An exact language wins at once. The weaker matches wait for the end of the scan: same primary
// language, then neutral, then the first in container order. Without a requested language only the
// last two apply. Null means that no entry has this type and name.
const ResourceEntry* ResourceTable::Find(const ResourceId& type, const ResourceId& name,
                                         std::optional<std::uint16_t> language) const {
    const ResourceEntry* primary = nullptr;
    const ResourceEntry* neutral = nullptr;
    const ResourceEntry* first = nullptr;
    for (const ResourceEntry& e : entries_) {
        if (!(e.type == type) || !(e.name == name)) {
            continue;
        }
        if (language && e.language == *language) {
            return &e;
        }
        // The low ten bits are the primary language. A request for 0x0C07 accepts 0x0407, as both
        // give 0x007, but not 0x0409.
        if (language && !primary && (e.language & 0x3FF) == (*language & 0x3FF)) {
            primary = &e;
        }
        if (!neutral && e.language == 0) {
            neutral = &e;
        }
        if (!first) {
            first = &e;
        }
    }
    return primary ? primary : neutral ? neutral : first;
}

bool ResourceTable::Owns(const ResourceEntry* entry) const {
    // Find returns pointers into this contiguous storage, so a range test recognises them without
    // reading through the pointer.
    return !entries_.empty() && entry >= entries_.data() && entry < entries_.data() + entries_.size();
}

}  // namespace win32::detail
