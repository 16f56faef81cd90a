#pragma once
// One form applied to one host window: the objects' state, the panel window that draws them and takes the
// mouse, the host's size rule and shape. The host's registry entry owns the model; the COM objects hold it
// weakly, so they outlive the host and then answer E_FAIL.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/outside/skin/loaded_skin.h"
#include "platform/outside/skin/skin_engine.h"
#include "platform/ui/winuser.h"

namespace skin {

// The container's sink as the engine holds it now; forms fire through it.
struct EventSinkHolder {
    com::ComPtr<IDispatch> sink;
};

inline constexpr std::size_t kFormIndex = static_cast<std::size_t>(-1);
inline constexpr int kMaxFontHeightSet = 1024;

struct ObjectState {
    const ObjectSpec* spec = nullptr;
    RECT rect{};           // panel client coordinates
    bool rectSet = false;  // SetRect pinned it: layout leaves it alone
    bool visible = true;
    bool disabled = false;
    std::string text;
    int fontHeight = 0;  // as LOGFONT takes it
    int position = 0;    // sliders
    com::ComPtr<IUnknown> object;
};

class FormModel : public std::enable_shared_from_this<FormModel> {
  public:
    FormModel(std::shared_ptr<const LoadedSkin> skin, const FormSpec& form, HWND host,
              std::shared_ptr<EventSinkHolder> sink, const void* engine);

    // Makes the COM objects, takes (or makes) the panel window, sizes host and panel; false when the panel
    // cannot be made.
    bool Attach(HWND panel);
    // The host is gone or another form took it: nothing of it is touched again.
    void Detach();
    // The panel window was destroyed under a living host (its engine's control went): nothing draws.
    void PanelGone() { panel_ = nullptr; }
    bool Alive() const { return host_ != nullptr; }

    HWND host() const { return host_; }
    HWND panel() const { return panel_; }
    bool ownsPanel() const { return ownsPanel_; }
    const void* engine() const { return engine_; }
    const FormSpec& spec() const { return form_; }
    com::ComPtr<ISkinForm> FormObject() const { return formObject_; }

    // Host messages the model takes part in.
    void PinSize(WINDOWPOS* pos) const;
    void FollowHost();
    // Panel messages; nullopt leaves the message to the default handling.
    std::optional<LRESULT> PanelMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    // The interfaces' operations; index kFormIndex is the form itself.
    HRESULT FindObject(LPCOLESTR name, IUnknown** object);
    HRESULT GetRect(std::size_t index, RECT* rect);
    HRESULT SetRect(std::size_t index, const RECT* rect);
    HRESULT Show(std::size_t index, BOOL show);
    HRESULT Redraw(std::size_t index);
    HRESULT SetFontHeight(std::size_t index, LONG height);
    HRESULT GetName(std::size_t index, BSTR* name);
    HRESULT GetState(std::size_t index, SkinObjectState* state);
    HRESULT SetDisabled(std::size_t index, BOOL disabled);
    HRESULT GetPosition(std::size_t index, LONG* position);
    HRESULT SetPosition(std::size_t index, LONG position);
    HRESULT SetText(std::size_t index, LPCOLESTR text);

    // For skin::testing: the object's index by name, and the centre of a slider position.
    std::optional<std::size_t> IndexOf(std::string_view name) const;
    const ObjectState& Object(std::size_t index) const { return objects_[index]; }
    POINT SliderPoint(std::size_t index, int position) const;

  private:
    SIZE ClientSize() const;
    void Layout();
    void UpdateShape();
    void Invalidate(const RECT* rect);
    void Paint(HDC dc, int width, int height) const;
    void PaintObject(HDC dc, std::size_t index) const;
    void DrawCell(HDC dc, std::size_t image, int cell, const RECT& rect) const;
    void PaintText(HDC dc, const ObjectState& object, const RECT& rect, COLORREF colour) const;
    int CellOf(std::size_t index) const;
    RECT ThumbRect(std::size_t index) const;
    int PositionAt(std::size_t index, int x) const;

    std::optional<std::size_t> HitTest(POINT point) const;
    void OnMouseMove(POINT point);
    void OnButtonDown(POINT point);
    void OnButtonUp(POINT point);
    void EndPress();
    void MoveSlider(std::size_t index, int position);
    void Fire(DISPID event, std::size_t index);
    bool Usable(std::size_t index, HRESULT* hr) const;

    com::ModuleCount::Hold hold_;  // the host's procedure is this module's code
    std::shared_ptr<const LoadedSkin> skin_;
    const FormSpec& form_;
    HWND host_;
    HWND panel_ = nullptr;
    bool ownsPanel_ = false;
    std::shared_ptr<EventSinkHolder> sink_;
    const void* engine_;
    bool visible_ = true;
    std::vector<ObjectState> objects_;
    com::ComPtr<ISkinForm> formObject_;
    std::optional<std::size_t> hot_;
    std::optional<std::size_t> pressed_;  // a button held down, or a slider being dragged
    int grabOffset_ = 0;
    bool tracking_ = false;
};

// The model applied to a host, its panel's model, and the registry entries' life.
std::shared_ptr<FormModel> ModelOfHost(HWND host);
std::shared_ptr<FormModel> ModelOfPanel(HWND panel);
// Subclasses the host on its first form and makes `model` its form, detaching the one before.
bool InstallModel(const std::shared_ptr<FormModel>& model);
// The panel window class, registered once per process.
const char* PanelClassName();

}  // namespace skin
