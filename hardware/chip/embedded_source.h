#pragma once

// Shared by the build tools that turn synthetic firmware into C++ sources the driver embeds: the byte
// array as string-literal lines, and the tools' one-argument command line.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace hardware::embed {

// Writes `data` as the body of a `char[]` initialiser: adjacent literals of escaped bytes, then ";".
// The array needs data.size() + 1 bytes for the literal's terminator.
inline void WriteByteLiterals(std::ostream& out, const std::vector<std::uint8_t>& data) {
    constexpr std::size_t kBytesPerLine = 32;
    char hex[8];
    for (std::size_t i = 0; i < data.size(); i += kBytesPerLine) {
        out << "    \"";
        for (std::size_t j = i; j < data.size() && j < i + kBytesPerLine; ++j) {
            std::snprintf(hex, sizeof(hex), "\\x%02x", data[j]);
            out << hex;
        }
        out << "\"\n";
    }
    out << "    ;\n";
}

// `tool <output.cpp>`: opens the output and lets `write` fill it. Exit codes 2 usage, 1 write failure.
inline int GeneratorMain(int argc, char** argv, const char* tool,
                         const std::function<void(std::ostream&)>& write) {
    if (argc != 2) {
        std::cerr << "usage: " << tool << " <output.cpp>\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (out) {
        write(out);
        out.flush();
    }
    if (!out) {
        std::cerr << tool << ": cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

}  // namespace hardware::embed
