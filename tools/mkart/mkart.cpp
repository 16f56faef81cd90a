// vemba-mkart DESCRIPTION OUTPUT: writes the icon, cursor or BMP file that a text description draws.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/mkart/art_description.h"
#include "tools/mkart/art_files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vemba-mkart DESCRIPTION OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const mkart::ParsedArt parsed = mkart::ParseArt(text.str());
    if (!parsed.art) {
        std::cerr << argv[1] << ":" << parsed.errorLine << ": " << parsed.reason << "\n";
        return 1;
    }
    const mkart::ArtFile file = mkart::WriteArt(*parsed.art);
    if (!file.error.empty()) {
        std::cerr << argv[1] << ": " << file.error << "\n";
        return 1;
    }
    // Written beside and renamed, so a failed run leaves no half file for the build to take.
    const std::filesystem::path output(argv[2]);
    std::filesystem::path partial = output;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()),
                  static_cast<std::streamsize>(file.bytes.size()));
        if (!out.flush()) {
            std::cerr << argv[2] << ": cannot be written\n";
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, output, ec);
    if (ec) {
        std::cerr << argv[2] << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
