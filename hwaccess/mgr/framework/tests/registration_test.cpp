/*
 * Checks what registering and unregistering one row does to the registry. Whole key trees are
 * compared with expected maps, so an extra key or value fails a test as surely as a missing one.
 * Injected registry failures then show where the work stops and which keys are left.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hwaccess/mgr/framework/qn_registration.h"
#include "hwaccess/mgr/framework/tests/registry_tree.h"
#include "platform/com/testing/environment.h"
#include "platform/win32/testing/seams.h"

namespace {

using namespace com::literals;
using qnserver::testing::ClassesTree;
using Tree = std::map<std::string, std::string>;
using win32::testing::RegFaults;
using win32::testing::RegOp;

// The two ids differ only in their last digit, D for the class and E for the interface, so a
// mix-up shows in the trees. The class id is written in lower case here and expected in upper
// case, which also tests the conversion. No object is created, so the create function is null.
const qnserver::CFactoryEntry kRow = {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"_guid,
                                      "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E}"_guid,
                                      nullptr,
                                      "Quenlor Test Manager (Varen)",
                                      "Quenlor.qnTestMgr",
                                      "Quenlor.qnTestMgr.1",
                                      {0, 0}};
const char kModule[] = "Z:\\opt\\vemba\\qnTestMgr_G1.so";
const std::string kClassKey = "CLSID\\{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

// Makes a key without values. Missing parent keys are created on the way, so one call can build a
// nested path.
bool WriteKey(const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

class RegistrationTest : public ::testing::Test {
  protected:
    // Faults are set through static calls, so one left behind could reach the next test.
    void TearDown() override { RegFaults::Clear(); }
    com::testing::Environment env;
};

TEST_F(RegistrationTest, WritesEveryKeyWithItsDefaultText) {
    ASSERT_EQ(qnserver::RegisterRow(kRow, kModule), S_OK);
    EXPECT_EQ(ClassesTree(kClassKey), (Tree{
                                          {kClassKey, "Quenlor Test Manager (Varen)"},
                                          {kClassKey + "\\InprocServer32", kModule},
                                          {kClassKey + "\\ProgID", "Quenlor.qnTestMgr.1"},
                                          {kClassKey + "\\VersionIndependentProgID", "Quenlor.qnTestMgr"},
                                      }));
    // The version-independent key carries CurVer and GUID, which the versioned key below lacks.
    // GUID holds the interface id, ending in E.
    EXPECT_EQ(ClassesTree("Quenlor.qnTestMgr"),
              (Tree{
                  {"Quenlor.qnTestMgr", "Quenlor Test Manager (Varen)"},
                  {"Quenlor.qnTestMgr\\CLSID", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"},
                  {"Quenlor.qnTestMgr\\CurVer", "Quenlor.qnTestMgr.1"},
                  {"Quenlor.qnTestMgr\\GUID", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4E}"},
              }));
    EXPECT_EQ(ClassesTree("Quenlor.qnTestMgr.1"),
              (Tree{
                  {"Quenlor.qnTestMgr.1", "Quenlor Test Manager (Varen)"},
                  {"Quenlor.qnTestMgr.1\\CLSID", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"},
              }));
}

TEST_F(RegistrationTest, UnregistrationRemovesAllOrOnlyTheInProcessServer) {
    ASSERT_EQ(qnserver::RegisterRow(kRow, kModule), S_OK);
    ASSERT_TRUE(WriteKey(kClassKey + "\\LocalServer32"));
    // Two levels below the server key, so the removal has to descend before it can delete the
    // parent.
    ASSERT_TRUE(WriteKey(kClassKey + "\\InprocServer32\\Deeper\\Still"));
    EXPECT_EQ(qnserver::UnregisterRow(kRow), S_OK);
    const Tree kept = ClassesTree(kClassKey);
    EXPECT_EQ(kept.count(kClassKey + "\\LocalServer32"), 1u);
    EXPECT_EQ(kept.count(kClassKey + "\\InprocServer32"), 0u);
    EXPECT_EQ(kept.count(kClassKey + "\\ProgID"), 1u);
    // Untouched: the key itself, CLSID, CurVer and GUID make four entries; the versioned key and
    // its CLSID make two.
    EXPECT_EQ(ClassesTree("Quenlor.qnTestMgr").size(), 4u);
    EXPECT_EQ(ClassesTree("Quenlor.qnTestMgr.1").size(), 2u);

    // With LocalServer32 gone, the same unregister call now removes the class key and both ProgID
    // keys.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, (kClassKey + "\\LocalServer32").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(qnserver::UnregisterRow(kRow), S_OK);
    EXPECT_TRUE(ClassesTree(kClassKey).empty());
    EXPECT_TRUE(ClassesTree("Quenlor.qnTestMgr").empty());
    EXPECT_TRUE(ClassesTree("Quenlor.qnTestMgr.1").empty());
    EXPECT_EQ(qnserver::UnregisterRow(kRow), S_OK) << "nothing left to remove is no failure";
}

TEST_F(RegistrationTest, FailedWriteIsAnswered) {
    RegFaults::Add({HKEY_CLASSES_ROOT, "quenlor.qntestmgr\\curver", RegOp::Set, ERROR_ACCESS_DENIED});
    EXPECT_EQ(qnserver::RegisterRow(kRow, kModule), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // The versioned ProgID is written after the version-independent one, so a failure at CurVer
    // leaves it absent.
    EXPECT_TRUE(ClassesTree("Quenlor.qnTestMgr.1").empty()) << "registration stops at the failure";
}

TEST_F(RegistrationTest, KeyThatCannotBeRemovedEndsTheRemovalWithItsFailure) {
    ASSERT_EQ(qnserver::RegisterRow(kRow, kModule), S_OK);
    // Removal takes the class key first, then the version-independent ProgID, then the versioned
    // one. A refusal at CurVer therefore falls in the middle, with one tree gone and one still
    // whole.
    RegFaults::Add({HKEY_CLASSES_ROOT, "quenlor.qntestmgr\\curver", RegOp::Delete, ERROR_ACCESS_DENIED});
    EXPECT_EQ(qnserver::UnregisterRow(kRow), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(ClassesTree(kClassKey).empty()) << "keys before the failure are gone";
    EXPECT_EQ(ClassesTree("Quenlor.qnTestMgr").count("Quenlor.qnTestMgr\\CurVer"), 1u);
    EXPECT_EQ(ClassesTree("Quenlor.qnTestMgr.1").size(), 2u) << "nothing after the failure is touched";
}

}  // namespace
