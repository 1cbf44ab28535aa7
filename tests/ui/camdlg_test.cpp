// The capture dialog in process, on the X display: how it turns progress
// messages into its controls and its result, that it starts one worker (and
// ends itself when none can be started), that a close request at any moment
// of a run neither ends it early nor touches the worker the toolkit has
// already deleted, and that Cancel and Escape end a run early.
#include "camdlg.h"
#include "capture_open.h"
#include "camsim_process.h"
#include "comm.h"
#include "comm_fields.h"
#include "gui_process.h"
#include "gui_wx_env.h"
#include "gui_x11.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::PumpEvents;
using testutil::PumpUntil;

// Unnamed threads of this process (named like the process itself), the
// worker among them; the toolkit's own threads carry names of their own and
// may come and go. A detached worker is gone, and its object deleted, once
// the count is back where it was before the run.
int ThreadCount() {
    auto commOf = [](const fs::path& dir) {
        std::string name = testutil::ReadFile(dir / "comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    };
    const std::string self = commOf("/proc/self");
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task"))
        n += commOf(e.path()) == self;
    return n;
}

// What ShowModalGuarded returns when the dialog was still up at its
// deadline and the guard ended it.
constexpr int kStillUp = -7;

// ShowModal for a dialog that, when the code under test is wrong, would
// never end: a one-shot timer ends it with kStillUp after a generous
// deadline.
int ShowModalGuarded(CamDlg& dlg, std::chrono::milliseconds deadline) {
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (dlg.IsModal())
            dlg.EndModal(kStillUp);
    });
    guard.StartOnce(static_cast<int>(deadline.count()));
    return dlg.ShowModal();
}

// The picture command's request: the run, a resolution, a JPEG.
CaptureRequest RequestOf(int boardFlag, int resolutionCode) {
    CaptureRequest request;
    request.board = boardFlag != 0;
    request.kind = {resolutionCode, picture::kJpegType};
    return request;
}

ProgressEvent EventOf(const Progress& info, const wxString& text) {
    ProgressEvent ev(EVT_CAPTURE_PROGRESS, PROGRESS_EVENT_ID, info);
    ev.SetString(text);
    return ev;
}

// The messages a test posts, in the worker's terms.
Progress Of(int kind) {
    return Progress::Of(static_cast<ProgressCode>(kind));
}
Progress Result(int result) {
    return Progress::Result(result);
}
// A transfer of `packets` full packets of 200 bytes and `rest` bytes more.
Progress Range(uint32_t packets, uint32_t rest = 0) {
    return Progress::Range(packets * 200 + rest, 200);
}
Progress Step(const Progress& range, uint32_t received) {
    return range.Step(received, received * 200);
}
using Messages = std::vector<std::pair<Progress, const char*>>;

// Every test runs in a scratch working directory: the worker writes its
// picture there and Comm reads system.ini from there.
class CamDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        // ThreadSanitizer starts a helper thread of its own at the first
        // thread the process creates: have that happen before counting.
        std::thread([] {}).join();
        baseThreads_ = ThreadCount();
    }
    void TearDown() override {
        gComm.Close();
        fs::current_path(oldCwd_);
    }

    // Waits until every worker thread has ended.
    bool WaitWorkersGone() {
        return PumpUntil([&] { return ThreadCount() <= baseThreads_; }, 20s);
    }

    static wxString Status(const CamDlg& d) { return d.statusText->GetLabel(); }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    int baseThreads_ = 0;
};

// ---- The progress table, one message or a short sequence at a time ------

