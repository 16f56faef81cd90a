/*
 * Creates filters and media types for tests and reads back what a filter or graph exposes in forms
 * that compare in one line: sorted filter names, pin names, a first type, an event code. The
 * functions keep no state between calls. PinOf and PinNames turn a failed enumeration into null or
 * an empty list, while CreateFilter reports a failure as a test expectation and still returns its
 * pointer.
 */
#pragma once
// Small helpers of the system filter tests: creation by class, pins by name, media types.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dshow/testing/kit.h"

#define EXPECT_FAILED(expr) EXPECT_TRUE(FAILED(expr))

namespace dshow_test {

inline com::ComPtr<IBaseFilter> CreateFilter(const CLSID& clsid) {
    com::ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid()),
              S_OK);
    return filter;
}

// The pin of that name, without a reference (pins live as long as their filter), or null.
inline IPin* PinOf(IBaseFilter* filter, const wchar_t* name) {
    com::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Receive()))) {
        return nullptr;
    }
    com::ComPtr<IPin> pin;
    while (pins->Next(1, pin.Receive(), nullptr) == S_OK) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo hands out a reference to the owning filter; unless it is released here, the
        // filter outlives its test.
        if (info.pFilter) {
            info.pFilter->Release();
        }
        if (std::wstring(info.achName) == name) {
            return pin.get();
        }
    }
    return nullptr;
}

// The names of a graph's filters, sorted.
inline std::vector<std::wstring> FilterNames(IGraphBuilder* graph) {
    std::vector<std::wstring> names;
    com::ComPtr<IEnumFilters> filters;
    graph->EnumFilters(filters.Receive());
    com::ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Receive(), nullptr) == S_OK) {
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        // As with pins, the graph pointer in the info carries a reference that the caller must
        // give back.
        if (info.pGraph) {
            info.pGraph->Release();
        }
        names.emplace_back(info.achName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::wstring> PinNames(IBaseFilter* filter) {
    std::vector<std::wstring> names;
    com::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Receive()))) {
        return names;
    }
    com::ComPtr<IPin> pin;
    while (pins->Next(1, pin.Receive(), nullptr) == S_OK) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        if (info.pFilter) {
            info.pFilter->Release();
        }
        names.emplace_back(info.achName);
    }
    // Left in enumeration order, unlike FilterNames, because tests check the order of pins too.
    return names;
}

// The first type the pin offers, or a default CMediaType if it offers none or cannot enumerate.
inline CMediaType FirstType(IPin* pin) {
    CMediaType type;
    com::ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* mt = nullptr;
    if (SUCCEEDED(pin->EnumMediaTypes(types.Receive())) && types->Next(1, &mt, nullptr) == S_OK) {
        // Copies the type, format block included, before DeleteMediaType frees the one the
        // enumerator allocated.
        type = *mt;
        DeleteMediaType(mt);
    }
    return type;
}

inline CMediaType PcmType(DWORD rate, WORD channels) {
    CMediaType mt = dshow::testing::SimpleType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    wave->wFormatTag = WAVE_FORMAT_PCM;
    wave->nChannels = channels;
    wave->nSamplesPerSec = rate;
    wave->wBitsPerSample = 16;
    // Two bytes per channel, as samples are 16 bits wide. PcmType(48000, 2) gives blocks of 4
    // bytes and 192000 bytes per second.
    wave->nBlockAlign = static_cast<WORD>(channels * 2);
    wave->nAvgBytesPerSec = rate * wave->nBlockAlign;
    return mt;
}

inline CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bits) {
    CMediaType mt = dshow::testing::SimpleType(MEDIATYPE_Video, subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    // Rows are rounded up to a multiple of 4 bytes. For width 2 at 24 bits, (48 + 31) / 32 is 2,
    // so a row takes 8 bytes instead of 6.
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(((width * bits + 31) / 32) * 4 * height);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// The code of the next event the graph queued, or 0.
inline LONG NextEventCode(IGraphBuilder* graph) {
    com::ComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_IMediaEventEx, events.ReceiveVoid());
    LONG code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // With timeout 0 an empty queue makes GetEvent fail, which ends the loop.
    while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) {
        // Freed before the check so that skipped events give back their parameters as well; only
        // the code is used afterwards.
        events->FreeEventParams(code, p1, p2);
        // Clock changes and pauses accompany a normal run, so they are passed over to reach the
        // event a test asks about.
        if (code != EC_CLOCK_CHANGED && code != EC_PAUSED) {
            return code;
        }
    }
    return 0;
}

}  // namespace dshow_test
