// Setup > Serial port... in process on the X display: the dialog opens on
// what the settings file holds, saves only what was changed into a file full
// of comments, other sections and unknown keys, and the settings reader reads back
// what was chosen; files it cannot write give a message and stay as they
// were. Message boxes are answered (and recorded) by a modal hook.
#include "capture_settings.h"
#include "capture_open.h"
#include "comm.h"
#include "main_frame_fixture.h"
#include "port_list.h"
#include "pty.h"
#include "run_program.h"
#include "camsim_process.h"
#include "serial_port_dialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::PumpEvents;

// Records message boxes (answered OK); any other modal dialog is answered
// with `otherAnswer` and recorded by its type.
class DialogAnswers : public wxModalDialogHook {
public:
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }
    std::vector<std::string> boxes;
    int serialDialogs = 0;

protected:
    int Enter(wxDialog* dlg) override {
        if (auto* m = dynamic_cast<wxMessageDialog*>(dlg)) {
            boxes.push_back((m->GetCaption() + ": " + m->GetMessage()).utf8_string());
            return wxID_OK;
        }
        if (dynamic_cast<SerialPortDialog*>(dlg)) {
            ++serialDialogs;
            return wxID_CANCEL;
        }
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// A settings file as people keep them: comments, a section before ours with
// keys of the same names, keys this program does not know, spaces around
// "=", a section after ours, no newline at the very end.
const char kRichFile[] = "; camera rig, bench 3 -- keep this file in the rig's folder\n"
                         "[picture]\n"
                         "Port=COM9\n"
                         "Speed=300\n"
                         "Quality=80\n"
                         "\n"
                         "[comms]\n"
                         "# the adapter on the left\n"
                         "Port=COM1\n"
                         "Speed = 9600\n"
                         "DataBits=7\n"
                         "Parity=even\n"
                         "Owner=lab team\n"
                         "RxTimeout=8000\n"
                         "\n"
                         "; the next section is someone else's\n"
                         "[comms-old]\n"
                         "Port=COM2";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class SerialPortDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display";
        ASSERT_FALSE(tmp_.path().empty());
        ini = tmp_.path() / "system.ini";
    }
    void TearDown() override {
        if (dialog_)
            dialog_->Destroy();
        testutil::PumpUntil([] { return wxTopLevelWindows.empty(); }, 5s);
    }

    SerialPortDialog* Open(const fs::path& file, bool boardRun = false) {
        dialog_ = new SerialPortDialog(nullptr, file.string(), boardRun);
        dialog_->Show();
        PumpEvents();
        return dialog_;
    }

    // Types into a control as a user does: the control's own change event.
    static void Type(wxTextEntry* entry, const std::string& text) { entry->SetValue(text); }

    void PressSave() {
        auto* save = wxDynamicCast(dialog_->FindWindow(wxID_SAVE), wxButton);
        ASSERT_NE(save, nullptr);
        wxCommandEvent press(wxEVT_BUTTON, wxID_SAVE);
        press.SetEventObject(save);
        save->ProcessWindowEvent(press);
        PumpEvents();
    }

    testutil::XConnection x_;
    testutil::TempDir tmp_;
    fs::path ini;
    SerialPortDialog* dialog_ = nullptr;
    DialogAnswers answers;
};

