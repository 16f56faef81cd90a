// Build tool: writes the driver's embedded firmware images (the synthetic stand-ins of
// firmware_image_format.h) as a C++ source file.
//   fwgen <output.cpp>

#include "hardware/chip/embedded_source.h"
#include "hardware/firmware/firmware_image_format.h"

namespace {

void Write(std::ostream& out) {
    const std::vector<std::uint8_t> data = hardware::fw_image::BuildEmbeddedData();
    out << "// Generated at build time by fwgen from hardware/firmware/firmware_image_format.h. Do not "
           "edit.\n"
        << "#include \"driver/chip/boot/firmware_images.h\"\n\n"
        << "namespace chip {\n\n"
        << "// Three images, each followed by its length as a 64-bit little-endian count.\n"
        << "alignas(8) const unsigned char kEmbeddedFirmwareData[" << data.size() + 1 << "] =\n";
    hardware::embed::WriteByteLiterals(out, data);
    out << "const std::size_t kEmbeddedFirmwareBytes = " << data.size() << ";\n\n"
        << "}  // namespace chip\n";
}

}  // namespace

int main(int argc, char** argv) {
    return hardware::embed::GeneratorMain(argc, argv, "fwgen", Write);
}
