/*
 * Converts a filter's registration between three forms: the caller's REGFILTER2, the in-memory
 * RegisteredFilter, and the byte record kept in the registry. FromRegFilter2 turns either
 * registration version into the one in-memory form, EncodeFilterData serialises that through
 * Writer, and DecodeFilterData rebuilds it through Reader. Encoder and decoder walk the fields in
 * the same order with no tags between them, so a change to one needs the same change in the other
 * and a new kFilterDataVersion.
 */
#include "platform/dshow/system/filter_data.h"

#include <cstring>

namespace dshow::detail {
namespace {

// Smallest size of each part in the record: a pin takes four u32 and a GUID (32 bytes) before its
// lists, a type two GUIDs, a medium a GUID and two u32. The decoder divides by these to bound the
// counts it reads.
constexpr size_t kPinHeaderBytes = 4 * 4 + 16;
constexpr size_t kTypeBytes = 32;
constexpr size_t kMediumBytes = 24;

// Builds the bytes by shifting, so the result does not depend on the host's byte order: 0x0102 is
// stored as 02 01 00 00.
class Writer {
  public:
    void U32(DWORD v) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<BYTE>(v >> (8 * i)));
        }
    }
    void Guid(const GUID& g) {
        U32(g.Data1);
        bytes_.push_back(static_cast<BYTE>(g.Data2));
        bytes_.push_back(static_cast<BYTE>(g.Data2 >> 8));
        bytes_.push_back(static_cast<BYTE>(g.Data3));
        bytes_.push_back(static_cast<BYTE>(g.Data3 >> 8));
        bytes_.insert(bytes_.end(), g.Data4.begin(), g.Data4.end());
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<BYTE> Take() { return std::move(bytes_); }

  private:
    std::vector<BYTE> bytes_;
};

// Keeps a reference to the caller's bytes, which must outlive it. The position never passes the
// end, so Left cannot wrap, and a read that fails moves nothing.
class Reader {
  public:
    explicit Reader(const std::vector<BYTE>& bytes) : bytes_(bytes) {}
    size_t Left() const { return bytes_.size() - at_; }
    bool U32(DWORD* v) {
        if (Left() < 4) {
            return false;
        }
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            *v |= static_cast<DWORD>(bytes_[at_ + i]) << (8 * i);
        }
        at_ += 4;
        return true;
    }
    // All 16 bytes are checked up front, which is why the result of U32 can be ignored and the
    // remaining 12 bytes indexed directly.
    bool Guid(GUID* g) {
        if (Left() < 16) {
            return false;
        }
        DWORD d1 = 0;
        U32(&d1);
        g->Data1 = d1;
        g->Data2 = static_cast<uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        g->Data3 = static_cast<uint16_t>(bytes_[at_ + 2] | (bytes_[at_ + 3] << 8));
        std::memcpy(g->Data4.data(), &bytes_[at_ + 4], 8);
        at_ += 12;
        return true;
    }

  private:
    const std::vector<BYTE>& bytes_;
    size_t at_ = 0;
};

