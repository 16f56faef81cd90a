#pragma once
// What the file reader's tests share: a reader made in the test program, its control interface and its
// output's IAsyncReader, numbered bytes, and the outside file writer fed from the test's thread (or from a
// clock thread, to let bytes arrive while a read waits).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/filereader/file_reader.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace qnfilereader::testing {

inline std::vector<BYTE> Numbered(int bytes, int from = 0) {
    std::vector<BYTE> data(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) {
        data[static_cast<size_t>(i)] = static_cast<BYTE>((from + i) % 251);
    }
    return data;
}

inline com::ComPtr<IBaseFilter> NewReader() {
    HRESULT hr = S_OK;
    CUnknown* object = CQnFileReader::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    com::ComPtr<IBaseFilter> filter;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.ReceiveVoid());
    return filter;
}

inline com::ComPtr<IQnFileReaderControl> ControlOf(IBaseFilter* reader) {
    com::ComPtr<IQnFileReaderControl> control;
    EXPECT_EQ(reader->QueryInterface(com::uuid_of<IQnFileReaderControl>(), control.ReceiveVoid()), S_OK);
    return control;
}

inline com::ComPtr<IAsyncReader> AsyncOf(IBaseFilter* reader) {
    com::ComPtr<IAsyncReader> async;
    EXPECT_EQ(dshow_test::PinOf(reader, L"Output")->QueryInterface(IID_IAsyncReader, async.ReceiveVoid()),
              S_OK);
    return async;
}

inline HRESULT LoadInto(IBaseFilter* reader, const std::wstring& name) {
    com::ComPtr<IFileSourceFilter> source;
    EXPECT_EQ(reader->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid()), S_OK);
    return source->Load(name.c_str(), nullptr);
}

// Bytes [position, position + length) through SyncRead; empty when the read did not answer S_OK.
inline std::vector<BYTE> SyncBytes(IAsyncReader* async, LONGLONG position, LONG length,
                                   HRESULT* result = nullptr) {
    std::vector<BYTE> bytes(static_cast<size_t>(length));
    const HRESULT hr = async->SyncRead(position, length, bytes.data());
    if (result) {
        *result = hr;
    }
    return hr == S_OK ? bytes : std::vector<BYTE>{};
}

// The outside writer in a running graph, fed by a scripted source; its file in the rig's folder.
class WriterRig {
  public:
    explicit WriterRig(win32::testing::System::ClockKind clock = win32::testing::System::ClockKind::Virtual)
        : env_(clock), graph_(env_.NewGraph()) {
        source_ = dshow::testing::ScriptedSource::Create(
            dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM), {4, 65536, 1, 0});
        writer_ = outside_test::Create(CLSID_QnFileWriter);
        writer_->QueryInterface(IID_IQnFileWriter, control_.ReceiveVoid());
        EXPECT_EQ(graph_->AddFilter(source_.get(), L"Source"), S_OK);
        EXPECT_EQ(graph_->AddFilter(writer_.get(), L"Quenlor File Writer"), S_OK);
        EXPECT_EQ(
            graph_->ConnectDirect(source_->OutputPin(), dshow_test::PinOf(writer_.get(), L"Input"), nullptr),
            S_OK);
    }
    ~WriterRig() { graph_.As<IMediaControl>()->Stop(); }
    void Run() { ASSERT_EQ(graph_.As<IMediaControl>()->Run(), S_OK); }
    // Writes the stream's bytes [from, to) (numbered by position).
    HRESULT Write(int from, int to) { return source_->Push({stream_.begin() + from, stream_.begin() + to}); }
    IQnFileWriter* writer() { return control_.get(); }
    std::wstring File() const { return folder_.Windows("rec.mpg"); }
    const std::vector<BYTE>& Stream() const { return stream_; }

  private:
    dshow_test::TempFolder folder_;
    outside_test::Environment env_;
    com::ComPtr<IGraphBuilder> graph_;
    com::ComPtr<dshow::testing::ScriptedSource> source_;
    com::ComPtr<IBaseFilter> writer_;
    com::ComPtr<IQnFileWriter> control_;
    std::vector<BYTE> stream_ = Numbered(1 << 20);
};

}  // namespace qnfilereader::testing