struct TableCase {
    const char* name;
    Messages messages;
    int result;
    int range;
    int value;
    const char* status;
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

// A fresh dialog: result 99, gauge 1 of 100, empty status line.
const TableCase kTable[] = {
    {"ResultIsRecorded", {{Result(5), "OK"}}, 5, 100, 1, ""},
    {"ResultTextIsNeverShown",
     {{Of(PROGRESS_STATUS), "Taking Picture..."}, {Result(1), "Error"}},
     1,
     100,
     1,
     "Taking Picture..."},
    {"Kind0x0300ChangesNothing", {{Of(0x0300), "x"}}, 99, 100, 1, ""},
    {"Kind0x8000ChangesNothing", {{Of(0x8000), "x"}}, 99, 100, 1, ""},
    {"RangeZeroIsPassedOn", {{Range(0, 150), ""}}, 99, 0, 0, ""},
    {"RangeSetsTheGauge", {{Range(37), ""}}, 99, 37, 1, ""},
    // Packet N of M counts from 1, as the worker's own text does.
    {"StepSetsValueAndText",
     {{Range(5), ""}, {Step(Range(5), 3), "Reading packet 3"}},
     99,
     5,
     3,
     "Reading packet 3 of 5"},
    // A last, shorter packet past the announced length / 200: the gauge
    // stays full.
    {"StepPastTheRangeStopsAtFull",
     {{Range(5, 50), ""}, {Step(Range(5, 50), 6), "Reading packet 6"}},
     99,
     5,
     5,
     "Reading packet 6 of 6"},
    {"StepWithRangeZero",
     {{Range(0, 150), ""}, {Step(Range(0, 150), 1), "Reading packet 1"}},
     99,
     0,
     0,
     "Reading packet 1 of 1"},
    // No length announced: the packet alone, counted from 1.
    {"StepWithoutLengthCountsFromOne",
     {{Step(Of(PROGRESS_STEP), 1), "Reading packet 1"}},
     99,
     100,
     1,
     "Reading packet 1"},
    {"FailedShowsTextKeepsResult",
     {{Result(0), "OK"}, {Of(PROGRESS_FAILED), "Failed to send command"}},
     0,
     100,
     1,
     "Failed to send command"},
    {"StatusShowsText",
     {{Of(PROGRESS_STATUS), "Syncing with camera.."}},
     99,
     100,
     1,
     "Syncing with camera.."},
};

class ProgressTableTest : public CamDlgTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(ProgressTableTest, ControlsAndResult) {
    const TableCase& c = GetParam();
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    dlg.started = 1; // no worker: the messages come from the test
    for (const auto& [info, text] : c.messages) {
        ProgressEvent ev = EventOf(info, text);
        dlg.OnProgress(ev);
    }
    EXPECT_EQ(dlg.Result(), c.result);
    EXPECT_EQ(dlg.gauge->GetRange(), c.range);
    if (c.range > 0) {
        EXPECT_EQ(dlg.gauge->GetValue(), c.value);
    }
    EXPECT_EQ(Status(dlg), c.status);
}

INSTANTIATE_TEST_SUITE_P(CamDlg, ProgressTableTest, ::testing::ValuesIn(kTable),
                         [](const auto& info) { return std::string(info.param.name); });

// Under the gauge, the figures of tarvik-snap's terminal line: the bytes
// of the announced length, and from the second step the rate.
TEST_F(CamDlgTest, StepsShowTheTransfersFigures) {
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition,
               wxSize(300, 200), wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    dlg.started = 1;
    ProgressEvent range = EventOf(Range(5), "");
    dlg.OnProgress(range);
    ProgressEvent first = EventOf(Step(Range(5), 1), "Reading packet 1");
    dlg.OnProgress(first);
    EXPECT_EQ(dlg.paceText->GetLabel(), "200 of 1,000 bytes");
    // The second step some time later: a rate, and the time left at it.
    std::this_thread::sleep_for(20ms);
    ProgressEvent second = EventOf(Step(Range(5), 2), "Reading packet 2");
    dlg.OnProgress(second);
    const wxString figures = dlg.paceText->GetLabel();
    EXPECT_TRUE(figures.StartsWith(wxString::FromUTF8("400 of 1,000 bytes \u00b7 "))) << figures;
    EXPECT_TRUE(figures.EndsWith(" s left")) << figures;
    EXPECT_EQ(Status(dlg), "Reading packet 2 of 5");
}

// The board announces no length: its gauge still moves with the data
// frames as they come (camsim paced at the line's speed, so that the
// transfer takes seconds), never full before the end frame, and the
// figures give the bytes and the rate.
TEST_F(CamDlgTest, BoardTransferMovesTheGauge) {
    CamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--pace", "line"}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), sim.Port()));
    ASSERT_EQ(OpenForCapture(gComm, ReadSettings("system.ini"), true), 0);
    CamDlg dlg(nullptr, RequestOf(1, 5), 10008, "Taking photograph...", wxDefaultPosition,
               wxSize(300, 200), wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    std::vector<int> values;
    wxString status, figures;
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        // Handed to the dialog here, and each step looked at as it left it.
        dlg.OnProgress(ev);
        if (ev.Kind() == PROGRESS_STEP) {
            values.push_back(dlg.gauge->GetValue());
            status = Status(dlg);
            figures = dlg.paceText->GetLabel();
        }
    });
    EXPECT_EQ(ShowModalGuarded(dlg, 60s), 0);
    PumpEvents();
    ASSERT_GE(values.size(), 3u) << "the board run posted no steps";
    EXPECT_TRUE(std::adjacent_find(values.begin(), values.end(), std::greater_equal<int>()) ==
                values.end())
        << "a frame left the gauge where it stood";
    EXPECT_LT(values.back(), dlg.gauge->GetRange()) << "full before the end frame";
    EXPECT_EQ(status, "Reading frame " + std::to_string(values.size()));
    EXPECT_TRUE(figures.EndsWith(" bytes/s")) << figures;
    ASSERT_TRUE(WaitWorkersGone());
}

