// Build tool: writes the family-D tuner's firmware (the synthetic scripts and trim tables of
// tuner_firmware_format.h) as a C++ source file for the driver to embed.
//   tunerfwgen <output.cpp>

#include "hardware/board/tuner_firmware_format.h"
#include "hardware/chip/embedded_source.h"

namespace {

void Write(std::ostream& out) {
    namespace fw = hardware::tuner_fw;
    const std::vector<std::uint8_t> data = fw::BuildEmbeddedData();
    out << "// Generated at build time by tunerfwgen from hardware/board/tuner_firmware_format.h. Do not "
           "edit.\n"
        << "#include <cstddef>\n\n"
        << "namespace tuner_firmware {\n\n"
        << "// Base scripts 1-" << fw::kBaseScripts << ", standard scripts 1-" << fw::kStandardScripts
        << ", trim tables 1-" << fw::kTrimTables << ", back to back.\n"
        << "extern const unsigned char kData[];\n"
        << "extern const std::size_t kBytes;\n"
        << "const unsigned char kData[" << data.size() + 1 << "] =\n";
    hardware::embed::WriteByteLiterals(out, data);
    out << "const std::size_t kBytes = " << data.size() << ";\n\n"
        << "}  // namespace tuner_firmware\n";
}

}  // namespace

int main(int argc, char** argv) {
    return hardware::embed::GeneratorMain(argc, argv, "tunerfwgen", Write);
}
