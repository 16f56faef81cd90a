#pragma once
// The pictures ffprobe decodes from a recording, and where they leave their frame grid: a test's way to see
// that no picture went missing between the card's encoder and the file.

#include <filesystem>
#include <string>
#include <vector>

namespace nuvra::testing {

struct DecodedPicture {
    long long time = -1;  // 90 kHz ticks; -1 when the decoder had none for it
    char type = '?';      // 'I', 'P' or 'B'
};

// Every picture of the file's first video stream that ffprobe decodes, in the order the decoder gives them
// (display order). A program stream stamps only the first picture that starts in each of its packets; the
// others take the decoder's own time, which it cannot tell for a picture it gives out at the stream's end.
std::vector<DecodedPicture> DecodedPictures(const std::filesystem::path& file);

// Each place where a picture is not one frame after the one before it; empty when none is missing. A picture
// without a time takes the place after the one before it (the decoder gave it out there), the first one
// excepted. The
// stop may cut the stream's end: a reference picture comes before the B pictures shown ahead of it, so the
// last picture, when it is a reference one, may follow its predecessor by as many frames as the longest run
// of B pictures plus one.
std::vector<std::string> FrameGridBreaks(const std::vector<DecodedPicture>& pictures, long long frameTicks);

}  // namespace nuvra::testing
