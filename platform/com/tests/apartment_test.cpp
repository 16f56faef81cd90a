/*
 * Checks the per-thread initialisation count and model by running scripted calls on new threads,
 * where both start from nothing. Run turns a step's name into a call, and RunSteps compares the
 * answer, count and model after each one. Other tests check that creation and registration are
 * refused without initialisation, and that the entry points found by name act on the same thread
 * state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/objbase.h"
#include "platform/com/testing/environment.h"
#include "platform/win32/ext.h"

namespace {

using com::ThreadModel;

struct InitStep {
    const char* call;
    HRESULT hr;
    int count;
    ThreadModel model;
};

// Each step runs on a fresh thread's state, in order.
HRESULT Run(const char* call) {
    const std::string_view c(call);
    if (c == "sta") {
        return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    if (c == "plain") {
        return CoInitialize(nullptr);
    }
    if (c == "mta") {
        return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    if (c == "flags4") {
        return CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
    }
    if (c == "sta+4") {
        return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    }
    if (c == "bad flags") {
        return CoInitializeEx(nullptr, 0x100);
    }
    // Names not matched above, such as "uninit", end up here. CoUninitialize returns nothing, so
    // S_OK is given for the table to compare.
    CoUninitialize();
    return S_OK;
}

void RunSteps(std::initializer_list<InitStep> steps) {
    std::thread([&] {
        int n = 0;
        for (const InitStep& s : steps) {
            EXPECT_EQ(Run(s.call), s.hr) << "step " << n << " " << s.call;
            EXPECT_EQ(com::ThreadInitCount(), s.count) << "step " << n << " " << s.call;
            EXPECT_EQ(com::CurrentThreadModel(), s.model) << "step " << n << " " << s.call;
            ++n;
        }
        // A script may end while still initialised, as the long table does with a count of 1, so
        // the thread balances its calls before it ends.
        while (com::ThreadInitCount() > 0) {
            CoUninitialize();
        }
    }).join();
}

constexpr auto kSta = ThreadModel::kApartment;
constexpr auto kMta = ThreadModel::kMultithreaded;
constexpr auto kNone = ThreadModel::kNone;

// The first successful call fixes the model. A repeat with the same model answers S_FALSE but
// still counts, so it needs its own uninit; a call with the other model fails and does not count.
// Here "plain" and "sta" give 2, the two refused calls leave it at 2, and two uninits reach 0 and
// clear the model, so the next call may choose multithreaded.
TEST(ApartmentTest, InitialisationTable) {
    RunSteps({{"plain", S_OK, 1, kSta},
              {"sta", S_FALSE, 2, kSta},
              {"mta", RPC_E_CHANGED_MODE, 2, kSta},
              {"flags4", RPC_E_CHANGED_MODE, 2, kSta},
              {"uninit", S_OK, 1, kSta},
              {"uninit", S_OK, 0, kNone},
              {"uninit", S_OK, 0, kNone},  // one too many: ignored
              {"flags4", S_OK, 1, kMta},   // flags 4 alone: multithreaded
              {"mta", S_FALSE, 2, kMta},
              {"sta+4", RPC_E_CHANGED_MODE, 2, kMta},
              {"uninit", S_OK, 1, kMta},
              {"uninit", S_OK, 0, kNone},
              {"sta+4", S_OK, 1, kSta},
              {"bad flags", E_INVALIDARG, 1, kSta}});
}

TEST(ApartmentTest, EachThreadKeepsItsOwnCount) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The other thread can choose multithreaded although this one is already apartment-threaded;
    // neither sees the other's model.
    RunSteps({{"mta", S_OK, 1, kMta}});
    EXPECT_EQ(com::ThreadInitCount(), 1);
    EXPECT_EQ(com::CurrentThreadModel(), kSta);
    CoUninitialize();
}

TEST(ApartmentTest, CreationNeedsAnInitialisedThread) {
    std::thread([] {
        // Starts as a non-null value, its own address, so the null check below proves that the
        // failed call cleared it.
        void* object = &object;
        EXPECT_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage,
                                   &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(
            CoGetClassObject(CLSID_CMultiLanguage, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
            CO_E_NOTINITIALIZED);
        DWORD cookie;
        // The cookie's address is no real object. The call has to refuse because of the thread
        // before it uses the pointer in any way.
        EXPECT_EQ(CoRegisterClassObject(CLSID_CMultiLanguage, reinterpret_cast<IUnknown*>(&cookie),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  CO_E_NOTINITIALIZED);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
        EXPECT_EQ(
            CoGetClassObject(CLSID_CMultiLanguage, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
            CO_E_NOTINITIALIZED)
            << "after its last uninit a thread is uninitialised again";
    }).join();
}

}  // namespace

namespace {

// Programs look the initialisation up by name in the system's OLE library, with flags 4.
TEST(ApartmentTest, InitialisationThroughTheOleLibraryByName) {
    com::testing::Environment env;  // its thread is apartment-threaded; the lookup runs on a fresh one
    std::thread([] {
        HMODULE ole = LoadLibraryA("ole32.dll");
        ASSERT_NE(ole, nullptr);
        auto init = win32ext::ProcAs<HRESULT(void*, DWORD)>(GetProcAddress(ole, "CoInitializeEx"));
        auto uninit = win32ext::ProcAs<void()>(GetProcAddress(ole, "CoUninitialize"));
        ASSERT_TRUE(init && uninit);
        // The apartment flag is absent from 4, so the model is multithreaded.
        EXPECT_EQ(init(nullptr, 4), S_OK);
        EXPECT_EQ(com::CurrentThreadModel(), ThreadModel::kMultithreaded);
        uninit();
        EXPECT_EQ(com::ThreadInitCount(), 0);
        EXPECT_EQ(GetProcAddress(ole, "NoSuchExport"), nullptr);
        FreeLibrary(ole);
    }).join();
}

}  // namespace
