/*
 * Checks the conversion between GUIDs and their braced text, at compile time for the literal and
 * at run time for the functions. The same sample value is used for the field layout, round trips,
 * buffer limits and malformed input.
 */
#include <gtest/gtest.h>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"

namespace {

using namespace com::literals;

constexpr GUID kSample = "{189D9491-F9A0-485A-B060-7614B1538D00}"_guid;
static_assert(kSample.Data1 == 0x189D9491 && kSample.Data2 == 0xF9A0 && kSample.Data3 == 0x485A);
// The last two text groups are stored byte by byte in reading order: B060 gives 0xB0 and 0x60, and
// the final 00 is byte 7.
static_assert(kSample.Data4[0] == 0xB0 && kSample.Data4[1] == 0x60 && kSample.Data4[7] == 0x00);
static_assert("{189d9491-f9a0-485a-b060-7614b1538d00}"_guid == kSample, "either case");

TEST(GuidTextTest, RoundTripsThroughEveryTextForm) {
    const GUID ids[] = {kSample, IID_IUnknown, IID_IDispatch, GUID{},
                        "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"_guid};
    for (const GUID& id : ids) {
        // Two braces, 32 digits and four dashes make 38 characters, and the terminator makes 39.
        // The returned count includes the terminator.
        OLECHAR text[39];
        ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
        CLSID back;
        EXPECT_EQ(CLSIDFromString(text, &back), S_OK) << com::GuidTextNarrow(id);
        EXPECT_EQ(back, id);
        EXPECT_EQ(com::ParseGuid(com::GuidTextNarrow(id)), id);
    }
    EXPECT_EQ(com::GuidText(kSample), L"{189D9491-F9A0-485A-B060-7614B1538D00}");
}

TEST(GuidTextTest, StringFromGuid2NeedsRoomForTheTerminator) {
    OLECHAR text[39];
    // One element short yields 0 rather than a truncated text.
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 39), 0);
}

TEST(GuidTextTest, MalformedTextIsRefused) {
    // The entries with a wrong separator and with an X have the right length of 38, so only a
    // check of the characters themselves can refuse them.
    const wchar_t* bad[] = {
        L"189D9491-F9A0-485A-B060-7614B1538D00",     // braces required
        L"{189D9491-F9A0-485A-B060-7614B1538D00",    // closing brace missing
        L"{189D9491-F9A0-485A-B060-7614B1538D0}",    // one digit short
        L"{189D9491-F9A0-485A-B060-7614B1538D00 }",  // extra character
        L"{189D9491_F9A0-485A-B060-7614B1538D00}",   // wrong separator
        L"{189D9491-F9A0-485A-B060-7614B1538DX0}",   // not a hex digit
        L"{}",
    };
    for (const wchar_t* text : bad) {
        EXPECT_EQ(com::ParseGuid(std::wstring_view(text)), std::nullopt);
        IID iid;
        // IIDFromString reports bad text as E_INVALIDARG, whereas CLSIDFromString answers
        // CO_E_CLASSSTRING.
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
    }
}

TEST(GuidTextTest, StringFromClsidAllocatesTaskMemory) {
    com::testing::Environment env;
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
    EXPECT_STREQ(text, L"{189D9491-F9A0-485A-B060-7614B1538D00}");
    // The text belongs to the caller and must go back through CoTaskMemFree, here before the
    // environment ends.
    CoTaskMemFree(text);
}

}  // namespace
