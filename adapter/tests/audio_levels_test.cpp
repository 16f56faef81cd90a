// The audio controller's levels 2 to 4 on each path (stored and read back whatever the path, any other index
// refused), and the sound card's lines staying open when the path goes back to the card's own device.

#include <gtest/gtest.h>

#include <memory>

#include "adapter/audio_ctl.h"
#include "platform/dshow/testing/kit.h"
#include "platform/win32/testing/mixers.h"

namespace nuvra::testing {
namespace {

using win32::testing::Mixers;

class AudioLevels : public ::testing::Test {
  protected:
    // The initializer already uses config through b(), so config must stay declared before ctl.
    AudioLevels()
        : ctl(std::make_unique<CAudioCtl>(config.GetPartA(), b(), std::make_unique<CTvAudioDevice>())) {}
    // The controller goes first because it was given part B, which holds this interface. The
    // members, env among them, are destroyed only after this body.
    ~AudioLevels() override {
        ctl.reset();
        if (b()->basicAudio) {
            b()->basicAudio->Release();
            b()->basicAudio = nullptr;
        }
    }
    AdapterPartB* b() { return config.GetPartB(); }

    dshow::testing::Environment env;
    CAdapterConfig config;
    com::ComPtr<IBaseFilter> renderer;
    std::unique_ptr<CAudioCtl> ctl;
};

TEST_F(AudioLevels, LevelsTwoToFourAreKeptOnEveryPath) {
    ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               renderer.ReceiveVoid()),
              S_OK);
    // QueryInterface adds a reference to this raw pointer, and the fixture's destructor releases
    // it.
    ASSERT_EQ(renderer->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&b()->basicAudio)), S_OK);
    // Path 2 needs a sound card with a usable line, as path 1 needs the renderer above.
    Mixers::Set({Mixers::DefaultCard()});
    for (int path : {0, 1, 2}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(ctl->SetAudioPath(path, 0), S_OK);
        for (int index = 2; index <= 4; ++index) {
            // The values differ between paths (2 to 4, then 12 to 14, then 22 to 24), so one left
            // over from the previous path would fail the check.
            const int value = 10 * path + index;
            ASSERT_EQ(ctl->SetAudioLevel(index, value), S_OK) << index;
            int read = -1;
            ASSERT_EQ(ctl->GetAudioLevel(index, &read), S_OK) << index;
            EXPECT_EQ(read, value) << index;
        }
        int read = -1;
        EXPECT_EQ(ctl->SetAudioLevel(5, 1), E_FAIL);
        EXPECT_EQ(ctl->GetAudioLevel(5, &read), E_FAIL);
        // A refused read leaves the caller's variable alone.
        EXPECT_EQ(read, -1);
    }
}

TEST_F(AudioLevels, BackToTheCardsDeviceTheSoundCardsLinesStayOpen) {
    Mixers::Set({Mixers::DefaultCard()});
    ASSERT_EQ(ctl->SetAudioPath(2, 0), S_OK);
    // Sound starts muted, and a volume set while muted is not kept, so the check of level 0 below
    // needs this.
    ASSERT_EQ(ctl->SetAudioEnabled(1), S_OK);
    ASSERT_EQ(ctl->SetAudioPath(0, 0), S_OK);
    // The volume, balance and mute lines opened for path 2 are still held on path 0.
    EXPECT_EQ(Mixers::OpenHandles(), 3);
    ASSERT_EQ(ctl->SetAudioLevel(0, 30), S_OK);
    int level = -1;
    ASSERT_EQ(ctl->GetAudioLevel(0, &level), S_OK);
    EXPECT_EQ(level, 30) << "path 0 keeps the value";
    // Closing works from path 0 too; it does not depend on the mixer path being current.
    ASSERT_EQ(ctl->CloseMixer(), S_OK);
    EXPECT_EQ(Mixers::OpenHandles(), 0);
}

}  // namespace
}  // namespace nuvra::testing
