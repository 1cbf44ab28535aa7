// tarvik-snap --yield on records filled by real --unit runs against camsim:
// good modules, modules with a soft lens (one retested after its lens was
// fixed), one whose camera refuses every picture, on two lots.
#include "snap_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

// MinMtf50 is the one quality limit set, so the blurred units below should fail under that name.
const char kPlan[] = "[plan]\n"
                     "Name=front-camera\n"
                     "Version=3\n"
                     "Captures=320x240.jpeg\n"
                     "[quality.320x240.jpeg]\n"
                     "MinMtf50=0.2\n";

class YieldTest : public snaptest::SnapFixture {
protected:
    // Swaps the running camera for one with other options. The records of earlier units must
    // outlast the swap, since the final counts cover them all.
    void Camera(std::vector<std::string> args) {
        camsim.Stop();
        StartCamera(std::move(args));
    }
    // A failed ASSERT leaves this helper but not the test, so the trace with the serial tells
    // which unit went wrong.
    void Unit(const std::string& serial, const std::string& lot, int status) {
        SCOPED_TRACE(serial);
        const snaptest::SnapRun r =
            Run({"--unit", serial, "--plan", "plan.ini", "--station", "st-1", "--lot", lot}, 120s);
        ASSERT_EQ(r.status, status) << r.err << r.out;
    }
};

TEST_F(YieldTest, TheYieldOfUnitsTestedCountsRetestsAndRanksTheReasons) {
    testutil::WriteFile(work / "plan.ini", kPlan);
    // Has to come before the first Unit call: no run has filled records.db yet, and that is the
    // error wanted here.
    const snaptest::SnapRun none = Run({"--yield"});
    EXPECT_EQ(none.status, 66);
    EXPECT_NE(none.err.find("tarvik-snap: --yield: the records records.db cannot be opened"),
              std::string::npos)
        << none.err;

    Camera({"--chart"});
    Unit("A1", "L1", 0);
    Unit("B1", "L1", 0);
    Camera({"--chart", "--picture-fault", "blur=3"});
    Unit("C1", "L1", 7);
    Unit("D1", "L2", 7);
    Camera({"--chart"});
    Unit("C1", "L1", 0); // its lens refitted
    Camera({"--chart", "--fault", "fail-every=1"});
    Unit("E1", "L2", 7);

    const snaptest::SnapRun all = Run({"--yield"});
    ASSERT_EQ(all.status, 0) << all.err;
    // Six tests on five serial numbers leave one retest. By their last test A1, B1 and C1 pass, 3
    // / 5 = 60.0%; at their first only A1 and B1 do, 2 / 5 = 40.0%. Reasons count failed tests,
    // not failed units: C1's first test still adds to MinMtf50 beside D1's, so the shares are 2 /
    // 3 and 1 / 3.
    EXPECT_EQ(all.out, "Yield\n"
                       "units tested                5  serial numbers\n"
                       "tests                       6\n"
                       "passed                      3  units whose last test passed\n"
                       "failed                      2  units whose last test failed\n"
                       "yield                   60.0%  passed / units tested\n"
                       "first-pass yield        40.0%  units passed at their first test\n"
                       "retests                     1  tests beyond each unit's first\n"
                       "\n"
                       "Failure reasons (failed tests with the reason; a test may have several)\n"
                       "reason                             tests   share  cumul.\n"
                       "MinMtf50                               2   66.7%   66.7%\n"
                       "capture: command                       1   33.3%  100.0%\n");

    // Lot L2 holds D1 and E1, which both failed, hence 0.0%.
    const snaptest::SnapRun lot = Run({"--yield", "--lot", "L2", "--station", "st-1"});
    ASSERT_EQ(lot.status, 0) << lot.err;
    EXPECT_EQ(lot.out.substr(0, lot.out.find('\n')), "Yield (station st-1, lot L2)");
    EXPECT_NE(lot.out.find("units tested                2"), std::string::npos) << lot.out;
    EXPECT_NE(lot.out.find("yield                    0.0%"), std::string::npos) << lot.out;

    // With zero units there is nothing to divide by: the yield is a dash and the command still
    // succeeds.
    const snaptest::SnapRun later = Run({"--yield", "--since", "2999-01-01"});
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_NE(later.out.find("units tested                0"), std::string::npos) << later.out;
    EXPECT_NE(later.out.find("yield                       -"), std::string::npos) << later.out;
    EXPECT_NE(later.out.find("No failure reasons."), std::string::npos) << later.out;

    // Neither 30 February nor hour 25 exists, so the right shape alone must not be enough.
    const snaptest::SnapRun since = Run({"--yield", "--since", "2026-02-30T25:00"});
    EXPECT_EQ(since.status, 64);
    EXPECT_NE(since.err.find("--since needs a date in UTC"), std::string::npos) << since.err;
}

} // namespace
