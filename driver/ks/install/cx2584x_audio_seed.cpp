// Build tool: the bytes of the CX2584x audio image that the installation's firmware file carries. The real
// image is the decoder maker's and comes with a card's installation; this stand-in is seeded bytes, which
// objcopy writes as the Intel HEX file the driver reads.
//   cx2584x-audio-seed <output.bin> <bytes>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cx2584x-audio-seed <output.bin> <bytes>\n";
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    if (count <= 0 || count > 0x10000) {
        std::cerr << "cx2584x-audio-seed: the image holds 1 to 65536 bytes\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    std::uint32_t state = 0x43583235;
    for (long i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.put(static_cast<char>(state));
    }
    return out ? 0 : 1;
}
