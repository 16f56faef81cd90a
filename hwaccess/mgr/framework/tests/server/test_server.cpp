// A server module on the framework, built twice (TEST_SERVER_INDEX 1 and 2) so a test can load two modules
// that link the same archive and see that each keeps its own counters and module handle.

#include "hwaccess/mgr/framework/qn_server.h"
#include "hwaccess/mgr/framework/tests/server/test_server_ids.h"

namespace {

class Widget final : public qnserver::CQNObject<IPersist> {
  public:
    using CQNObject::CQNObject;
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = qn_test_server::ClassId(TEST_SERVER_INDEX);
        return S_OK;
    }
};

const qnserver::CFactoryEntry kTable[] = {
    {qn_test_server::ClassId(TEST_SERVER_INDEX),
     IID_IPersist,
     &qnserver::CreateObject<Widget>,
     "Framework Test Widget",
     "Vemba.FrameworkTestWidget",
     "Vemba.FrameworkTestWidget.1",
     {0, 0}},
};

}  // namespace

QN_DEFINE_SERVER_EXPORTS(kTable)
