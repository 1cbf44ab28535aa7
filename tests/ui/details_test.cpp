// A capture in the window explains itself: the main window in process, on
// the X display, takes real pictures through its capture dialog against
// camsim. After a good and after a failed capture the status bar holds the
// capture's one-line summary (the failure box stays as it is), and the
// "Capture details" window lists the annotated traffic log through the
// toolkit and saves the same log tarvik-snap --log writes for the same
// capture.
#include "camdlg.h"
#include "camsim_process.h"
#include "capture_details.h"
#include "capture_session.h"
#include "line_time.h"
#include "main_frame_fixture.h"
#include "picture_window.h"
#include "run_program.h"
#include "verdict_colours.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tooltip.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef SNAP_PATH
#error "SNAP_PATH must name the tarvik-snap binary"
#endif

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testutil::PumpEvents;
using testutil::PumpUntil;

// Lets the capture dialog run for real; answers message boxes (recording
// them) and file dialogs (with the path the test set) without showing them.
class DialogAnswers : public wxModalDialogHook {
public:
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }

    std::vector<std::pair<wxString, wxString>> boxes; // text, caption
    std::vector<wxString> reasons;                    // each box's line below its text
    std::vector<wxString> statusWhileShown;           // the main window's status bar meanwhile
    std::vector<wxString> helpLabels;                 // each box's extra button, if any
    int boxAnswer = wxID_OK;
    fs::path savePath;

protected:
    int Enter(wxDialog* dlg) override {
        if (auto* m = dynamic_cast<wxMessageDialog*>(dlg)) {
            boxes.emplace_back(m->GetMessage(), m->GetCaption());
            reasons.push_back(m->GetExtendedMessage());
            helpLabels.push_back(m->GetHelpLabel());
            wxWindow* parent = m->GetParent();
            auto* frame = parent != nullptr ? dynamic_cast<wxFrame*>(parent) : nullptr;
            statusWhileShown.push_back(frame != nullptr && frame->GetStatusBar() != nullptr
                                           ? frame->GetStatusBar()->GetStatusText()
                                           : wxString());
            return boxAnswer;
        }
        if (auto* f = dynamic_cast<wxFileDialog*>(dlg)) {
            // GTK's chooser takes the folder asynchronously.
            f->SetPath(savePath.string());
            EXPECT_TRUE(PumpUntil([&] { return f->GetPath() == savePath.string(); }, 5s));
            return wxID_OK;
        }
        return wxID_NONE; // the capture dialog: shown and run
    }
    void Exit(wxDialog*) override {}
};

