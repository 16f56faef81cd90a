/*
 * Runs ffprobe on a recording, turns each line of its output into a time and a picture type, and
 * checks those pictures against an even frame spacing. The two public functions meet only in the
 * picture vector, so the grid check also works on pictures made by hand.
 */
#include "adapter/tests/decoded_pictures.h"

#include <algorithm>
#include <sstream>

#include "platform/dshow/tests/media_files.h"

namespace nuvra::testing {
namespace {

// The value of `key` in one line of ffprobe's compact output ("key=value|key=value|"), or "".
std::string ValueOf(const std::string& line, const std::string& key) {
    // Compared only at the start of a field, so a key that is the tail of a longer key does not
    // match.
    const std::string field = key + "=";
    for (std::size_t at = 0; at < line.size();) {
        // The last field may lack its closing bar; find then gives npos, which min turns into the
        // line's end.
        const std::size_t end = std::min(line.find('|', at), line.size());
        if (line.compare(at, field.size(), field) == 0) {
            return line.substr(at + field.size(), end - at - field.size());
        }
        at = end + 1;
    }
    return {};
}

std::size_t LongestBRun(const std::vector<DecodedPicture>& pictures) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const DecodedPicture& picture : pictures) {
        run = picture.type == 'B' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

std::vector<DecodedPicture> DecodedPictures(const std::filesystem::path& file) {
    std::istringstream lines(dshow_test::RunTool("ffprobe -v error -select_streams v:0 -show_entries "
                                                 "frame=best_effort_timestamp,pict_type -of compact=p=0 '" +
                                                 file.string() + "'")
                                 .output);
    std::vector<DecodedPicture> pictures;
    for (std::string line; std::getline(lines, line);) {
        const std::string time = ValueOf(line, "best_effort_timestamp");
        if (time.empty()) {
            continue;  // a line of side data
        }
        const std::string type = ValueOf(line, "pict_type");
        pictures.push_back({time == "N/A" ? -1 : std::stoll(time), type.empty() ? '?' : type[0]});
    }
    return pictures;
}

std::vector<std::string> FrameGridBreaks(const std::vector<DecodedPicture>& pictures, long long frameTicks) {
    if (pictures.empty()) {
        return {};
    }
    if (pictures.front().time < 0) {
        return {"the first picture has no time"};
    }
    std::vector<std::string> breaks;
    // With runs of two B pictures this is 3: after P6 the last picture may be P9, 9009 ticks on at
    // 3003 a frame.
    const auto cutTail = static_cast<long long>(LongestBRun(pictures)) + 1;
    long long previous = pictures.front().time;
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        const DecodedPicture& picture = pictures[i];
        // A missing time becomes exactly one step, so such a picture is never a break itself; a
        // gap before it shows at the next timed picture.
        const long long time = picture.time >= 0 ? picture.time : previous + frameTicks;
        const long long step = time - previous;
        const bool cutEnd = i + 1 == pictures.size() && picture.type != 'B' && step > frameTicks &&
                            step % frameTicks == 0 && step / frameTicks <= cutTail;
        if (step != frameTicks && !cutEnd) {
            std::ostringstream text;
            text << "picture " << i << " (" << picture.type << " at " << time << ") " << step
                 << " ticks after the one before";
            breaks.push_back(text.str());
        }
        // Moves on even after a break, so one gap is reported once and later pictures are measured
        // from the new place.
        previous = time;
    }
    return breaks;
}

}  // namespace nuvra::testing
