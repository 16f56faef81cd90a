/*
 * Gives a fixed number to each request a client can make of the adapter and to each event it can
 * be told about, so that modules on both sides of the boundary agree on them. The command codes
 * run in blocks of a hundred by subject, and many come as a setter followed by its getter, such as
 * 501 and 502. The data that goes with a code is laid out in the record headers: 1305, for
 * example, travels with a NuvraSeekRequest. Commands are unsigned, while event codes are int like
 * the code parameter of INuvraCallback::OnEvent. Changing a number breaks any caller still built
 * with the old one.
 */
#pragma once
// Command codes of the TV-adapter library and the event codes it reports through INuvraCallback. The codes
// the adapter manager itself relies on (106, 5101, 5102) come from its own header.

#include "hwaccess/mgr/interface/nuvra_commands.h"

// Device status.
inline constexpr unsigned NUVRA_CMD_GET_ADAPTER_INFO = 201;
inline constexpr unsigned NUVRA_CMD_GET_DECODER_STATUS = 202;
inline constexpr unsigned NUVRA_CMD_GET_SIGNAL_STATE = 203;
inline constexpr unsigned NUVRA_CMD_GET_TUNER_STATUS = 204;
// Callback and monitors.
inline constexpr unsigned NUVRA_CMD_SET_CALLBACK = 301;
// INuvraCallback has no reference counting, so holding a pointer to the callback does not keep the
// object alive; its lifetime stays with the client.
inline constexpr unsigned NUVRA_CMD_GET_CALLBACK = 302;
inline constexpr unsigned NUVRA_CMD_SET_NOTIFY = 303;
inline constexpr unsigned NUVRA_CMD_GET_NOTIFY = 304;
inline constexpr unsigned NUVRA_CMD_SET_MONITOR = 305;
inline constexpr unsigned NUVRA_CMD_GET_MONITOR = 306;
inline constexpr unsigned NUVRA_CMD_SET_MONITOR_PERIOD = 307;
inline constexpr unsigned NUVRA_CMD_GET_MONITOR_PERIOD = 308;
// Graph branches and states.
inline constexpr unsigned NUVRA_CMD_GET_BRANCH_STATE = 401;
inline constexpr unsigned NUVRA_CMD_GET_TYPE_STATE = 402;
inline constexpr unsigned NUVRA_CMD_GET_GRAPH_STATE = 403;
inline constexpr unsigned NUVRA_CMD_QUERY_STATE = 404;
inline constexpr unsigned NUVRA_CMD_GET_BRANCH = 405;
inline constexpr unsigned NUVRA_CMD_SET_BRANCH = 406;
inline constexpr unsigned NUVRA_CMD_REMOVE_BRANCHES = 407;
inline constexpr unsigned NUVRA_CMD_SET_GRAPH_STATE = 408;
inline constexpr unsigned NUVRA_CMD_CONTROL = 409;
inline constexpr unsigned NUVRA_CMD_SET_ALL_STATE = 410;
// Graph settings.
inline constexpr unsigned NUVRA_CMD_SET_STREAMS = 501;
inline constexpr unsigned NUVRA_CMD_GET_STREAMS = 502;
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_TRANSFORM = 503;
inline constexpr unsigned NUVRA_CMD_GET_VIDEO_TRANSFORM = 504;
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_RENDERER = 505;
inline constexpr unsigned NUVRA_CMD_GET_VIDEO_RENDERER = 506;
inline constexpr unsigned NUVRA_CMD_SET_AUDIO_RENDERER = 507;
inline constexpr unsigned NUVRA_CMD_GET_AUDIO_RENDERER = 508;
inline constexpr unsigned NUVRA_CMD_SET_TEE_KIND = 509;
inline constexpr unsigned NUVRA_CMD_GET_TEE_KIND = 510;
// The size travels as the 88-byte NuvraVideoSize that 816 also uses, so a change to that record
// touches 511, 512 and 816 together.
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_SIZE = 511;
inline constexpr unsigned NUVRA_CMD_GET_VIDEO_SIZE = 512;
inline constexpr unsigned NUVRA_CMD_SET_OWNER_WINDOW = 513;
inline constexpr unsigned NUVRA_CMD_GET_OWNER_WINDOW = 514;
// Keeps 515 taken, so that a new graph setting is not given this number.
inline constexpr unsigned NUVRA_CMD_NOP_515 = 515;
// Tuner.
inline constexpr unsigned NUVRA_CMD_SET_TUNER_MODE = 601;
inline constexpr unsigned NUVRA_CMD_GET_TUNER_MODE = 602;
inline constexpr unsigned NUVRA_CMD_SET_TUNER_INPUT = 603;
inline constexpr unsigned NUVRA_CMD_GET_TUNER_INPUT = 604;
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_STANDARD = 605;
inline constexpr unsigned NUVRA_CMD_GET_TUNER_STANDARD = 606;
inline constexpr unsigned NUVRA_CMD_SET_COUNTRY = 607;
inline constexpr unsigned NUVRA_CMD_GET_COUNTRY = 608;
inline constexpr unsigned NUVRA_CMD_GET_SIGNAL = 609;
inline constexpr unsigned NUVRA_CMD_GET_CHANNEL_RANGE = 610;
inline constexpr unsigned NUVRA_CMD_SET_FREQUENCY = 611;
inline constexpr unsigned NUVRA_CMD_GET_FREQUENCY = 612;
inline constexpr unsigned NUVRA_CMD_SET_CHANNEL = 613;
inline constexpr unsigned NUVRA_CMD_GET_CHANNEL = 614;
// Clients send these; this adapter has no digital tuner.
inline constexpr unsigned NUVRA_CMD_DTV_ATTACH = 702;
inline constexpr unsigned NUVRA_CMD_DTV_DETACH = 703;
// Video input and picture.
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_INPUT = 801;
inline constexpr unsigned NUVRA_CMD_GET_VIDEO_INPUT = 802;
// A second video-standard code beside 605. They are different numbers, so code that switches on
// the command needs a case for each.
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_STANDARD_2 = 803;
inline constexpr unsigned NUVRA_CMD_GET_DETECTED_STANDARD = 804;
inline constexpr unsigned NUVRA_CMD_SET_PROCAMP = 805;
inline constexpr unsigned NUVRA_CMD_GET_PROCAMP = 806;
inline constexpr unsigned NUVRA_CMD_GET_PROCAMP_DEFAULT = 807;
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_PROCESS = 808;
inline constexpr unsigned NUVRA_CMD_GET_VIDEO_PROCESS = 809;
inline constexpr unsigned NUVRA_CMD_SET_VIDEO_PROCESS_MODE = 810;
inline constexpr unsigned NUVRA_CMD_GET_VIDEO_PROCESS_MODE = 811;
inline constexpr unsigned NUVRA_CMD_SET_ASPECT = 812;
inline constexpr unsigned NUVRA_CMD_GET_ASPECT = 813;
inline constexpr unsigned NUVRA_CMD_FIT_VIDEO = 814;
inline constexpr unsigned NUVRA_CMD_SET_FULLSCREEN = 815;
// The record works in both directions: the id is read from it, so it must be set before the call
// and not merely zeroed along with the rest.
inline constexpr unsigned NUVRA_CMD_GET_SIZE_INFO = 816;
// Audio.
inline constexpr unsigned NUVRA_CMD_SET_AUDIO_INPUT = 901;
inline constexpr unsigned NUVRA_CMD_GET_AUDIO_INPUT = 902;
inline constexpr unsigned NUVRA_CMD_SET_AUDIO_PATH = 903;
inline constexpr unsigned NUVRA_CMD_GET_AUDIO_PATH = 904;
inline constexpr unsigned NUVRA_CMD_RESET_MIXER = 905;
inline constexpr unsigned NUVRA_CMD_SET_AUDIO_LEVEL = 906;
inline constexpr unsigned NUVRA_CMD_GET_AUDIO_LEVEL = 907;
inline constexpr unsigned NUVRA_CMD_SET_MUTE = 908;
inline constexpr unsigned NUVRA_CMD_GET_MUTE = 909;
// 910 is not defined in this list, so the numbers jump from 909 to 911. Do not work out a code by
// counting on from its neighbour.
inline constexpr unsigned NUVRA_CMD_GET_TVAUDIO_CAPS = 911;
inline constexpr unsigned NUVRA_CMD_SET_TVAUDIO_MODE = 912;
inline constexpr unsigned NUVRA_CMD_GET_TVAUDIO_MODE = 913;
// Encoder parameters.
inline constexpr unsigned NUVRA_CMD_SET_ENC_PARAMS = 1001;
// The record behind 1001 depends on the channel: 108 bytes for channels 2 to 4, then 84, 16, 140
// and 100 bytes for channels 64, 65, 66 and 67. Settle the channel before choosing a buffer.
inline constexpr unsigned NUVRA_CMD_GET_ENC_PARAMS = 1002;
// Recording file.
inline constexpr unsigned NUVRA_CMD_SET_RECORD_FILE = 1101;
inline constexpr unsigned NUVRA_CMD_GET_RECORD_FILE = 1102;
inline constexpr unsigned NUVRA_CMD_SET_RECORD_LIMIT = 1103;
inline constexpr unsigned NUVRA_CMD_GET_RECORD_LIMIT = 1104;
// The same figure as recordedAmount in NuvraRecordStatus, where it is 64 bits wide; 1106 matches
// recordedTime there. Command 1304 delivers both in one record.
inline constexpr unsigned NUVRA_CMD_GET_RECORD_SIZE = 1105;
inline constexpr unsigned NUVRA_CMD_GET_RECORD_TIME = 1106;
inline constexpr unsigned NUVRA_CMD_IS_LIMIT_REACHED = 1107;
// Playback.
inline constexpr unsigned NUVRA_CMD_SET_SOURCE_FILE = 1201;
inline constexpr unsigned NUVRA_CMD_GET_SOURCE_FILE = 1202;
inline constexpr unsigned NUVRA_CMD_SET_RATE = 1203;
inline constexpr unsigned NUVRA_CMD_GET_RATE = 1204;
inline constexpr unsigned NUVRA_CMD_SET_PLAY_OPTION = 1205;
inline constexpr unsigned NUVRA_CMD_GET_PLAY_OPTION = 1206;
inline constexpr unsigned NUVRA_CMD_SET_POSITION = 1207;
inline constexpr unsigned NUVRA_CMD_GET_POSITION = 1208;
inline constexpr unsigned NUVRA_CMD_GET_DURATION = 1209;
// Time shift.
inline constexpr unsigned NUVRA_CMD_SET_TIMESHIFT = 1301;
inline constexpr unsigned NUVRA_CMD_GET_TIMESHIFT = 1302;
inline constexpr unsigned NUVRA_CMD_GET_STREAM_FORMAT = 1303;
inline constexpr unsigned NUVRA_CMD_GET_RECORD_STATUS = 1304;
// The unit of the amount changes with the seek kind: 5000 with kind 2 goes back five seconds,
// while 5000 with kind 4 goes to the middle, which is 30000 ms in a recording of 60000 ms.
inline constexpr unsigned NUVRA_CMD_SEEK = 1305;
// Snapshot.
inline constexpr unsigned NUVRA_CMD_SNAPSHOT_READY = 1401;
// The file name goes in and the picture's measurements come out in the same record, so width,
// height and bitCount mean something only after success.
inline constexpr unsigned NUVRA_CMD_SNAPSHOT = 1402;
// Clients send these; no VBI sink is offered here.
inline constexpr unsigned NUVRA_CMD_VBI_SET_OPTION = 1501;
inline constexpr unsigned NUVRA_CMD_VBI_SET_SINK = 1503;
// Playback extras.
inline constexpr unsigned NUVRA_CMD_ADD_PLAY_FILTER = 1601;
inline constexpr unsigned NUVRA_CMD_REMOVE_PLAY_FILTER = 1602;
inline constexpr unsigned NUVRA_CMD_SET_OUTPUT_OPTION = 1603;
inline constexpr unsigned NUVRA_CMD_GET_OUTPUT_OPTION = 1604;
// Clients send these when bit 0 of the adapter description's last integer says they exist.
inline constexpr unsigned NUVRA_CMD_SET_FEATURE_A = 1805;
// The test is on one bit of the integer at byte 44 of the 201 record: 1 and 3 have it set, 2 does
// not, so compare the bit and not the whole value.
inline constexpr unsigned NUVRA_CMD_SET_FEATURE_B = 1807;
// Video processing.
inline constexpr unsigned NUVRA_CMD_HAS_PROCESSOR = 1901;
inline constexpr unsigned NUVRA_CMD_SET_PROCESSOR_MODE = 1902;
inline constexpr unsigned NUVRA_CMD_GET_PROCESSOR_MODE = 1903;
inline constexpr unsigned NUVRA_CMD_SET_PROCESSOR_BLOCK = 1904;
// Hardware transcoding.
inline constexpr unsigned NUVRA_CMD_GET_TRANSCODER = 2001;
// The mode field makes two choices at once: 0 is constant rate and 1 variable rate, both allowing
// the PC decode path; 2 is constant rate without it.
inline constexpr unsigned NUVRA_CMD_SET_TRANSCODE_PARAMS = 2002;
inline constexpr unsigned NUVRA_CMD_GET_TRANSCODE_PARAMS = 2003;
inline constexpr unsigned NUVRA_CMD_START_TRANSCODE = 2004;
inline constexpr unsigned NUVRA_CMD_STOP_TRANSCODE = 2005;
// I2C pass-through: the I2C library's codes, sent on unchanged.
inline constexpr unsigned NUVRA_CMD_IIC_FIRST = 7201;
// Both ends belong to the range, so a test needs >= 7201 and <= 7299; a strict upper bound would
// lose the last code.
inline constexpr unsigned NUVRA_CMD_IIC_LAST = 7299;

// Event codes of INuvraCallback::OnEvent.
inline constexpr int NUVRA_EVT_VIDEO_LOCK = 1;
// The event codes are single bits, so several fit in one mask: 1 and 8 together make 9. A new
// event needs an unused bit to keep this true.
inline constexpr int NUVRA_EVT_LIMIT = 4;
// The detail pointer can lead to either of two records: the 72-byte NuvraRecordStatus, or the
// 24-byte NuvraTranscodeProgress while a transcode graph exists. A handler must know which applies
// before it casts.
inline constexpr int NUVRA_EVT_STATUS = 8;
inline constexpr int NUVRA_EVT_GRAPH = 16;
inline constexpr int NUVRA_EVT_VALUE = 32;