// A shown line with the thousands separators taken out again ("1,234.5"
// -> "1234.5"); commas between words stay.
std::string WithoutGrouping(const std::string& line) {
    auto digit = [&](size_t i) {
        return i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
    };
    std::string out;
    for (size_t i = 0; i < line.size(); ++i)
        if (!(line[i] == ',' && i > 0 && digit(i - 1) && digit(i + 1)))
            out += line[i];
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A log without what differs between two captures of the same picture:
// the times, the start on the clock, the sync (its attempts depend on
// timing) and the closing counts that include it. From INIT on, a direct
// capture's reads and writes are the same every time.
std::vector<std::string> Comparable(const std::string& log) {
    std::vector<std::string> out;
    bool afterSync = false;
    for (const std::string& line : Lines(log)) {
        if (line.rfind("# ", 0) == 0) {
            if (line.rfind("# start ", 0) != 0 && line.rfind("# end: ", 0) != 0)
                out.push_back(line);
            continue;
        }
        const std::string untimed = line.substr(line.find(' ') + 1);
        afterSync = afterSync || untimed.find("  # INIT ") != std::string::npos;
        if (afterSync)
            out.push_back(untimed);
    }
    return out;
}

// 48213 -> "48,213", as the summary writes counts.
std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

class CaptureInWindow : public MainFrameFixture {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        // One picture for every capture, so two captures move the same bytes.
        wxImage img(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                img.SetRGB(x, y, (x * 37 + y * 11) & 255, (x * y) & 255, (x + y * 5) & 255);
        ASSERT_TRUE(img.SaveFile((dir_.path() / "card.jpg").string(), wxBITMAP_TYPE_JPEG));
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
        ChooseDirectJpeg80x60();
    }

    void TearDown() override {
        CloseFrame();
        camsim_.Stop();
        fs::current_path(oldCwd_);
    }

    void StartCamera(std::vector<std::string> args) {
        fs::create_directories(dir_.path() / "served");
        args.insert(args.end(), {"--picture", (dir_.path() / "card.jpg").string(), "--dump",
                                 (dir_.path() / "served").string()});
        ASSERT_TRUE(camsim_.Start(args));
        ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim_.Port()));
    }

    wxString StatusText() const { return frame_->GetStatusBar()->GetStatusText(); }
    // The status bar's fields: the verdict, the figures, then the offer
    // (when there is one) and the port with its line.
    wxString StatusField(int field) const {
        wxStatusBar* bar = frame_->GetStatusBar();
        return field < bar->GetFieldsCount() ? bar->GetStatusText(field) : wxString();
    }
    wxString PortField() const {
        wxStatusBar* bar = frame_->GetStatusBar();
        return bar->GetStatusText(bar->GetFieldsCount() - 1);
    }

    // The status bar and its tooltip say that the picture shown is the
    // previous one. The program sets no locale (the toolkit's C locale, as
    // here): a UTF-8 text converted any other way comes out empty.
    void ExpectPreviousPictureSaid() {
        ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
        const wxString note = wxString::FromUTF8("the picture shown is the previous one");
        EXPECT_NE(StatusField(1).Lower().Find(note), wxNOT_FOUND) << StatusField(1);
        EXPECT_NE(frame_->GetStatusBar()->GetToolTipText().Lower().Find(note), wxNOT_FOUND)
            << frame_->GetStatusBar()->GetToolTipText();
    }

    CaptureDetails* OpenDetails() {
        wxCommandEvent open(wxEVT_MENU, XRCID("ID_VIEW_CAPTURE_DETAILS_MENU"));
        frame_->GetEventHandler()->ProcessEvent(open);
        PumpEvents();
        return frame_->DetailsWindow();
    }

    static void Click(wxButton* button) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }

    // Row `row` of the details window's log list as it is shown, put back
    // together in the log file's line shape.
    static std::string ListedLine(const CaptureDetails* details, long row) {
        std::string cells[4];
        for (int c = 0; c < 4; ++c)
            cells[c] = details->CellText(row, c).utf8_string();
        if (details->IsCommentRow(row))
            return "# " + cells[3];
        return cells[0] + " " + cells[1] + " " + cells[2] +
               (cells[3].empty() ? std::string() : "  # " + cells[3]);
    }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    CamSimProcess camsim_;
};

