// The gauge values a transfer posts: range and position always fit the
// parameter byte of a progress code and keep the true share received.
#include "cam_thread.h"

#include <gtest/gtest.h>

namespace {

TEST(GaugeScale, SmallPicturesKeepOnePerPacket) {
    GaugeScale g(1000);
    EXPECT_EQ(g.Range(), 5);
    EXPECT_EQ(g.Position(1), 1);
    EXPECT_EQ(g.Position(5), 5);
    EXPECT_EQ(GaugeScale(51199).Range(), 255);
    EXPECT_EQ(GaugeScale(51199).Position(255), 255);
    EXPECT_EQ(GaugeScale(0).Range(), 0);
}

TEST(GaugeScale, EveryLengthFitsOneByteAndEndsFull) {
    for (uint32_t length : {51200u, 51400u, 102000u, 102200u, 1000000u, 0xFFFFFFu}) {
        SCOPED_TRACE(length);
        GaugeScale g(length);
        const uint32_t packets = (length + 199) / 200;
        EXPECT_GT(g.Range(), 127); // at least half the byte is used
        EXPECT_LE(g.Range(), 255);
        EXPECT_EQ(g.Position(length / 200), g.Range());
        EXPECT_LE(g.Position(packets), 255);
        EXPECT_EQ(g.Position(0), 0);
        // Half the packets move the gauge to about half.
        EXPECT_NEAR(g.Position(packets / 2), g.Range() / 2, 1);
    }
}

// Packets beyond what was announced (a camera that sends more) never spill
// into the kind bits.
TEST(GaugeScale, PositionIsClamped) {
    EXPECT_EQ(GaugeScale(1000).Position(100000), 255);
    EXPECT_EQ(GaugeScale(0xFFFFFF).Position(0xFFFFFF), 255);
}

} // namespace