TEST_F(CamDlgTest, IsBuiltAsTheCommandAsksAndBlocksCommandEvents) {
    auto* parent = new wxFrame(nullptr, wxID_ANY, "parent", wxDefaultPosition, wxSize(600, 500));
    parent->Centre();
    auto* dlgp = new CamDlg(parent, RequestOf(1, 5), 10008, "Taking photograph...", wxDefaultPosition,
                            wxSize(300, 200), wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    CamDlg& dlg = *dlgp;
    EXPECT_EQ(dlg.GetId(), 10008);
    EXPECT_EQ(dlg.GetTitle(), "Taking photograph...");
    EXPECT_EQ(dlg.GetSize(), wxSize(300, 200));
    EXPECT_TRUE(dlg.HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    EXPECT_EQ(dlg.gauge->GetId(), 10002);
    EXPECT_EQ(dlg.gauge->GetValue(), 1);
    EXPECT_EQ(dlg.gauge->GetRange(), 100);
    EXPECT_EQ(dlg.statusText->GetId(), 10003);
    EXPECT_EQ(Status(dlg), "");
    EXPECT_EQ(dlg.worker, nullptr);
    EXPECT_EQ(dlg.started, 0);
    EXPECT_EQ(dlg.request.boardFlag(), 1);
    EXPECT_EQ(dlg.request.resolutionCode(), 5);
    EXPECT_EQ(dlg.request.pictureType(), picture::kJpegType);
    // Centred on its parent.
    const wxRect p = parent->GetScreenRect(), r = dlg.GetScreenRect();
    EXPECT_NEAR(r.x + r.width / 2, p.x + p.width / 2, 1);
    EXPECT_NEAR(r.y + r.height / 2, p.y + p.height / 2, 1);
    parent->Destroy(); // and the dialog with it
    PumpUntil([] { return wxTopLevelWindows.empty(); }, 5s);
}

// ---- The modal loop ends on PROGRESS_DONE with the recorded result -------

struct DoneCase {
    const char* name;
    Messages messages;
    int modalResult;
};

void PrintTo(const DoneCase& c, std::ostream* os) {
    *os << c.name;
}

const DoneCase kDone[] = {
    {"DoneAloneGives99", {{Of(PROGRESS_DONE), ""}}, 99},
    {"ResultThenDone", {{Result(1), "Error"}, {Of(PROGRESS_DONE), ""}}, 1},
    {"IgnoredKindsDoNotEndIt",
     {{Result(0), "OK"}, {Of(0x0300), ""}, {Of(0x8000), ""}, {Of(PROGRESS_DONE), ""}},
     0},
    {"FailedThenDoneGives99",
     {{Of(PROGRESS_STATUS), "Taking Picture..."},
      {Of(PROGRESS_FAILED), "Failed to send command"},
      {Of(PROGRESS_DONE), ""}},
     99},
};

class DoneTest : public CamDlgTest, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(DoneTest, EndsTheModalLoop) {
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    dlg.started = 1;
    dlg.ShowStatus("before");
    wxTheApp->CallAfter([&] {
        for (const auto& [info, text] : GetParam().messages)
            PostProgress(&dlg, info, text);
    });
    EXPECT_EQ(dlg.ShowModal(), GetParam().modalResult);
    PumpEvents();
    // PROGRESS_DONE's empty text cleared the status line before the end.
    EXPECT_EQ(Status(dlg), "");
}

INSTANTIATE_TEST_SUITE_P(CamDlg, DoneTest, ::testing::ValuesIn(kDone),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One worker per dialog ------------------------------------------------

TEST_F(CamDlgTest, ASecondIdleEventStartsNoSecondWorker) {
    // The port is closed, so the direct run fails at once: some worker that
    // ends quickly is all this needs.
    gComm.Close();
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    int done = 0, results = 0;
    // Counted and kept from the dialog: it is not modal here.
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        const ProgressCode kind = ev.Kind();
        done += kind == PROGRESS_DONE;
        results += kind == PROGRESS_RESULT;
    });
    for (int i = 0; i < 3; ++i) {
        wxIdleEvent idle;
        dlg.ProcessWindowEvent(idle);
        EXPECT_EQ(dlg.started, 1);
    }
    EXPECT_EQ(dlg.Result(), 99);
    ASSERT_TRUE(PumpUntil([&] { return done >= 1; }, 20s));
    ASSERT_TRUE(WaitWorkersGone());
    PumpEvents();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(results, 1);
}

// ---- The worker cannot be started ----------------------------------------

struct StartFailCase {
    const char* name;
    bool createFails; // else Create works and Run fails
};

void PrintTo(const StartFailCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFailure : public CamDlgTest, public ::testing::WithParamInterface<StartFailCase> {};

// Nothing would ever end the dialog: it ends itself with 99, so that the
// picture command shows its failure box and closes the port. A thread that
// was created but never started is released (it ends and deletes itself
// without running the capture).
TEST_P(StartFailure, TheDialogEndsItselfWith99) {
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    int progress = 0;
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        ++progress;
        ev.Skip();
    });
    // Stand-ins for a system out of threads: the real calls cannot be made
    // to fail on demand.
    if (GetParam().createFails)
        dlg.createThread = [](CamThread&) { return wxTHREAD_NO_RESOURCE; };
    else
        dlg.runThread = [](CamThread&) { return wxTHREAD_NO_RESOURCE; };
    EXPECT_EQ(ShowModalGuarded(dlg, 20s), 99);
    EXPECT_EQ(Status(dlg), "Couldn't start thread");
    EXPECT_EQ(dlg.worker, nullptr);
    EXPECT_TRUE(WaitWorkersGone()) << "a created thread was left waiting";
    PumpEvents();
    EXPECT_EQ(progress, 0) << "the capture ran";
}