TEST_F(SerialPortDialogTest, SavesOnlyTheChangedValuesAndTheReaderReadsThemBack) {
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty));
    WriteFile(ini, kRichFile);
    SerialPortDialog* d = Open(ini);

    // It opens on what the file holds, as the reader reads it.
    EXPECT_EQ(d->PortText()->GetValue(), "COM1");
    EXPECT_EQ(d->SpeedBox()->GetValue(), "9600");
    EXPECT_EQ(d->DataBitsChoice()->GetStringSelection(), "7");
    EXPECT_EQ(d->ParityChoice()->GetStringSelection(), "even");
    EXPECT_EQ(d->StopBitsChoice()->GetStringSelection(), "1");
    EXPECT_EQ(d->ConnectionChoice()->GetStringSelection(), "RS232_NONE");
    EXPECT_EQ(d->RxTimeoutText()->GetValue(), "8000");
    EXPECT_EQ(d->TxTimeoutText()->GetValue(), "20000");
    EXPECT_FALSE(d->ModemInitText()->IsEnabled()) << "modem fields only for a modem";

    Type(d->PortText(), pty.portName);
    Type(d->SpeedBox(), "115200");
    PumpEvents();
    EXPECT_NE(
        d->PortFacts()->GetLabel().utf8_string().find(pty.slavePath + "  Port=" + pty.portName),
        std::string::npos)
        << d->PortFacts()->GetLabel();
    EXPECT_NE(d->PortFacts()->GetLabel().Find("ready"), wxNOT_FOUND) << d->PortFacts()->GetLabel();
    PressSave();

    EXPECT_TRUE(answers.boxes.empty()) << answers.boxes.front();
    EXPECT_FALSE(d->IsShown()) << "a good save closes the dialog";
    EXPECT_EQ(d->GetReturnCode(), wxID_OK);
    const std::string want =
        Replaced(Replaced(kRichFile, "\nPort=COM1\n", "\nPort=" + pty.portName + "\n"),
                 "Speed = 9600\n", "Speed = 115200\n");
    EXPECT_EQ(ReadFile(ini), want);

    const LineSettings line = ReadSettings(ini.string()).line;
    EXPECT_EQ(line.port, pty.portName);
    EXPECT_EQ(line.speed, 115200u);
    EXPECT_EQ(line.dataBits, 7);
    EXPECT_EQ(line.parity, Parity::Even);
    EXPECT_EQ(line.rxTimeout, 8000u);
    ClosePty(pty);
}

TEST_F(SerialPortDialogTest, EveryFieldRoundTripsThroughTheFile) {
    WriteFile(ini, kRichFile);
    SerialPortDialog* d = Open(ini);
    Type(d->PortText(), "ttyUSB0");
    Type(d->SpeedBox(), "250000"); // not one of the listed rates
    d->DataBitsChoice()->SetStringSelection("5");
    d->ParityChoice()->SetStringSelection("mark");
    d->StopBitsChoice()->SetStringSelection("1.5");
    d->ConnectionChoice()->SetStringSelection("Modem");
    Type(d->ModemInitText(), "AT&F E0 S0=0");
    Type(d->TelephoneText(), "0041 31 555 01 23");
    Type(d->RxTimeoutText(), "0");
    Type(d->TxTimeoutText(), "4294967295");
    std::string error;
    ASSERT_TRUE(d->Save(&error)) << error;

    const Settings read = ReadSettings(ini.string());
    EXPECT_EQ(read.line.port, "ttyUSB0");
    EXPECT_EQ(read.line.speed, 250000u);
    EXPECT_EQ(read.line.dataBits, 5);
    EXPECT_EQ(read.line.parity, Parity::Mark);
    EXPECT_EQ(read.line.stopBits, StopBits::OneAndHalf);
    EXPECT_EQ(read.line.connection, Modem);
    EXPECT_EQ(read.modem.init, "AT&F E0 S0=0");
    EXPECT_EQ(read.modem.telephone, "0041 31 555 01 23");
    EXPECT_EQ(read.line.rxTimeout, 0u);
    EXPECT_EQ(read.line.txTimeout, 4294967295u);

    // A second dialog opens on exactly what the first one saved.
    dialog_->Destroy();
    SerialPortDialog* again = Open(ini);
    EXPECT_EQ(again->PortText()->GetValue(), "ttyUSB0");
    EXPECT_EQ(again->SpeedBox()->GetValue(), "250000");
    EXPECT_EQ(again->ParityChoice()->GetStringSelection(), "mark");
    EXPECT_EQ(again->StopBitsChoice()->GetStringSelection(), "1.5");
    EXPECT_TRUE(again->ModemInitText()->IsEnabled());
    EXPECT_EQ(again->TelephoneText()->GetValue(), "0041 31 555 01 23");
}