TEST_F(CaptureInWindow, GoodCaptureSummaryAndADetailsLogLikeTarvikSnaps) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({}));
    DialogAnswers answers;
    frame_->TakePhotograph();
    EXPECT_TRUE(answers.boxes.empty()) << answers.boxes.front().first;
    ASSERT_NE(frame_->LastCapture(), nullptr);
    const Json& report = frame_->LastCapture()->Report();
    ASSERT_EQ(report["result"], 0) << report.dump(2);

    // The summary: what was taken, how big, in how many packets, how fast.
    const std::string served = testutil::ReadFile(dir_.path() / "served" / "served.jpg");
    const size_t packets = (served.size() + 199) / 200;
    // camsim serves a 64 x 48 card for 80 x 60: the verdict, the failed
    // picture check, comes first in a field of its own, where it is never
    // cut off, on a warning colour; then the figures; then the port and its
    // line. The picture is shown all the same.
    const wxString verdict = StatusField(0), figures = StatusField(1);
    EXPECT_EQ(verdict, wxString::FromUTF8("\u26A0 Picture check failed: JPEG is 64 x 48, not "
                                          "the 80 x 60 asked for"));
    EXPECT_TRUE(figures.StartsWith(wxString::FromUTF8(
        "80 x 60 JPEG \u00b7 " + Grouped(served.size()) + " bytes \u00b7 " +
        std::to_string(packets) + " packets \u00b7 ")))
        << figures;
    EXPECT_TRUE(figures.EndsWith(wxString::FromUTF8(" \u00d7 least time"))) << figures;
    EXPECT_EQ(frame_->LastCapture()->Summary(),
              verdict.substr(2) + wxString::FromUTF8(" \u00b7 ") + figures)
        << "the capture's summary, verdict first";
    EXPECT_EQ(PortField(), wxString::FromUTF8(camsim_.Port() + " \u00b7 direct \u00b7 9600 8N1"));
    EXPECT_EQ(frame_->GetStatusBar()->GetFieldsCount(), 3);
    EXPECT_EQ(frame_->StatusToneShown(), MainFrm::StatusTone::Warning);
    // The whole line, what the figure means and the port are one sentence
    // away, under the pointer.
    EXPECT_EQ(frame_->GetStatusBar()->GetToolTipText(),
              verdict + wxString::FromUTF8(" \u00b7 ") + figures + "\n" +
                  wxString::FromUTF8(linetime::kLineRatioMeaning) + "\n" + PortField());
    EXPECT_EQ(report["picture_check"]["ok"], false);
    ASSERT_TRUE(PumpUntil([&] { return !frame_->LoadingPicture(); }, 10s));
    EXPECT_TRUE(gBitmap != nullptr && gBitmap->GetSize() == wxSize(64, 48));

    // The details window: the verdict first, then the log line by line
    // (its numbers grouped as the headline's), the report behind a tab.
    CaptureDetails* details = OpenDetails();
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->IsShown());
    EXPECT_EQ(details->GetTitle(), "Capture details");
    // The picture check's own verdict, in the status bar's colour for it.
    EXPECT_EQ(details->ShownVerdict(), CaptureDetails::Verdict::CheckFailed);
    EXPECT_EQ(details->VerdictText(), wxString::FromUTF8("\u26A0 Picture check failed"));
    EXPECT_EQ(details->VerdictColour(), ColoursOf(VerdictTone::Warning).text);
    EXPECT_EQ(frame_->GetStatusBar()->GetBackgroundColour(),
              ColoursOf(VerdictTone::Warning).background);
    EXPECT_EQ(details->ReasonText(),
              "Picture check failed: JPEG is 64 x 48, not the 80 x 60 asked for");
    EXPECT_TRUE(details->FiguresText().StartsWith(wxString::FromUTF8(
        Grouped(served.size()) + " bytes \u00b7 " + std::to_string(packets) + " packets \u00b7 ")))
        << details->FiguresText();
    EXPECT_TRUE(details->FiguresText().EndsWith(" \u00b7 picture check: failed"))
        << details->FiguresText();
    EXPECT_EQ(details->Pages()->GetPageText(details->Pages()->GetSelection()), "Traffic log");
    EXPECT_EQ(Json::parse(details->ReportText()->GetValue().utf8_string()), report);
    const std::vector<std::string> logLines = Lines(FormatTrafficLog(frame_->LastCapture()->Log()));
    ASSERT_EQ(details->RowCount(), static_cast<long>(logLines.size()));
    ASSERT_GT(logLines.size(), 2 * packets);
    bool grouped = false;
    for (size_t i = 0; i < logLines.size(); ++i) {
        const std::string shown = ListedLine(details, static_cast<long>(i));
        grouped = grouped || shown != logLines[i];
        EXPECT_EQ(WithoutGrouping(shown), WithoutGrouping(logLines[i])) << "row " << i;
    }
    EXPECT_TRUE(grouped) << "no number of four digits or more in the log";
    for (long row = 0; row < details->RowCount(); ++row)
        EXPECT_FALSE(details->IsMarkedRow(row)) << "a capture that ran to its end marks no row";

    // Saved through the buttons and their file dialogs.
    answers.savePath = dir_.path() / "window.log";
    Click(details->SaveLogButton());
    answers.savePath = dir_.path() / "window-report.json";
    Click(details->SaveReportButton());
    EXPECT_TRUE(answers.boxes.empty()) << answers.boxes.front().first;
    const std::string windowLog = testutil::ReadFile(dir_.path() / "window.log");
    EXPECT_EQ(Lines(windowLog), logLines);
    EXPECT_EQ(Json::parse(testutil::ReadFile(dir_.path() / "window-report.json")), report);

    // tarvik-snap's log of the same capture (the same picture, same run).
    testutil::RunOptions options;
    options.workDir = dir_.path();
    options.errFile = dir_.path() / "snap-err.txt";
    const testutil::ProgramResult snap = testutil::RunProgram(
        SNAP_PATH, {"--direct", "--resolution", "1", "--log", "snap.log"}, options);
    // The same 64 x 48 card for 80 x 60: tarvik-snap's status for a picture
    // that failed its check.
    ASSERT_EQ(snap.exitCode, 6) << testutil::ReadFile(options.errFile);
    const std::vector<std::string> ours = Comparable(windowLog);
    ASSERT_GT(ours.size(), 2 * packets);
    EXPECT_EQ(ours, Comparable(testutil::ReadFile(dir_.path() / "snap.log")));
}

