// Kept apart from the platform's headers: zvbi's own header defines TRUE and FALSE.

#include "driver/ks/tests/vbi_slicer.h"

#include <libzvbi.h>

namespace zq2avs::testing {

// The caption bytes of line 21 in a first-field frame, as zvbi's raw decoder slices them at 27 MHz.
std::string SliceCaptions(const std::vector<unsigned char>& field) {
    vbi_raw_decoder rd;
    vbi_raw_decoder_init(&rd);
    rd.scanning = 525;
    rd.sampling_format = VBI_PIXFMT_YUV420;
    rd.sampling_rate = 27000000;
    rd.bytes_per_line = 1440;
    rd.offset = 244;  // the line's first sample, about 9 us after the line's sync
    rd.start[0] = 10;
    rd.count[0] = 12;
    rd.start[1] = 273;
    rd.count[1] = 0;
    rd.interlaced = FALSE;
    rd.synchronous = TRUE;
    vbi_raw_decoder_add_services(&rd, VBI_SLICED_CAPTION_525, 0);
    std::vector<unsigned char> raw = field;
    vbi_sliced sliced[12];
    const int n = vbi_raw_decode(&rd, raw.data(), sliced);
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (sliced[i].line == 21) {
            text += static_cast<char>(sliced[i].data[0] & 0x7F);
            text += static_cast<char>(sliced[i].data[1] & 0x7F);
        }
    }
    vbi_raw_decoder_destroy(&rd);
    return text;
}

}  // namespace zq2avs::testing
