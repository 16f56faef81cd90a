#pragma once
// Test helpers that run FFmpeg's programs: ffprobe to read what the simulated card produced, ffmpeg to make
// input files. They run the programs found on PATH (Debian's ffmpeg package).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace hardware::testing {

struct ProbedStream {
    std::string codecType;  // "video", "audio"
    std::string codecName;  // "mpeg2video", "mp2", ...
    int width = 0;
    int height = 0;
    std::string frameRate;  // as ffprobe prints r_frame_rate: "30000/1001"
    int sampleRate = 0;
    int channels = 0;
    long frames = -1;  // decoded frames, when counted
};

struct ProbeResult {
    bool ok = false;
    std::string error;       // ffprobe's complaints, or why it could not run
    std::string formatName;  // "mpeg" for a program stream
    double duration = 0;
    std::vector<ProbedStream> streams;

    const ProbedStream* First(const std::string& type) const;
};

bool ToolAvailable(const std::string& name);

// Writes the bytes to a temporary file and probes it; with countFrames every stream is decoded to count them.
ProbeResult Probe(std::span<const std::uint8_t> bytes, bool countFrames = false);
ProbeResult ProbeFile(const std::filesystem::path& file, bool countFrames = false);

// Runs "ffmpeg -y -v error <args> <temporary file>" and returns the file's bytes; throws std::runtime_error
// with ffmpeg's messages when it fails.
std::vector<std::uint8_t> MakeWithFfmpeg(const std::string& args);

// A temporary file removed when this goes out of scope.
class TempFile {
  public:
    explicit TempFile(const std::string& suffix = ".bin");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    void Write(std::span<const std::uint8_t> bytes) const;
    std::vector<std::uint8_t> Read() const;

  private:
    std::filesystem::path path_;
};

}  // namespace hardware::testing
