// File > Station mode in the real main window against camsim, as an
// operator at a production line uses it: the shift set in its dialog, a
// serial number scanned and ended with Enter, PASS for a good camera and
// FAIL with its reason for one that stops answering, the shift's counts, a
// unit that passed before flagged when scanned again, a serial number the
// plan refuses refused at the field, a scan while a unit is under test
// refused in words, a port that does not open shown as the station's fault
// (not counted), a unit the records cannot keep said to be NOT recorded,
// and the screen closed in the middle of a unit. The records are read back
// with SQLite itself.
#include "camsim_process.h"
#include "main_frame_fixture.h"
#include "run_program.h"
#include "station_screen.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two small pictures a unit; serial numbers FC-####.
const char kPlan[] = "[plan]\n"
                     "Name=front-camera\n"
                     "Version=3\n"
                     "Captures=80x60.jpeg*2\n"
                     "SerialPattern=FC-####\n";

// Answers the shift dialog as an operator would, without showing it.
class ShiftAnswer : public wxModalDialogHook {
public:
    explicit ShiftAnswer(StationShift shift) : shift_(std::move(shift)) { Register(); }
    ~ShiftAnswer() override { Unregister(); }
    int asked = 0;

protected:
    int Enter(wxDialog* dialog) override {
        auto* d = dynamic_cast<StationShiftDialog*>(dialog);
        if (d == nullptr)
            return wxID_NONE;
        ++asked;
        const std::string* values[] = {&shift_.station, &shift_.operatorName, &shift_.lot,
                                       &shift_.fixture};
        for (int i = 0; i < 4; ++i)
            d->Field(i)->ChangeValue(wxString::FromUTF8(*values[i]));
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

private:
    StationShift shift_;
};

// The units' rows as "SERIAL VERDICT station operator lot fixture", in the
// order they were recorded.
std::vector<std::string> UnitRows(const fs::path& db) {
    std::vector<std::string> rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(handle,
                               "SELECT serial || ' ' || verdict || ' ' || station || ' ' || "
                               "operator || ' ' || coalesce(lot, '-') || ' ' || "
                               "coalesce(fixture, '-') FROM units ORDER BY id",
                               -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(handle);
    return rows;
}

class StationTest : public MainFrameFixture {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        testutil::WriteFile(dir_.path() / "plan.ini", kPlan);
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
    }
    void TearDown() override {
        CloseFrame();
        camsim_.Stop();
        fs::current_path(oldCwd_);
    }

    // camsim (unpaced unless `args` say otherwise) named in system.ini.
    void StartCamera(const std::vector<std::string>& args = {}) {
        camsim_.Stop();
        ASSERT_TRUE(camsim_.Start(args));
        ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim_.Port()));
    }

    // Station mode with plan.ini, the shift given in its dialog.
    void OpenStation() {
        ShiftAnswer answer({"st-1", "ana", "L7", "F2"});
        screen_ = frame_->OpenStation(wxString("plan.ini"));
        ASSERT_NE(screen_, nullptr);
        ASSERT_TRUE(testutil::PumpUntil([&] { return answer.asked == 1; }, 10s));
        ASSERT_EQ(screen_->Shift().operatorName, "ana");
    }

    // The scanner types the serial number and ends it with Enter.
    void Scan(const std::string& serial) {
        screen_->SerialField()->ChangeValue(serial);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, screen_->SerialField()->GetId());
        enter.SetEventObject(screen_->SerialField());
        screen_->SerialField()->ProcessWindowEvent(enter);
    }
    // Scans and waits for the verdict (or the station's fault).
    void Test(const std::string& serial) {
        Scan(serial);
        ASSERT_TRUE(screen_->Testing()) << screen_->FieldMessage();
        ASSERT_TRUE(testutil::PumpUntil([&] { return !screen_->Testing(); }, 120s))
            << "no verdict for " << serial;
    }

    std::string Verdict() const { return screen_->VerdictText().utf8_string(); }
    std::string Reasons() const { return screen_->ReasonsText().utf8_string(); }
    std::string Said() const { return screen_->FieldMessage().utf8_string(); }
    std::string Counts() const { return screen_->CountsText().utf8_string(); }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    CamSimProcess camsim_;
    StationScreen* screen_ = nullptr;
};

TEST_F(StationTest, TheMenuItemIsInFile) {
    wxMenuBar* bar = frame_->GetMenuBar();
    wxMenu* menu = nullptr;
    ASSERT_NE(bar->FindItem(XRCID("ID_FILE_STATION_MENU"), &menu), nullptr);
    EXPECT_EQ(menu, bar->GetMenu(bar->FindMenu("File")));
}