// Places that cannot be written, also not by root (the tests run as root,
// who passes every permission bit): a directory where the file should be,
// and a file whose every write bit is off, which the writer leaves alone on
// purpose rather than replace it by a rename.
TEST_F(SerialPortDialogTest, AFileThatCannotBeWrittenGivesAMessageAndStaysAsItWas) {
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        const char* cause;
    } cases[] = {
        {"DirectoryInTheFilesPlace",
         [&] {
             fs::create_directory(tmp_.path() / "dir.ini");
             WriteFile(tmp_.path() / "dir.ini" / "inside", kRichFile);
             return tmp_.path() / "dir.ini";
         },
         "a directory has that name"},
        {"ReadOnlyFile",
         [&] {
             WriteFile(ini, kRichFile);
             chmod(ini.c_str(), 0444);
             return ini;
         },
         "the file is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.boxes.clear();
        const fs::path path = c.make();
        SerialPortDialog* d = Open(path);
        Type(d->PortText(), "pts/3");
        PressSave();
        ASSERT_EQ(answers.boxes.size(), 1u);
        EXPECT_EQ(answers.boxes[0],
                  "Serial settings not saved: cannot write '" + path.string() + "': " + c.cause);
        EXPECT_TRUE(d->IsShown()) << "the dialog stays open with what was typed";
        EXPECT_EQ(d->PortText()->GetValue(), "pts/3");
        dialog_->Destroy();
        dialog_ = nullptr;
    }
    EXPECT_EQ(ReadFile(tmp_.path() / "dir.ini" / "inside"), kRichFile);
    EXPECT_EQ(ReadFile(ini), kRichFile);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 2)
        << "a temporary file was left behind";
}

TEST_F(SerialPortDialogTest, ValuesThatCannotBeUsedAreMarkedAtTheirFieldAndNothingIsWritten) {
    // Each refusal names the field as its label does, is shown under the
    // fields with no box, marks the field until it is changed, and keeps the
    // dialog open.
    const struct {
        std::function<wxWindow*(SerialPortDialog*)> change;
        const char* message;
    } cases[] = {
        {[](SerialPortDialog* d) { Type(d->SpeedBox(), "fast"); return d->SpeedBox(); },
         "Speed: \"fast\" is no speed; give a whole number of bit/s, e.g. 115200"},
        {[](SerialPortDialog* d) { Type(d->SpeedBox(), "0"); return d->SpeedBox(); },
         "Speed: \"0\" is no speed"},
        {[](SerialPortDialog* d) { Type(d->PortText(), "ttyUSB10"); return d->PortText(); },
         "Port: \"ttyUSB10\" is longer than the 7 characters a port name may have"},
        {[](SerialPortDialog* d) { Type(d->PortText(), ""); return d->PortText(); },
         "Port: name a port"},
        {[](SerialPortDialog* d) { Type(d->RxTimeoutText(), "-1"); return d->RxTimeoutText(); },
         "Read time-out: \"-1\" is no time-out"},
        {[](SerialPortDialog* d) {
             Type(d->PacketSizeText(), "513");
             return d->PacketSizeText();
         },
         "Packet size: \"513\" is out of range: allowed 64 to 512"},
        {[](SerialPortDialog* d) { Type(d->AckPauseText(), "50ms"); return d->AckPauseText(); },
         "Pause before each acknowledgement: \"50ms\" is not a whole number"},
    };
    WriteFile(ini, kRichFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        answers.boxes.clear();
        SerialPortDialog* d = Open(ini);
        wxWindow* field = c.change(d);
        const wxColour plain = field->GetBackgroundColour();
        PressSave();
        EXPECT_TRUE(answers.boxes.empty()) << "a box: " << answers.boxes.front();
        EXPECT_TRUE(d->IsShown());
        EXPECT_NE(d->RefusalShown().utf8_string().find(c.message), std::string::npos)
            << d->RefusalShown();
        ASSERT_EQ(d->RefusedField(), field);
        EXPECT_NE(field->GetBackgroundColour(), plain) << "the field is not marked";
        // The refused control's label is the one just before it.
        const std::string name = std::string(c.message).substr(0, std::string(c.message).find(':'));
        wxWindow* label = field->GetPrevSibling();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(wxStripMenuCodes(label->GetLabel()).utf8_string().rfind(name, 0), 0u)
            << label->GetLabel() << " / " << name;
        // The sentence stands in the dialog, not cut off below it.
        wxWindow* refusal = nullptr;
        for (wxWindow* w : d->GetChildren())
            if (w->IsShown() && w->GetLabel() == d->RefusalShown())
                refusal = w;
        ASSERT_NE(refusal, nullptr);
        EXPECT_TRUE(wxRect(d->GetClientSize()).Contains(refusal->GetRect()));
        // Mending the value takes the mark away.
        Type(dynamic_cast<wxTextEntry*>(field), "1");
        PumpEvents();
        EXPECT_EQ(d->RefusalShown(), "");
        EXPECT_EQ(d->RefusedField(), nullptr);
        EXPECT_EQ(field->GetBackgroundColour(), plain);
        dialog_->Destroy();
        dialog_ = nullptr;
    }
    EXPECT_EQ(ReadFile(ini), kRichFile);
}

