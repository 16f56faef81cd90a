#pragma once
// Video data transformers for tests: an inert one whose every call answers E_NOTIMPL, for a test to give the
// calls it scripts; and one that keeps what it is given: the mode, the two halves of a settings record and
// the value source.

#include "adapter/tests/inert_filter.h"
#include "platform/outside/interfaces.h"

namespace nuvra::testing {

template <class Derived>
class InertTransformer : public InertFilter<Derived, IQnVideoDataTransformer> {
  public:
    HRESULT GetStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT GetFrameFormat(QnFrameFormat*) override { return E_NOTIMPL; }
    HRESULT SetProcessing(LONG, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT ArmGrab(LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT IsGrabDone(LONG*) override { return E_NOTIMPL; }
    HRESULT SetSettingsRecord(const BYTE*, const BYTE*) override { return E_NOTIMPL; }
    HRESULT SetMode(LONG) override { return E_NOTIMPL; }
    HRESULT GetMode(LONG*) override { return E_NOTIMPL; }
    HRESULT RegisterValueCallback(IQnValueSource*) override { return E_NOTIMPL; }
};

class FakeTransformer final : public InertTransformer<FakeTransformer> {
  public:
    HRESULT SetSettingsRecord(const BYTE* one, const BYTE* two) override {
        first = one;
        second = two;
        return S_OK;
    }
    HRESULT SetMode(LONG value) override {
        mode = value;
        return S_OK;
    }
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
