#pragma once
// What the engine's tests share: files written into the sandbox, a BMP made from a pixel function, a sink
// that records (or reacts to) the engine's events, and a desktop program with COM and the module registered.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/object_base.h"
#include "platform/com/registration.h"
#include "platform/com/runtime.h"
#include "platform/outside/skin/skin_engine.h"
#include "platform/outside/skin/skin_testing.h"
#include "platform/ui/control_standin.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/input.h"
#include "platform/ui/winuser.h"

namespace skin_test {

inline void PutFile(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.find_last_of('\\');
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

// A 24-bit bottom-up BMP; pixel(x, y) gives 0xRRGGBB.
inline std::string Bmp(int width, int height, const std::function<std::uint32_t(int, int)>& pixel) {
    const int rowBytes = (width * 3 + 3) & ~3;
    std::string out;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    out += "BM";
    put(static_cast<std::uint32_t>(54 + rowBytes * height), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(static_cast<std::uint32_t>(rowBytes * height), 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            put(pixel(x, y), 3);
        }
        put(0, rowBytes - width * 3);
    }
    return out;
}

// Four cells of one colour each: normal, hot, pushed, disabled.
inline constexpr std::uint32_t kCellColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
inline std::string CellsBmp(int cellWidth, int height) {
    return Bmp(cellWidth * 4, height, [cellWidth](int x, int) { return kCellColours[x / cellWidth]; });
}

struct Event {
    DISPID id;
    IUnknown* object;
    LONG value;
};

// The container's end: records each event and then runs the reaction the test set.
class Sink : public com::ObjectBase<Sink, IDispatch> {
  public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        Event event{id, nullptr, 0};
        if (params->cArgs >= 1) {
            const VARIANT& first = params->rgvarg[params->cArgs - 1];
            event.object = first.vt == VT_UNKNOWN ? first.punkVal : nullptr;
        }
        if (params->cArgs == 2) {
            event.value = params->rgvarg[0].lVal;
        }
        events.push_back(event);
        if (react) {
            react(event);
        }
        return S_OK;
    }
    std::vector<Event> events;
    std::function<void(const Event&)> react;
};

// A shipped skin as the viewer finds it: beside the program.
inline std::string ReadShipped(const std::string& name) {
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::ifstream file(folder / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline const std::wstring& ModulePath() {
    static const std::wstring path = std::filesystem::path(SKIN_ENGINE_MODULE).wstring();
    return path;
}

// Runs `body` on a program's UI thread with COM up and the engine's module registered, then that thread's
// message loop until the desktop quits it.
inline void StartProgram(ui::testing::Desktop& desktop, std::function<void()> body) {
    desktop.StartProgram("viewer", [body = std::move(body)] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(com::CallServerRegistration(ModulePath(), com::ServerRegistration::kRegister), S_OK);
        body();
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        CoUninitialize();
        return 0;
    });
}

// Lets the programs run, then quits them.
inline base::RunReport Finish(ui::testing::Desktop& desktop) {
    if (auto report = desktop.RunFor(std::chrono::milliseconds(50)); !report) {
        return report;
    }
    return desktop.QuitAll();
}

inline com::ComPtr<ISkinEngine> MakeEngine() {
    com::ComPtr<ISkinEngine> engine;
    EXPECT_EQ(CoCreateInstance(CLSID_SkinEngine, nullptr, CLSCTX_INPROC_SERVER, IID_ISkinEngine,
                               engine.ReceiveVoid()),
              S_OK);
    return engine;
}

template <typename I>
com::ComPtr<I> Find(ISkinEngine* engine, HWND host, const wchar_t* name) {
    com::ComPtr<ISkinForm> form;
    com::ComPtr<IUnknown> object;
    com::ComPtr<I> wanted;
    if (engine && SUCCEEDED(engine->GetForm(host, form.Receive())) &&
        form->FindObject(name, object.Receive()) == S_OK) {
        object.As(&wanted);
    }
    return wanted;
}

inline HWND MakeHost(DWORD style, RECT rect, const char* title = "Host") {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "SkinTestHost";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "SkinTestHost", title, style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace skin_test