// The dialog fits in the main window's default size (650 x 550, with a
// little to spare for a larger font), and every control lies inside it,
// with the table holding a served port and a refusal shown.
TEST_F(SerialPortDialogTest, FitsTheMainWindowsSizeWithEveryControlInside) {
    CamSimProcess camsim;
    ASSERT_TRUE(camsim.Start({}));
    WriteFile(ini, Replaced(kRichFile, "\nPort=COM1\n", "\nPort=" + camsim.Port() + "\n"));
    for (bool board : {false, true}) {
        SCOPED_TRACE(board);
        SerialPortDialog* d = Open(ini, board);
        Type(d->RxTimeoutText(), "soon");
        PressSave();
        ASSERT_NE(d->RefusedField(), nullptr);
        PumpEvents();
        const wxSize size = d->GetSize();
        EXPECT_LE(size.x, 800);
        EXPECT_LE(size.y, 600);
        const wxRect client(d->GetClientSize());
        for (wxWindow* w : d->GetChildren()) {
            if (!w->IsShown())
                continue;
            EXPECT_TRUE(client.Contains(w->GetRect()))
                << wxString(w->GetClassInfo()->GetClassName()) << " \"" << w->GetLabel() << "\" at "
                << w->GetRect().x << "," << w->GetRect().y << " " << w->GetRect().width << "x"
                << w->GetRect().height << " is outside " << client.width << "x" << client.height;
        }
        dialog_->Destroy();
        dialog_ = nullptr;
    }
    camsim.Stop();
}

// The direct run's transfer settings go into [capture] (added at the end
// of a file that has none) in the same write as [comms], and the capture's
// own reader takes them back; a value the capture would refuse shows as the
// file has it, so that it can be mended here.
TEST_F(SerialPortDialogTest, TransferSettingsGoIntoTheirOwnSection) {
    WriteFile(ini, kRichFile);
    SerialPortDialog* d = Open(ini);
    EXPECT_EQ(d->PacketSizeText()->GetValue(), "200");
    EXPECT_EQ(d->AckPauseText()->GetValue(), "50");
    Type(d->SpeedBox(), "921600");
    Type(d->PacketSizeText(), "512");
    Type(d->AckPauseText(), "0");
    std::string error;
    ASSERT_TRUE(d->Save(&error)) << error;
    EXPECT_EQ(ReadFile(ini), Replaced(kRichFile, "Speed = 9600\n", "Speed = 921600\n") +
                                 "\n[capture]\nPacketSize=512\nAckPause=0\n");
    TransferSettings read;
    ASSERT_TRUE(LoadTransferSettings(ini.string(), "system.ini", &read, &error)) << error;
    EXPECT_EQ(read.packetSize, 512);
    EXPECT_EQ(read.ackPauseMs, 0);
    dialog_->Destroy();

    WriteFile(ini, std::string(kRichFile) + "\n[capture]\nPacketSize=600\n");
    d = Open(ini);
    EXPECT_EQ(d->PacketSizeText()->GetValue(), "600");
    Type(d->PacketSizeText(), "384");
    ASSERT_TRUE(d->Save(&error)) << error;
    EXPECT_EQ(ReadFile(ini), std::string(kRichFile) + "\n[capture]\nPacketSize=384\n")
        << "AckPause, unchanged, is not added";
}

