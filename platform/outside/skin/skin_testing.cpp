// The testing helpers reach the form applied to a host and drive its panel window directly.

#include "platform/outside/skin/skin_testing.h"

#include "platform/outside/skin/form_model.h"
#include "platform/outside/skin/skin_engine_object.h"

namespace skin::testing {
namespace {

// Turns a host window and an object's name into mouse messages for the panel or into a snapshot of
// the object. Click, DragSlider and State share the lookup in Find, and a failed lookup ends them
// with false or an empty result. Messages are sent, not posted, so the panel has handled them when
// a helper returns.
struct Found {
    // Shared ownership keeps the model valid while messages run, even if a handler destroys the
    // host.
    std::shared_ptr<FormModel> model;
    std::size_t index = 0;
};

std::optional<Found> Find(HWND host, std::string_view name) {
    std::shared_ptr<FormModel> model = ModelOfHost(host);
    // A model without a panel is refused as well, since the mouse messages need that window.
    if (!model || !model->Alive() || !model->panel()) {
        return std::nullopt;
    }
    const auto index = model->IndexOf(name);
    if (!index) {
        return std::nullopt;
    }
    return Found{std::move(model), *index};
}

LPARAM At(POINT p) {
    // The casts keep the low 16 bits, so -1 travels as 0xFFFF and a receiver reading signed words
    // gets -1 back.
    return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

}  // namespace

bool Click(HWND host, std::string_view name) {
    const auto found = Find(host, name);
    if (!found) {
        return false;
    }
    // A copy taken before the first message: a handler that moves the object does not shift the
    // point between press and release.
    const RECT r = found->model->Object(found->index).rect;
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const HWND panel = found->model->panel();
    SendMessageA(panel, WM_MOUSEMOVE, 0, At(centre));
    SendMessageA(panel, WM_LBUTTONDOWN, MK_LBUTTON, At(centre));
    SendMessageA(panel, WM_LBUTTONUP, 0, At(centre));
    return true;
}

bool DragSlider(HWND host, std::string_view name, int position) {
    const auto found = Find(host, name);
    if (!found || found->model->Object(found->index).spec->kind != ObjectKind::kSlider) {
        return false;
    }
    const FormModel& model = *found->model;
    // Both points are worked out before the press, the first from the slider's current position,
    // where its thumb lies.
    const POINT from = model.SliderPoint(found->index, model.Object(found->index).position);
    const POINT to = model.SliderPoint(found->index, position);
    const HWND panel = model.panel();
    SendMessageA(panel, WM_MOUSEMOVE, 0, At(from));
    SendMessageA(panel, WM_LBUTTONDOWN, MK_LBUTTON, At(from));
    SendMessageA(panel, WM_MOUSEMOVE, MK_LBUTTON, At(to));
    SendMessageA(panel, WM_LBUTTONUP, 0, At(to));
    return true;
}

std::optional<ObjectState> State(HWND host, std::string_view name) {
    const auto found = Find(host, name);
    if (!found) {
        return std::nullopt;
    }
    const skin::ObjectState& object = found->model->Object(found->index);
    return ObjectState{object.visible, object.disabled, object.text, object.fontHeight, object.rect};
}

std::vector<std::string> TakeLog() {
    return TakeLogLines();
}

bool ModuleIdle() {
    return ModuleObjects().IsIdle();
}

}  // namespace skin::testing
