// tarvik-snap --unit against camsim, as a station runs it: a good module
// passes, a module whose lens is soft fails naming the limit, a transfer
// that fails is taken again as the plan allows, and a serial number the
// plan refuses is never tested.
#include "snap_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The chart at 320 x 240 held to a sharp lens's MTF50 (camsim's unblurred
// chart reads about 0.37 cycles/pixel, blur=3 about 0.06), then two small
// pictures.
const char kPlan[] = "[plan]\n"
                     "Name=front-camera\n"
                     "Version=3\n"
                     "Captures=320x240.jpeg, 80x60.jpeg*2\n"
                     "SerialPattern=FC-####\n"
                     "[quality.320x240.jpeg]\n"
                     "MinMtf50=0.2\n";

// The fixture supplies work, dump, camsim, StartCamera and Run; this class adds just the plan
// file, so a test that tests a unit starts a camera and writes a plan before it calls Run.
class UnitTest : public snaptest::SnapFixture {
protected:
    // Writes over any earlier plan.ini, which lets one test go through several plans in turn.
    void WritePlan(const std::string& text = kPlan) { testutil::WriteFile(work / "plan.ini", text); }
};

// The plan's Captures line asks for one 320x240 picture and two of 80x60, hence three entries, and
// index 2 is the second small one.
TEST_F(UnitTest, AGoodModulePassesAndItsPicturesAreKept) {
    StartCamera({"--chart"});
    WritePlan();
    // \xe9 alone is not valid UTF-8, and Json::parse throws on such bytes, so the program has to
    // replace it before it prints its JSON.
    const snaptest::SnapRun r =
        Run({"--unit", "FC-0001", "--plan", "plan.ini", "--station", "st-2", "--operator",
             "Jos\xe9", "--json"},
            120s);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Json unit = Json::parse(r.out);
    EXPECT_EQ(unit["verdict"], "PASS");
    EXPECT_EQ(unit["serial"], "FC-0001");
    EXPECT_EQ(unit["station"], "st-2");
    EXPECT_EQ(unit["operator"], "Jos\xef\xbf\xbd") << "a Latin-1 byte as U+FFFD";
    EXPECT_TRUE(unit["reasons"].empty());
    // Fatal on a mismatch, because the checks below index into the array and a const Json must not
    // be read past its end.
    ASSERT_EQ(unit["captures"].size(), 3u);
    EXPECT_EQ(unit["captures"][0]["kind"], "320x240.jpeg");
    EXPECT_TRUE(unit["captures"][0]["limits"]["MinMtf50"]["ok"].get<bool>());
    // A floor between the plan's limit of 0.2 and the 0.37 or so of an unblurred chart: a reading
    // that only just passed the limit would still fail here.
    EXPECT_GT(unit["captures"][0]["limits"]["MinMtf50"]["value"].get<double>(), 0.3);
    for (const Json& c : unit["captures"]) {
        EXPECT_TRUE(c["passed"].get<bool>()) << c.dump();
        EXPECT_TRUE(fs::is_regular_file(work / c["picture"].get<std::string>())) << c.dump();
    }
    // Position 0 makes this a prefix check: the path is given relative to the work folder, with
    // the serial number as a folder name.
    EXPECT_EQ(unit["captures"][2]["picture"].get<std::string>().find("units/FC-0001/"), 0u);
    EXPECT_EQ(unit["records"], "records.db");
    EXPECT_TRUE(fs::is_regular_file(work / "records.db"));
}