TEST_F(SerialPortDialogTest, SaysWhatACaptureReallyUses) {
    WriteFile(ini, kRichFile);
    std::string board = Open(ini, true)->CaptureNote()->GetLabel().utf8_string();
    std::replace(board.begin(), board.end(), '\n', ' '); // the note is wrapped
    EXPECT_NE(board.find("opens COM1 at 38400 bit/s as RS485, whatever the speed and "
                         "connection say here"),
              std::string::npos)
        << board;
    dialog_->Destroy();
    SerialPortDialog* d = Open(ini, false);
    Type(d->SpeedBox(), "57600");
    PumpEvents();
    std::string direct = d->CaptureNote()->GetLabel().utf8_string();
    std::replace(direct.begin(), direct.end(), '\n', ' '); // the note is wrapped
    EXPECT_NE(direct.find("opens COM1 at 57600 bit/s, 7E1, RS232_NONE, as set here; pictures "
                          "come in packets of 200 bytes, 50 ms before each acknowledgement."),
              std::string::npos)
        << direct;
}

// Picks row `row` of the port table as a click does.
void PickRow(SerialPortDialog* d, long row) {
    d->PortList()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    PumpEvents();
}

// The row selected in the table, or -1.
long SelectedRow(SerialPortDialog* d) {
    return d->PortList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// The port table: what the machine has, or the plain sentence; the system
// console is shown but picking it does not make it the port. Each row
// gives the name, the kind, a description and whether it is in use.
TEST_F(SerialPortDialogTest, ListsThePortsAndNeverTakesTheConsole) {
    WriteFile(ini, Replaced(kRichFile, "\nPort=COM1\n", "\nPort=nosuch\n"));
    SerialPortDialog* d = Open(ini);
    const std::vector<PortInfo>& ports = d->Ports();
    ASSERT_EQ(d->PortList()->GetItemCount(), static_cast<int>(ports.size()));
    if (ports.empty()) {
        EXPECT_TRUE(d->ListNote()->IsShown());
        EXPECT_EQ(d->ListNote()->GetLabel(), kNoPortsFound);
        return;
    }
    EXPECT_FALSE(d->ListNote()->IsShown());
    for (size_t i = 0; i < ports.size(); ++i) {
        const long row = static_cast<long>(i);
        const PortInfo& p = ports[i];
        EXPECT_EQ(d->PortList()->GetItemText(row, 0).utf8_string(),
                  p.iniName.empty() ? p.device : p.iniName);
        EXPECT_EQ(d->PortList()->GetItemText(row, 1).utf8_string(), PortKind(p));
        EXPECT_EQ(d->PortList()->GetItemText(row, 3).utf8_string(), PortState(p));
        if (!p.isConsole)
            continue;
        PickRow(d, row);
        EXPECT_EQ(d->PortText()->GetValue(), "nosuch") << "the console became the port";
        EXPECT_EQ(SelectedRow(d), -1) << "the console's row stays selected";
        EXPECT_NE(d->PortFacts()->GetLabel().Find("not offered for a camera (the system console)"),
                  wxNOT_FOUND)
            << d->PortFacts()->GetLabel();
    }
}

// A pseudo-terminal a simulator serves is listed after the machine's ports
// as served by it; the settings file's port is the row selected, picking
// another row names it as the settings file does, and a name typed that
// the table does not have leaves no row selected.
TEST_F(SerialPortDialogTest, ListsThePortASimulatorServesAndSelectsThePortNamed) {
    CamSimProcess first, second;
    ASSERT_TRUE(first.Start({}));
    ASSERT_TRUE(second.Start({}));
    WriteFile(ini, Replaced(kRichFile, "\nPort=COM1\n", "\nPort=" + first.Port() + "\n"));
    SerialPortDialog* d = Open(ini);
    const std::vector<PortInfo>& ports = d->Ports();
    auto rowOf = [&](const std::string& port) {
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i].device == "/dev/" + port)
                return static_cast<long>(i);
        return -1L;
    };
    const long firstRow = rowOf(first.Port()), secondRow = rowOf(second.Port());
    ASSERT_GE(firstRow, 0) << first.Port() << " is not listed";
    ASSERT_GE(secondRow, 0) << second.Port() << " is not listed";
    EXPECT_EQ(d->PortList()->GetItemText(firstRow, 0).utf8_string(), first.Port());
    EXPECT_EQ(d->PortList()->GetItemText(firstRow, 1), "pseudo-terminal");
    EXPECT_NE(d->PortList()->GetItemText(firstRow, 2).Find("served by camsim"), wxNOT_FOUND)
        << d->PortList()->GetItemText(firstRow, 2);
    EXPECT_EQ(d->PortList()->GetItemText(firstRow, 3).BeforeFirst(';'), "ready");
    EXPECT_EQ(SelectedRow(d), firstRow) << "the port of the settings file is not selected";

    PickRow(d, secondRow);
    EXPECT_EQ(d->PortText()->GetValue().utf8_string(), second.Port());
    EXPECT_EQ(SelectedRow(d), secondRow);
    // Typed by hand, still: a name the table has selects its row, one it
    // has not selects none.
    Type(d->PortText(), first.Port());
    PumpEvents();
    EXPECT_EQ(SelectedRow(d), firstRow);
    Type(d->PortText(), "pts/999");
    PumpEvents();
    EXPECT_EQ(SelectedRow(d), -1);
    first.Stop();
    second.Stop();
}

