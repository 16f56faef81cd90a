#pragma once
// Line-21 captions sliced by zvbi's raw decoder from one first-field VBI frame: twelve lines from line 10,
// 1440 samples of 8 bits at 27 MHz each. Answers the characters without their parity bits.

#include <string>
#include <vector>

namespace zq2avs::testing {

std::string SliceCaptions(const std::vector<unsigned char>& field);

}  // namespace zq2avs::testing
