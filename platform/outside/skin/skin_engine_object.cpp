// The engine object: loads skins, applies forms to windows, and as a dialog's hosted control makes the window
// its first form draws in.

#include "platform/outside/skin/skin_engine_object.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/com/object_base.h"
#include "platform/outside/skin/form_model.h"
#include "platform/outside/skin/loaded_skin.h"
#include "platform/ui/control_standin.h"

namespace skin {
namespace {

// Runs the skin control: it loads a skin, ties a FormModel to a host window when a form is
// applied, and routes the panel window's messages to that model. An applied form is given the skin
// and the event sink holder by shared pointer, so a later LoadSkin leaves it on its old skin.
// LoadSkin must succeed before ApplyForm, and ApplyForm before GetForm. The log and the map of
// control windows are process-wide, each behind its own mutex.
std::mutex gLogMutex;
// Callers must hold gLogMutex while they use the returned list.
std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

void Log(const std::string& line) {
    std::fprintf(stderr, "skin: %s\n", line.c_str());
    std::lock_guard lock(gLogMutex);
    // Keeps memory bounded when nobody collects the log: past 1000 lines a message goes to stderr
    // only, until TakeLogLines empties the list.
    if (LogLines().size() < 1000) {
        LogLines().push_back(line);
    }
}

class SkinEngine;

std::mutex gControlsMutex;
// Lets PanelProc find the engine behind a hosted control's window. The pointers are plain, but an
// entry lives no longer than the window, and the engine holds a reference to itself for that time.
// Use under gControlsMutex.
std::map<HWND, SkinEngine*>& Controls() {
    static std::map<HWND, SkinEngine*> controls;
    return controls;
}

class SkinEngine final : public com::ObjectBase<SkinEngine, ISkinEngine, IControlStandIn> {
  public:
    HRESULT LoadSkin(LPCOLESTR path) override {
        if (!path) {
            return E_POINTER;
        }
        return com::Guard([&] {
            auto loaded = LoadSkinFile(ToUtf8(path));
            if (auto* failure = std::get_if<std::string>(&loaded)) {
                Log(*failure);
                return E_FAIL;
            }
            // Reached only after a complete load, so a failed one leaves the earlier skin in use.
            skin_ = std::get<0>(std::move(loaded));
            return S_OK;
        });
    }

    HRESULT ApplyForm(HWND window, LPCOLESTR formName) override {
        if (!formName) {
            return E_POINTER;
        }
        return com::Guard([&] {
            if (!skin_) {
                return E_FAIL;
            }
            const FormSpec* form = skin_->FindForm(ToUtf8(formName));
            if (!form || !IsWindow(window)) {
                return E_INVALIDARG;
            }
            // Taken before the new model is installed and held to the end, so the old model's
            // panel can still be reused or destroyed below.
            const std::shared_ptr<FormModel> before = ModelOfHost(window);
            HWND panel = nullptr;
            // The panel is chosen in order: the control's own window if it sits directly in this
            // host, else the panel the previous model owned, else null, which is handed to Attach
            // as it is.
            if (control_ && GetParent(control_) == window) {
                panel = control_;
            } else if (before && before->ownsPanel()) {
                panel = before->panel();
            }
            auto model = std::make_shared<FormModel>(skin_, *form, window, sink_, this);
            if (!InstallModel(model)) {
                return E_FAIL;
            }
            // An old panel goes only if its model owned it and the new model does not take it
            // over. This waits until InstallModel has succeeded, so a refused model does not cost
            // the host its panel.
            if (before && before->ownsPanel() && before->panel() != panel && IsWindow(before->panel())) {
                DestroyWindow(before->panel());
            }
            return model->Attach(panel) ? S_OK : E_FAIL;
        });
    }

    HRESULT GetForm(HWND window, ISkinForm** form) override {
        if (!form) {
            return E_POINTER;
        }
        *form = nullptr;
        const std::shared_ptr<FormModel> model = ModelOfHost(window);
        // A form applied to the same window by another engine is not handed out, nor one that is
        // no longer alive; both answer E_FAIL with a null result.
        if (!model || model->engine() != this || !model->Alive()) {
            return E_FAIL;
        }
        *form = model->FormObject().CopyOut();
        return S_OK;
    }

