// The file reader's module: its class template, self-registration and the server exports.

#include "filters/filereader/file_reader.h"
#include "platform/dshow/base/registration.h"

namespace {

const REGPINTYPES kStreamTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
// The flags say in order: not rendered, an output, never absent, never more than one. The name
// field is a non-const pointer, hence the cast.
REGFILTERPINS kPins[] = {{const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input",
                          std::size(kStreamTypes), kStreamTypes}};
const AMOVIESETUP_FILTER kReader{&CLSID_QnFileReader, qnfilereader::kQnFileReaderFilterName, MERIT_NORMAL,
                                 std::size(kPins), kPins};

}  // namespace

// The base classes find this array and its count by name at link time, so both stay outside the
// unnamed namespace. The last field gives registration the pins and merit.
CFactoryTemplate g_Templates[] = {
    {qnfilereader::kQnFileReaderFilterName, &CLSID_QnFileReader, &qnfilereader::CQnFileReader::CreateInstance,
     nullptr, &kReader},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DSHOW_MODULE_EXPORTS

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
