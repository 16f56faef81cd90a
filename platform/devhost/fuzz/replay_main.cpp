// Runs the message fuzzer's inputs without libFuzzer: each file named, or each file of a folder named.
// `--write-seeds DIR` writes the seed corpus.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/devhost/fuzz/message_fuzzer.h"

namespace {

// Reads the whole file in binary mode, so no byte is translated on the way, and runs it in this
// process. RunInput returns nothing, so "ok" means only that the call came back; a file that
// cannot be opened counts 1 towards the failures in main.
int Replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    devhost::fuzz::RunInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::printf("%s: ok\n", file.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Needs exactly two arguments; with any other count the flag is taken for a path to replay.
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        devhost::fuzz::WriteSeeds(argv[2]);
        return 0;
    }
    int failures = 0;
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            // One level deep: a folder inside this one is handed to Replay by its own path.
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                failures += Replay(entry.path());
                ++inputs;
            }
        } else {
            failures += Replay(path);
            ++inputs;
        }
    }
    // An empty folder ends here too, so status 2 means nothing was run and 1 means some file could
    // not be opened.
    if (inputs == 0) {
        std::fprintf(stderr, "usage: devhost_fuzz FILE|DIR... | --write-seeds DIR\n");
        return 2;
    }
    return failures ? 1 : 0;
}