// The older form has separate booleans and neither category, instance count nor mediums: the
// booleans fold into flags, instances becomes 1 and the category stays zero.
RegisteredPin FromPin1(const REGFILTERPINS& pin) {
    RegisteredPin out;
    out.flags = (pin.bZero ? REG_PINFLAG_B_ZERO : 0) | (pin.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                (pin.bMany ? REG_PINFLAG_B_MANY : 0) | (pin.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
    out.instances = 1;
    // A null array ends the loop at once, whatever the count says. A null type pointer becomes
    // GUID_NULL, which the mapper treats as a wildcard in inexact matches.
    for (UINT t = 0; t < pin.nMediaTypes && pin.lpMediaType; ++t) {
        const REGPINTYPES& type = pin.lpMediaType[t];
        out.types.emplace_back(type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                               type.clsMinorType ? *type.clsMinorType : GUID_NULL);
    }
    return out;
}

RegisteredPin FromPin2(const REGFILTERPINS2& pin) {
    RegisteredPin out;
    out.flags = pin.dwFlags;
    out.instances = pin.cInstances;
    out.category = pin.clsPinCategory ? *pin.clsPinCategory : GUID_NULL;
    for (UINT t = 0; t < pin.nMediaTypes && pin.lpMediaType; ++t) {
        const REGPINTYPES& type = pin.lpMediaType[t];
        out.types.emplace_back(type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                               type.clsMinorType ? *type.clsMinorType : GUID_NULL);
    }
    for (UINT m = 0; m < pin.nMediums && pin.lpMedium; ++m) {
        out.mediums.push_back(pin.lpMedium[m]);
    }
    return out;
}

}  // namespace

// Each version has its own count and array of pins, so dwVersion must be tested before either is
// read.
std::optional<RegisteredFilter> FromRegFilter2(const REGFILTER2& data) {
    RegisteredFilter filter;
    filter.merit = data.dwMerit;
    if (data.dwVersion == 1) {
        for (ULONG p = 0; p < data.cPins && data.rgPins; ++p) {
            filter.pins.push_back(FromPin1(data.rgPins[p]));
        }
    } else if (data.dwVersion == 2) {
        for (ULONG p = 0; p < data.cPins2 && data.rgPins2; ++p) {
            filter.pins.push_back(FromPin2(data.rgPins2[p]));
        }
    } else {
        return std::nullopt;
    }
    return filter;
}

std::vector<BYTE> EncodeFilterData(const RegisteredFilter& filter) {
    Writer w;
    w.U32(kFilterDataVersion);
    w.U32(filter.merit);
    w.U32(static_cast<DWORD>(filter.pins.size()));
    for (const RegisteredPin& pin : filter.pins) {
        w.U32(pin.flags);
        w.U32(pin.instances);
        w.U32(static_cast<DWORD>(pin.types.size()));
        w.U32(static_cast<DWORD>(pin.mediums.size()));
        w.Guid(pin.category);
        for (const auto& [major, sub] : pin.types) {
            w.Guid(major);
            w.Guid(sub);
        }
        for (const REGPINMEDIUM& medium : pin.mediums) {
            w.Guid(medium.clsMedium);
            w.U32(medium.dw1);
            w.U32(medium.dw2);
        }
    }
    return w.Take();
}

std::optional<RegisteredFilter> DecodeFilterData(const std::vector<BYTE>& bytes) {
    if (bytes.size() > kMaxFilterDataBytes) {
        return std::nullopt;
    }
    Reader r(bytes);
    DWORD version = 0;
    DWORD pinCount = 0;
    RegisteredFilter filter;
    // The operands read in record order and stop at the first failure. Dividing the bytes left,
    // instead of multiplying the count, cannot overflow: with 64 bytes left, a count of 3 is
    // refused before the loop starts.
    if (!r.U32(&version) || version != kFilterDataVersion || !r.U32(&filter.merit) || !r.U32(&pinCount) ||
        pinCount > r.Left() / kPinHeaderBytes) {
        return std::nullopt;
    }
    for (DWORD p = 0; p < pinCount; ++p) {
        RegisteredPin pin;
        DWORD types = 0;
        DWORD mediums = 0;
        if (!r.U32(&pin.flags) || !r.U32(&pin.instances) || !r.U32(&types) || !r.U32(&mediums) ||
            !r.Guid(&pin.category)) {
            return std::nullopt;
        }
        // The types are checked first, so the subtraction cannot wrap. With 80 bytes left, one
        // type leaves 48, room for at most two mediums.
        if (types > r.Left() / kTypeBytes || mediums > (r.Left() - types * kTypeBytes) / kMediumBytes) {
            return std::nullopt;
        }
        // The counts were checked against the bytes left, so the reads in these two loops cannot
        // fail and their results are not tested.
        for (DWORD t = 0; t < types; ++t) {
            GUID major{};
            GUID sub{};
            r.Guid(&major);
            r.Guid(&sub);
            pin.types.emplace_back(major, sub);
        }
        for (DWORD m = 0; m < mediums; ++m) {
            REGPINMEDIUM medium{};
            r.Guid(&medium.clsMedium);
            r.U32(&medium.dw1);
            r.U32(&medium.dw2);
            pin.mediums.push_back(medium);
        }
        filter.pins.push_back(std::move(pin));
    }
    // Bytes after the last pin mean that the counts do not describe the value, so it is refused as
    // a whole.
    if (r.Left() != 0) {
        return std::nullopt;
    }
    return filter;
}

}  // namespace dshow::detail
