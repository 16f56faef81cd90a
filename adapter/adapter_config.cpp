/*
 * Fills an adapter's configuration record with defaults, replaces both parts from another record,
 * and numbers the filter names of further instances. Construction clears everything first, and the
 * card's values then rely on those zeros. The record's pointers must lead to its own create block,
 * so they are set again whenever part A is overwritten. The instance number comes from that block,
 * so the block must be set before the names are suffixed.
 */
#include "adapter/adapter_config.h"

#include "adapter/graph_helper.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace nuvra {
namespace {

template <std::size_t N>
void Put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// The list may be shorter than the field but never longer. Elements past its end keep their value:
// 12 numbers for the 16 video-process settings leave the last four at zero.
template <class T, std::size_t N>
void Fill(T (&field)[N], std::initializer_list<T> values) {
    std::size_t i = 0;
    for (T v : values) {
        field[i++] = v;
    }
}

}  // namespace

CAdapterConfig::CAdapterConfig() {
    ApplyBaseDefaults();
    // Although virtual, a call from the constructor runs this class's version even when a derived
    // class overrides it.
    ApplyDefaults();
}

void CAdapterConfig::ApplyBaseDefaults() {
    block_ = NuvraCreateBlock{};
    a_ = AdapterPartA{};
    b_ = AdapterPartB{};
    createBlock_ = &block_;
    a_.createBlock = &block_;

    AdapterPartB& b = b_;
    b.tunerMode = 0;
    b.country = 81;
    b.tunerInput = 1;
    b.tunerStandard = 1;
    b.frequencyHz = 171250000;
    b.channel = 4;
    b.videoStandard = 256;
    b.pictureTarget = 1;
    b.captureSizeId = 19;  // 720 x 480
    b.videoSizeId = 19;
    Fill(b.pictureLevels, {50, 80, 50, 80, 50});
    b.videoProcess.mode = 1;
    Fill(b.videoProcess.settings, {600, 300, 625, 73, 100, 4, 15, 900, 3, 5, 6, 1});
    Fill(b.audioSettings, {0, 0, 50, 50, 50, 50, 0, 0, 1, 1});
    Fill(b.vbiSettings, {0, 1, 1, 1, 1, 1, 0, 0});
    b.transcoderPresent = 1;
    b.playOption = 2;
    Fill(b.timeShiftMargins, {std::int64_t{0}, std::int64_t{500}});
    b.monitorMask = 1;
    const std::int32_t periods[] = {100, 100, 1000, 1000, 0, 0};
    for (int i = 0; i < 6; ++i) {
        b.monitorPeriods[i] = periods[i];
    }
    b.monitorTick = 50;
}

void CAdapterConfig::ApplyDefaults() {
    AdapterPartA& a = a_;
    a.useIicManager = 1;
    Put(a.iicManagerFile, "qnIICMgr_G1.dll");
    a.iicBackendMask = 32;  // the device-control back-end
    a.iicAccessMode = 0;
    Fill(a.adapterInfo.values, {0, 1, 3, 0, 1, 1, 7, 0, 1, 0, 2, 0});
    a.tunerNameCount = 1;
    Put(a.tunerNames[0], "Kelm Zq2 Tuner");
    Put(a.crossbarName, "Kelm Zq2 CrossBar");
    Put(a.tvAudioName, "Kelm Zq2 TVAudio");
    a.captureNameCount = 1;
    Put(a.captureNames[0], "Kelm Zq2 Capture");
    Put(a.encoderName, "Kelm Zq2 Encoder");
    Put(a.transcoderName, "Kelm Zq2 Transcoder");
    a.videoStreamOn = 1;
    a.audioStreamOn = 1;
    a.videoTransformOn = 1;
    a.videoRendererKind = 3;
    a.tunerPresent = 1;
    a.availablePreview = 1;
    Fill(a.availableHwEncoder, {0, 0, 1, 1, 1});
    Fill(a.availableSwEncoder, {1, 1, 1, 1});
    a.videoTeeKind = 1;
    a.audioTeeKind = 1;
    Fill(a.availableFileSource, {1, 1, 1, 1});
    a.fileSourceAudioProcessor = 1;
    a.availableRemux = 1;
}

void CAdapterConfig::SetCreateBlock(const NuvraCreateBlock& block) {
    std::memcpy(&block_, &block, sizeof block_);
}

CAdapterConfig::~CAdapterConfig() {
    ReleaseStreamFormats();
}

void CAdapterConfig::ReleaseStreamFormats() {
    FreeMediaType(b_.streamFormat.video);
    FreeMediaType(b_.streamFormat.audio);
}

void CAdapterConfig::CopyFrom(const AdapterPartA& a, const AdapterPartB& b) {
    // The old blocks must go before their pointers are overwritten, so a and b have to come from
    // another record.
    ReleaseStreamFormats();
    a_ = a;
    b_ = b;
    // The assignment brought in the other record's pointer. The block's contents are not copied
    // here.
    createBlock_ = &block_;
    a_.createBlock = &block_;
    // The recorded formats' blocks are this record's own copies.
    CopyMediaType(&b_.streamFormat.video, b.streamFormat.video);
    CopyMediaType(&b_.streamFormat.audio, b.streamFormat.audio);
}

// Checks all names before changing one, so a failure cannot leave them half suffixed. Instance 2
// turns "Kelm Zq2 Capture" into "Kelm Zq2 Capture 2"; a second call would append the number again.
bool CAdapterConfig::ApplyInstanceSuffix() {
    const std::int32_t instance = block_.instanceNumber;
    if (instance < 2) {
        return true;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %d", instance);
    const std::size_t extra = std::strlen(suffix);
    std::vector<char*> names = {a_.crossbarName, a_.tvAudioName};
    for (auto& n : a_.tunerNames) {
        names.push_back(n);
    }
    for (auto& n : a_.captureNames) {
        names.push_back(n);
    }
    // Unused name slots stay empty.
    std::erase_if(names, [](const char* n) { return n[0] == '\0'; });
    // Strictly less leaves room for the terminator: with a two-character suffix, 47 characters fit
    // a 50-byte field and 48 do not.
    const auto fits = [&](const char* n, std::size_t size) { return std::strlen(n) + extra < size; };
    for (const char* n : names) {
        if (!fits(n, kFilterNameSize)) {
            return false;
        }
    }
    if (!fits(a_.encoderName, sizeof a_.encoderName)) {
        return false;
    }
    for (char* n : names) {
        std::strcat(n, suffix);
    }
    std::strcat(a_.encoderName, suffix);
    return true;
}

}  // namespace nuvra
