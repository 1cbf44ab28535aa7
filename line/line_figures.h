// The figures of the line's reports, computed from whole units as
// Records::Load gives them (oldest first), so that any store that loads
// units serves the reports: the yield overall and per group (station, lot,
// shift, plan version), the Pareto of the failure reasons, and each
// measure's distribution against its limits with its Cpk.
//
// A group's figures are those the yield would give with the group as its
// filter: a unit tested in two shifts counts in both, its first and last
// test there deciding its first-pass and its final verdict in each.
//
// A distribution is one measure (a limit's key without its Min or Max) of
// one picture kind held to the same limits: a plan version that moved a
// limit, or a kind with a section of its own, starts another, since a Cpk
// is only a figure against one set of limits. Its values are those the
// captures measured (a limit recorded with no value adds none).
// Cpk = (mean - LSL) / 3σ for a Min limit, (USL - mean) / 3σ for a Max
// limit, the smaller of the two when both are held; σ is the sample
// standard deviation (n - 1). Not a number with fewer than 2 values or
// σ 0.
//
// Error contract: plain computation; nothing throws. ParseShifts answers
// false with one sentence naming the value and what it needs.
#pragma once

#include "records.h"
#include "unit_run.h"

#include <string>
#include <vector>

namespace line {

// The yield of `units` (the table --yield prints), by the rule of
// Records::Yield: a unit is a serial number, its last test says whether it
// passed, its first whether it passed the first time; the failure reasons
// are counted once per failed test, most first, then by name.
YieldFigures YieldOf(const std::vector<UnitResult>& units);

// The shifts of a day: the minutes after midnight, UTC, at which each
// begins, in order; a test belongs to the shift in which it started, the
// last running on past midnight into the first.
struct Shifts {
    std::vector<int> starts;
};
constexpr const char kDefaultShifts[] = "06:00,14:00,22:00";
// "06:00,14:00,22:00": 1 to 24 times HH:MM, each later than the one before.
bool ParseShifts(const std::string& text, Shifts* shifts, std::string* error);
// "06:00–14:00" for a test that started at `started` (ISO 8601 UTC); "" for
// a time that cannot be read.
std::string ShiftOf(const Shifts& shifts, const std::string& started);

struct GroupYield {
    std::string name; // "(none)" for tests recorded without one
    YieldFigures figures;
    long retested = 0; // units tested more than once
};
enum class GroupBy { Station, Lot, Shift, PlanVersion };
// The groups in the order their first test came.
std::vector<GroupYield> YieldBy(const std::vector<UnitResult>& units, GroupBy by,
                                const Shifts& shifts);

struct Distribution {
    std::string measure; // "Mtf50", from MinMtf50
    std::string kind;    // "320x240.jpeg"
    bool hasMin = false, hasMax = false;
    double min = 0, max = 0; // the limits: LSL and USL
    std::vector<double> values;
    long missed = 0; // values that missed a limit
    double mean = 0, sigma = 0, cpk = 0;
};
// Every measure with a limit recorded, in the order first met; mean, σ and
// Cpk filled (not a number where there is none).
std::vector<Distribution> Distributions(const std::vector<UnitResult>& units);
// The Cpk of values of this mean and σ against the limits held.
double Cpk(double mean, double sigma, bool hasMin, double min, bool hasMax, double max);

} // namespace line