// PASS, then FAIL from a camera that stops in the middle of its picture,
// then the passed unit scanned again, and a serial number the plan refuses:
// the screen, the shift's counts and the records after each.
TEST_F(StationTest, UnitsArePassedFailedCountedFlaggedAndRecorded) {
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    ASSERT_NO_FATAL_FAILURE(OpenStation());
    EXPECT_NE(Counts().find("tested 0   passed 0   failed 0   yield \u2013"), std::string::npos)
        << Counts();

    ASSERT_NO_FATAL_FAILURE(Test("FC-0001"));
    EXPECT_EQ(Verdict(), "PASS FC-0001");
    EXPECT_EQ(Reasons(), "");
    for (int n : {1, 2})
        EXPECT_EQ(screen_->StepText(n).utf8_string().rfind("passed, ", 0), 0u)
            << screen_->StepText(n);
    EXPECT_EQ(screen_->RecordText().utf8_string().rfind("Recorded in records.db (test ", 0), 0u)
        << screen_->RecordText();
    EXPECT_TRUE(screen_->PictureShown());
    EXPECT_EQ(screen_->RetestText(), "") << "its first test";

    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fault", "stop-after=2"}));
    ASSERT_NO_FATAL_FAILURE(Test("FC-0002"));
    EXPECT_EQ(Verdict(), "FAIL FC-0002");
    EXPECT_EQ(Reasons().rfind("capture 1 (80x60.jpeg): transfer failed: ", 0), 0u) << Reasons();
    EXPECT_EQ(screen_->StepText(1).utf8_string().rfind("FAILED (transfer): ", 0), 0u)
        << screen_->StepText(1);
    EXPECT_NE(Counts().find("tested 2   passed 1   failed 1   yield 50.0%"), std::string::npos)
        << Counts();

    ASSERT_NO_FATAL_FAILURE(StartCamera());
    Scan("FC-0001");
    ASSERT_TRUE(testutil::PumpUntil([&] { return !screen_->RetestText().empty(); }, 30s));
    EXPECT_EQ(screen_->RetestText().utf8_string().rfind("RETEST: passed before on 20", 0), 0u)
        << screen_->RetestText();
    EXPECT_NE(screen_->RetestText().Find(" UTC at st-1"), wxNOT_FOUND) << screen_->RetestText();
    ASSERT_TRUE(testutil::PumpUntil([&] { return !screen_->Testing(); }, 120s));
    EXPECT_EQ(Verdict(), "PASS FC-0001");
    EXPECT_NE(Counts().find("tested 3   passed 2   failed 1   yield 66.7%"), std::string::npos)
        << Counts();

    // Refused at the field: nothing runs, the text stays selected for the
    // next scan to replace it.
    Scan("FC-12");
    EXPECT_FALSE(screen_->Testing());
    EXPECT_EQ(Said(), "the serial number 'FC-12' does not match the plan's SerialPattern "
                      "'FC-####'; the unit was not tested.");
    long from = 0, to = 0;
    screen_->SerialField()->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 5);
    EXPECT_EQ(wxWindow::FindFocus(), screen_->SerialField());
    EXPECT_EQ(Verdict(), "PASS FC-0001") << "the last verdict stays";
    EXPECT_FALSE(fs::exists(dir_.path() / "units" / "FC-12"));

    EXPECT_EQ(UnitRows(dir_.path() / "records.db"),
              (std::vector<std::string>{"FC-0001 PASS st-1 ana L7 F2", "FC-0002 FAIL st-1 ana L7 F2",
                                        "FC-0001 PASS st-1 ana L7 F2"}));
}

// The settings name a factory server nobody answers at: the unit is
// recorded and its verdict shown without waiting for the server, and the
// screen says that it waits, and why, once the forwarding gave up.
TEST_F(StationTest, AUnitWaitsForAServerOutOfReachAndTheScreenSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim_.Port(),
                               {"[records]", "Server=postgresql://line@127.0.0.1:1/records"}));
    ASSERT_NO_FATAL_FAILURE(OpenStation());
    ASSERT_NO_FATAL_FAILURE(Test("FC-0001"));
    EXPECT_EQ(Verdict(), "PASS FC-0001");
    EXPECT_EQ(screen_->RecordText().utf8_string().rfind("Recorded in records.db (test ", 0), 0u)
        << screen_->RecordText();
    ASSERT_TRUE(testutil::PumpUntil(
        [&] { return screen_->WaitingText().Find(" (") != wxNOT_FOUND; }, 60s))
        << screen_->WaitingText();
    EXPECT_EQ(screen_->WaitingText().utf8_string().rfind("1 result waiting for the server (", 0),
              0u)
        << screen_->WaitingText();
}