TEST_F(UnitTest, ASoftLensFailsNamingTheLimitInWords) {
    // blur=3 brings the chart to about 0.06 cycles/pixel, well under MinMtf50=0.2, so the margin
    // does not hang on small changes in the measurement.
    StartCamera({"--chart", "--picture-fault", "blur=3"});
    WritePlan();
    const snaptest::SnapRun r = Run({"--unit", "FC-0002", "--plan", "plan.ini"}, 120s);
    EXPECT_EQ(r.status, 7) << r.err;
    // The expected text stops just before the measured value, which may vary a little.
    EXPECT_NE(r.out.find("FAIL FC-0002 (front-camera 3, 3 captures)\n  capture 1 (320x240.jpeg): "
                         "centre MTF50 "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("is below MinMtf50 0.2 of [quality.320x240.jpeg]"), std::string::npos)
        << r.out;
    // The small pictures have no limit of their kind: they passed.
    EXPECT_NE(r.out.find("capture 3/3 80x60.jpeg: passed"), std::string::npos) << r.out;
}

// camsim refuses every second picture: with a retry the unit passes on the
// third attempt; without, it fails on the refused command.
TEST_F(UnitTest, AFailedTransferIsTakenAgainAsThePlanAllows) {
    StartCamera({"--fault", "fail-every=2"});
    struct Case {
        const char* retries;
        int status;
        // Entries expected in captures, which holds one for each attempt and not one for each
        // planned picture.
        size_t attempts;
    };
    // With Retries=1 the first picture is taken, the second refused and then taken again: 3
    // entries, exit 0. With Retries=0 the refusal ends the unit: 2 entries, exit 7.
    for (const Case& c : {Case{"1", 0, 3}, Case{"0", 7, 2}}) {
        SCOPED_TRACE(std::string("Retries=") + c.retries);
        WritePlan(std::string("[plan]\nName=p\nVersion=1\nCaptures=80x60.jpeg*2\nRetries=") +
                  c.retries + "\n");
        const snaptest::SnapRun r = Run({"--unit", "U1", "--plan", "plan.ini", "--json"}, 120s);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Json::parse throws on empty input; stopping here shows the program's own error text
        // instead.
        ASSERT_FALSE(r.out.empty()) << r.err;
        const Json unit = Json::parse(r.out);
        ASSERT_EQ(unit["captures"].size(), c.attempts) << unit.dump();
        const Json& refused = unit["captures"][c.status == 0 ? 1 : 0];
        if (c.status == 0) {
            EXPECT_TRUE(refused["retried"].get<bool>());
            // Attempts count from 1 for each planned picture, so the third entry is attempt 2 of
            // the second picture.
            EXPECT_EQ(unit["captures"][2]["attempt"], 2);
            EXPECT_TRUE(unit["captures"][2]["passed"].get<bool>());
        } else {
            // rfind with position 0 matches only at the start of the category.
            EXPECT_EQ(unit["reasons"][0]["category"].get<std::string>().rfind("capture: ", 0), 0u)
                << unit.dump();
        }
        // Whichever picture camsim refused last, the next case starts afresh.
        camsim.Stop();
        // The Retries=1 case asked for three pictures, so on the same camera the next case would
        // open with the fourth, a refused one.
        StartCamera({"--fault", "fail-every=2"});
    }
}

// A verdict the records could not keep is shown, and said not to be kept.
TEST_F(UnitTest, AUnitTheRecordsCannotKeepExitsWith74AfterItsVerdict) {
    StartCamera();
    WritePlan("[plan]\nName=p\nVersion=1\nCaptures=80x60.jpeg\n");
    // A folder under the database's name cannot be opened as a SQLite file, whatever rights the
    // user running the test has.
    fs::create_directory(work / "records.db");
    const snaptest::SnapRun r = Run({"--unit", "U2", "--plan", "plan.ini"}, 60s);
    // The unit itself passed, yet the failed recording decides the exit status: 74 takes the place
    // of 0.
    EXPECT_EQ(r.status, 74) << r.err;
    EXPECT_NE(r.out.find("PASS U2 (p 1, 1 capture)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("recorded in"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tarvik-snap: the unit U2 was NOT recorded: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("records.db"), std::string::npos) << r.err;
}

// The camera is running and the plan is good, so the serial number is the one thing left to
// refuse.
TEST_F(UnitTest, ASerialNumberThePlanRefusesIsNeverTested) {
    StartCamera();
    WritePlan();
    struct Case {
        const char* serial;
        const char* why;
    };
    // FC-12 has two characters where the pattern has four places. FC/0001 does not fit the pattern
    // either, but the message must name the slash; a serial number becomes a folder name under
    // units, where a slash would split the path.
    for (const Case& c :
         {Case{"FC-12", "the serial number 'FC-12' does not match the plan's SerialPattern "
                        "'FC-####'"},
          Case{"FC/0001", "holds the character '/'"}}) {
        SCOPED_TRACE(c.serial);
        const snaptest::SnapRun r = Run({"--unit", c.serial, "--plan", "plan.ini"});
        EXPECT_EQ(r.status, 64);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the unit was not tested"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(fs::exists(dump / "served.jpg")) << "no picture was asked for";
    EXPECT_FALSE(fs::exists(work / "units"));
}

// No camera is started, since each of these runs has to end before one is needed.
TEST_F(UnitTest, APlanThatCannotBeUsedAndOptionsThatDoNotApplyAreRefused) {
    WritePlan("[plan]\nName=n\nVersion=1\nCaptures=80x60.jpeg\nRetries=many\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Exit 66 is for a plan that is missing or cannot be read as one, 64 for the command line. The
    // plan.ini on disk is the bad one throughout, so the --out and --operator cases also show that
    // options are judged before the plan: the other order would give 66.
    const Case cases[] = {
        {{"--unit", "A1", "--plan", "plan.ini"}, 66,
         "Retries=many in [plan] of plan.ini, line 5 is not a whole number"},
        {{"--unit", "A1", "--plan", "none.ini"}, 66, "none.ini"},
        {{"--unit", "A1"}, 64, "option --unit needs --plan FILE"},
        {{"--plan", "plan.ini"}, 64, "option --plan goes with --unit SERIAL"},
        {{"--unit", "A1", "--plan", "plan.ini", "--out", "x"}, 64, "--out does not apply"},
        {{"--unit", "A1", "--plan", "plan.ini", "--operator", "a\tb"}, 64,
         "--operator takes no control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const snaptest::SnapRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
