// Build tool: writes the driver's embedded firmware images (the synthetic stand-ins of
// firmware_image_format.h) as a C++ source file.
//   fwgen <output.cpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "hardware/firmware/firmware_image_format.h"

namespace {

constexpr std::size_t kBytesPerLine = 32;

bool Write(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out << "// Generated at build time by fwgen from hardware/firmware/firmware_image_format.h. Do not "
           "edit.\n"
        << "#include \"driver/chip/boot/firmware_images.h\"\n\n"
        << "namespace chip {\n\n"
        << "// Three images, each followed by its length as a 64-bit little-endian count.\n"
        << "alignas(8) const unsigned char kEmbeddedFirmwareData[" << data.size() + 1 << "] =\n";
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
        << "const std::size_t kEmbeddedFirmwareBytes = " << data.size() << ";\n\n"
        << "}  // namespace chip\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fwgen <output.cpp>\n";
        return 2;
    }
    if (!Write(argv[1], hardware::fw_image::BuildEmbeddedData())) {
        std::cerr << "fwgen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