// The board serves its own kind of picture: in its run (Setup > Evaluation
// Board unchecked) the kind lists are grey and say why, and the report
// names the picture that came, not the lists' choice.
TEST_F(CaptureInWindow, BoardRunGreysTheKindListsAndReportsWhatCame) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({}));
    auto* resolution = wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_RES_CHOICE")), wxChoice);
    auto* type = wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice);
    ASSERT_TRUE(resolution != nullptr && type != nullptr);
    resolution->SetSelection(3); // 640 x 480
    type->SetSelection(2);
    ASSERT_TRUE(PumpUntil([&] { return resolution->IsEnabled() && type->IsEnabled(); }, 5s))
        << "the direct run's lists are not live";
    EXPECT_EQ(resolution->GetToolTipText(), "Resolution");

    frame_->GetMenuBar()->Check(XRCID("ID_SETUP_BOARD_EVAL_MENU"), false);
    ASSERT_TRUE(PumpUntil([&] { return !resolution->IsEnabled() && !type->IsEnabled(); }, 5s))
        << "the board run leaves the kind lists live";
    for (const wxChoice* list : {resolution, type})
        EXPECT_NE(list->GetToolTipText().Find("board run, which serves its own kind"), wxNOT_FOUND)
            << list->GetToolTipText();

    DialogAnswers answers;
    frame_->TakePhotograph();
    EXPECT_TRUE(answers.boxes.empty()) << answers.boxes.front().first;
    const Json& report = frame_->LastCapture()->Report();
    ASSERT_EQ(report["result"], 0) << report.dump(2);
    EXPECT_EQ(report["run"], "board");
    // camsim serves the 64 x 48 card.
    EXPECT_EQ(report["resolution"]["label"], "64 x 48") << report["resolution"].dump();
    EXPECT_TRUE(report["resolution"]["code"].is_null()) << "no row of the table is 64 x 48";
    EXPECT_EQ(report["type"]["label"], "JPEG");

    frame_->GetMenuBar()->Check(XRCID("ID_SETUP_BOARD_EVAL_MENU"), true);
    EXPECT_TRUE(PumpUntil([&] { return resolution->IsEnabled() && type->IsEnabled(); }, 5s));
}

