// Build tool: writes the family-D tuner's firmware (the synthetic scripts and trim tables of
// tuner_firmware_format.h) as a C++ source file for the driver to embed.
//   tunerfwgen <output.cpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "hardware/board/tuner_firmware_format.h"

namespace {

constexpr std::size_t kBytesPerLine = 32;

bool Write(const std::string& path, const std::vector<std::uint8_t>& data) {
    namespace fw = hardware::tuner_fw;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out << "// Generated at build time by tunerfwgen from hardware/board/tuner_firmware_format.h. Do not "
           "edit.\n"
        << "#include <cstddef>\n\n"
        << "namespace tuner_firmware {\n\n"
        << "// Base scripts 1-" << fw::kBaseScripts << ", standard scripts 1-" << fw::kStandardScripts
        << ", trim tables 1-" << fw::kTrimTables << ", back to back.\n"
        << "extern const unsigned char kData[];\n"
        << "extern const std::size_t kBytes;\n"
        << "const unsigned char kData[" << data.size() + 1 << "] =\n";
    char hex[8];
    for (std::size_t i = 0; i < data.size(); i += kBytesPerLine) {
        out << "    \"";
        for (std::size_t j = i; j < data.size() && j < i + kBytesPerLine; ++j) {
            std::snprintf(hex, sizeof(hex), "\\x%02x", data[j]);
            out << hex;
        }
        out << "\"\n";
    }
    out << "    ;\n"
        << "const std::size_t kBytes = " << data.size() << ";\n\n"
        << "}  // namespace tuner_firmware\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tunerfwgen <output.cpp>\n";
        return 2;
    }
    if (!Write(argv[1], hardware::tuner_fw::BuildEmbeddedData())) {
        std::cerr << "tunerfwgen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
