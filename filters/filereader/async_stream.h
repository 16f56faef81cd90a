#pragma once
// The data an asynchronous reader serves, read by byte position: what the reader engine and its output pin
// call, whatever holds the bytes.

#include "platform/dshow/dshow.h"

namespace qnfilereader {

class CQnAsyncStream {
  public:
    virtual ~CQnAsyncStream() = default;
    // S_OK, or S_FALSE (the position unchanged) for a position outside the stream.
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    // May return fewer bytes than asked; `read` says how many.
    virtual HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* read) = 0;
    // The total length; `available` (optional) what can be read now without waiting.
    virtual LONGLONG Size(LONGLONG* available) = 0;
    // A power of two.
    virtual DWORD Alignment() = 0;
    // The stream's recursive lock; every request holds it while it positions and reads.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

}  // namespace qnfilereader
