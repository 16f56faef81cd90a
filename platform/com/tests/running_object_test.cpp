/*
 * Checks the running object table, item monikers and bind contexts through the COM calls a client
 * would use. The first test takes one object through its whole life in the table: registered under
 * a name, found through a second moniker of equal name, enumerated, and revoked until nothing
 * finds it. The steps within each test build on one another, so their order matters. Each test
 * declares its Environment first, which makes it the last local destroyed, after the COM pointers.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"

namespace {

using com::ComPtr;

// A minimal object to register and bind. The tests look only at its identity and its interfaces,
// so GetClassID has no id to give.
class Graph final : public com::ObjectBase<Graph, IPersist> {
  public:
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
};

ComPtr<IMoniker> Item(const wchar_t* delimiter, const wchar_t* item) {
    ComPtr<IMoniker> moniker;
    EXPECT_EQ(CreateItemMoniker(delimiter, item, moniker.Receive()), S_OK);
    return moniker;
}

// GetDisplayName allocates the text and the caller owns it, so it is copied into a string before
// CoTaskMemFree. A null text reads as an empty name.
std::wstring DisplayName(IMoniker* moniker) {
    LPOLESTR text = nullptr;
    EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &text), S_OK);
    std::wstring name = text ? text : L"";
    CoTaskMemFree(text);
    return name;
}

TEST(RunningObjectTableTest, RegisterFindAndRevokeAGraph) {
    com::testing::Environment env;
    auto graph = com::MakeObject<Graph>();
    wchar_t item[64];
    // The size argument counts wide characters, not bytes. The longest result has 33 characters,
    // so 64 leaves room for the terminator.
    std::swprintf(item, 64, L"FilterGraph %08x pid %08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph.get())),
                  static_cast<unsigned>(getpid()));
    auto name = Item(L"!", item);
    EXPECT_EQ(DisplayName(name.get()), std::wstring(L"!") + item);

    ComPtr<IRunningObjectTable> table;
    ASSERT_EQ(GetRunningObjectTable(0, table.Receive()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(table->Register(0, graph.get(), name.get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);

    auto sameName = Item(L"!", item);  // another moniker with the same name finds it
    EXPECT_EQ(table->IsRunning(sameName.get()), S_OK);
    ComPtr<IUnknown> found;
    ASSERT_EQ(table->GetObject(sameName.get(), found.Receive()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IPersist*>(graph.get())) << "the pointer registered";
    ComPtr<IPersist> bound;
    EXPECT_EQ(sameName->BindToObject(nullptr, nullptr, IID_IPersist, bound.ReceiveVoid()), S_OK);
    EXPECT_EQ(sameName->IsRunning(nullptr, nullptr, nullptr), S_OK);

    ComPtr<IEnumMoniker> running;
    ASSERT_EQ(table->EnumRunning(running.Receive()), S_OK);
    // Two slots are offered for one registered object, so S_FALSE with a count of 1 shows that the
    // table lists nothing else.
    IMoniker* listed[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(running->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0]->IsEqual(name.get()), S_OK);
    // Next hands out a counted reference in a plain pointer, so it is released by hand.
    listed[0]->Release();

    DWORD second = 0;
    // A repeated name is still registered: the answer is a success code and the entry gets its own
    // cookie. Revoking that one leaves the first entry in place.
    EXPECT_EQ(table->Register(0, graph.get(), sameName.get(), &second), MK_S_MONIKERALREADYREGISTERED);
    EXPECT_EQ(table->Revoke(second), S_OK);

    EXPECT_EQ(table->Revoke(cookie), S_OK);
    EXPECT_EQ(table->IsRunning(name.get()), S_FALSE);
    EXPECT_EQ(table->GetObject(name.get(), found.Receive()), MK_E_UNAVAILABLE);
    EXPECT_EQ(table->Revoke(cookie), E_INVALIDARG) << "revoked twice";
    // The same kind of bind succeeded while the entry existed, so the moniker finds its object
    // through the table alone.
    EXPECT_EQ(name->BindToObject(nullptr, nullptr, IID_IPersist, bound.ReceiveVoid()), MK_E_NOOBJECT);
}

TEST(RunningObjectTableTest, ItemMonikersCompareWithoutRegardToCase) {
    com::testing::Environment env;
    auto a = Item(L"!", L"Graph");
    // The temporary moniker lives until the end of the full expression, long enough for the raw
    // pointer passed here.
    EXPECT_EQ(a->IsEqual(Item(L"!", L"GRAPH").get()), S_OK);
    EXPECT_EQ(a->IsEqual(Item(L"!", L"Other").get()), S_FALSE);
    DWORD kind = 0;
    EXPECT_EQ(a->IsSystemMoniker(&kind), S_OK);
    EXPECT_EQ(kind, MKSYS_ITEMMONIKER);
    DWORD h1 = 0, h2 = 0;
    // Names that compare equal must also hash equal, so the hash has to ignore case too.
    a->Hash(&h1);
    Item(L"!", L"graph")->Hash(&h2);
    EXPECT_EQ(h1, h2);
}

TEST(BindContextTest, HoldsBoundObjectsAndParameters) {
    com::testing::Environment env;
    ComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, context.Receive()), S_OK);
    EXPECT_EQ(CreateBindCtx(1, context.Receive()), E_INVALIDARG);
    // Created anew, so the following steps do not depend on what the refused call left in the
    // pointer.
    ASSERT_EQ(CreateBindCtx(0, context.Receive()), S_OK);
    auto graph = com::MakeObject<Graph>();
    EXPECT_EQ(context->RegisterObjectBound(graph.get()), S_OK);
    wchar_t key[] = L"Key";
    EXPECT_EQ(context->RegisterObjectParam(key, graph.get()), S_OK);
    ComPtr<IUnknown> param;
    EXPECT_EQ(context->GetObjectParam(key, param.Receive()), S_OK);
    EXPECT_EQ(context->RevokeObjectParam(key), S_OK);
    EXPECT_EQ(context->GetObjectParam(key, param.Receive()), E_FAIL);
    // The caller states the structure size in the first member. The rest start at zero, so the
    // mode checked below must come from the context.
    BIND_OPTS options{sizeof(BIND_OPTS), 0, 0, 0};
    EXPECT_EQ(context->GetBindOptions(&options), S_OK);
    EXPECT_EQ(options.grfMode, 2u);
    ComPtr<IRunningObjectTable> table;
    EXPECT_EQ(context->GetRunningObjectTable(table.Receive()), S_OK);
    EXPECT_EQ(context->ReleaseBoundObjects(), S_OK);
    // ReleaseBoundObjects has already dropped the graph, so there is no binding left to revoke.
    EXPECT_EQ(context->RevokeObjectBound(graph.get()), MK_E_NOTBOUND);
}

}  // namespace
