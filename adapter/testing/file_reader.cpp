// The file reader stand-in: the platform's asynchronous reader aggregated under the reader's class id, with
// the reader's control interface on top. The inner reader types "Output" by the stream's pack header and
// asks the file's length at every read, so it follows the file its live source (a file writer) grows.

#include <new>

#include "adapter/testing/standin_classes.h"
#include "filters/interface/filter_classes.h"
#include "platform/com/com_ptr.h"
#include "platform/com/objbase.h"
#include "platform/outside/interfaces.h"

namespace nuvra::testing {
namespace {

class FileReaderStandIn final : public CUnknown, public IQnFileReaderControl {
  public:
    FileReaderStandIn(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"file reader stand-in", outer, phr) {
        // The inner reader's interfaces are reached through this object's identity.
        const HRESULT hr = CoCreateInstance(CLSID_AsyncReader, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&inner_));
        if (FAILED(hr) && phr) {
            *phr = hr;
        }
    }
    ~FileReaderStandIn() override {
        if (inner_) {
            inner_->Release();
        }
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == com::uuid_of<IQnFileReaderControl>()) {
            return GetInterface(static_cast<IQnFileReaderControl*>(this), object);
        }
        if (iid == IID_IUnknown || !inner_) {
            return CUnknown::NonDelegatingQueryInterface(iid, object);
        }
        return inner_->QueryInterface(iid, object);
    }

    HRESULT GetPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetPosition(LONGLONG) override { return E_NOTIMPL; }
    HRESULT Reserved(DWORD) override { return E_NOTIMPL; }
    HRESULT GetFileName(LPWSTR) override { return E_NOTIMPL; }
    HRESULT GetLength(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetLiveFlag(BYTE*) override { return E_NOTIMPL; }
    HRESULT SetValue64(LONGLONG) override { return E_NOTIMPL; }
    HRESULT GetLiveSource(IQnFileWriter**) override { return E_NOTIMPL; }
    HRESULT SetLiveFlag(DWORD live) override {
        live_ = live;
        return S_OK;
    }
    HRESULT SetLiveSource(IQnFileWriter* writer) override {
        liveSource_ = com::ComPtr<IQnFileWriter>(writer);
        if (writer) {
            currentWriter_ = liveSource_;
        }
        return S_OK;
    }

  private:
    IUnknown* inner_ = nullptr;  // the aggregated reader's own unknown
    DWORD live_ = 0;
    com::ComPtr<IQnFileWriter> liveSource_;
    com::ComPtr<IQnFileWriter> currentWriter_;
};

}  // namespace

CUnknown* CreateFileReaderStandIn(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) FileReaderStandIn(outer, phr);
}

}  // namespace nuvra::testing
