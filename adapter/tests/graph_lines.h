#pragma once
// A graph's connections, one a line ("Source.Output -> Sink.In"), sorted, for tests to compare whole graphs.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dshow/testing/kit.h"

namespace nuvra::testing {

inline std::vector<std::string> Connections(IGraphBuilder* graph) {
    std::vector<std::string> lines;
    const std::string text = dshow::testing::DescribeGraph(graph);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace nuvra::testing