INSTANTIATE_TEST_SUITE_P(CamDlg, StartFailure,
                         ::testing::Values(StartFailCase{"CreateFails", true},
                                           StartFailCase{"RunFails", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Close requests at every moment of a real run ----------------------------

enum class Moment { BeforeStart, WhileRunning, ForcedWhileRunning, AfterEndBeforeDone };

struct CloseCase {
    const char* name;
    Moment moment;
    int requests; // how many close requests in a row
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

const CloseCase kClose[] = {
    {"BeforeTheWorkerStarts", Moment::BeforeStart, 1},
    {"TwiceBeforeTheWorkerStarts", Moment::BeforeStart, 2},
    {"WhileItRuns", Moment::WhileRunning, 1},
    {"TwiceWhileItRuns", Moment::WhileRunning, 2},
    {"ForcedWhileItRuns", Moment::ForcedWhileRunning, 1},
    {"AfterItEndedBeforeDone", Moment::AfterEndBeforeDone, 1},
    {"TwiceAfterItEndedBeforeDone", Moment::AfterEndBeforeDone, 2},
};

class CloseTest : public CamDlgTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    void SetUp() override {
        CamDlgTest::SetUp();
        dump_ = dir_.path() / "dump";
        fs::create_directory(dump_);
        ASSERT_TRUE(sim_.Start({"--dump", dump_.string()}));
        ASSERT_TRUE(WriteSystemIni(dir_.path().string(), sim_.Port()));
        baseThreads_ = ThreadCount();
    }
    void TearDown() override {
        CamDlgTest::TearDown();
        EXPECT_TRUE(sim_.Stop());
    }

    CamSimProcess sim_;
    fs::path dump_;
};

TEST_P(CloseTest, NeitherEndsTheRunEarlyNorTouchesTheWorker) {
    const CloseCase& c = GetParam();
    ASSERT_EQ(testutil::OpenAsFileSays(gComm), 0);
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    auto requestClose = [&] {
        for (int i = 0; i < c.requests; ++i)
            dlg.Close(c.moment == Moment::ForcedWhileRunning);
    };
    bool asked = false, stillUpAfterAsking = false;
    int progress = 0;
    if (c.moment == Moment::BeforeStart) {
        // Runs before the dialog's own idle handler, which would start the worker.
        dlg.Bind(wxEVT_IDLE, [&](wxIdleEvent& ev) {
            if (!asked) {
                asked = true;
                requestClose();
            }
            ev.Skip();
        });
    }
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        ++progress;
        const ProgressCode kind = ev.Kind();
        const bool running =
            c.moment == Moment::WhileRunning || c.moment == Moment::ForcedWhileRunning;
        if (!asked && running && kind == PROGRESS_STATUS) {
            asked = true;
            requestClose();
            stillUpAfterAsking = dlg.IsModal() && dlg.IsShown();
        }
        if (!asked && c.moment == Moment::AfterEndBeforeDone && kind == PROGRESS_DONE) {
            // The worker has posted its last message; wait until the
            // toolkit has deleted it, then ask before the dialog hears of it.
            asked = true;
            EXPECT_TRUE(testutil::WaitFor([&] { return ThreadCount() <= baseThreads_; }, 20s));
            requestClose();
            stillUpAfterAsking = dlg.IsModal() && dlg.IsShown();
        }
        ev.Skip();
    });

    const int result = dlg.ShowModal();
    ASSERT_TRUE(WaitWorkersGone());
    PumpEvents();
    EXPECT_TRUE(asked);
    if (c.moment == Moment::BeforeStart) {
        EXPECT_EQ(result, 99);
        EXPECT_EQ(progress, 0) << "a worker was started after the dialog had ended";
        EXPECT_EQ(dlg.worker, nullptr);
        EXPECT_FALSE(fs::exists("picture.jpg"));
        return;
    }
    EXPECT_TRUE(stillUpAfterAsking) << "the dialog ended before the run did";
    EXPECT_TRUE(dlg.CloseRequested());
    EXPECT_EQ(result, 0) << "the run's own result";
    EXPECT_EQ(Status(dlg), "");
    ASSERT_TRUE(fs::exists(dump_ / "served.jpg"));
    EXPECT_EQ(testutil::ReadFile("picture.jpg"), testutil::ReadFile(dump_ / "served.jpg"));
}

INSTANTIATE_TEST_SUITE_P(CamDlg, CloseTest, ::testing::ValuesIn(kClose),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that fails ends with its own result even when closed meanwhile: the
// direct run to a silent camera cannot sync (1).
TEST_F(CamDlgTest, FailedRunClosedMeanwhileEndsWithItsResult) {
    CamSimProcess sim;
    ASSERT_TRUE(sim.Start({"--fault", "silent"}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), sim.Port()));
    baseThreads_ = ThreadCount();
    ASSERT_EQ(testutil::OpenAsFileSays(gComm), 0);
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    bool asked = false;
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        if (!asked) {
            asked = true;
            dlg.Close();
            dlg.Close();
        }
        ev.Skip();
    });
    EXPECT_EQ(dlg.ShowModal(), 1) << "the direct run could not sync";
    EXPECT_TRUE(asked);
    EXPECT_TRUE(WaitWorkersGone());
    EXPECT_TRUE(sim.Stop());
}