// A raw picture is shown in the main window as a JPEG is, decoded in its
// type's usual layout, with no notice first; the status bar offers it in a
// field of its own, and a click there opens it in the picture window.
TEST_F(CaptureInWindow, RawCaptureIsShownAndOpensInThePictureWindow) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({}));
    wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice)->SetSelection(4);
    DialogAnswers answers;
    frame_->TakePhotograph();
    EXPECT_TRUE(answers.boxes.empty()) << answers.boxes.front().first;
    ASSERT_EQ(frame_->LastCapture()->Report()["result"], 0);
    ASSERT_TRUE(PumpUntil([&] { return !frame_->LoadingPicture(); }, 10s));
    const std::string servedRaw = testutil::ReadFile(dir_.path() / "served" / "served.raw");
    picture::RgbImage usual;
    std::string decodeError;
    ASSERT_TRUE(picture::DecodeRaw(reinterpret_cast<const uint8_t*>(servedRaw.data()),
                                   servedRaw.size(), {80, 60}, *picture::DefaultLayout(6), &usual,
                                   &decodeError))
        << decodeError;
    ASSERT_NE(gBitmap, nullptr) << "the raw picture is not shown";
    ASSERT_EQ(gBitmap->GetSize(), wxSize(80, 60));
    const wxImage onScreen = gBitmap->ConvertToImage();
    EXPECT_TRUE(std::equal(usual.pixels.begin(), usual.pixels.end(), onScreen.GetData()))
        << "the main window's picture is not the served one";
    EXPECT_TRUE(frame_->OffersRawPicture());
    EXPECT_EQ(StatusField(0), "Picture OK");
    EXPECT_TRUE(StatusField(1).StartsWith("80 x 60 16-bit colour")) << StatusField(1);
    EXPECT_EQ(frame_->StatusOffer(), "Click here to view picture.raw");
    EXPECT_EQ(StatusField(2), "Click here to view picture.raw");
    EXPECT_EQ(frame_->StatusToneShown(), MainFrm::StatusTone::Normal);
    // The whole line, offer and all, as the tooltip.
    ASSERT_NE(frame_->GetStatusBar()->GetToolTip(), nullptr);
    EXPECT_EQ(frame_->GetStatusBar()->GetToolTip()->GetTip(),
              StatusField(0) + wxString::FromUTF8(" \u00b7 ") + StatusField(1) +
                  "\nClick here to view picture.raw\n" +
                  wxString::FromUTF8(linetime::kLineRatioMeaning) + "\n" + PortField());
    // A whole picture: its measures in words in the details' headline.
    CaptureDetails* details = OpenDetails();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->ShownVerdict(), CaptureDetails::Verdict::Passed);
    EXPECT_TRUE(details->QualityText().StartsWith("Quality: sharpness ")) << details->QualityText();
    details->Hide();

    // The click, as the status bar gets it.
    wxStatusBar* bar = frame_->GetStatusBar();
    wxMouseEvent click(wxEVT_LEFT_UP);
    click.SetEventObject(bar);
    bar->GetEventHandler()->ProcessEvent(click);
    PumpEvents();
    PictureWindow* shown = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* p = dynamic_cast<PictureWindow*>(w))
            shown = p;
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->IsRaw());
    EXPECT_STREQ(shown->RawLayoutShown()->id, "rgb565-be");
    const std::string served = testutil::ReadFile(dir_.path() / "served" / "served.raw");
    picture::RgbImage want;
    std::string error;
    ASSERT_TRUE(picture::DecodeRaw(reinterpret_cast<const uint8_t*>(served.data()), served.size(),
                                   {80, 60}, *picture::FindLayout("rgb565-be"), &want, &error))
        << error;
    EXPECT_TRUE(shown->Image().pixels == want.pixels);

    // A JPEG capture after it takes the offer back.
    wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice)->SetSelection(5);
    frame_->TakePhotograph();
    EXPECT_FALSE(frame_->OffersRawPicture());
    EXPECT_EQ(frame_->OpenLastRawPicture(), nullptr);
}

TEST_F(CaptureInWindow, FailedCaptureBoxGivesTheReasonAndTheStatusBarTheSummary) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fault", "refuse=0x01"}));
    // Opened before any capture: it says so and offers nothing to save.
    CaptureDetails* details = OpenDetails();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->ReportText()->GetValue(), "No capture has been taken yet.");
    EXPECT_EQ(details->RowCount(), 0);
    EXPECT_EQ(details->ShownVerdict(), CaptureDetails::Verdict::None);
    EXPECT_FALSE(details->SaveLogButton()->IsEnabled());

    DialogAnswers answers;
    frame_->TakePhotograph();
    // The box of old, word for word, with the reason below and a way to
    // the details; the status bar already tells this capture meanwhile.
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].first, "Failed to take the picture");
    EXPECT_EQ(answers.boxes[0].second, "Error");
    EXPECT_EQ(answers.reasons[0], "The camera refused INIT (it answered id 0x0f, not ACK)");
    EXPECT_EQ(answers.helpLabels[0], wxString::FromUTF8("Details\u2026"));
    EXPECT_EQ(answers.statusWhileShown[0],
              "Failed: the camera refused INIT (it answered id 0x0f, not ACK)");
    EXPECT_EQ(StatusText(), "Failed: the camera refused INIT (it answered id 0x0f, not ACK)");
    EXPECT_EQ(frame_->StatusToneShown(), MainFrm::StatusTone::Failed);

    // The open details window follows the last capture: the verdict and
    // its reason first, the refusal marked in the log.
    EXPECT_TRUE(details->SaveLogButton()->IsEnabled());
    EXPECT_EQ(details->ShownVerdict(), CaptureDetails::Verdict::Failed);
    EXPECT_EQ(details->VerdictText(), wxString::FromUTF8("\u2718 Failed"));
    EXPECT_EQ(details->VerdictColour(), ColoursOf(VerdictTone::Failed).text);
    EXPECT_EQ(frame_->GetStatusBar()->GetBackgroundColour(),
              ColoursOf(VerdictTone::Failed).background);
    // No picture came: said so, not as a picture check that failed.
    EXPECT_TRUE(details->FiguresText().EndsWith(wxString::FromUTF8(" \u00b7 no picture")))
        << details->FiguresText();
    EXPECT_EQ(details->ReasonText(), "The camera refused INIT (it answered id 0x0f, not ACK)");
    EXPECT_NE(details->ReportText()->GetValue().Find("\"failed_step\": \"command\""), wxNOT_FOUND);
    bool refusal = false;
    long marked = -1;
    for (long row = 0; row < details->RowCount(); ++row) {
        refusal = refusal || details->CellText(row, 3).Contains("id 0x0f");
        if (details->IsMarkedRow(row) && marked < 0)
            marked = row;
    }
    EXPECT_TRUE(refusal) << "the refusal is not in the listed log";
    ASSERT_GE(marked, 0) << "the failing step is not marked";
    EXPECT_TRUE(details->CellText(marked, 3).Contains("id 0x0f")) << details->CellText(marked, 3);
    EXPECT_TRUE(details->IsMarkedRow(marked + 1));
    EXPECT_TRUE(details->IsCommentRow(marked + 1)) << "the closing line ends the marking";
}

