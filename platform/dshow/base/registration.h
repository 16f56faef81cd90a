#pragma once
// Server registration of a filter module from its class templates: per template the class key, its
// InprocServer32 (the module's path) with ThreadingModel "Both", and for filters the mapper entry under the
// legacy filter category.

#include <string>

#include "platform/dshow/base/unknown.h"

// TRUE registers the module's templates, FALSE removes them (S_OK when they were absent).
HRESULT AMovieDllRegisterServer2(BOOL doRegister);

namespace dshow {

// The same for any template table and server value ("@platform:dshow" for the runtime's own classes).
HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::wstring& server,
                          BOOL doRegister);

}  // namespace dshow