// A camera at a real line's pace (9600 bit/s): the screen stays with the
// operator while the unit runs, and a second scan is refused in words, not
// queued.
TEST_F(StationTest, AScanWhileAUnitIsUnderTestIsRefused) {
    camsim_.KeepDefaultPace();
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    ASSERT_NO_FATAL_FAILURE(OpenStation());
    Scan("FC-0003");
    ASSERT_TRUE(screen_->Testing());
    ASSERT_TRUE(testutil::PumpUntil(
        [&] { return screen_->StepText(1).StartsWith("running"); }, 30s));
    Scan("FC-0004");
    EXPECT_EQ(Said(), "FC-0004 was not tested: FC-0003 is under test; scan it again after its "
                      "verdict.");
    ASSERT_TRUE(testutil::PumpUntil([&] { return !screen_->Testing(); }, 120s));
    EXPECT_EQ(Verdict(), "PASS FC-0003");
    EXPECT_EQ(UnitRows(dir_.path() / "records.db"),
              std::vector<std::string>{"FC-0003 PASS st-1 ana L7 F2"});
}

// A port that does not open is the station's fault: said in red as such,
// not counted and not recorded.
TEST_F(StationTest, APortThatDoesNotOpenIsAStationFaultNotAFail) {
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), "pts/no-such-port"));
    ASSERT_NO_FATAL_FAILURE(OpenStation());
    ASSERT_NO_FATAL_FAILURE(Test("FC-0005"));
    EXPECT_EQ(Verdict(), "STATION FAULT");
    EXPECT_EQ(Reasons().rfind("station fault: the port did not open: ", 0), 0u) << Reasons();
    EXPECT_NE(Reasons().find("no-such-port"), std::string::npos) << Reasons();
    EXPECT_NE(Reasons().find(", the unit was not tested"), std::string::npos) << Reasons();
    EXPECT_NE(Counts().find("tested 0   passed 0   failed 0"), std::string::npos) << Counts();
    EXPECT_TRUE(UnitRows(dir_.path() / "records.db").empty());
}

// A verdict the records cannot keep is shown all the same, and said not to
// be kept.
TEST_F(StationTest, AUnitTheRecordsCannotKeepIsSaidToBeNotRecorded) {
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    fs::create_directory(dir_.path() / "records.db");
    ASSERT_NO_FATAL_FAILURE(OpenStation());
    ASSERT_NO_FATAL_FAILURE(Test("FC-0006"));
    EXPECT_EQ(Verdict(), "PASS FC-0006");
    EXPECT_EQ(screen_->RecordText().utf8_string().rfind("NOT recorded: ", 0), 0u)
        << screen_->RecordText();
    EXPECT_NE(screen_->RecordText().Find("records.db"), wxNOT_FOUND) << screen_->RecordText();
    EXPECT_NE(Counts().find("tested 1   passed 1"), std::string::npos) << Counts();
}

// Closed in the middle of a unit: the capture under way is cut short, the
// unit is not recorded, and the screen goes once the port is closed.
TEST_F(StationTest, ClosingDuringAUnitStopsItUnrecorded) {
    camsim_.KeepDefaultPace();
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    ASSERT_NO_FATAL_FAILURE(OpenStation());
    Scan("FC-0007");
    ASSERT_TRUE(testutil::PumpUntil(
        [&] { return screen_->StepText(1).StartsWith("running"); }, 30s));
    screen_->Close();
    ASSERT_TRUE(testutil::PumpUntil([&] { return frame_->StationWindow() == nullptr; }, 60s));
    EXPECT_TRUE(UnitRows(dir_.path() / "records.db").empty());
    EXPECT_FALSE(fs::exists(dir_.path() / "tarvik.lock")) << "the working folder is given back";
}

// The shift's facts keep the records' rule; the server's line shows only
// when a server is there.
TEST_F(StationTest, TheShiftIsCheckedAndTheWaitingLineFollowsItsSetter) {
    struct Case {
        StationShift shift;
        const char* said;
    };
    const Case cases[] = {
        {{"st-1", "", "", ""}, "Operator needs 1 to 64 characters"},
        {{"", "ana", "", ""}, "Station needs 1 to 64 characters"},
        {{"st-1", "ana", "L\t7", ""}, "Lot takes no control characters"},
        {{"st-1", "ana", "", std::string(65, 'f')}, "Fixture needs 1 to 64 characters"},
        {{"st-1", "ana", "", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::string error;
        EXPECT_EQ(c.shift.Check(&error), *c.said == '\0');
        EXPECT_EQ(error.rfind(c.said, 0), 0u) << error;
    }

    ASSERT_NO_FATAL_FAILURE(OpenStation());
    EXPECT_FALSE(screen_->WaitingShown());
    screen_->SetWaiting(3);
    EXPECT_TRUE(screen_->WaitingShown());
    EXPECT_EQ(screen_->WaitingText(), "3 results waiting for the server");
    screen_->SetWaiting(-1);
    EXPECT_FALSE(screen_->WaitingShown());
}

} // namespace
