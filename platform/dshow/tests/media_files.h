#pragma once
// Files for the system filter tests: a temporary folder, its Windows names, and FFmpeg's command-line
// programs that make fixtures and check what the filters wrote.

#include <filesystem>
#include <string>
#include <vector>

namespace dshow_test {

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path Host(const std::string& name) const { return path_ / name; }
    // The name the Win32 layer resolves to the same file ("Z:\...").
    std::wstring Windows(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output
};

// Runs a shell command line; standard error is dropped.
ToolResult RunTool(const std::string& commandLine);
std::vector<unsigned char> ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::vector<unsigned char>& bytes);
// One ffprobe value of the first stream of a kind ("v:0", "a:1") or of the format ("format").
std::string Probe(const std::filesystem::path& file, const std::string& stream, const std::string& entry);

}  // namespace dshow_test
