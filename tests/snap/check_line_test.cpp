// tarvik-snap --check on a line that is not what it seems: a Port value the
// port refuses (told in the very words a capture stops with).
#include "snap_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using snaptest::SnapFixture;
using snaptest::SnapRun;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The line of one step ("Camera: ok: ...").
std::string StepLine(const std::string& out, const std::string& title) {
    size_t at = out.find(title + ": ");
    if (at == std::string::npos)
        return "";
    size_t end = out.find('\n', at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class CheckRefusedPort : public SnapFixture,
                         public ::testing::WithParamInterface<std::string> {};

// A Port the port refuses whole: the capture stops with one line, and the
// check says those words, not "the port will use COM1" (the default the
// refused value leaves in the settings' place).
TEST_P(CheckRefusedPort, IsToldInTheCapturesWords) {
    ASSERT_TRUE(WriteSystemIni(work.string(), GetParam()));
    const SnapRun capture = Run({"--direct"});
    EXPECT_EQ(capture.status, 69);
    const std::string head = "tarvik-snap: serial port did not open: ";
    ASSERT_EQ(capture.err.rfind(head, 0), 0u) << capture.err;
    ASSERT_EQ(capture.err.back(), '\n');
    const std::string words = capture.err.substr(head.size(), capture.err.size() - head.size() - 1);
    EXPECT_TRUE(Contains(words, "name refused: ")) << words;

    const SnapRun check = Run({"--check", "--direct"});
    EXPECT_EQ(check.status, 69) << check.out << check.err;
    EXPECT_EQ(StepLine(check.out, "Device"), "Device: failed: " + words + ": nothing is opened.");
    const std::string settings = StepLine(check.out, "Settings file");
    EXPECT_TRUE(Contains(settings, " " + words + ": a capture opens nothing. The line would be "
                                                 "9600 bit/s, "))
        << settings;
    EXPECT_FALSE(Contains(check.out, "COM1")) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Ports, CheckRefusedPort,
                         ::testing::Values(std::string("/dev/pts/3"), std::string("pts\0/3", 6)),
                         [](const auto& info) {
                             return info.param.size() > 6 ? std::string("LongerThan7")
                                                          : std::string("HoldsANul");
                         });

} // namespace
