/*
 * Lays out, byte for byte, the parameter areas that follow the common command header for the
 * stream codes, and lists how the host sends each of them. A sender fills one of the structs and
 * passes it on as a HalCommandBlock pointer; the receiving side picks the struct by the header's
 * code and gets back to it with StreamBlockOf. That cast checks nothing, so the length has to be
 * compared first with the code's minimum, which StreamBlockBytes looks up in kStreamBlockUses.
 * Several words are both input and output, so the same memory carries the request in and the
 * result back. The assertions stop the build when a field moves, because both ends rely on the
 * same numbers.
 */
#pragma once
// Parameter layouts of the stream command blocks (codes 14 to 20 and 58). They are a wire format between the
// host stream objects, the slot handlers and any sender of a command block, so every offset is pinned.
// All words are 32-bit little-endian; 64-bit values sit at 4-byte offsets and are kept as two words.

#include <array>
#include <cstddef>
#include <string_view>

#include "driver/chip/core/hal_command_block.h"

namespace chip {

// A 64-bit value as two 32-bit words, low word first.
struct Word64 {
    // Low word first gives the same eight bytes as a little-endian 64-bit integer, so swapping the
    // two members would change the wire format even though Get and Set would still agree with each
    // other.
    ULONG low = 0;
    ULONG high = 0;

    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // With high = 1 and low = 5 the result is 0x100000005.
    constexpr ULONGLONG Get() const { return ULONGLONG(high) << 32 | low; }
    // Splits the value so that Get returns it unchanged: 0x100000005 is stored as low = 5 and high
    // = 1. The two words are written one after the other, so a reader running at the same time
    // could see half of each value.
    constexpr void Set(ULONGLONG v) {
        low = static_cast<ULONG>(v);
        high = static_cast<ULONG>(v >> 32);
    }
};
// The 4-byte alignment is the reason for this type. A native 64-bit member normally wants 8-byte
// alignment, and initialTimestamp at 180 in StreamCreateBlock would then slide to 184 and push
// everything behind it along.
static_assert(sizeof(Word64) == 8 && alignof(Word64) == 4);

// A 35-word parameter record of a port or channel; its first word is an index (-1 none, 0..7).
using ParamRecord = std::array<ULONG, 35>;
// A six-word rate record (code 15 inputs, update masks 0x400 and 0x800).
using RateRecord = std::array<ULONG, 6>;
// Capacity in bytes of the userData areas in the create and update blocks. The used length travels
// in a separate word behind the array, and the types do not tie the two together, so code that
// copies by that word has to hold it to this bound itself.
inline constexpr ULONG kUserDataMax = 128;

// Stream handle word of every block: the slot handle (0 on entry of a create).
using StreamHandle = ULONG;

// Code 14.
struct StreamCapsBlock {
    // The header has to stay the first member, because StreamBlockOf turns a header pointer into a
    // block pointer without adjusting the address. It takes up the 120 bytes before the first
    // parameter word.
    HalCommandBlock header;
    // Four words of 4 bytes from 120 end at 136, the size asserted below; kStreamCaps has the same
    // element type and count.
    std::array<ULONG, 4> caps;  // 120
};
// The size assertion catches what the offset assertions cannot: a word added after the last named
// field, or padding at the tail. The size matters in its own right because kStreamBlockUses takes
// the minimum length from it.
static_assert(sizeof(StreamCapsBlock) == 136);
static_assert(offsetof(StreamCapsBlock, caps) == 120);

// Code 58; its parameter area is also the staged parameter set of a host stream object.
struct StreamCreateBlock {
    HalCommandBlock header;
    // The word has the same place, 120, in the blocks that carry a handle. Here it is a result, so
    // the sender reads it only after the block has completed successfully.
    StreamHandle handle;                       // 120: out
    ULONG createFlags;                         // 124
    ULONG videoSource;                         // 128
    ULONG bitrateMode;                         // 132
    ULONG videoBitrate;                        // 136
    ULONG frameRate;                           // 140
    // The same name does not mean the same place in the other blocks: width is at 144 here, 160 in
    // StreamCreateBlockA, 200 in StreamRoutedCreateBlock and 136 in StreamUpdateBlock. Copying
    // between blocks therefore has to go field by field, not by a run of memory.
    ULONG width;                               // 144
    ULONG height;                              // 148
    ULONG audioSource;                         // 152
    ULONG audioFormat;                         // 156
    ULONG audioBitrate;                        // 160
    ULONG audioSampleRate;                     // 164
    ULONG audioInputRate;                      // 168
    ULONG audioChannels;                       // 172
    ULONG outputBufferSize;                    // 176
    // 180 is a multiple of 4 but not of 8, which is why this is a Word64 and not a plain 64-bit
    // integer.
    Word64 initialTimestamp;                   // 180
    // A record is 35 * 4 = 140 bytes, so this one ends at 328 where audioParams begins, and that
    // one ends at 468. "None" is -1, stored as 0xFFFFFFFF in the unsigned first word; a block that
    // was merely zeroed carries index 0, which is a real index, so an unused record has to be
    // marked explicitly.
    ParamRecord videoParams;                   // 188
    ParamRecord audioParams;                   // 328
    std::array<ULONG, 2> auxPair;              // 468
    ULONG videoSourceRef;                      // 476
    ULONG audioSourceRef;                      // 480
    // Another stream's handle, as opposed to the handle word at 120, which is this stream's own.
    // The audio counterpart follows directly.
    StreamHandle chainedVideoHandle;           // 484
    StreamHandle chainedAudioHandle;           // 488
    ULONG gopWord;                             // 492
    ULONG videoStandard;                       // 496
    ULONG muxRate;                             // 500
    ULONG peakBitrate;                         // 504
    ULONG optionBits;                          // 508
    // 512 + 128 = 640, so userDataLength sits directly behind the array whatever number of bytes
    // is in use; the array does not shrink for short data.
    std::array<UCHAR, kUserDataMax> userData;  // 512
    ULONG userDataLength;                      // 640
    ULONG audioOptions;                        // 644
    ULONG psFormat;                            // 648
    // The number in a name like this is the field's byte offset in this block, so the name has to
    // change if the field is ever placed elsewhere.
    ULONG extra652;                            // 652
    ULONG extra656;                            // 656
    ULONG mpeg4Profile;                        // 660
    ULONG aspectRatio;                         // 664
    ULONG noiseFilter;                         // 668
    ULONG filterFlags;                         // 672
    ULONG miscFlags;                           // 676
    ULONG extra680;                            // 680
    ULONG extra684;                            // 684
    ULONG extra688;                            // 688
    ULONG extra692;                            // 692
};
// The last word starts at 692 and takes 4 bytes, giving 696 with no tail padding. A new field at
// the end raises the minimum length for code 58, and senders built with the shorter block would
// then fall below it.
static_assert(sizeof(StreamCreateBlock) == 696);
static_assert(offsetof(StreamCreateBlock, handle) == 120);
static_assert(offsetof(StreamCreateBlock, createFlags) == 124);
static_assert(offsetof(StreamCreateBlock, videoSource) == 128);
static_assert(offsetof(StreamCreateBlock, bitrateMode) == 132);
static_assert(offsetof(StreamCreateBlock, videoBitrate) == 136);
static_assert(offsetof(StreamCreateBlock, frameRate) == 140);
static_assert(offsetof(StreamCreateBlock, width) == 144);
static_assert(offsetof(StreamCreateBlock, height) == 148);
static_assert(offsetof(StreamCreateBlock, audioSource) == 152);
static_assert(offsetof(StreamCreateBlock, audioFormat) == 156);
static_assert(offsetof(StreamCreateBlock, audioBitrate) == 160);
static_assert(offsetof(StreamCreateBlock, audioSampleRate) == 164);
static_assert(offsetof(StreamCreateBlock, audioInputRate) == 168);
static_assert(offsetof(StreamCreateBlock, audioChannels) == 172);
static_assert(offsetof(StreamCreateBlock, outputBufferSize) == 176);
static_assert(offsetof(StreamCreateBlock, initialTimestamp) == 180);
static_assert(offsetof(StreamCreateBlock, videoParams) == 188);
static_assert(offsetof(StreamCreateBlock, audioParams) == 328);
static_assert(offsetof(StreamCreateBlock, auxPair) == 468);
static_assert(offsetof(StreamCreateBlock, videoSourceRef) == 476);
static_assert(offsetof(StreamCreateBlock, audioSourceRef) == 480);
static_assert(offsetof(StreamCreateBlock, chainedVideoHandle) == 484);
static_assert(offsetof(StreamCreateBlock, chainedAudioHandle) == 488);
static_assert(offsetof(StreamCreateBlock, gopWord) == 492);
static_assert(offsetof(StreamCreateBlock, videoStandard) == 496);
static_assert(offsetof(StreamCreateBlock, muxRate) == 500);
static_assert(offsetof(StreamCreateBlock, peakBitrate) == 504);
static_assert(offsetof(StreamCreateBlock, optionBits) == 508);
static_assert(offsetof(StreamCreateBlock, userData) == 512);
static_assert(offsetof(StreamCreateBlock, userDataLength) == 640);
static_assert(offsetof(StreamCreateBlock, audioOptions) == 644);
static_assert(offsetof(StreamCreateBlock, psFormat) == 648);
static_assert(offsetof(StreamCreateBlock, extra652) == 652);
static_assert(offsetof(StreamCreateBlock, extra656) == 656);
static_assert(offsetof(StreamCreateBlock, mpeg4Profile) == 660);
static_assert(offsetof(StreamCreateBlock, aspectRatio) == 664);
static_assert(offsetof(StreamCreateBlock, noiseFilter) == 668);
static_assert(offsetof(StreamCreateBlock, filterFlags) == 672);
static_assert(offsetof(StreamCreateBlock, miscFlags) == 676);
static_assert(offsetof(StreamCreateBlock, extra680) == 680);
static_assert(offsetof(StreamCreateBlock, extra684) == 684);
static_assert(offsetof(StreamCreateBlock, extra688) == 688);
static_assert(offsetof(StreamCreateBlock, extra692) == 692);

// Code 15. Only the listed words are fixed; the sub-record said to begin at 512 overlaps the tail of the
// channel-1 record (408..547), so only its named words (from 556) are laid out.
struct StreamCreateBlockA {
    // This layout shares many field names with StreamCreateBlock but groups the source words ahead
    // of the video and audio settings, so neither block can be read through the other's type.
    HalCommandBlock header;
    StreamHandle handle;                       // 120: out
    ULONG createFlags;                         // 124
    // The word has two readings, so its value alone does not tell a source number from a slot
    // handle; the reader has to decide which it is before using it.
    ULONG videoSource;                         // 128: or the feeding slot's handle
    ULONG videoSourceWord132;                  // 132
    ULONG videoSourceRef;                      // 136
    // Keeps videoStandard at 144. Reserved words are part of the format and cannot be dropped,
    // since removing one would move the later fields down by 4.
    ULONG reserved140;                         // 140
    ULONG videoStandard;                       // 144
    ULONG bitrateMode;                         // 148
    ULONG videoBitrate;                        // 152
    ULONG frameRate;                           // 156
    ULONG width;                               // 160
    ULONG height;                              // 164
    ULONG audioSource;                         // 168: or the feeding slot's handle
    ULONG audioSourceWord172;                  // 172
    ULONG audioSourceRef;                      // 176
    // Two words, 180 to 187, that keep audioFormat at 188.
    std::array<ULONG, 2> reserved180;          // 180
    ULONG audioFormat;                         // 188
    ULONG audioBitrate;                        // 192
    ULONG audioSampleRate;                     // 196
    ULONG audioInputRate;                      // 200
    ULONG audioChannels;                       // 204
    ULONG outputBufferSize;                    // 208
    Word64 initialTimestamp;                   // 212
    // Rate records are six words, 24 bytes: 220 + 24 = 244 for the audio one, and 244 + 24 = 268,
    // where the 140-byte output records start. Exchanging a RateRecord for a ParamRecord would
    // shift the rest by 116 bytes.
    RateRecord videoInputRecord;               // 220
    RateRecord audioInputRecord;               // 244
    ParamRecord videoOutputRecord;             // 268
    // Runs from 408 to 547, since 408 + 140 = 548.
    ParamRecord audioOutputRecord;             // 408
    // Fills 548 to 555 so that the chained handles start at 556, the first named word after the
    // record.
    std::array<ULONG, 2> reserved548;          // 548
    StreamHandle chainedVideoHandle;           // 556
    StreamHandle chainedAudioHandle;           // 560
    ULONG muxRate;                             // 564
    ULONG peakBitrate;                         // 568
    ULONG optionBits;                          // 572
    std::array<UCHAR, kUserDataMax> userData;  // 576
    ULONG userDataLength;                      // 704
    ULONG audioOptions;                        // 708
    ULONG psFormat;                            // 712
    ULONG extra716;                            // 716
    ULONG extra720;                            // 720
    ULONG extra724;                            // 724
    // Only bit 2, the value 4, has a stated use. Setting other bits in this word should not be
    // expected to reach the receiver.
    ULONG extra728;                            // 728: bit 2 passed on
    ULONG extra732;                            // 732
};
// The highest field is at 732, and 732 + 4 = 736. The handle and the reserved words have no offset
// assertion of their own; they are held in place by the asserted fields on either side of them.
static_assert(sizeof(StreamCreateBlockA) == 736);
static_assert(offsetof(StreamCreateBlockA, createFlags) == 124);
static_assert(offsetof(StreamCreateBlockA, videoSource) == 128);
static_assert(offsetof(StreamCreateBlockA, videoSourceWord132) == 132);
static_assert(offsetof(StreamCreateBlockA, videoSourceRef) == 136);
static_assert(offsetof(StreamCreateBlockA, videoStandard) == 144);
static_assert(offsetof(StreamCreateBlockA, bitrateMode) == 148);
static_assert(offsetof(StreamCreateBlockA, videoBitrate) == 152);
static_assert(offsetof(StreamCreateBlockA, frameRate) == 156);
static_assert(offsetof(StreamCreateBlockA, width) == 160);
static_assert(offsetof(StreamCreateBlockA, height) == 164);
static_assert(offsetof(StreamCreateBlockA, audioSource) == 168);
static_assert(offsetof(StreamCreateBlockA, audioSourceWord172) == 172);
static_assert(offsetof(StreamCreateBlockA, audioSourceRef) == 176);
static_assert(offsetof(StreamCreateBlockA, audioFormat) == 188);
static_assert(offsetof(StreamCreateBlockA, audioBitrate) == 192);
static_assert(offsetof(StreamCreateBlockA, audioSampleRate) == 196);
static_assert(offsetof(StreamCreateBlockA, audioInputRate) == 200);
static_assert(offsetof(StreamCreateBlockA, audioChannels) == 204);
static_assert(offsetof(StreamCreateBlockA, outputBufferSize) == 208);
static_assert(offsetof(StreamCreateBlockA, initialTimestamp) == 212);
static_assert(offsetof(StreamCreateBlockA, videoInputRecord) == 220);
static_assert(offsetof(StreamCreateBlockA, audioInputRecord) == 244);
static_assert(offsetof(StreamCreateBlockA, videoOutputRecord) == 268);
static_assert(offsetof(StreamCreateBlockA, audioOutputRecord) == 408);
static_assert(offsetof(StreamCreateBlockA, chainedVideoHandle) == 556);
static_assert(offsetof(StreamCreateBlockA, chainedAudioHandle) == 560);
static_assert(offsetof(StreamCreateBlockA, muxRate) == 564);
static_assert(offsetof(StreamCreateBlockA, peakBitrate) == 568);
static_assert(offsetof(StreamCreateBlockA, optionBits) == 572);
static_assert(offsetof(StreamCreateBlockA, userData) == 576);
static_assert(offsetof(StreamCreateBlockA, userDataLength) == 704);
static_assert(offsetof(StreamCreateBlockA, audioOptions) == 708);
static_assert(offsetof(StreamCreateBlockA, psFormat) == 712);
static_assert(offsetof(StreamCreateBlockA, extra716) == 716);
static_assert(offsetof(StreamCreateBlockA, extra720) == 720);
static_assert(offsetof(StreamCreateBlockA, extra724) == 724);
static_assert(offsetof(StreamCreateBlockA, extra728) == 728);
static_assert(offsetof(StreamCreateBlockA, extra732) == 732);

// Code 16.
struct StreamRoutedCreateBlock {
    // Describes both ends of a conversion: words for the incoming video and audio come first,
    // words for the outgoing ones from 188 on. Hence the pairs such as inWidth at 140 and width at
    // 200, which must not be mixed up.
    HalCommandBlock header;
    StreamHandle handle;                       // 120: out
    ULONG routeFlags;                          // 124
    ULONG videoInFormat;                       // 128
    ULONG extra132;                            // 132
    ULONG inFrameRate;                         // 136
    ULONG inWidth;                             // 140
    ULONG inHeight;                            // 144
    // Names the stream that feeds the video input, while chainedVideoHandle further down is a
    // separate word; the audio side has the same pair at 176 and 824.
    StreamHandle videoInputHandle;             // 148
    ULONG videoInRef;                          // 152
    ULONG reserved156;                         // 156
    ULONG audioInFormat;                       // 160
    ULONG inAudioBitrate;                      // 164
    ULONG inAudioRate;                         // 168
    ULONG inAudioChannels;                     // 172
    StreamHandle audioInputHandle;             // 176
    ULONG audioInRef;                          // 180
    ULONG reserved184;                         // 184
    ULONG videoOutMode;                        // 188
    ULONG videoBitrate;                        // 192
    ULONG frameRate;                           // 196
    ULONG width;                               // 200
    ULONG height;                              // 204
    ULONG reserved208;                         // 208
    ULONG audioOutFormat;                      // 212
    ULONG audioBitrate;                        // 216
    ULONG audioSampleRate;                     // 220
    ULONG audioChannels;                       // 224
    ULONG reserved228;                         // 228
    ULONG outputBufferSize;                    // 232
    Word64 initialTimestamp;                   // 236
    // The four records follow each other at steps of 140 bytes: 244, 384, 524, 664, ending at 804.
    // Input records come before output records, so params3 belongs to output channel 0 and not to
    // a third input. A slot has four output channels, but this block carries records for the first
    // two only.
    ParamRecord params1;                       // 244: input port 0
    ParamRecord params2;                       // 384: input port 1
    ParamRecord params3;                       // 524: output channel 0
    ParamRecord params4;                       // 664: output channel 1
    std::array<ULONG, 2> auxPair;              // 804
    ULONG videoSourceRef;                      // 812
    ULONG audioSourceRef;                      // 816
    StreamHandle chainedVideoHandle;           // 820
    StreamHandle chainedAudioHandle;           // 824
    ULONG muxRate;                             // 828
    ULONG peakBitrate;                         // 832
    // The name gives only the offset. The word plays the part of optionBits in the other create
    // blocks, just as extra968 plays that of userDataLength, so a search by those names will miss
    // both.
    ULONG extra836;                            // 836: option bits
    std::array<UCHAR, kUserDataMax> userData;  // 840
    ULONG extra968;                            // 968: user-data length
    ULONG audioOptions;                        // 972
    ULONG psFormat;                            // 976
    ULONG extra980;                            // 980
    ULONG extra984;                            // 984
    ULONG videoInVariant;                      // 988
    ULONG videoInFlags;                        // 992
    ULONG extra996;                            // 996
};
// 996 + 4 = 1000. This is the longest of the stream blocks, so a buffer meant to hold any one of
// them needs at least this size.
static_assert(sizeof(StreamRoutedCreateBlock) == 1000);
static_assert(offsetof(StreamRoutedCreateBlock, handle) == 120);
static_assert(offsetof(StreamRoutedCreateBlock, routeFlags) == 124);
static_assert(offsetof(StreamRoutedCreateBlock, videoInFormat) == 128);
static_assert(offsetof(StreamRoutedCreateBlock, extra132) == 132);
static_assert(offsetof(StreamRoutedCreateBlock, inFrameRate) == 136);
static_assert(offsetof(StreamRoutedCreateBlock, inWidth) == 140);
static_assert(offsetof(StreamRoutedCreateBlock, inHeight) == 144);
static_assert(offsetof(StreamRoutedCreateBlock, videoInputHandle) == 148);
static_assert(offsetof(StreamRoutedCreateBlock, videoInRef) == 152);
static_assert(offsetof(StreamRoutedCreateBlock, audioInFormat) == 160);
static_assert(offsetof(StreamRoutedCreateBlock, inAudioBitrate) == 164);
static_assert(offsetof(StreamRoutedCreateBlock, inAudioRate) == 168);
static_assert(offsetof(StreamRoutedCreateBlock, inAudioChannels) == 172);
static_assert(offsetof(StreamRoutedCreateBlock, audioInputHandle) == 176);
static_assert(offsetof(StreamRoutedCreateBlock, audioInRef) == 180);
static_assert(offsetof(StreamRoutedCreateBlock, videoOutMode) == 188);
static_assert(offsetof(StreamRoutedCreateBlock, videoBitrate) == 192);
static_assert(offsetof(StreamRoutedCreateBlock, frameRate) == 196);
static_assert(offsetof(StreamRoutedCreateBlock, width) == 200);
static_assert(offsetof(StreamRoutedCreateBlock, height) == 204);
static_assert(offsetof(StreamRoutedCreateBlock, audioOutFormat) == 212);
static_assert(offsetof(StreamRoutedCreateBlock, audioBitrate) == 216);
static_assert(offsetof(StreamRoutedCreateBlock, audioSampleRate) == 220);
static_assert(offsetof(StreamRoutedCreateBlock, audioChannels) == 224);
static_assert(offsetof(StreamRoutedCreateBlock, outputBufferSize) == 232);
static_assert(offsetof(StreamRoutedCreateBlock, initialTimestamp) == 236);
static_assert(offsetof(StreamRoutedCreateBlock, params1) == 244);
static_assert(offsetof(StreamRoutedCreateBlock, params2) == 384);
static_assert(offsetof(StreamRoutedCreateBlock, params3) == 524);
static_assert(offsetof(StreamRoutedCreateBlock, params4) == 664);
static_assert(offsetof(StreamRoutedCreateBlock, auxPair) == 804);
static_assert(offsetof(StreamRoutedCreateBlock, videoSourceRef) == 812);
static_assert(offsetof(StreamRoutedCreateBlock, audioSourceRef) == 816);
static_assert(offsetof(StreamRoutedCreateBlock, chainedVideoHandle) == 820);
static_assert(offsetof(StreamRoutedCreateBlock, chainedAudioHandle) == 824);
static_assert(offsetof(StreamRoutedCreateBlock, muxRate) == 828);
static_assert(offsetof(StreamRoutedCreateBlock, peakBitrate) == 832);
static_assert(offsetof(StreamRoutedCreateBlock, extra836) == 836);
static_assert(offsetof(StreamRoutedCreateBlock, userData) == 840);
static_assert(offsetof(StreamRoutedCreateBlock, extra968) == 968);
static_assert(offsetof(StreamRoutedCreateBlock, audioOptions) == 972);
static_assert(offsetof(StreamRoutedCreateBlock, psFormat) == 976);
static_assert(offsetof(StreamRoutedCreateBlock, extra980) == 980);
static_assert(offsetof(StreamRoutedCreateBlock, extra984) == 984);
static_assert(offsetof(StreamRoutedCreateBlock, videoInVariant) == 988);
static_assert(offsetof(StreamRoutedCreateBlock, videoInFlags) == 992);
static_assert(offsetof(StreamRoutedCreateBlock, extra996) == 996);

// Code 17.
struct StreamCloseBlock {
    // The handle is the whole request, which makes this the shortest stream block: 120 + 4 = 124
    // bytes.
    HalCommandBlock header;
    StreamHandle handle;  // 120
};
static_assert(sizeof(StreamCloseBlock) == 124);
static_assert(offsetof(StreamCloseBlock, handle) == 120);

// Code 18: the change mask selects the fields applied to a running slot.
struct StreamUpdateBlock {
    HalCommandBlock header;
    StreamHandle handle;                       // 120
    // A field whose bit is clear is not applied, so a sender may leave it unset. The reverse
    // matters more: setting a bit without filling its field would apply whatever the block happens
    // to contain.
    ULONG changeMask;                          // 124
    ULONG videoBitrate;                        // 128
    ULONG frameRate;                           // 132
    ULONG width;                               // 136
    ULONG height;                              // 140
    ULONG reserved144;                         // 144
    ULONG audioBitrate;                        // 148
    ULONG audioSampleRate;                     // 152
    ULONG audioChannels;                       // 156
    ULONG reserved160;                         // 160
    ULONG outputBufferSize;                    // 164
    // Applied under mask 0x400 for one record and 0x800 for the other; to change both, changeMask
    // carries 0xC00. The records lie at 168 and 192, and 192 + 24 = 216 is where the parameter
    // records begin.
    RateRecord videoRateRecord;                // 168
    RateRecord audioRateRecord;                // 192
    // Four records again at steps of 140 bytes: 216, 356, 496 and 636, ending at 776. The order is
    // video, audio, video, audio, so the two video records are not adjacent.
    ParamRecord videoParams;                   // 216
    ParamRecord audioParams;                   // 356
    ParamRecord videoParams2;                  // 496
    ParamRecord audioParams2;                  // 636
    std::array<ULONG, 2> reserved776;          // 776
    ULONG muxRate;                             // 784
    ULONG peakBitrate;                         // 788
    ULONG optionBits;                          // 792
    std::array<UCHAR, kUserDataMax> userData;  // 796
    ULONG userDataLength;                      // 924
    ULONG transcodeOption;                     // 928
    ULONG stopFlags;                           // 932
    ULONG aspectRatio;                         // 936
    ULONG noiseFilter;                         // 940
    // A second mask for video, separate from changeMask, so a change can depend on bits in both
    // words.
    ULONG videoSubMask;                        // 944
    std::array<ULONG, 2> extra948;             // 948
    ULONG bitrateMode;                         // 956
    ULONG extra960;                            // 960
    ULONG dataServiceKind;                     // 964
    std::array<ULONG, 2> reserved968;          // 968
    ULONG audioInputRate;                      // 976
};
// 976 + 4 = 980. That is not a multiple of 8, so a member with 8-byte alignment anywhere in the
// block would change the size and trip this check.
static_assert(sizeof(StreamUpdateBlock) == 980);
static_assert(offsetof(StreamUpdateBlock, handle) == 120);
static_assert(offsetof(StreamUpdateBlock, changeMask) == 124);
static_assert(offsetof(StreamUpdateBlock, videoBitrate) == 128);
static_assert(offsetof(StreamUpdateBlock, frameRate) == 132);
static_assert(offsetof(StreamUpdateBlock, width) == 136);
static_assert(offsetof(StreamUpdateBlock, height) == 140);
static_assert(offsetof(StreamUpdateBlock, audioBitrate) == 148);
static_assert(offsetof(StreamUpdateBlock, audioSampleRate) == 152);
static_assert(offsetof(StreamUpdateBlock, audioChannels) == 156);
static_assert(offsetof(StreamUpdateBlock, outputBufferSize) == 164);
static_assert(offsetof(StreamUpdateBlock, videoRateRecord) == 168);
static_assert(offsetof(StreamUpdateBlock, audioRateRecord) == 192);
static_assert(offsetof(StreamUpdateBlock, videoParams) == 216);
static_assert(offsetof(StreamUpdateBlock, audioParams) == 356);
static_assert(offsetof(StreamUpdateBlock, videoParams2) == 496);
static_assert(offsetof(StreamUpdateBlock, audioParams2) == 636);
static_assert(offsetof(StreamUpdateBlock, muxRate) == 784);
static_assert(offsetof(StreamUpdateBlock, peakBitrate) == 788);
static_assert(offsetof(StreamUpdateBlock, optionBits) == 792);
static_assert(offsetof(StreamUpdateBlock, userData) == 796);
static_assert(offsetof(StreamUpdateBlock, userDataLength) == 924);
static_assert(offsetof(StreamUpdateBlock, transcodeOption) == 928);
static_assert(offsetof(StreamUpdateBlock, stopFlags) == 932);
static_assert(offsetof(StreamUpdateBlock, aspectRatio) == 936);
static_assert(offsetof(StreamUpdateBlock, noiseFilter) == 940);
static_assert(offsetof(StreamUpdateBlock, videoSubMask) == 944);
static_assert(offsetof(StreamUpdateBlock, extra948) == 948);
static_assert(offsetof(StreamUpdateBlock, bitrateMode) == 956);
static_assert(offsetof(StreamUpdateBlock, extra960) == 960);
static_assert(offsetof(StreamUpdateBlock, dataServiceKind) == 964);
static_assert(offsetof(StreamUpdateBlock, audioInputRate) == 976);

// Code 19.
struct StreamWriteBlock {
    HalCommandBlock header;
    StreamHandle handle;  // 120
    // Kind and flag bits share the word, so test single bits instead of comparing the whole value.
    // A last buffer that carries both timestamps has 0x10, 0x20 and 0x400000 set, together
    // 0x400030.
    ULONG bufferFlags;    // 124: buffer kind, plus 0x400000 for the buffer that ends the stream
    // Meaningful only when its flag bit is set. Zero is a possible time and does not by itself
    // mean that there is no timestamp.
    Word64 timestamp;     // 128: with bufferFlags 0x10
    Word64 timestamp2;    // 136: with bufferFlags 0x20
    ULONG dataAddress;    // 144
    // Completion overwrites the request. After 4096 bytes are offered and 1000 taken the word
    // reads 1000, so the sender keeps the original length elsewhere if it has to send the
    // remaining 3096, and sets the word again before reusing the block.
    ULONG length;         // 148: in: bytes offered; out: bytes taken
};
static_assert(sizeof(StreamWriteBlock) == 152);
static_assert(offsetof(StreamWriteBlock, handle) == 120);
static_assert(offsetof(StreamWriteBlock, bufferFlags) == 124);
static_assert(offsetof(StreamWriteBlock, timestamp) == 128);
static_assert(offsetof(StreamWriteBlock, timestamp2) == 136);
static_assert(offsetof(StreamWriteBlock, dataAddress) == 144);
static_assert(offsetof(StreamWriteBlock, length) == 148);

// Code 20. The host fills 120..144 and 184; the slot fills the rest when it completes the block.
struct StreamReadBlock {
    HalCommandBlock header;
    StreamHandle handle;     // 120
    ULONG bufferFlags;       // 124
    // Aligned means that the low four bits are zero: 0x1230 fits, 0x1238 does not. The field is a
    // plain 32-bit word, so the type does not enforce this.
    ULONG bufferAddress;     // 128: 16-byte aligned
    // As with a write, the result replaces the request: the buffer size must be stored again
    // before the block is sent for another read, or the next read is offered only the number of
    // bytes last filled.
    ULONG length;            // 132: in: buffer size; out: bytes filled
    ULONG resultFlags;       // 136
    // Signed, unlike its neighbours, to match byteBalance in OutputDescriptor and OutputChannel.
    // Reading it as unsigned would turn a small negative balance into a huge count.
    LONG byteBalance;        // 140: on the read that uses a buffer up
    ULONG infoFlags;         // 144
    ULONG info148;           // 148
    ULONG info152;           // 152: channel 0
    ULONG info156;           // 156: channel 0
    ULONG info160;           // 160
    // At 90000 ticks a second, the low word alone wraps after 4294967296 / 90000, about 47722
    // seconds or a little over 13 hours, so longer streams need the high word too.
    Word64 pts;              // 164: 90 kHz units
    Word64 secondTimestamp;  // 172
    ULONG byteCount;         // 180
    // Belongs to the words the host fills, although the words around it are results. It therefore
    // has to be set before the block is sent and should not be left with old contents.
    ULONG sideInfoPresent;   // 184
    ULONG sideInfo188;       // 188
    Word64 sideInfo192;      // 192
    ULONG sideInfo200;       // 200
    ULONG sideInfo204;       // 204
    Word64 pictureNumber;    // 208
    Word64 dropCount;        // 216
};
// 216 + 8 = 224. The result words are part of the required length, so even a sender that ignores
// the side information has to provide the whole block.
static_assert(sizeof(StreamReadBlock) == 224);
static_assert(offsetof(StreamReadBlock, handle) == 120);
static_assert(offsetof(StreamReadBlock, bufferFlags) == 124);
static_assert(offsetof(StreamReadBlock, bufferAddress) == 128);
static_assert(offsetof(StreamReadBlock, length) == 132);
static_assert(offsetof(StreamReadBlock, resultFlags) == 136);
static_assert(offsetof(StreamReadBlock, byteBalance) == 140);
static_assert(offsetof(StreamReadBlock, infoFlags) == 144);
static_assert(offsetof(StreamReadBlock, info148) == 148);
static_assert(offsetof(StreamReadBlock, info152) == 152);
static_assert(offsetof(StreamReadBlock, info156) == 156);
static_assert(offsetof(StreamReadBlock, info160) == 160);
static_assert(offsetof(StreamReadBlock, pts) == 164);
static_assert(offsetof(StreamReadBlock, secondTimestamp) == 172);
static_assert(offsetof(StreamReadBlock, byteCount) == 180);
static_assert(offsetof(StreamReadBlock, sideInfoPresent) == 184);
static_assert(offsetof(StreamReadBlock, sideInfo188) == 188);
static_assert(offsetof(StreamReadBlock, sideInfo192) == 192);
static_assert(offsetof(StreamReadBlock, sideInfo200) == 200);
static_assert(offsetof(StreamReadBlock, sideInfo204) == 204);
static_assert(offsetof(StreamReadBlock, pictureNumber) == 208);
static_assert(offsetof(StreamReadBlock, dropCount) == 216);

// The four capability words of code 14.
inline constexpr std::array<ULONG, 4> kStreamCaps{9611, 28138, 35840, 101376};

// How the host side sends each stream block: its length (the dispatcher's minimum for the code), and the
// time-out it puts in the header (-1 untracked, 0 the caller's own).
struct StreamBlockUse {
    // One row per command code, and the key that StreamBlockBytes searches by. Codes have to be
    // unique, since the search stops at the first match and a second row would never be found.
    ULONG code;
    std::string_view block;
    // Taken from sizeof in the table, so it follows the struct when a field is added and cannot
    // drift from it.
    ULONG bytes;
    // Milliseconds, except for the two special values named below, which must be tested for before
    // the number is used as a duration.
    ULONG timeoutMs;
    // In the table this goes together with the untracked time-out: the rows for codes 16, 17, 18
    // and 58 have both, and the other rows have neither.
    bool waited;  // sent with HalSubmitSync and waiting
};

// This is -1 as an unsigned 32-bit word. In an unsigned comparison it is the largest possible
// time, not a negative one.
inline constexpr ULONG kTimeoutUntracked = 0xFFFFFFFF;
// Zero here does not mean that the block expires at once; it leaves the choice of time-out to the
// caller.
inline constexpr ULONG kTimeoutCallers = 0;

// Seven rows for the consecutive codes 14 to 20, plus 58. Because 58 lies apart, the table is
// searched by code and not indexed. The element count is written out, so a ninth block needs the
// count raised along with its row, while a removed row without a lower count would leave a
// zero-filled entry.
inline constexpr std::array<StreamBlockUse, 8> kStreamBlockUses{{
    {14, "StreamCapsBlock", sizeof(StreamCapsBlock), kTimeoutCallers, false},
    {15, "StreamCreateBlockA", sizeof(StreamCreateBlockA), kTimeoutCallers, false},
    {16, "StreamRoutedCreateBlock", sizeof(StreamRoutedCreateBlock), kTimeoutUntracked, true},
    {17, "StreamCloseBlock", sizeof(StreamCloseBlock), kTimeoutUntracked, true},
    {18, "StreamUpdateBlock", sizeof(StreamUpdateBlock), kTimeoutUntracked, true},
    {19, "StreamWriteBlock", sizeof(StreamWriteBlock), 500, false},
    {20, "StreamReadBlock", sizeof(StreamReadBlock), 5000, false},
    {58, "StreamCreateBlock", sizeof(StreamCreateBlock), kTimeoutUntracked, true},
}};

// The length of a stream code's block, or 0 for a code that is not a stream code.
constexpr ULONG StreamBlockBytes(ULONG code) {
    // A linear scan is enough for eight rows and also works in constant expressions. Code 19 stops
    // at the write row and gives 152; code 21 passes every row and falls through.
    for (const auto& use : kStreamBlockUses) {
        if (use.code == code) {
            return use.bytes;
        }
    }
    // Zero cannot be mistaken for a real length, as the shortest block has 124 bytes. The caller
    // has to test for it, because as a minimum it would let a block of any length through.
    return 0;
}

// The parameter area of a block whose length the dispatcher has checked against its code's minimum.
template <typename Block>
Block* StreamBlockOf(HalCommandBlock* header) {
    // The address is unchanged, and the result is valid only as long as the memory behind the
    // header. Neither the code nor the length is looked at: asking for StreamReadBlock when only
    // 152 bytes were supplied would reach 72 bytes past the end.
    return reinterpret_cast<Block*>(header);
}

}  // namespace chip
