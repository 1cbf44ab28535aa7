// The line reports' figures on small hand-made record sets whose answers
// were worked out by hand: the yield per group (a unit retested in another
// shift, at another station, under another plan version), the Pareto's
// order, the shifts of a day, and each measure's mean, σ and Cpk against
// its limits, one-sided and two-sided.
#include "line_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using line::UnitResult;

UnitResult Test(const char* serial, const char* station, const char* lot, const char* version,
                const char* started, std::vector<const char*> reasons) {
    UnitResult u;
    u.testId = std::string(serial) + "@" + started;
    u.info.serial = serial;
    u.info.station = station;
    u.info.lot = lot;
    u.planName = "front";
    u.planVersion = version;
    u.started = started;
    u.passed = reasons.empty();
    for (const char* r : reasons)
        u.reasons.push_back({1, r, std::string(r) + " missed"});
    return u;
}

// Six tests of four units, oldest first. B1 failed at st-1 in the morning
// and passed at st-2 in the afternoon; C1 failed twice in the night, under
// plan version 4; its first test's two MinMtf50 reasons count once.
std::vector<UnitResult> SixTests() {
    return {
        Test("A1", "st-1", "L1", "3", "2026-12-18T06:30:00.000Z", {}),
        Test("B1", "st-1", "L1", "3", "2026-12-18T07:00:00.000Z",
             {"MinMtf50", "MinMtf50", "capture: transfer"}),
        Test("B1", "st-2", "L1", "3", "2026-12-18T15:00:00.000Z", {}),
        Test("C1", "st-2", "L2", "4", "2026-12-18T23:30:00.000Z", {"MinMtf50"}),
        Test("C1", "st-2", "L2", "4", "2026-12-19T02:00:00.000Z", {"capture: command"}),
        Test("D1", "st-1", "", "4", "2026-12-19T05:59:59.999Z", {}),
    };
}

// "tests units passed failed first-pass retests / retested" of a group.
std::string Row(const line::GroupYield& g) {
    const line::YieldFigures& f = g.figures;
    return g.name + ": " + std::to_string(f.tests) + " " + std::to_string(f.units) + " " +
           std::to_string(f.passed) + " " + std::to_string(f.failed) + " " +
           std::to_string(f.firstPass) + " " + std::to_string(f.retests) + " / " +
           std::to_string(g.retested);
}

TEST(LineFigures, TheYieldCountsUnitsByTheirFirstAndLastTestAndRanksTheReasons) {
    const line::YieldFigures f = line::YieldOf(SixTests());
    EXPECT_EQ(f.tests, 6);
    EXPECT_EQ(f.units, 4);
    EXPECT_EQ(f.passed, 3);  // A1, B1 at its last test, D1
    EXPECT_EQ(f.failed, 1);  // C1
    EXPECT_EQ(f.firstPass, 2); // A1, D1
    EXPECT_EQ(f.retests, 2);
    std::string pareto;
    for (const auto& c : f.pareto)
        pareto += c.category + "=" + std::to_string(c.count) + " ";
    // Most first, then by name: a tie never depends on the order met.
    EXPECT_EQ(pareto, "MinMtf50=2 capture: command=1 capture: transfer=1 ");

    const line::YieldFigures none = line::YieldOf({});
    EXPECT_EQ(none.units, 0);
    EXPECT_TRUE(none.pareto.empty());
}

