/*
 * Checks how a class id is resolved to a server module through the registry, and when that module
 * is loaded and unloaded. The test server reports its attach and detach to ComTestServerProbe,
 * which counts them in two globals, and the tests compare these counts with the objects, factories
 * and locks they hold. Each test writes the keys it needs, creates through CoCreateInstance or
 * CoGetClassObject, releases, and then calls CoFreeUnusedLibraries, since releasing alone is not
 * expected to unload anything.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"
#include "platform/com/testing/failing_factory.h"
#include "platform/com/tests/server/test_server_ids.h"

namespace {

using com::ComPtr;
namespace server = com_test_server;

// Atomic because one thread may load the module while another unloads it.
std::atomic<int> g_attaches{0};
std::atomic<int> g_detaches{0};

}  // namespace

// Called by the test server module's DllMain.
extern "C" __attribute__((visibility("default"))) void ComTestServerProbe(int event) {
    if (event == server::kAttach) {
        ++g_attaches;
    } else if (event == server::kDetach) {
        ++g_detaches;
    }
}

namespace {

const std::wstring kServerPath = std::filesystem::path(COM_TEST_SERVER_PATH).wstring();
const std::wstring kNoExportsPath = std::filesystem::path(COM_TEST_NO_EXPORTS_PATH).wstring();

int Loaded() {
    // The two counters are read one after the other, so the difference is only exact while no
    // other thread loads or unloads. Two attaches and one detach give 1.
    return g_attaches.load() - g_detaches.load();
}

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counters are global and outlive each fixture, so they start again from zero for
        // every test.
        g_attaches = 0;
        g_detaches = 0;
    }
    // Runs before the env member is destroyed, so modules left over from a test are let go while
    // the environment still exists.
    void TearDown() override { CoFreeUnusedLibraries(); }

    static void SetServer(const CLSID& clsid, const std::wstring& value) {
        // A failed ASSERT in here returns from this helper only; the calling test carries on.
        ASSERT_TRUE(com::testing::WriteClassesRootValue(
            L"CLSID\\" + com::GuidText(clsid) + L"\\InprocServer32", L"", value));
    }

    com::testing::Environment env;
};

// One row of the table: what to register, how to ask, and what should come back. Whether an object
// is expected follows from hr.
struct ResolutionCase {
    const char* name;
    CLSID clsid;
    std::wstring server;  // empty: no key
    DWORD context;
    HRESULT hr;
    int loadedAfter;  // test server loads held after creation, before anything is released
};

// The rows share one environment and keys stay once written, so their order matters. The row
// without a key has to precede the others that use kMissing, because those write one.
TEST_F(ModuleTest, ResolutionTable) {
    using namespace com::literals;
    // The process id in the name keeps test processes running side by side from using the same
    // file.
    const std::filesystem::path notAModule =
        std::filesystem::temp_directory_path() / ("com_not_a_module_" + std::to_string(getpid()) + ".so");
    // The temporary stream closes at the end of the statement, so the text is on disk before a row
    // tries to load it.
    std::ofstream(notAModule) << "plain text, no module";
    const CLSID kMissing = "{5B3E1C2A-7D44-4E19-A0C6-11F0D2B3A0F1}"_guid;

    // A path that leads to no file gives ERROR_MOD_NOT_FOUND, while a file that is there but
    // cannot serve gives CO_E_ERRORINDLL. After a factory failure the module is still loaded,
    // hence the 1, until unused libraries are freed. The built-in row expects 0 because only the
    // test server is counted.
    const ResolutionCase cases[] = {
        {"built-in", CLSID_CMultiLanguage, L"@platform:com", CLSCTX_INPROC_SERVER, S_OK, 0},
        {"module path", server::kWidget, kServerPath, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, S_OK, 1},
        {"handler only", server::kWidget, kServerPath, CLSCTX_INPROC_HANDLER, S_OK, 1},
        {"no key", kMissing, L"", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG, 0},
        {"module missing", kMissing, L"/nonexistent/folder/com_server.so", CLSCTX_INPROC_SERVER,
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), 0},
        {"relative path", kMissing, L"com_test_server.so", CLSCTX_INPROC_SERVER,
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), 0},
        {"not a module", kMissing, notAModule.wstring(), CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL, 0},
        {"export missing", kMissing, kNoExportsPath, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL, 0},
        {"built-in unknown", kMissing, L"@platform:no-such-library", CLSCTX_INPROC_SERVER,
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), 0},
        {"factory failure", server::kBrokenWidget, kServerPath, CLSCTX_INPROC_SERVER, server::kBrokenResult,
         1},
        {"local server only", server::kWidget, kServerPath, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG, 0},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.server.empty()) {
            SetServer(c.clsid, c.server);
        }
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, object.ReceiveVoid()), c.hr);
        EXPECT_EQ(object != nullptr, SUCCEEDED(c.hr));
        EXPECT_EQ(Loaded(), c.loadedAfter);
        // The object has to go first; a live one would keep the module loaded and the count below
        // at 1.
        object.Reset();
        CoFreeUnusedLibraries();
        EXPECT_EQ(Loaded(), 0);
    }
    std::filesystem::remove(notAModule);
}

TEST_F(ModuleTest, RegisteredClassObjectComesBeforeTheRegistry) {
    // The key is valid, so the registry route would succeed. E_ABORT can therefore only come from
    // the registered class object.
    SetServer(server::kWidget, kServerPath);
    com::testing::FailingFactory failing(server::kWidget, E_ABORT);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(server::kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              E_ABORT);
    EXPECT_EQ(g_attaches.load(), 0) << "the module was not loaded";
}

TEST_F(ModuleTest, ServerUnloadsExactlyWhenItSaysItCan) {
    SetServer(server::kWidget, kServerPath);
    ComPtr<IPersist> first, second;
    ASSERT_EQ(
        CoCreateInstance(server::kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, first.ReceiveVoid()),
        S_OK);
    ASSERT_EQ(
        CoCreateInstance(server::kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, second.ReceiveVoid()),
        S_OK);
    // Both creations share a single load, so there is one attach for two objects.
    EXPECT_EQ(g_attaches.load(), 1) << "one load per module path";
    first.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 1) << "an object is still alive";
    second.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(g_detaches.load(), 1);

    // A class object handed out keeps its module, although the server does not count it.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(server::kWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.ReceiveVoid()),
              S_OK);
    // The first load was already detached above, so this is a new one and the total rises to 2.
    EXPECT_EQ(g_attaches.load(), 2);
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 1) << "held factory";
    // From here the lock takes over from the held factory as the reason to stay loaded.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 1) << "server locked";

    // The earlier pointer was given up, so a class object is fetched again to undo the lock. The
    // module never left, and the attach count stays at 2.
    ASSERT_EQ(CoGetClassObject(server::kWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.ReceiveVoid()),
              S_OK);
    EXPECT_EQ(g_attaches.load(), 2) << "still the same load";
    // Lock and factory each keep the module, so both must be gone before the call that unloads it.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(g_detaches.load(), 2);
    EXPECT_EQ(Loaded(), 0);
}

// Creations on several threads while another keeps freeing unused modules: every creation succeeds and the
// module is gone once the last object is.
TEST_F(ModuleTest, CreationAndUnloadingOnRealThreads) {
    SetServer(server::kWidget, kServerPath);
    std::atomic<bool> creating{true};
    std::atomic<int> created{0};
    std::thread freer([&] {
        // Keeps asking for an unload, so that it can fall between finding the module and the
        // moment its new object counts as alive.
        while (creating.load()) {
            CoFreeUnusedLibraries();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 100; ++i) {
                ComPtr<IPersist> p;
                if (CoCreateInstance(server::kWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                                     p.ReceiveVoid()) == S_OK) {
                    ++created;
                }
            }
            CoUninitialize();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Cleared only after the workers are joined, so the freeing overlaps their whole run. Without
    // it the join below would never return.
    creating = false;
    freer.join();
    // Four threads times 100 creations.
    EXPECT_EQ(created.load(), 400);
    // The last object may have been released after the freeing thread's final pass, so one more
    // call is needed.
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 0);
    // The number of loads depends on timing, as the module may come and go between creations. Only
    // the balance is fixed.
    EXPECT_EQ(g_attaches.load(), g_detaches.load());
}

TEST_F(ModuleTest, AggregationReachesTheModuleFactoryUnchanged) {
    SetServer(server::kWidget, kServerPath);
    // Offers an interface the test expects to reach through the inner object, and does not list
    // IPersist.
    class Outer final : public com::ObjectBase<Outer, IServiceProvider> {
      public:
        HRESULT QueryService(REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    };
    auto outer = com::MakeObject<Outer>();
    ComPtr<IUnknown> inner;
    ASSERT_EQ(CoCreateInstance(server::kWidget, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               inner.ReceiveVoid()),
              S_OK);
    ComPtr<IPersist> persist;
    // The pointer from creation is the inner object's own unknown, so it finds the inner IPersist
    // without asking the outer object.
    ASSERT_EQ(inner->QueryInterface(IID_IPersist, persist.ReceiveVoid()), S_OK);
    ComPtr<IServiceProvider> viaOuter;
    EXPECT_EQ(persist->QueryInterface(IID_IServiceProvider, viaOuter.ReceiveVoid()), S_OK)
        << "the inner object's interfaces answer for the outer object";
    void* refused = nullptr;
    EXPECT_EQ(CoCreateInstance(server::kWidget, outer.get(), CLSCTX_INPROC_SERVER, IID_IPersist, &refused),
              CLASS_E_NOAGGREGATION);
}

TEST_F(ModuleTest, ProgIdAndInvokeThroughTheServersOwnRegistration) {
    ASSERT_EQ(com::CallServerRegistration(kServerPath, com::ServerRegistration::kRegister), S_OK);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(server::kProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, server::kWidget);
    ASSERT_EQ(CLSIDFromProgID(server::kVersionIndependentProgId, &clsid), S_OK);
    // CLSIDFromString also accepts a ProgID, not just braced text. The creation below uses the
    // class id written here.
    EXPECT_EQ(CLSIDFromString(server::kProgId, &clsid), S_OK);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(server::kWidget, &progId), S_OK);
    EXPECT_STREQ(progId, server::kProgId);
    CoTaskMemFree(progId);

    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.ReceiveVoid()),
              S_OK);
    com::Variant sum;
    // The number 40 and the text "2" are added after conversion, giving 42 as a 64-bit integer.
    EXPECT_EQ(com::InvokeWithResult(dispatch.get(), 1, sum.Receive(), std::int32_t{40}, L"2"), S_OK);
    EXPECT_EQ(sum.vt, VT_I8);
    EXPECT_EQ(sum.llVal, 42);
    com::Variant length;
    // The number 12345 is measured as text, which has five characters.
    EXPECT_EQ(com::InvokeWithResult(dispatch.get(), 2, length.Receive(), std::uint64_t{12345}), S_OK);
    EXPECT_EQ(length.ulVal, 5u);
    EXPECT_EQ(com::Invoke(dispatch.get(), 1, L"not a number", 1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(com::Invoke(dispatch.get(), 7), DISP_E_MEMBERNOTFOUND);
    // Gives up the last object before the server's registration is removed.
    dispatch.Reset();

    ASSERT_EQ(com::CallServerRegistration(kServerPath, com::ServerRegistration::kUnregister), S_OK);
    EXPECT_EQ(CLSIDFromProgID(server::kProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(L"..\\CLSID", &clsid), CO_E_CLASSSTRING) << "a ProgID is one key name";
    EXPECT_EQ(CLSIDFromString(L"{not a guid}", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ModuleTest, MultiLanguageTagsFromTheBuiltInServer) {
    ComPtr<IMultiLanguage> languages;
    ASSERT_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_IMultiLanguage, languages.ReceiveVoid()),
              S_OK);
    com::BStr tag;
    ASSERT_EQ(languages->GetRfc1766FromLcid(1033, tag.Receive()), S_OK);
    // English keeps its region in the tag, while 1041, Japanese, comes back as the bare language.
    EXPECT_EQ(tag, L"en-us");
    ASSERT_EQ(languages->GetRfc1766FromLcid(1041, tag.Receive()), S_OK);
    EXPECT_EQ(tag, L"ja");
    EXPECT_EQ(languages->GetRfc1766FromLcid(0x7FFF, tag.Receive()), E_FAIL);
    LCID locale = 0;
    // Case does not matter on the way in: EN-GB is found as 2057, which is 0x809.
    EXPECT_EQ(languages->GetLcidFromRfc1766(&locale, com::BStr(L"EN-GB").get()), S_OK);
    EXPECT_EQ(locale, 2057u);
    // The method is not implemented, and says so even for a null pointer.
    EXPECT_EQ(languages->GetNumberOfCodePageInfo(nullptr), E_NOTIMPL);
}

}  // namespace
