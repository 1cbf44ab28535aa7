// The capture session without a camera: the number a modem dials is masked
// in the report, and a port that does not open is the capture's failure,
// with the port's own reason and no run.
#include "capture_fixture.h"
#include "capture_session.h"

using namespace capturetest;

namespace {

TEST(MaskNumber, EveryDigitButTheLastTwo) {
    const std::pair<const char*, const char*> cases[] = {
        {"5551234", "*****34"},
        {"555-0123", "***-**23"},
        {"0,,123#", "*,,*23#"},
        {"12", "12"},
        {"7", "7"},
        {"", ""},
        {"W9 0", "W9 0"},
    };
    for (const auto& [number, masked] : cases)
        EXPECT_EQ(MaskNumber(number), masked) << number;
}

class SessionWithoutCamera : public WorkDirTest {};

TEST_F(SessionWithoutCamera, PortThatDoesNotOpenIsTheFailureWithThePortsReason) {
    WriteIni("nosuch");
    CaptureRequest request;
    request.board = false;
    CaptureSession session(request);
    EXPECT_EQ(session.Open(), 2);
    EXPECT_EQ(gComm.GetTrafficTap(), &session.Tap()) << "the tap is on from the open";
    EXPECT_EQ(session.Close(), 1);
    EXPECT_EQ(gComm.GetTrafficTap(), nullptr);

    const nlohmann::ordered_json& r = session.Report();
    EXPECT_EQ(r["failed_step"], "open");
    EXPECT_EQ(r["error"], "serial port did not open: " + gComm.OpenError().utf8_string());
    EXPECT_EQ(r["port"]["name"], "nosuch");
    EXPECT_EQ(r["port"]["device"], "/dev/nosuch");
    EXPECT_EQ(r["port"]["open_result"], 2);
    EXPECT_EQ(r["line"]["applied"], false);
    EXPECT_TRUE(r["result"].is_null());
    EXPECT_TRUE(r["picture"].is_null());
    EXPECT_TRUE(r["phases"]["open"].is_number());
    EXPECT_TRUE(r["phases"]["sync"].is_null());
    EXPECT_TRUE(r["phases"]["transfer"].is_null());
    EXPECT_EQ(r["traffic"]["chunks"], 0);
    EXPECT_EQ(session.Summary(), "Failed: " + r["error"].get<std::string>());
}

} // namespace
