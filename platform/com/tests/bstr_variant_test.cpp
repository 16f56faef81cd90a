/*
 * Pins down the string and variant rules that callers depend on: the memory layout of a BSTR, who
 * owns a string or reference after a copy, and the result of each listed type conversion. Most of
 * the variant checks go through one table that pairs an input and a target type with the expected
 * answer. Each test holds an Environment, so a string or object left alive also fails it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"

namespace {

using com::BStr;
using com::Variant;

TEST(BstrTest, CountedTextWithPrefixTerminatorAndEmbeddedNuls) {
    com::testing::Environment env;
    // The null in the middle shows that the length comes from the stored count; a scan for a
    // terminator would stop at 1.
    const OLECHAR text[] = {L'a', L'\0', L'b'};
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 3 * sizeof(OLECHAR));
    // The prefix counts bytes, not characters: three characters give 6 with a 2-byte OLECHAR and
    // 12 with a 4-byte one. It is read with memcpy from just before the address the BSTR points
    // to.
    std::uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 3 * sizeof(OLECHAR)) << "4-byte byte count before the text";
    EXPECT_EQ(s[1], L'\0');
    EXPECT_EQ(s[3], L'\0') << "terminated after the counted text";
    // Takes the address of s because the new text may need another block; the old pointer must not
    // be used afterwards.
    EXPECT_EQ(SysReAllocString(&s, L"longer text"), TRUE);
    EXPECT_STREQ(s, L"longer text");
    SysFreeString(s);

    BSTR bytes = SysAllocStringByteLen("abc", 3);  // an odd byte count keeps its bytes
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // Compares four bytes, the three given and the zero that follows them.
    EXPECT_EQ(std::memcmp(bytes, "abc", 4), 0);
    SysFreeString(bytes);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocStringLen(nullptr, 2);  // room for two characters, zeroed
    EXPECT_EQ(SysStringLen(empty), 2u);
    EXPECT_EQ(empty[0], L'\0');
    SysFreeString(empty);
}

TEST(BstrTest, BStrOwnsItsString) {
    // Declared first so that it is destroyed last, once the wrappers below have freed their
    // strings. In the other order, those strings would be counted as leaks.
    com::testing::Environment env;
    BStr a(L"text");
    BStr b = a;
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(b, L"text");
    // Detach gives up the string without freeing it and Attach takes it over without copying, so
    // there is one owner throughout.
    BStr c = BStr::Attach(b.Detach());
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(c.view(), L"text");
    SysReAllocString(c.Receive(), L"x");
    EXPECT_EQ(c, L"x");
}

// The expected value is read only when hr is S_OK; failing rows leave it empty.
struct ChangeCase {
    const char* name;
    Variant from;
    VARTYPE to;
    HRESULT hr;
    Variant expected;
};

// Reals are rounded before the range is checked: 2.5 gives 2, 3.5 gives 4, and -0.4 becomes 0 and
// so fits UI4. The largest UI8, 2^64 - 1, has no exact double and rounds up to 2^64, which is why
// that row expects 18446744073709551616.0 and why the same real is one too big to convert back.
TEST(VariantTest, ChangeTypeTable) {
    com::testing::Environment env;
    const double big = 1e300;
    // True is stored as -1, so it converts to I4 as -1 but overflows UI4. Text goes through the
    // same rounding, "1.5" giving 2, and spaces around a number are accepted while trailing
    // letters are a type mismatch.
    const ChangeCase cases[] = {
        {"I4 to UI4", Variant(std::int32_t{7}), VT_UI4, S_OK, Variant(std::uint32_t{7})},
        {"negative I4 to UI4", Variant(std::int32_t{-1}), VT_UI4, DISP_E_OVERFLOW, {}},
        {"UI4 max to I4", Variant(std::uint32_t{0xFFFFFFFF}), VT_I4, DISP_E_OVERFLOW, {}},
        {"UI4 max to I8", Variant(std::uint32_t{0xFFFFFFFF}), VT_I8, S_OK, Variant(std::int64_t{0xFFFFFFFF})},
        {"I8 to I4 fits", Variant(std::int64_t{-2147483648LL}), VT_I4, S_OK,
         Variant(std::int32_t{INT32_MIN})},
        {"I8 to I4 too big", Variant(std::int64_t{2147483648LL}), VT_I4, DISP_E_OVERFLOW, {}},
        {"UI8 max to I8", Variant(std::numeric_limits<std::uint64_t>::max()), VT_I8, DISP_E_OVERFLOW, {}},
        {"UI8 max to R8", Variant(std::numeric_limits<std::uint64_t>::max()), VT_R8, S_OK,
         Variant(18446744073709551616.0)},
        {"R8 rounds half to even", Variant(2.5), VT_I4, S_OK, Variant(std::int32_t{2})},
        {"R8 rounds half to even up", Variant(3.5), VT_I4, S_OK, Variant(std::int32_t{4})},
        {"R8 2^64 to UI8", Variant(18446744073709551616.0), VT_UI8, DISP_E_OVERFLOW, {}},
        {"R8 huge to I8", Variant(big), VT_I8, DISP_E_OVERFLOW, {}},
        {"R8 NaN to I4", Variant(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
        {"R8 -0.4 to UI4", Variant(-0.4), VT_UI4, S_OK, Variant(std::uint32_t{0})},
        {"BOOL true to I4", Variant(true), VT_I4, S_OK, Variant(std::int32_t{-1})},
        {"BOOL true to UI4", Variant(true), VT_UI4, DISP_E_OVERFLOW, {}},
        {"I4 to BOOL", Variant(std::int32_t{5}), VT_BOOL, S_OK, Variant(true)},
        {"EMPTY to I4", Variant(), VT_I4, S_OK, Variant(std::int32_t{0})},
        {"EMPTY to BSTR", Variant(), VT_BSTR, S_OK, Variant(L"")},
        {"I4 to BSTR", Variant(std::int32_t{-42}), VT_BSTR, S_OK, Variant(L"-42")},
        {"UI8 to BSTR", Variant(std::uint64_t{18446744073709551615ULL}), VT_BSTR, S_OK,
         Variant(L"18446744073709551615")},
        {"R8 to BSTR", Variant(0.25), VT_BSTR, S_OK, Variant(L"0.25")},
        {"BSTR to I4", Variant(L" 123 "), VT_I4, S_OK, Variant(std::int32_t{123})},
        {"BSTR to UI8", Variant(L"18446744073709551615"), VT_UI8, S_OK,
         Variant(std::uint64_t{18446744073709551615ULL})},
        {"BSTR beyond UI8", Variant(L"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, {}},
        {"BSTR real to I4", Variant(L"1.5"), VT_I4, S_OK, Variant(std::int32_t{2})},
        {"BSTR too big for I4", Variant(L"3000000000"), VT_I4, DISP_E_OVERFLOW, {}},
        {"BSTR not a number", Variant(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"BSTR True to BOOL", Variant(L"True"), VT_BOOL, S_OK, Variant(true)},
        {"to unknown type", Variant(std::int32_t{1}), VT_I2, DISP_E_BADVARTYPE, {}},
        {"to BYREF", Variant(std::int32_t{1}), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, {}},
        {"I4 to UNKNOWN", Variant(std::int32_t{1}), VT_UNKNOWN, DISP_E_TYPEMISMATCH, {}},
        {"to EMPTY", Variant(L"x"), VT_EMPTY, S_OK, Variant()},
    };
    for (const ChangeCase& c : cases) {
        Variant out;
        EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << c.name;
        if (c.hr != S_OK) {
            EXPECT_EQ(out.vt, VT_EMPTY) << c.name << ": a failed change leaves the target alone";
            continue;
        }
        // Stops the test on a wrong type, since the switch below reads the union member that vt
        // selects.
        ASSERT_EQ(out.vt, c.expected.vt) << c.name;
        switch (out.vt) {
            case VT_BSTR:
                // Compares by counted length, so embedded nulls would matter, and a null BSTR
                // equals an empty one because its length is 0.
                EXPECT_EQ(std::wstring_view(out.bstrVal, SysStringLen(out.bstrVal)),
                          std::wstring_view(c.expected.bstrVal, SysStringLen(c.expected.bstrVal)))
                    << c.name;
                break;
            case VT_R8:
                EXPECT_EQ(out.dblVal, c.expected.dblVal) << c.name;
                break;
            case VT_BOOL:
                EXPECT_EQ(out.boolVal, c.expected.boolVal) << c.name;
                break;
            default:
                EXPECT_EQ(out.ullVal, c.expected.ullVal) << c.name;  // the whole 8 bytes: no stray high bits
        }
    }
}

TEST(VariantTest, ChangeInPlaceKeepsTheValueOnFailure) {
    com::testing::Environment env;
    // One value for both outcomes: 4294967295 is above the I4 limit of 2147483647 but is exactly
    // the UI4 maximum.
    Variant v(L"4294967295");
    EXPECT_EQ(v.ChangeType(VT_I4), DISP_E_OVERFLOW);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.ChangeType(VT_UI4), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 0xFFFFFFFFu);
}

TEST(VariantTest, UnknownTypesAreRefusedByEveryCall) {
    com::testing::Environment env;
    VARIANT odd;
    VariantInit(&odd);
    // The tag is set by hand on a plain VARIANT, which has no destructor, so the refused clear at
    // the end leaves nothing behind.
    odd.vt = VT_DECIMAL;
    Variant target(L"kept");
    // The source type has to be refused before the target is cleared, or "kept" would be lost.
    EXPECT_EQ(VariantCopy(&target, &odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(target.vt, VT_BSTR);
    EXPECT_EQ(VariantChangeType(&target, &odd, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

// Exists for its reference count alone, so the dispatch methods just refuse.
class Counted final : public com::ObjectBase<Counted, IDispatch> {
  public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

TEST(VariantTest, CopiesAndClearsHoldReferencesAndStrings) {
    com::testing::Environment env;
    auto object = com::MakeObject<Counted>();
    {
        Variant held(static_cast<IDispatch*>(object.get()));
        Variant copy = held;
        EXPECT_EQ(copy.pdispVal, object.get());
        // The references are the one in object, one each in held and copy, and the one added here:
        // 1 + 2 + 1 = 4.
        EXPECT_EQ(object->AddRef(), 4u);
        object->Release();
        // The change in place swaps the dispatch reference for one on the object's IUnknown, and
        // the old one must be released for the final count to come out right.
        ASSERT_EQ(copy.ChangeType(VT_UNKNOWN), S_OK);
        EXPECT_EQ(copy.punkVal, object->NonDelegatingUnknown());
        Variant text(L"abc");
        Variant textCopy = text;
        // Strings are duplicated on copy, unlike objects, which are shared and counted; with a
        // shared string both destructors would free the same block.
        EXPECT_NE(textCopy.bstrVal, text.bstrVal);
    }
    // With the inner variants destroyed, only object's own reference and this new one remain.
    EXPECT_EQ(object->AddRef(), 2u) << "every copy let go";
    object->Release();
}

}  // namespace
