#pragma once
// A video data transformer that keeps what it is given: the mode, the two halves of a settings record and the
// value source; nothing else of it works.

#include "platform/com/object_base.h"
#include "platform/dshow/dshow.h"
#include "platform/outside/interfaces.h"

namespace nuvra::testing {

class FakeTransformer final : public com::ObjectBase<FakeTransformer, IBaseFilter, IQnVideoDataTransformer> {
  public:
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT Pause() override { return E_NOTIMPL; }
    HRESULT Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    HRESULT GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT GetFrameFormat(QnFrameFormat*) override { return E_NOTIMPL; }
    HRESULT SetProcessing(LONG, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT ArmGrab(LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT IsGrabDone(LONG*) override { return E_NOTIMPL; }
    HRESULT SetSettingsRecord(const BYTE* one, const BYTE* two) override {
        first = one;
        second = two;
        return S_OK;
    }
    HRESULT SetMode(LONG value) override {
        mode = value;
        return S_OK;
    }
    HRESULT GetMode(LONG*) override { return E_NOTIMPL; }
    HRESULT RegisterValueCallback(IQnValueSource* s) override {
        source = s;
        return S_OK;
    }

    LONG mode = -1;
    const BYTE* first = nullptr;
    const BYTE* second = nullptr;
    IQnValueSource* source = nullptr;
};

}  // namespace nuvra::testing
