// The main job as a user runs it: vemba-capture starts the device host with a board, drives the card through
// the socket door and leaves a recording ffprobe reads and a picture.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hardware/media/testing/ffmpeg_tools.h"

namespace {

namespace fs = std::filesystem;

// Runs the capture program once through the shell, for one second on one board, then checks its
// exit code, its printed report and the two files it leaves. The files are named card1 after the
// board's position on the command line, and the scratch folder is removed at the end.
TEST(MainJob, RecordsAndTakesAPictureThroughTheDeviceHost) {
    const fs::path out = fs::temp_directory_path() / ("vemba-capture-test-" + std::to_string(::getpid()));
    fs::create_directories(out);
    // Joining stderr to stdout puts the program's error messages into the text that failed checks
    // print.
    const std::string command =
        std::string(VEMBA_CAPTURE) + " --seconds 1 --out " + out.string() + " DualCx2584x 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        output += line;
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("\"Kelm Zq2 Encoder\""), std::string::npos) << output;
    EXPECT_NE(output.find("crossbar: 7 pins"), std::string::npos) << output;
    EXPECT_NE(output.find("family D"), std::string::npos) << output;
    EXPECT_NE(output.find("tuned: channel 7"), std::string::npos) << output;
    EXPECT_NE(output.find("1 card(s) run, 0 failed"), std::string::npos) << output;

    const auto probe = hardware::testing::ProbeFile(out / "card1.mpg");
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const auto* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "mpeg2video");
    // One second was asked for; more than half of it must be in the file.
    EXPECT_GT(probe.duration, 0.5);

    std::ifstream picture(out / "card1.ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    picture >> magic >> width >> height >> depth;
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(depth, 255);
    // The header "P6", "720 480", "255" with its line ends takes 3 + 8 + 4 = 15 bytes; three bytes
    // per pixel add 1036800.
    EXPECT_EQ(fs::file_size(out / "card1.ppm"), 15u + 720u * 480u * 3u);
    std::error_code ec;
    fs::remove_all(out, ec);
}

}  // namespace
