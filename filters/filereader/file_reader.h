#pragma once
// The MPEG file reader: the source of the playback and time-shift graphs. It loads a file (or, live, the
// outside writer's memory ring), types its output by the stream's first bytes, and follows the writer set
// through its control interface.

#include <atomic>
#include <string>

#include "filters/filereader/async_reader.h"
#include "filters/filereader/file_stream.h"
#include "filters/interface/filter_classes.h"

namespace qnfilereader {

inline constexpr const wchar_t* kQnFileReaderFilterName = L"Quenlor File Reader (TS)";
inline constexpr DWORD kHeadSize = 256;

class CQnFileReader final : public CQnAsyncReader, public IFileSourceFilter, public IQnFileReaderControl {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CQnFileReader(LPUNKNOWN outer, HRESULT* phr);
    ~CQnFileReader() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IFileSourceFilter
    HRESULT Load(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override;
    HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override;

    // IQnFileReaderControl
    HRESULT GetPosition(LONGLONG* position) override;
    HRESULT SetPosition(LONGLONG position) override;
    HRESULT Reserved(DWORD) override { return S_OK; }
    HRESULT GetFileName(LPWSTR name) override;
    HRESULT GetLength(LONGLONG* length) override;
    HRESULT GetLiveFlag(BYTE* live) override;
    HRESULT SetLiveFlag(DWORD live) override;
    HRESULT SetLiveSource(IQnFileWriter* writer) override;
    HRESULT SetValue64(LONGLONG value) override;
    HRESULT GetLiveSource(IQnFileWriter** writer) override;

  private:
    HRESULT StartMemoryRing(IQnFileWriter* writer, bool* started);
    HRESULT OpenFile(const std::wstring& name, HANDLE* file, LONGLONG* length);
    void CloseFile();

    CQnFileStream stream_;
    std::wstring name_;
    std::atomic<LONGLONG> length_{0};
    BYTE head_[kHeadSize] = {};
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool loaded_ = false;
    std::atomic<BYTE> liveFlag_{1};
    std::atomic<IQnFileWriter*> liveSource_{nullptr};
    std::atomic<LONGLONG> value64_{0x00000000FFFFFFFF};
};

// The output type a stream's first bytes give: MPEG-1 system or MPEG-2 program stream, or a stream of no
// known subtype.
CMediaType SniffHead(const BYTE* head, DWORD size);

}  // namespace qnfilereader