// ---- Cancel and Escape ---------------------------------------------------

// How many bytes camsim received, from its --log file ("<ms> rx <hex>...").
size_t BytesReceived(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string time, dir, hex;
        if (!(words >> time >> dir) || dir != "rx")
            continue;
        while (words >> hex)
            n += hex.size() / 2;
    }
    return n;
}

// The user's two ways to cancel: in process (the button's command event, the
// Escape key's char hook event) or on the screen (a pointer click on the
// button, the Escape key typed into the dialog's window).
enum class Input { ButtonEvent, EscapeEvent, ButtonOnScreen, EscapeOnScreen };

void Press(CamDlg& dlg, Input input) {
    switch (input) {
    case Input::ButtonEvent: {
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(dlg.cancelButton);
        dlg.cancelButton->GetEventHandler()->ProcessEvent(click);
        break;
    }
    case Input::EscapeEvent: {
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(&dlg);
        dlg.GetEventHandler()->ProcessEvent(escape);
        break;
    }
    case Input::ButtonOnScreen: {
        const wxRect r = dlg.cancelButton->GetScreenRect();
        EXPECT_TRUE(testutil::ClickAt(r.x + r.width / 2, r.y + r.height / 2));
        break;
    }
    case Input::EscapeOnScreen: {
        testutil::XConnection x;
        const testutil::XWindowId w = x.WaitForWindow("Taking photograph...", 5s);
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(testutil::PressKeys(w, "Escape"));
        break;
    }
    }
}