// The board run ignores the speed, the connection and the direct run's
// transfer: they are greyed there, and open in the direct run.
TEST_F(SerialPortDialogTest, FieldsTheBoardRunIgnoresAreGreyed) {
    WriteFile(ini, kRichFile);
    for (bool board : {true, false}) {
        SerialPortDialog* d = Open(ini, board);
        for (wxWindow* w :
             {static_cast<wxWindow*>(d->SpeedBox()), static_cast<wxWindow*>(d->ConnectionChoice()),
              static_cast<wxWindow*>(d->PacketSizeText()),
              static_cast<wxWindow*>(d->AckPauseText())}) {
            EXPECT_EQ(w->IsEnabled(), !board) << w->GetPrevSibling()->GetLabel();
            EXPECT_EQ(w->GetPrevSibling()->IsEnabled(), !board);
        }
        EXPECT_TRUE(d->DataBitsChoice()->IsEnabled());
        EXPECT_TRUE(d->PortText()->IsEnabled());
        dialog_->Destroy();
        dialog_ = nullptr;
    }
}

class SerialPortMenuTest : public MainFrameFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ShowFrame()); }
    void TearDown() override { CloseFrame(); }
};

TEST_F(SerialPortMenuTest, SetupMenuOpensTheDialog) {
    wxMenuBar* bar = frame_->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const int setup = bar->FindMenu("Setup");
    ASSERT_NE(setup, wxNOT_FOUND);
    const int item = bar->GetMenu(static_cast<size_t>(setup))->FindItem("Serial Port...");
    ASSERT_NE(item, wxNOT_FOUND);
    EXPECT_EQ(item, XRCID("ID_SETUP_SERIAL_PORT_MENU"));

    DialogAnswers answers;
    wxCommandEvent command(wxEVT_MENU, item);
    frame_->ProcessWindowEvent(command);
    PumpEvents();
    EXPECT_EQ(answers.serialDialogs, 1);
}

} // namespace
