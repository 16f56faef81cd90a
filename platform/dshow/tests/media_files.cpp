/*
 * Gives tests a throwaway folder, whole-file reads and writes, and shell runs of command-line
 * tools. Probe goes through RunTool and turns a failed run into a marker text, so a comparison
 * fails visibly.
 */
#include "platform/dshow/tests/media_files.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <random>

namespace dshow_test {

TempFolder::TempFolder() {
    std::random_device random;
    // Two random numbers keep test processes running at the same time apart.
    path_ = std::filesystem::temp_directory_path() /
            ("dshow-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    // The overload with an error code does not throw, which would end the program in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::wstring TempFolder::Windows(const std::string& name) const {
    std::wstring out = L"Z:";
    for (char c : Host(name).string()) {
        // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9
        // becomes 0x00E9.
        out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

ToolResult RunTool(const std::string& commandLine) {
    ToolResult result;
    FILE* pipe = popen((commandLine + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> buffer{};
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    // A tool ended by a signal has no exit code and gives -1, as when the pipe cannot be opened.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<unsigned char> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Probe(const std::filesystem::path& file, const std::string& stream, const std::string& entry) {
    const std::string select = stream == "format"
                                   ? "-show_entries format=" + entry
                                   : "-select_streams " + stream + " -show_entries stream=" + entry;
    // These options leave the bare value, without section lines or key names.
    ToolResult r = RunTool("ffprobe -v error " + select + " -of default=nw=1:nk=1 '" + file.string() + "'");
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) {
        r.output.pop_back();
    }
    return r.exitCode == 0 ? r.output : "<ffprobe failed>";
}

}  // namespace dshow_test
