// The progress a transfer posts: the gauge's range and value from the
// announced length, and the event that carries a Progress from the worker's
// thread to its handler whole.
#include "capture_fixture.h"
#include "progress.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using capturetest::Message;
using capturetest::Recorder;

struct GaugeCase {
    const char* name;
    uint32_t total, perPacket, received;
    uint32_t packets, range, value;
};

// The range is the whole packets (a last, shorter one counts past it), the
// value never passes it; no limit squeezes a large picture.
const GaugeCase kGauge[] = {
    {"UnderOnePacketHasRangeZero", 150, 200, 1, 1, 0, 0},
    {"ShortLastPacketStaysFull", 1000, 200, 5, 5, 5, 5},
    {"LastPacketPastTheRange", 1050, 200, 6, 6, 5, 5},
    {"MidwayCountsPackets", 1050, 200, 3, 6, 5, 3},
    {"LargePictureIsNotScaled", 60000, 200, 300, 300, 300, 300},
    {"LargestAnnouncedLength", 0xFFFFFF, 510, 32897, 32897, 32896, 32896},
    {"NoPerPacketIsNoGauge", 1000, 0, 3, 0, 0, 0},
};

TEST(ProgressGauge, RangeAndValueFollowTheAnnouncedLength) {
    for (const GaugeCase& c : kGauge) {
        SCOPED_TRACE(c.name);
        const Progress range = Progress::Range(c.total, c.perPacket);
        EXPECT_EQ(range.kind, PROGRESS_RANGE);
        EXPECT_EQ(range.packets, c.packets);
        EXPECT_EQ(range.GaugeRange(), c.range);
        const Progress step = range.Step(c.received, 4321);
        EXPECT_EQ(step.kind, PROGRESS_STEP);
        EXPECT_EQ(step.total, c.total);
        EXPECT_EQ(step.received, c.received);
        EXPECT_EQ(step.bytes, 4321u);
        EXPECT_EQ(step.GaugeValue(), c.value);
    }
}

// Posted from another thread, the handler gets the same numbers and text,
// in order, and the event's integer holds the kind alone.
TEST(ProgressEvent, CarriesItsProgressAcrossThreads) {
    Recorder recorder;
    std::vector<int> ints;
    recorder.Bind(
        EVT_CAPTURE_PROGRESS,
        [&](ProgressEvent& event) {
            ints.push_back(event.GetInt());
            event.Skip();
        },
        PROGRESS_EVENT_ID);
    const Progress step = Progress::Range(1050, 200).Step(6, 1050);
    std::thread poster([&] {
        wxString text = "Reading packet 5";
        PostProgress(&recorder, step, text);
        text.clear(); // the queued copy owns its own string
        PostProgress(&recorder, Progress::Result(2), "Error");
        PostProgress(nullptr, Progress::Of(PROGRESS_DONE), ""); // nobody: nothing happens
    });
    poster.join();
    recorder.Deliver();
    EXPECT_EQ(recorder.messages,
              (std::vector<Message>{{step, "Reading packet 5"}, {Progress::Result(2), "Error"}}));
    EXPECT_EQ(ints, (std::vector<int>{PROGRESS_STEP, PROGRESS_RESULT}));
}

} // namespace
