/*
 * Lets a test run code that seeks through IMediaSeeking without a graph. The test presets the
 * public fields, hands over the interface, then reads the fields back. A seek moves the position
 * that later queries report, and nothing advances it between calls.
 */
#pragma once
// A graph's seeking in 100 ns units: it keeps the positions set (absolute, the stop position unchanged, as
// the adapter always sets them), the rate and a log of both calls; duration and position are the test's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/dshow.h"

namespace nuvra::testing {

class FakeSeeking final : public IMediaSeeking {
  public:
    // No other interface can be reached from here, not even IUnknown, so callers need the
    // IMediaSeeking pointer itself.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: Release never deletes, so the owner must keep the object alive past the last
    // call.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT GetDuration(LONGLONG* value) override { return *value = duration, S_OK; }
    HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetCurrentPosition(LONGLONG* value) override { return *value = position, S_OK; }
    HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        // A mismatch fails the test but doesn't stop the call, so the seek is still recorded.
        EXPECT_EQ(currentFlags, static_cast<DWORD>(AM_SEEKING_AbsolutePositioning));
        EXPECT_EQ(stop, nullptr);
        EXPECT_EQ(stopFlags, static_cast<DWORD>(AM_SEEKING_NoPositioning));
        calls.push_back("SetPositions " + std::to_string(*current));
        seeks.push_back(*current);
        // Not clamped to the duration: a seek past the end is reported back as it was given.
        position = *current;
        return S_OK;
    }
    HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetRate(double value) override {
        // The log drops the fraction, so 1.5 reads "SetRate 1"; the exact value is in rate.
        calls.push_back("SetRate " + std::to_string(static_cast<int>(value)));
        rate = value;
        return S_OK;
    }
    HRESULT GetRate(double* value) override { return *value = rate, S_OK; }
    HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    LONGLONG duration = 0;
    LONGLONG position = 0;
    double rate = 1.0;
    std::vector<LONGLONG> seeks;
    // Seeks and rate changes share this list, so their relative order can be checked.
    std::vector<std::string> calls;
};

}  // namespace nuvra::testing