TEST(LineFigures, EachGroupIsTheYieldOfItsOwnTests) {
    line::Shifts shifts;
    std::string error;
    ASSERT_TRUE(line::ParseShifts(line::kDefaultShifts, &shifts, &error)) << error;
    struct Case {
        line::GroupBy by;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {line::GroupBy::Station, {"st-1: 3 3 2 1 2 0 / 0", "st-2: 3 2 1 1 1 1 / 1"}},
        {line::GroupBy::Lot, {"L1: 3 2 2 0 1 1 / 1", "L2: 2 1 0 1 0 1 / 1", "(none): 1 1 1 0 1 0 / 0"}},
        {line::GroupBy::Shift,
         {"06:00\u201314:00: 2 2 1 1 1 0 / 0", "14:00\u201322:00: 1 1 1 0 1 0 / 0",
          "22:00\u201306:00: 3 2 1 1 1 1 / 1"}},
        {line::GroupBy::PlanVersion, {"front 3: 3 2 2 0 1 1 / 1", "front 4: 3 2 1 1 1 1 / 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.front());
        std::vector<std::string> rows;
        for (const line::GroupYield& g : line::YieldBy(SixTests(), c.by, shifts))
            rows.push_back(Row(g));
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(LineFigures, AShiftIsTheOneATestStartedInTheLastRunningPastMidnight) {
    line::Shifts shifts;
    std::string error;
    ASSERT_TRUE(line::ParseShifts("06:00,18:00", &shifts, &error)) << error;
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-18T06:00:00Z", "06:00\u201318:00"},
        {"2026-12-18T17:59:59.999Z", "06:00\u201318:00"},
        {"2026-12-18T18:00", "18:00\u201306:00"},
        {"2026-12-18T00:00:00Z", "18:00\u201306:00"},
        {"2026-12-18T05:59:00Z", "18:00\u201306:00"},
        {"2026-12-18", ""},
    };
    for (const auto& [started, shift] : cases)
        EXPECT_EQ(line::ShiftOf(shifts, started), shift) << started;
    ASSERT_TRUE(line::ParseShifts("00:00", &shifts, &error)) << error;
    EXPECT_EQ(line::ShiftOf(shifts, "2026-12-18T13:00:00Z"), "00:00\u201300:00");

    for (const char* bad : {"", "6:00", "06:00,", "14:00,06:00", "06:00,06:00", "24:00", "06:60",
                            "06:00;14:00", " 06:00"}) {
        EXPECT_FALSE(line::ParseShifts(bad, &shifts, &error)) << bad;
        EXPECT_NE(error.find("--shifts needs"), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("'") + bad + "'"), std::string::npos) << error;
    }
}

// A capture of `kind` with the limit rows given.
UnitResult Measured(const char* kind, std::vector<line::LimitRow> limits) {
    UnitResult u = Test("M1", "st-1", "L1", "3", "2026-12-18T08:00:00Z", {});
    line::CaptureTry t;
    t.kind = kind;
    t.limits = std::move(limits);
    u.captures.push_back(t);
    return u;
}

line::LimitRow Limit(const char* key, double limit, double value, bool ok = true) {
    return {key, "quality", limit, true, value, ok, ""};
}

// Worked by hand:
//  Mtf50 0.30..0.38 (step 0.02) against MinMtf50 0.2: mean 0.34, σ² = 0.004
//    / 4, σ = 0.0316228, Cpk = 0.14 / 0.0948683 = 1.47573.
//  Brightness 100..140 (step 10) between 60 and 190: mean 120, σ = √250 =
//    15.8114; (120 - 60) / 47.4342 = 1.26491 below, (190 - 120) / 47.4342 =
//    1.47573 above: Cpk 1.26491.
//  Clipped 0.01, 0.02, 0.03 under MaxClipped 0.05: σ 0.01, Cpk 0.03 / 0.03 = 1.
TEST(LineFigures, CpkOfKnownValuesAgainstOneAndTwoLimits) {
    std::vector<UnitResult> units;
    for (int i = 0; i < 5; ++i) {
        const double mtf = 0.30 + 0.02 * i, brightness = 100 + 10 * i;
        std::vector<line::LimitRow> rows = {Limit("MinMtf50", 0.2, mtf),
                                            Limit("MinBrightness", 60, brightness),
                                            Limit("MaxBrightness", 190, brightness)};
        if (i < 3)
            rows.push_back(Limit("MaxClipped", 0.05, 0.01 * (i + 1)));
        // A measure that could not be made adds no value.
        rows.push_back({"MaxMeanDeltaE", "quality", 6, false, 0, false, "not measured"});
        units.push_back(Measured("320x240.jpeg", rows));
    }
    const std::vector<line::Distribution> d = line::Distributions(units);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].measure, "Mtf50");
    EXPECT_EQ(d[0].kind, "320x240.jpeg");
    EXPECT_TRUE(d[0].hasMin);
    EXPECT_FALSE(d[0].hasMax);
    EXPECT_EQ(d[0].values.size(), 5u);
    EXPECT_NEAR(d[0].mean, 0.34, 1e-12);
    EXPECT_NEAR(d[0].sigma, 0.0316228, 1e-6);
    EXPECT_NEAR(d[0].cpk, 1.47573, 1e-5);

    EXPECT_EQ(d[1].measure, "Brightness");
    EXPECT_TRUE(d[1].hasMin && d[1].hasMax);
    EXPECT_EQ(d[1].min, 60);
    EXPECT_EQ(d[1].max, 190);
    EXPECT_EQ(d[1].values.size(), 5u) << "one value a capture, not one a limit row";
    EXPECT_NEAR(d[1].sigma, 15.8114, 1e-4);
    EXPECT_NEAR(d[1].cpk, 1.26491, 1e-5);

    EXPECT_EQ(d[2].measure, "Clipped");
    EXPECT_NEAR(d[2].cpk, 1.0, 1e-9);
    EXPECT_EQ(d[2].missed, 0);
}

// A limit moved between plan versions, or a kind held to its own section,
// is another set of limits: another distribution. A value that missed is
// counted; a mean beyond the limit gives a negative Cpk; one value gives none.
TEST(LineFigures, EachSetOfLimitsHasADistributionOfItsOwn) {
    std::vector<UnitResult> units = {
        Measured("320x240.jpeg", {Limit("MinMtf50", 0.2, 0.1, false)}),
        Measured("320x240.jpeg", {Limit("MinMtf50", 0.2, 0.16, false)}),
        Measured("320x240.jpeg", {Limit("MinMtf50", 0.25, 0.3)}),
        Measured("160x120.grey8", {Limit("MinMtf50", 0.2, 0.3)}),
    };
    const std::vector<line::Distribution> d = line::Distributions(units);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].values.size(), 2u);
    EXPECT_EQ(d[0].missed, 2);
    // mean 0.13, σ = √(2 × 0.03²) = 0.0424264: (0.13 - 0.2) / 0.127279 = -0.549972
    EXPECT_NEAR(d[0].cpk, -0.549972, 1e-5);
    EXPECT_EQ(d[1].min, 0.25);
    EXPECT_TRUE(std::isnan(d[1].cpk)) << "one value has no σ";
    EXPECT_EQ(d[2].kind, "160x120.grey8");

    // Values all alike: σ 0, no Cpk rather than an infinite one.
    EXPECT_TRUE(std::isnan(line::Cpk(0.3, 0, true, 0.2, false, 0)));
    EXPECT_NEAR(line::Cpk(10, 1, true, 4, true, 13), 1.0, 1e-12);
}

} // namespace
