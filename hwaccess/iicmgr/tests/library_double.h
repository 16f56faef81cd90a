#pragma once
// A stand-in for the I2C library, registered in the process under its file name: it records every call
// and answers from a script, so the manager's forwarding is seen from the library's side.

#include <mutex>
#include <ostream>
#include <vector>

#include "hwaccess/iicmgr/interface/iic_commands.h"
#include "hwaccess/iicmgr/interface/iic_entry.h"
#include "platform/win32/ext.h"

namespace iicmgr::testing {

struct LibraryCall {
    IicHandle handle;
    unsigned command;
    bool operator==(const LibraryCall&) const = default;
};

inline void PrintTo(const LibraryCall& call, std::ostream* os) {
    *os << "{" << std::hex << call.handle << ", " << std::dec << call.command << "}";
}

class LibraryDouble {
  public:
    static LibraryDouble& Instance() {
        static LibraryDouble instance;
        return instance;
    }
    // Registers the module once per process and forgets earlier calls and scripts.
    static LibraryDouble& Install() {
        static std::once_flag once;
        std::call_once(once, [] {
            win32ext::RegisterVirtualModule(kIicLibraryName,
                                            {{kIicEntryName, win32ext::AsProc(&LibraryDouble::Entry)}});
        });
        Instance().Reset();
        return Instance();
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        openAnswer_ = S_OK;
        closeAnswer_ = S_OK;
        nextHandle_ = 0x401;
    }
    void AnswerOpen(HRESULT answer) {
        std::lock_guard lock(mutex_);
        openAnswer_ = answer;
    }
    void AnswerClose(HRESULT answer) {
        std::lock_guard lock(mutex_);
        closeAnswer_ = answer;
    }
    std::vector<LibraryCall> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    static HRESULT Entry(IicHandle handle, unsigned command, NuvraParamBlock* params) {
        return Instance().Answer(handle, command, params);
    }
    HRESULT Answer(IicHandle handle, unsigned command, NuvraParamBlock* params) {
        std::lock_guard lock(mutex_);
        calls_.push_back({handle, command});
        if (command == IIC_CMD_OPEN) {
            if (SUCCEEDED(openAnswer_)) {
                *static_cast<IicHandle*>(params->p[2]) = nextHandle_++;
            }
            return openAnswer_;
        }
        return command == IIC_CMD_CLOSE ? closeAnswer_ : S_OK;
    }

    mutable std::mutex mutex_;
    std::vector<LibraryCall> calls_;
    HRESULT openAnswer_ = S_OK;
    HRESULT closeAnswer_ = S_OK;
    IicHandle nextHandle_ = 0x401;
};

}  // namespace iicmgr::testing
