/*
 * Checks that CGenericList keeps its order through changes at both ends and reuses freed nodes,
 * and that CAMThread hands requests to a worker thread and returns each reply to the caller.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/base/generic_list.h"
#include "platform/dshow/base/sync.h"
#include "platform/win32/testing/system.h"

namespace {

TEST(GenericList, KeepsOrderAndReusesCachedNodes) {
    int a = 1, b = 2, c = 3;
    CGenericList<int> list(L"numbers", 2);
    list.AddTail(&b);
    list.AddTail(&c);
    POSITION first = list.AddHead(&a);
    std::vector<int> seen;
    for (POSITION p = list.GetHeadPosition(); p;) {
        seen.push_back(*list.GetNext(p));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // Frees b's node and then a's; the next AddTail must return a's old position, so the cache
    // gives back the node freed last.
    EXPECT_EQ(list.Remove(list.Find(&b)), &b);
    EXPECT_EQ(list.RemoveHead(), &a);
    // A freed node comes back from the cache.
    EXPECT_EQ(list.AddTail(&a), first);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.RemoveTail(), &a);
    EXPECT_EQ(list.RemoveTail(), &c);
    EXPECT_TRUE(list.IsEmpty());
}

class Worker final : public CAMThread {
  public:
    std::vector<DWORD> handled;

  protected:
    // Request 0 is answered before the thread returns, since CallWorker blocks until Reply.
    DWORD ThreadProc() override {
        for (;;) {
            const DWORD request = GetRequest();
            handled.push_back(request);
            Reply(request * 10);
            if (request == 0) {
                return 0;
            }
        }
    }
};

TEST(AMThread, CallWorkerWaitsForTheReply) {
    win32::testing::System system;
    Worker worker;
    ASSERT_TRUE(worker.Create());
    EXPECT_FALSE(worker.Create());
    EXPECT_EQ(worker.CallWorker(4), 40u);
    EXPECT_EQ(worker.CallWorker(7), 70u);
    EXPECT_EQ(worker.CallWorker(0), 0u);
    worker.Close();
    EXPECT_FALSE(worker.ThreadExists());
    // Read without a lock because Close has waited for the thread to end.
    EXPECT_EQ(worker.handled, (std::vector<DWORD>{4, 7, 0}));
}

}  // namespace