struct CancelCase {
    const char* name;
    int boardFlag;
    Input input;
    int result; // the run's own failure result, or 99
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case's input during a run against a silent camera: the board run
// waiting (10 s) for the acknowledgement of its first command, the direct
// run syncing (60 attempts of 20 ms).
const CancelCase kCancel[] = {
    {"BoardButtonClicked", 1, Input::ButtonOnScreen, 99},
    {"BoardEscapeTyped", 1, Input::EscapeOnScreen, 99},
    {"BoardButton", 1, Input::ButtonEvent, 99},
    {"DirectButton", 0, Input::ButtonEvent, 1},
    {"DirectEscape", 0, Input::EscapeEvent, 1},
};

class CamDlgCancelTest : public CamDlgTest, public ::testing::WithParamInterface<CancelCase> {
protected:
    void TearDown() override {
        CamDlgTest::TearDown();
        EXPECT_TRUE(sim_.Stop());
    }

    // camsim with its traffic log, and system.ini naming its port.
    void StartCamsim(std::vector<std::string> args) {
        dump_ = dir_.path() / "dump";
        fs::create_directory(dump_);
        args.insert(args.end(), {"--log", Log().string(), "--dump", dump_.string()});
        ASSERT_TRUE(sim_.Start(args));
        ASSERT_TRUE(WriteSystemIni(dir_.path().string(), sim_.Port()));
        baseThreads_ = ThreadCount();
    }
    fs::path Log() const { return dir_.path() / "camsim.log"; }

    CamSimProcess sim_;
    fs::path dump_;
};

// The run ends at its next wait, long before its own time-out would end it;
// the dialog stays up until the worker's PROGRESS_DONE and ends with a
// failure result, so the picture command shows its failure box.
TEST_P(CamDlgCancelTest, EndsTheRunEarlyWithAFailureResult) {
    const CancelCase& c = GetParam();
    StartCamsim({"--fault", "silent"});
    ASSERT_EQ(testutil::OpenAsFileSays(gComm, c.boardFlag ? 38400 : 0, c.boardFlag ? RS485 : -1),
              0);
    CamDlg dlg(nullptr, RequestOf(c.boardFlag, 1), 10008, "Taking photograph...", wxDefaultPosition,
               wxSize(300, 200), wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    bool pressed = false, upAtDone = false, upAfterPress = false;
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        const ProgressCode kind = ev.Kind();
        if (kind == PROGRESS_STATUS && !pressed) {
            pressed = true;
            wxTheApp->CallAfter([&] {
                // The board run: press while it waits for the answer to
                // its first command, so the read under way is what ends.
                if (c.boardFlag) {
                    EXPECT_TRUE(testutil::WaitFor([&] { return BytesReceived(Log()) >= 7; }, 5s));
                }
                Press(dlg, c.input);
                upAfterPress = dlg.IsModal();
            });
        }
        if (kind == PROGRESS_DONE)
            upAtDone = dlg.IsModal();
        ev.Skip();
    });
    // The board run cannot end by itself within 10 s of its start (a 1 s
    // pause, then 10 s for the acknowledgement): still up then, it was not
    // cancelled.
    const int result = ShowModalGuarded(dlg, c.boardFlag ? 10s : 20s);
    ASSERT_TRUE(WaitWorkersGone());
    PumpEvents();
    ASSERT_TRUE(pressed);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(upAfterPress || c.input == Input::ButtonOnScreen ||
                c.input == Input::EscapeOnScreen)
        << "the input ended the dialog before the run";
    EXPECT_TRUE(upAtDone) << "the dialog ended before the worker's PROGRESS_DONE";
    EXPECT_TRUE(dlg.CancelRequested());
    EXPECT_EQ(Status(dlg), "Capture cancelled");
    EXPECT_FALSE(fs::exists("picture.jpg"));
    const size_t received = BytesReceived(Log());
    if (c.boardFlag) {
        EXPECT_EQ(received, 7u) << "only the first command went out";
    } else {
        EXPECT_EQ(received % 6, 0u);
        EXPECT_LT(received / 6, 60u) << "the sync attempts were not cut short";
    }
}

