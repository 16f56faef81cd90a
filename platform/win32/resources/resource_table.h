#pragma once
// The resources of one module, read from a compiled resource container (the ".res" layout: a run of entries,
// each a header naming type, name and language followed by its data). The bytes come from modules that
// others build, so every header, name and size is checked against the container before it is used.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace win32::detail {

// A type or a name: an ordinal, or a text kept upper-case as resource compilers store it.
struct ResourceId {
    std::uint16_t ordinal = 0;
    std::u16string text;

    bool operator==(const ResourceId&) const = default;
    // "#123" means the ordinal 123; any other text is compared without regard to case.
    static ResourceId FromName(const char* nameOrOrdinal);
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    std::uint16_t language = 0;
    std::span<const std::uint8_t> data;
};

class ResourceTable {
  public:
    // True when `bytes` start with the empty first entry every resource container begins with.
    static bool LooksLikeContainer(std::span<const std::uint8_t> bytes);
    // Null when the container is damaged; `error` then says where. The table keeps `bytes` alive.
    static std::shared_ptr<const ResourceTable> Parse(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                      std::string* error);
    // Over bytes that stay valid as long as the table (embedded in a loaded module).
    static std::shared_ptr<const ResourceTable> Parse(std::span<const std::uint8_t> bytes,
                                                      std::string* error);

    // The entry of `type` and `name` in `language`; else in the language's primary language, the neutral
    // language, then the first one present.
    const ResourceEntry* Find(const ResourceId& type, const ResourceId& name,
                              std::optional<std::uint16_t> language = std::nullopt) const;
    bool Owns(const ResourceEntry* entry) const;
    const std::vector<ResourceEntry>& entries() const { return entries_; }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> owned_;
    std::vector<ResourceEntry> entries_;
};

// Resource types by ordinal.
namespace resource_type {
inline constexpr std::uint16_t kCursor = 1;
inline constexpr std::uint16_t kBitmap = 2;
inline constexpr std::uint16_t kIcon = 3;
inline constexpr std::uint16_t kMenu = 4;
inline constexpr std::uint16_t kDialog = 5;
inline constexpr std::uint16_t kString = 6;
inline constexpr std::uint16_t kAccelerator = 9;
inline constexpr std::uint16_t kGroupCursor = 12;
inline constexpr std::uint16_t kGroupIcon = 14;
inline constexpr std::uint16_t kVersion = 16;
}  // namespace resource_type

}  // namespace win32::detail
