/*
 * Checks how com::Invoke turns C++ arguments into an IDispatch call. Recorder stands at the
 * receiving end, stores the id, flags and arguments of the latest accepted call, and answers with
 * the argument count. The test then compares those records with what it passed in.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"

namespace {

using com::ComPtr;
using com::Variant;

// Keeps what each call brought, arguments first to last.
class Recorder final : public com::ObjectBase<Recorder, IDispatch> {
  public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        // Refused before anything is recorded, so the fields still describe the previous call.
        if (id == 99) {
            return DISP_E_MEMBERNOTFOUND;
        }
        lastId = id;
        lastFlags = flags;
        args.clear();
        // DISPPARAMS holds arguments last to first, so the loop walks down to restore call order.
        // With three arguments it reads index 2, 1, 0; testing before the decrement takes effect
        // keeps the unsigned index from wrapping, also when cArgs is 0.
        for (UINT i = params->cArgs; i-- > 0;) {
            args.emplace_back(params->rgvarg[i]);
        }
        // A caller that wants no result may pass null here.
        if (result) {
            result->vt = VT_I4;
            result->lVal = static_cast<LONG>(params->cArgs);
        }
        return S_OK;
    }

    DISPID lastId = 0;
    WORD lastFlags = 0;
    std::vector<Variant> args;
};

TEST(InvokeTest, ArgumentsArriveAsVariantsInOrder) {
    com::testing::Environment env;
    auto recorder = com::MakeObject<Recorder>();
    IDispatch* dispatch = recorder.get();
    ASSERT_EQ(com::Invoke(dispatch, 2, L"c:\\skins\\apploid.skf"), S_OK);
    EXPECT_EQ(recorder->lastId, 2);
    EXPECT_EQ(recorder->lastFlags, DISPATCH_METHOD);
    ASSERT_EQ(recorder->args.size(), 1u);
    EXPECT_EQ(recorder->args[0].vt, VT_BSTR);
    EXPECT_STREQ(recorder->args[0].bstrVal, L"c:\\skins\\apploid.skf");

    // The type of each argument picks its variant type: a bool becomes VT_BOOL rather than an
    // integer, and signed and unsigned stay apart.
    ASSERT_EQ(com::Invoke(dispatch, 6, std::int32_t{1234}, true, std::uint32_t{7}), S_OK);
    ASSERT_EQ(recorder->args.size(), 3u);
    EXPECT_EQ(recorder->args[0].vt, VT_I4);
    EXPECT_EQ(recorder->args[0].lVal, 1234);
    EXPECT_EQ(recorder->args[1].vt, VT_BOOL);
    EXPECT_EQ(recorder->args[2].vt, VT_UI4);

    Variant result;
    EXPECT_EQ(com::InvokeWithResult(dispatch, 18, result.Receive()), S_OK);
    // No arguments were passed, so the count in the result is 0, and the list from the call before
    // has been cleared.
    EXPECT_EQ(result.lVal, 0);
    EXPECT_TRUE(recorder->args.empty());

    EXPECT_EQ(com::Invoke(dispatch, 99), DISP_E_MEMBERNOTFOUND);
    // A null dispatch pointer is answered with E_POINTER instead of being called through.
    EXPECT_EQ(com::Invoke(static_cast<IDispatch*>(nullptr), 17, 0), E_POINTER);
    recorder->args.clear();  // the recorded strings go before the leak check
}

}  // namespace
