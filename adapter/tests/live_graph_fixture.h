#pragma once
// The live capture graph of a dual-CX2584x card's first channel, built in the test process with the outside
// media components installed and a configuration of its own, for the branch builders' tests; optionally the
// card streams, its time advanced by Stream(). The graph's connections come one per line, sorted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter/encoder_records.h"
#include "adapter/graph_core.h"
#include "adapter/graph_manager.h"
#include "adapter/tests/adapter_fixture.h"
#include "adapter/tests/card_streaming.h"
#include "adapter/tests/graph_lines.h"
#include "adapter/tests/mpeg2_record.h"
#include "driver/ks/tests/driver_host.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/media/module.h"

namespace nuvra::testing {

class LiveGraphFixture : public AdapterFixture {
  protected:
    void SetUp() override {
        outside::RegisterOutsideMediaClasses();
        ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
        Start({Board::DualCx2584x});
        if (streaming) {
            zq2avs::testing::InstallStreams(*host, cards[0]);
            socket = host->ConnectSocket();
        }
        config.SetCreateBlock(CreateBlock(0));
        ASSERT_TRUE(config.ApplyInstanceSuffix());
        a()->videoRendererKind = 0;  // no window needed
        core = std::make_unique<CGraphCore>(a(), b());
        ASSERT_EQ(core->BuildCore(), S_OK);
        coreOnly = Connections(core->Graph());
    }
    void TearDown() override {
        ReleaseGraphs();
        if (core) {
            core->ReleaseCore();
        }
        core.reset();
        socket.reset();
        AdapterFixture::TearDown();
    }
    // The test's graph objects go before the core.
    virtual void ReleaseGraphs() {}

    AdapterPartA* a() { return config.GetPartA(); }
    AdapterPartB* b() { return config.GetPartB(); }
    std::vector<std::string> Now() { return Connections(core->Graph()); }

    // A small MPEG-2 record with MPEG audio (352 x 240, 2 Mbit/s) for the hardware record channel, recorded
    // into "record.mpg" of the test's folder.
    void StoreSmallRecord() {
        const NuvraEncParams record = Mpeg2Record({.gopN = 2});
        StoreEncoderRecord(b(), NUVRA_CH_HW_REC, &record);
        std::wcscpy(b()->wideRecordFile, folder.Windows("record.mpg").c_str());
    }
    // Lets the card stream for `ms` of its time, the socket door delivering what came back.
    void Stream(int ms) { StreamCard(*host, *socket, ms); }

    bool streaming = false;
    std::unique_ptr<devhost::testing::SocketClient> socket;
    FakeIicRegistration iic{fakeBus};
    dshow_test::TempFolder folder;
    CAdapterConfig config;
    std::unique_ptr<CGraphCore> core;
    std::vector<std::string> coreOnly;
};

}  // namespace nuvra::testing
