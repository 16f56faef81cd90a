#pragma once
// The capture graph builder: interface lookups around a filter by pin category, and the graph it works on.
// Stream rendering, pin lookups and file preallocation are not offered.

#include <optional>

#include "platform/com/com_ptr.h"
#include "platform/dshow/base/media_type.h"
#include "platform/dshow/base/sync.h"

class CCaptureGraphBuilder2 final : public CUnknown, public ICaptureGraphBuilder2 {
  public:
    CCaptureGraphBuilder2(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"Capture Graph Builder", outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT SetFiltergraph(IGraphBuilder* graph) override;
    HRESULT GetFiltergraph(IGraphBuilder** graph) override;
    HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux,
                              IFileSinkFilter** sink) override;
    // With a category: the first output pin of that category (and major type, when given), then the filter,
    // then upstream. LOOK_UPSTREAM_ONLY: upstream of the filter's inputs; LOOK_DOWNSTREAM_ONLY: downstream of
    // its outputs. No category: the filter, upstream, then downstream.
    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                          void** object) override;
    HRESULT RenderStream(const GUID*, const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*) override {
        return E_NOTIMPL;
    }
    HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                          REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) override;
    HRESULT AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
    HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override {
        return E_NOTIMPL;
    }
    HRESULT FindPin(IUnknown*, PIN_DIRECTION, const GUID*, const GUID*, BOOL, int, IPin**) override {
        return E_NOTIMPL;
    }

  private:
    CCritSec m_lock;
    com::ComPtr<IGraphBuilder> m_graph;
};

namespace dshow {

// The category of a pin read through its IKsPropertySet; nullopt when it has none.
std::optional<GUID> PinCategory(IPin* pin);

}  // namespace dshow
