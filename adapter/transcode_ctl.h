#pragma once
// CTranscodeCtl: commands 2004 and 2005 over the transcode graph, and the progress record the status monitor
// reports as event 8 while a transcode graph exists.

#include "adapter/command_owners.h"
#include "adapter/transcode_graph.h"

namespace nuvra {

class CTranscodeCtl : public TranscodeCommands {
  public:
    CTranscodeCtl(AdapterPartA* a, AdapterPartB* b);
    ~CTranscodeCtl() override;

    HRESULT StartTranscode(int index) override { return StartHwTranscode(index); }
    HRESULT StopTranscode() override { return StopHwTranscode(); }

    virtual HRESULT StartHwTranscode(int index);
    virtual HRESULT StopHwTranscode();
    virtual HRESULT GetTranscodeProgress(NuvraTranscodeProgress* record);
    virtual HRESULT BuildAndRunTranscode();
    virtual HRESULT StopAndRemoveTranscode();
    virtual HRESULT FillTranscodeProgress(NuvraTranscodeProgress* record);

    // While this holds, event 8 carries the progress record instead of the recording status.
    bool GraphExists() const { return graph_.GraphCreated(); }
    CTranscodeGraph& Graph() { return graph_; }

  private:
    AdapterPartB* b_;
    CTranscodeGraph graph_;
};

}  // namespace nuvra
