#include "hardware/media/testing/ffmpeg_tools.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace hardware::testing {
namespace {

struct RunResult {
    int exitCode = -1;
    std::string output;
};

// Runs a shell command with stderr joined to stdout. The commands are built here from fixed words and
// temporary paths, never from outside input.
RunResult Run(const std::string& command) {
    RunResult r;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        r.output = "cannot start: " + command;
        return r;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        r.output.append(buf, n);
    }
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Quote(const std::filesystem::path& p) {
    std::string quoted = "'";
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

int ToInt(const std::string& s) {
    try {
        return std::stoi(s);
    } catch (...) {
        return 0;
    }
}

}  // namespace

const ProbedStream* ProbeResult::First(const std::string& type) const {
    for (const ProbedStream& s : streams) {
        if (s.codecType == type) {
            return &s;
        }
    }
    return nullptr;
}

bool ToolAvailable(const std::string& name) {
    return Run("command -v " + name).exitCode == 0;
}

TempFile::TempFile(const std::string& suffix) {
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("vemba-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix);
}

TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

void TempFile::Write(std::span<const std::uint8_t> bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path_.string());
    }
}

std::vector<std::uint8_t> TempFile::Read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProbeResult Probe(std::span<const std::uint8_t> bytes, bool countFrames) {
    TempFile file(".mpg");
    file.Write(bytes);
    return ProbeFile(file.Path(), countFrames);
}

ProbeResult ProbeFile(const std::filesystem::path& file, bool countFrames) {
    ProbeResult result;
    const std::string command =
        std::string("ffprobe -v error ") + (countFrames ? "-count_frames " : "") +
        "-show_entries format=format_name,duration:stream=codec_type,codec_name,width,height,r_frame_rate,"
        "sample_rate,channels,nb_read_frames -of default " +
        Quote(file);
    const RunResult run = Run(command);
    std::istringstream lines(run.output);
    std::string line;
    ProbedStream* stream = nullptr;
    bool inFormat = false;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            result.streams.emplace_back();
            stream = &result.streams.back();
            continue;
        }
        if (line == "[/STREAM]") {
            stream = nullptr;
            continue;
        }
        if (line == "[FORMAT]" || line == "[/FORMAT]") {
            inFormat = line == "[FORMAT]";
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            result.error += line + "\n";
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (stream != nullptr) {
            if (key == "codec_type") {
                stream->codecType = value;
            } else if (key == "codec_name") {
                stream->codecName = value;
            } else if (key == "width") {
                stream->width = ToInt(value);
            } else if (key == "height") {
                stream->height = ToInt(value);
            } else if (key == "r_frame_rate") {
                stream->frameRate = value;
            } else if (key == "sample_rate") {
                stream->sampleRate = ToInt(value);
            } else if (key == "channels") {
                stream->channels = ToInt(value);
            } else if (key == "nb_read_frames" && value != "N/A") {
                stream->frames = ToInt(value);
            }
        } else if (inFormat) {
            if (key == "format_name") {
                result.formatName = value;
            } else if (key == "duration" && value != "N/A") {
                result.duration = std::strtod(value.c_str(), nullptr);
            }
        }
    }
    result.ok = run.exitCode == 0 && !result.formatName.empty();
    if (run.exitCode != 0) {
        result.error += "ffprobe exit code " + std::to_string(run.exitCode);
    }
    return result;
}

std::vector<std::uint8_t> MakeWithFfmpeg(const std::string& args) {
    TempFile file(".out");
    const RunResult run = Run("ffmpeg -y -nostdin -v error " + args + " " + Quote(file.Path()));
    if (run.exitCode != 0) {
        throw std::runtime_error("ffmpeg failed: " + run.output);
    }
    return file.Read();
}

}  // namespace hardware::testing