// Cancel pressed while the run waits for a packet that will not come: no
// failure box, the status bar says the user cancelled it, and where.
TEST_F(CaptureInWindow, CancelledCaptureSaysWhereItStopped) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fault", "stop-after=2"}));
    delete gBitmap;
    gBitmap = new wxBitmap(wxImage(40, 30));
    CamDlg* running = nullptr;
    struct CaptureHook : DialogAnswers {
        CamDlg** dialog;
        explicit CaptureHook(CamDlg** d) : dialog(d) {}
        int Enter(wxDialog* dlg) override {
            if (auto* c = dynamic_cast<CamDlg*>(dlg))
                *dialog = c;
            return DialogAnswers::Enter(dlg);
        }
    } answers(&running);
    // Once the second packet has been acknowledged, the run waits for a
    // third that camsim will not send: Cancel then.
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The dialog counts the packets from 1, of how many, once the
        // camera has said.
        if (running != nullptr &&
            running->statusText->GetLabel().StartsWith("Reading packet 2 of ")) {
            running->RequestCancel();
            poll.Stop();
        }
    });
    poll.Start(10);
    frame_->TakePhotograph();
    poll.Stop();
    // The user's own Cancel is no failure: no box, the status bar says it.
    EXPECT_TRUE(answers.boxes.empty()) << answers.boxes.front().first;
    const Json& report = frame_->LastCapture()->Report();
    EXPECT_EQ(report["failed_step"], "cancelled");
    EXPECT_EQ(StatusText().rfind("Cancelled by the user after packet 2 of ", 0), 0u)
        << StatusText();
    EXPECT_EQ(frame_->StatusToneShown(), MainFrm::StatusTone::Normal);
    EXPECT_TRUE(frame_->PreviousPictureShown());
    ExpectPreviousPictureSaid();
    CaptureDetails* details = OpenDetails();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->ShownVerdict(), CaptureDetails::Verdict::Cancelled);
    EXPECT_TRUE(details->ReasonText().StartsWith("Cancelled by the user after packet 2 of "))
        << details->ReasonText();
}

