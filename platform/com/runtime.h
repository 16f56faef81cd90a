#pragma once
// The COM runtime calls: per-thread initialisation, class creation, registration of class objects, task
// memory and GUID text.
//
// Threads: each thread keeps a count and a model. No marshalling is done: an interface pointer may be used
// from any thread, and every platform object locks itself; a class's ThreadingModel is stored only.
// Creating on a thread that never initialised answers CO_E_NOTINITIALIZED.

#include <string>
#include <string_view>

#include "platform/com/interface.h"
#include "platform/com/unknown.h"

HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
void CoFreeUnusedLibraries();

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

namespace com {

enum class ThreadModel { kNone, kApartment, kMultithreaded };

// The calling thread's initialisation count and model.
int ThreadInitCount();
ThreadModel CurrentThreadModel();

// Task-memory blocks allocated and not yet freed, for leak checks.
long LiveTaskMemoryBlocks();

// A copy of text in task memory (the caller frees it with CoTaskMemFree); null when out of memory.
LPOLESTR TaskMemString(std::wstring_view text);

// Built-in servers of the platform libraries, named by an InprocServer32 value "@platform:NAME".
// A platform library registers its server when it is loaded; the name is also the module COM loads
// through the Win32 layer when no server of that name is registered yet.
void RegisterBuiltinServer(std::wstring_view name, LPFNGETCLASSOBJECT getClassObject);
void RevokeBuiltinServer(std::wstring_view name);

}  // namespace com
