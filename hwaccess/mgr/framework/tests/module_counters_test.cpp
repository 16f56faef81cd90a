/*
 * Loads two server modules built on the same framework and checks that an object made by one does
 * not hold the other, and that each registers its own file path. The test program has a further
 * set of counters of its own, which must stay untouched.
 */
#include <gtest/gtest.h>

#include <string>

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/framework/tests/registry_tree.h"
#include "hwaccess/mgr/framework/tests/server/test_server_ids.h"
#include "platform/com/testing/environment.h"
#include "platform/win32/ext.h"

namespace {

using com::ComPtr;

struct LoadedServer {
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    HRESULT (*registerServer)() = nullptr;

    // ASSERT cannot be used in a constructor, so a failed load is only recorded here. The test
    // must check the export pointers before calling through them.
    explicit LoadedServer(const char* path) : module(LoadLibraryA(path)) {
        EXPECT_NE(module, nullptr) << path;
        getClassObject =
            win32ext::ProcAs<HRESULT(REFCLSID, REFIID, void**)>(GetProcAddress(module, "DllGetClassObject"));
        canUnloadNow = win32ext::ProcAs<HRESULT()>(GetProcAddress(module, "DllCanUnloadNow"));
        registerServer = win32ext::ProcAs<HRESULT()>(GetProcAddress(module, "DllRegisterServer"));
    }
    // Objects and factories from the module must be released first, since their code lies in it.
    ~LoadedServer() { FreeLibrary(module); }
    LoadedServer(const LoadedServer&) = delete;
    LoadedServer& operator=(const LoadedServer&) = delete;

    std::string Path() const {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(module, path, MAX_PATH);
        return path;
    }
};

TEST(ModuleCountersTest, EachModuleKeepsItsOwnCountersAndModuleHandle) {
    com::testing::Environment env;
    LoadedServer first(QN_TEST_SERVER_1), second(QN_TEST_SERVER_2);
    ASSERT_TRUE(first.getClassObject && first.canUnloadNow && first.registerServer);
    ASSERT_TRUE(second.getClassObject && second.canUnloadNow && second.registerServer);

    // Declared after the servers, so this pointer and the widget are released before the modules
    // are freed, even when an ASSERT leaves the test early.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(first.getClassObject(qn_test_server::ClassId(1), IID_IClassFactory, factory.ReceiveVoid()),
              S_OK);
    ComPtr<IPersist> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, widget.ReceiveVoid()), S_OK);
    EXPECT_EQ(first.canUnloadNow(), S_FALSE);
    EXPECT_EQ(second.canUnloadNow(), S_OK);
    EXPECT_EQ(qnserver::LiveObjects(), 0) << "the program's own counters";
    void* other = nullptr;
    EXPECT_EQ(second.getClassObject(qn_test_server::ClassId(1), IID_IClassFactory, &other),
              CLASS_E_CLASSNOTAVAILABLE)
        << "each module answers from its own table";

    ASSERT_EQ(first.registerServer(), S_OK);
    ASSERT_EQ(second.registerServer(), S_OK);
    const std::string firstKey = "CLSID\\" + com::GuidTextNarrow(qn_test_server::ClassId(1));
    const std::string secondKey = "CLSID\\" + com::GuidTextNarrow(qn_test_server::ClassId(2));
    EXPECT_EQ(qnserver::testing::ClassesTree(firstKey)[firstKey + "\\InprocServer32"], first.Path());
    EXPECT_EQ(qnserver::testing::ClassesTree(secondKey)[secondKey + "\\InprocServer32"], second.Path());
    // If both paths were equal, the two comparisons above could not tell a shared module handle
    // from separate ones.
    EXPECT_NE(first.Path(), second.Path());

    // Dropping the widget brings the first module's live count from 1 to 0, which lets it unload.
    widget.Reset();
    factory.Reset();
    EXPECT_EQ(first.canUnloadNow(), S_OK);
}

}  // namespace