INSTANTIATE_TEST_SUITE_P(CamDlg, CamDlgCancelTest, ::testing::ValuesIn(kCancel),
                         [](const auto& info) { return std::string(info.param.name); });

// Cancel once the run has ended, before its PROGRESS_DONE has been handled
// (the worker already gone), and again after the dialog has ended: the
// picture taken stays taken, the dialog ends with 0.
TEST_F(CamDlgCancelTest, AfterTheRunHasEndedChangesNothing) {
    StartCamsim({});
    ASSERT_EQ(testutil::OpenAsFileSays(gComm), 0);
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    bool pressed = false;
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        if (ev.Kind() == PROGRESS_DONE && !pressed) {
            pressed = true;
            EXPECT_TRUE(testutil::WaitFor([&] { return ThreadCount() <= baseThreads_; }, 20s));
            Press(dlg, Input::ButtonEvent);
            Press(dlg, Input::EscapeEvent);
        }
        ev.Skip();
    });
    EXPECT_EQ(ShowModalGuarded(dlg, 20s), 0);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Status(dlg), "");
    Press(dlg, Input::ButtonEvent);
    Press(dlg, Input::EscapeEvent);
    PumpEvents();
    EXPECT_FALSE(dlg.IsModal());
    EXPECT_EQ(dlg.worker, nullptr);
    ASSERT_TRUE(fs::exists(dump_ / "served.jpg"));
    EXPECT_EQ(testutil::ReadFile("picture.jpg"), testutil::ReadFile(dump_ / "served.jpg"));
}

// Cancel before the first idle event: no worker is started, the dialog ends
// with 99 at once.
TEST_F(CamDlgCancelTest, BeforeTheWorkerStartsEndsWith99) {
    StartCamsim({});
    ASSERT_EQ(testutil::OpenAsFileSays(gComm), 0);
    CamDlg dlg(nullptr, RequestOf(0, 1), 10008, "Taking photograph...", wxDefaultPosition, wxSize(300, 200),
               wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER);
    bool pressed = false;
    int progress = 0;
    // Runs before the dialog's own idle handler, which would start the worker.
    dlg.Bind(wxEVT_IDLE, [&](wxIdleEvent& ev) {
        if (!pressed) {
            pressed = true;
            Press(dlg, Input::EscapeEvent);
        }
        ev.Skip();
    });
    dlg.Bind(EVT_CAPTURE_PROGRESS, [&](ProgressEvent& ev) {
        ++progress;
        ev.Skip();
    });
    EXPECT_EQ(ShowModalGuarded(dlg, 20s), 99);
    ASSERT_TRUE(WaitWorkersGone());
    PumpEvents();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(progress, 0) << "a worker was started after the dialog had ended";
    EXPECT_EQ(Status(dlg), "Capture cancelled");
    EXPECT_EQ(BytesReceived(Log()), 0u);
}

} // namespace