    HRESULT CreateControlWindow(HWND parent, const RECT* rect, UINT id, DWORD style, HWND* window) override {
        if (!rect || !window) {
            return E_POINTER;
        }
        *window = nullptr;
        if (control_) {
            return E_UNEXPECTED;  // one window per control
        }
        // A child window cannot also be a popup, so WS_CHILD is forced and WS_POPUP removed
        // whatever the caller's style says. For a child the menu argument carries the control id.
        // PanelClassName registers the class before the window is made.
        HWND created = CreateWindowExA(0, PanelClassName(), "", (style | WS_CHILD) & ~WS_POPUP, rect->left,
                                       rect->top, rect->right - rect->left, rect->bottom - rect->top, parent,
                                       reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
        if (!created) {
            return E_FAIL;
        }
        control_ = created;
        // The engine refers to itself while its window exists, so the window never outlives it
        // even if the container lets go first. ControlWindowGone breaks this cycle.
        self_ = com::ComPtr<SkinEngine>(this);
        {
            std::lock_guard lock(gControlsMutex);
            Controls()[created] = this;
        }
        *window = created;
        return S_OK;
    }

    HRESULT SetEventSink(IDispatch* sink) override {
        // Replaces the content of the shared holder, not the holder, so forms applied earlier see
        // the new sink too.
        sink_->sink = com::ComPtr<IDispatch>(sink);
        return S_OK;
    }

    // The control's window is gone: the reference it kept goes with it (which may end the engine).
    void ControlWindowGone() {
        control_ = nullptr;
        // Moving the reference to a local empties the member first; the release then comes as the
        // function returns, after the last use of the engine's members.
        com::ComPtr<SkinEngine> self = std::move(self_);
    }

  private:
    // Counts the engine in ModuleObjects for as long as it lives.
    com::ModuleCount::Hold hold_{ModuleObjects()};
    std::shared_ptr<const LoadedSkin> skin_;
    std::shared_ptr<EventSinkHolder> sink_ = std::make_shared<EventSinkHolder>();
    HWND control_ = nullptr;
    com::ComPtr<SkinEngine> self_;
};

// Window procedure of the panel class. The model is held by shared pointer during a message, so it
// survives even if handling the message detaches it. Messages the model leaves unanswered go to
// the default procedure.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCDESTROY) {
        SkinEngine* engine = nullptr;
        {
            // The lock covers only the map and is released before the calls below, since
            // ControlWindowGone may end the engine.
            std::lock_guard lock(gControlsMutex);
            auto it = Controls().find(hwnd);
            if (it != Controls().end()) {
                engine = it->second;
                Controls().erase(it);
            }
        }
        if (const std::shared_ptr<FormModel> model = ModelOfPanel(hwnd)) {
            model->PanelGone();
        }
        if (engine) {
            engine->ControlWindowGone();
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (const std::shared_ptr<FormModel> model = ModelOfPanel(hwnd)) {
        if (const auto result = model->PanelMessage(msg, wParam, lParam)) {
            return *result;
        }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

com::ModuleCount& ModuleObjects() {
    static com::ModuleCount count;
    return count;
}

const char* PanelClassName() {
    // Classes belong to a program; registering again in the same one changes nothing.
    static constexpr char kName[] = "VembaSkinPanel";
    WNDCLASSA wc{};
    wc.lpfnWndProc = &PanelProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kName;
    RegisterClassA(&wc);
    return kName;
}

HRESULT CreateSkinEngine(IUnknown* outer, REFIID iid, void** object) {
    return com::CreateObject<SkinEngine>(outer, iid, object);
}

std::vector<std::string> TakeLogLines() {
    // Hands over the collected lines and leaves an empty list under one lock, so no line is lost
    // or returned twice.
    std::lock_guard lock(gLogMutex);
    return std::exchange(LogLines(), {});
}

}  // namespace skin