// A camera that stops sending: the box holds the reason (where the run
// waited and how long), its Details… button opens the details with the
// same verdict first, and the picture shown before is marked as the
// previous one.
TEST_F(CaptureInWindow, StalledCaptureBoxHoldsTheReasonAndOpensTheDetails) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fault", "stop-after=2"}));
    delete gBitmap;
    gBitmap = new wxBitmap(wxImage(40, 30));
    DialogAnswers answers;
    answers.boxAnswer = wxID_HELP; // Details…
    frame_->TakePhotograph();
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].first, "Failed to take the picture");
    EXPECT_EQ(answers.boxes[0].second, "Error");
    const std::string reason = answers.reasons[0].utf8_string();
    EXPECT_EQ(reason.rfind("No data for ", 0), 0u) << reason;
    EXPECT_NE(reason.find(" ms after packet 2 of "), std::string::npos) << reason;
    EXPECT_EQ(reason.find("result"), std::string::npos) << reason;
    EXPECT_TRUE(answers.statusWhileShown[0].StartsWith("Failed: no data for "))
        << answers.statusWhileShown[0];
    EXPECT_TRUE(frame_->PreviousPictureShown());
    ExpectPreviousPictureSaid();

    CaptureDetails* details = frame_->DetailsWindow();
    ASSERT_NE(details, nullptr) << "Details… opened no window";
    EXPECT_TRUE(details->IsShown());
    EXPECT_EQ(details->ShownVerdict(), CaptureDetails::Verdict::Failed);
    EXPECT_EQ(details->ReasonText().utf8_string().rfind("No data for ", 0), 0u)
        << details->ReasonText();
    // The wait is marked where it began (the last chunk) and ended.
    long marked = 0;
    for (long row = 0; row < details->RowCount(); ++row)
        marked += details->IsMarkedRow(row) ? 1 : 0;
    EXPECT_EQ(marked, 2);
    // Two packets came, then nothing: no picture, whatever the fragment.
    EXPECT_TRUE(details->FiguresText().EndsWith(wxString::FromUTF8(" \u00b7 no picture")))
        << details->FiguresText();
}

// A transfer that stops far into its log: the details open at the failing
// step, not at the top; a row's tooltip goes once the rows scroll under it.
TEST_F(CaptureInWindow, DetailsOpenAtTheFailingStepAndDropTheirTipOnScroll) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({"--fault", "stop-after=40"}));
    wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice)->SetSelection(4);
    DialogAnswers answers;
    answers.boxAnswer = wxID_HELP; // Details…
    frame_->TakePhotograph();
    ASSERT_EQ(answers.boxes.size(), 1u);
    CaptureDetails* details = frame_->DetailsWindow();
    ASSERT_NE(details, nullptr);
    long marked = -1;
    for (long row = 0; row < details->RowCount() && marked < 0; ++row)
        if (details->IsMarkedRow(row))
            marked = row;
    ASSERT_GT(marked, 40) << "the log is too short to need scrolling";
    EXPECT_TRUE(PumpUntil([&] { return details->IsRowInView(marked); }, 5s))
        << "the failing step (row " << marked << ") is not in view";
    EXPECT_FALSE(details->IsRowInView(0)) << "the list stayed at its top";

    // The pointer over a row: its tooltip. The rows scroll: it goes.
    wxWindow* view = details->LogView();
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetPosition(wxPoint(20, view->GetClientSize().y / 2));
    motion.SetEventObject(view);
    view->GetEventHandler()->ProcessEvent(motion);
    ASSERT_NE(view->GetToolTip(), nullptr) << "no tooltip for the row under the pointer";
    wxScrollWinEvent scroll(wxEVT_SCROLLWIN_LINEUP, 0, wxVERTICAL);
    scroll.SetEventObject(view);
    view->GetEventHandler()->ProcessEvent(scroll);
    EXPECT_EQ(view->GetToolTip(), nullptr) << "the tooltip stayed after scrolling";
}

// Numbers are grouped wherever they stand alone; digits inside names,
// dates, hex and quoted text are not numbers.
TEST(GroupThousandsTest, GroupsStandaloneNumbersOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"48213", "48,213"},
        {"packet 17, 200 bytes (3600 of 48213)", "packet 17, 200 bytes (3,600 of 48,213)"},
        {"2345.125", "2,345.125"},
        {"0.776 s at 115200 bit/s", "0.776 s at 115,200 bit/s"},
        {"1234567", "1,234,567"},
        {"start 2026-12-15T13:35:39.017Z", "start 2026-12-15T13:35:39.017Z"},
        {"id 0x1f40, F0 F0", "id 0x1f40, F0 F0"},
        {"Port \"pts/12345\" Speed=115200", "Port \"pts/12345\" Speed=115200"},
        {"modem command \"ATD5551234\" then 5551234",
         "modem command \"ATD5551234\" then 5,551,234"},
        {"999 of 1000;", "999 of 1,000;"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(GroupThousands(in), want) << in;
}

} // namespace
