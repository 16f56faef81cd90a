/*
 * Puts a class object that refuses to create anything in the place of a real class, and takes it
 * away again on destruction.
 */
#include "platform/com/testing/failing_factory.h"

namespace com::testing {
namespace {

class Failing final : public ObjectBase<Failing, IClassFactory> {
  public:
    explicit Failing(HRESULT hr) : hr_(hr) {}
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
        if (object) {
            *object = nullptr;
        }
        return hr_;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

  private:
    HRESULT hr_;
};

}  // namespace

FailingFactory::FailingFactory(const CLSID& clsid, HRESULT hr) {
    auto factory = MakeObject<Failing>(hr);
    // The local reference ends with this constructor; from then on the registration must keep the
    // factory alive.
    registration_ =
        CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

FailingFactory::~FailingFactory() {
    // The cookie is meaningful only after a successful registration.
    if (SUCCEEDED(registration_)) {
        CoRevokeClassObject(cookie_);
    }
}

}  // namespace com::testing
