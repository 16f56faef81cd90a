// The server module end to end: registered by the registration tool, created by a client program of its
// own through the registry, unloaded when its last object is gone.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

#include "hwaccess/mgr/framework/tests/registry_tree.h"
#include "hwaccess/mgr/interface/nuvra_mgr.h"
#include "platform/com/testing/environment.h"

namespace {

using qnserver::testing::ClassesTree;
using Tree = std::map<std::string, std::string>;

// Relative to HKEY_CLASSES_ROOT; ClassesTree results use the same path as their key prefix.
const std::string kClassKey = "CLSID\\{189D9491-F9A0-485A-B060-7614B1538D00}";

struct Outcome {
    // -1 when the program could not be started or did not exit normally.
    int exitCode;
    std::string output;
};

class ServerModuleTest : public ::testing::Test {
  protected:
    // Runs a program with this test's state folders, so it sees the same registry.
    Outcome Run(const std::string& arguments) {
        // The folders are set for this one command. The arguments go in unquoted so they can hold
        // several words, which leaves quoting to the caller, and stderr is merged because popen
        // reads stdout alone.
        const std::string command = "VEMBA_STATE_DIR='" + env.system().stateRoot().string() +
                                    "' VEMBA_RUNTIME_DIR='" + env.system().runtimeDir().string() + "' " +
                                    arguments + " 2>&1";
        Outcome outcome{-1, {}};
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            return outcome;
        }
        char buffer[512];
        while (std::fgets(buffer, sizeof(buffer), pipe)) {
            outcome.output += buffer;
        }
        // pclose waits for the shell and gives a wait status, not an exit code, so the code has to
        // be taken out of it.
        const int status = ::pclose(pipe);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
    Outcome Register(bool unregister = false) {
        return Run(std::string(VEMBA_REGSVR) + (unregister ? " /u '" : " '") + NUVRA_MGR_MODULE + "'");
    }

    com::testing::Environment env;
};

TEST_F(ServerModuleTest, RegisteredModuleServesAClientProgram) {
    const Outcome registration = Register();
    ASSERT_EQ(registration.exitCode, 0) << registration.output;

    Tree classTree = ClassesTree(kClassKey);
    // A missing key gives an empty path here, which the load below then reports.
    const std::string modulePath = classTree[kClassKey + "\\InprocServer32"];
    // The path is the loader's own name for the module, and the loader takes it back.
    HMODULE module = LoadLibraryA(modulePath.c_str());
    ASSERT_NE(module, nullptr) << modulePath;
    char loadedPath[MAX_PATH] = {};
    GetModuleFileNameA(module, loadedPath, MAX_PATH);
    EXPECT_EQ(loadedPath, modulePath);
    FreeLibrary(module);
    // The path is compared with itself, as the load above has already tested it. This comparison
    // settles the other three values and that the class has no further keys.
    EXPECT_EQ(classTree, (Tree{
                             {kClassKey, "Quenlor Nuvra Manager (Varen)"},
                             {kClassKey + "\\InprocServer32", modulePath},
                             {kClassKey + "\\ProgID", "Quenlor.qnNuvraMgr.1"},
                             {kClassKey + "\\VersionIndependentProgID", "Quenlor.qnNuvraMgr"},
                         }));
    EXPECT_EQ(ClassesTree("Quenlor.qnNuvraMgr"),
              (Tree{
                  {"Quenlor.qnNuvraMgr", "Quenlor Nuvra Manager (Varen)"},
                  {"Quenlor.qnNuvraMgr\\CLSID", "{189D9491-F9A0-485A-B060-7614B1538D00}"},
                  {"Quenlor.qnNuvraMgr\\CurVer", "Quenlor.qnNuvraMgr.1"},
                  {"Quenlor.qnNuvraMgr\\GUID", "{189D9491-F9A0-485A-B060-7614B1538D01}"},
              }));
    EXPECT_EQ(ClassesTree("Quenlor.qnNuvraMgr.1"),
              (Tree{
                  {"Quenlor.qnNuvraMgr.1", "Quenlor Nuvra Manager (Varen)"},
                  {"Quenlor.qnNuvraMgr.1\\CLSID", "{189D9491-F9A0-485A-B060-7614B1538D00}"},
              }));

    const Outcome client = Run(NUVRA_MGR_CLIENT);
    EXPECT_EQ(client.exitCode, 0) << client.output;
    // Expected once per created manager, ahead of the "create" line. The client source does not
    // print it, so it comes from the creation itself.
    const std::string trace = "CQNUnknown: \tNot aggregating; delegate to nondelegating IUnknown.\n";
    std::string expected;
    // The class id round has no lookup step, so it gives 8 lines and each ProgID round 9, 26 in
    // all.
    for (const std::string how : {"class id", "Quenlor.qnNuvraMgr", "Quenlor.qnNuvraMgr.1"}) {
        if (how != "class id") {
            expected += how + ": class id: ok\n";
        }
        expected += trace;
        // These names and their order must follow the client's Check calls, because the whole
        // output is compared as one string.
        for (const char* step : {"create", "module loaded", "101 zeroes the table", "102 enumerates",
                                 "103 refuses a device not present", "released", "module unloaded"}) {
            expected += how + ": " + step + ": ok\n";
        }
    }
    EXPECT_EQ(client.output, expected);
}

// Unregisters twice: first with a LocalServer32 key beside the module's own, when the shared keys
// must stay, then without it, when the whole registration must go.
TEST_F(ServerModuleTest, UnregistrationKeepsAClassThatAlsoHasALocalServer) {
    ASSERT_EQ(Register().exitCode, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (kClassKey + "\\LocalServer32").c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(Register(true).exitCode, 0);
    // Registration makes four keys and the test adds LocalServer32, which is five; losing
    // InprocServer32 leaves four.
    EXPECT_EQ(ClassesTree(kClassKey).size(), 4u)
        << "class key, LocalServer32, ProgID, VersionIndependentProgID";
    EXPECT_EQ(ClassesTree(kClassKey).count(kClassKey + "\\InprocServer32"), 0u);
    // Both ProgID trees keep the sizes they had after registration, 4 and 2, since the remaining
    // local server is still reached through them.
    EXPECT_EQ(ClassesTree("Quenlor.qnNuvraMgr").size(), 4u);
    EXPECT_EQ(ClassesTree("Quenlor.qnNuvraMgr.1").size(), 2u);

    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, (kClassKey + "\\LocalServer32").c_str()), ERROR_SUCCESS);
    // InprocServer32 is already gone at this point, so this also shows that unregistering again
    // succeeds.
    ASSERT_EQ(Register(true).exitCode, 0);
    EXPECT_TRUE(ClassesTree(kClassKey).empty());
    EXPECT_TRUE(ClassesTree("Quenlor.qnNuvraMgr").empty());
    EXPECT_TRUE(ClassesTree("Quenlor.qnNuvraMgr.1").empty());
}

}  // namespace
