#include "mainfrm.h"

#include "live_view.h"
#include "station_screen.h"

#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/palette.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>
#include <wx/eventfilter.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>

#include "camdlg.h"
#include "capture_details.h"
#include "capture_session.h"
#include "capture_settings.h"
#include "comm.h"
#include "kinds.h"
#include "tarvik_version.h"
#include "serial_port_dialog.h"
#include "picture_area.h"
#include "picture_window.h"
#include "link_check_dlg.h"

wxBitmap* gBitmap = nullptr;

namespace {

// Selection index of the two choices -> code the camera is sent: the rows of
// the one table of picture kinds, in the choices' order (picture/kinds.h).
const auto& ResolutionCodes = picture::kResolutionKinds;
const auto& PictureTypeCodes = picture::kPictureTypeKinds;
constexpr wxWindowID kCamDlgId = 10008;
constexpr long kCamDlgStyle = wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER;

// The selection of a choice, or -1 when it has none (or is missing).
int SelectionOf(const wxChoice* choice) {
    return choice != nullptr ? choice->GetSelection() : wxNOT_FOUND;
}

template <typename Row, size_t N> bool InTable(int index, const Row (&)[N]) {
    return index >= 0 && static_cast<size_t>(index) < N;
}


} // namespace

wxIMPLEMENT_CLASS(MainFrm, wxFrame);

std::string MainFrm::Capitalised(const nlohmann::ordered_json& sentence) {
    std::string s = sentence.is_string() ? sentence.get<std::string>() : std::string();
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// The command identifiers are the numbers XRCID hands out for the resource
// names, the same ones the loader gives the tools and menu items.

MainFrm::MainFrm(wxWindow* parent, wxWindowID /*id*/, const wxString& /*title*/,
                 const wxPoint& /*pos*/, const wxSize& /*size*/, long /*style*/) {
    SetParent(parent);
    if (!wxXmlResource::Get()->LoadFrame(this, parent, "ID_MAIN_FRAME"))
        return; // no native window: start-up sees this and stops
    // The frame's only child besides its bars: it fills the client area.
    pictureArea = new PictureArea(this);

    resolutionChoice = wxDynamicCast(FindWindow(XRCID("ID_MAIN_RES_CHOICE")), wxChoice);
    typeChoice = wxDynamicCast(FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice);
    statusBar = wxDynamicCast(FindWindow(XRCID("ID_STATUSBAR")), wxStatusBar);
    if (statusBar != nullptr)
        statusBar->Bind(wxEVT_LEFT_UP, &MainFrm::OnStatusBarClick, this);

    // wxGTK hands key presses to the focused control (a choice, the tool
    // bar), never to the frame, so EVT_CHAR alone would see the space key
    // only when no control has the focus. The char hook sees every key
    // pressed in this window first.
    Bind(wxEVT_CHAR_HOOK, &MainFrm::OnCharHook, this);
    // A picture scaled to the window is drawn anew when the window's size
    // changes, not only where it grew.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        Refresh();
        event.Skip();
    });

    Centre(wxBOTH);
    // Only a toggle tool changes state; a resource without a tool bar is
    // refused by start-up, so the check only keeps us from crashing first.
    // The tool is the bar's of old and stays; its tooltip says that it
    // drives nothing, so that nobody takes its look for the line's state.
    if (wxToolBar* toolBar = GetToolBar()) {
        toolBar->ToggleTool(XRCID("ID_MAIN_TOOL_DTR"), true);
        toolBar->SetToolShortHelp(XRCID("ID_MAIN_TOOL_DTR"),
                                  "DTR: no action on the line (the port raises DTR itself when a "
                                  "capture opens it)");
    }
    if (statusBar != nullptr) {
        // "..." where a field's text is cut; the port field from the start.
        statusBar->SetWindowStyleFlag(statusBar->GetWindowStyleFlag() | wxSTB_ELLIPSIZE_END);
        statusBar->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            LayOutStatusFields();
            event.Skip();
        });
        CallAfter([this] { RefreshPortField(); });
    }
}

MainFrm::~MainFrm() {
    StopDecoding();
}

void MainFrm::OnCaptureDetails(wxCommandEvent& /*event*/) {
    ShowDetails();
}

void MainFrm::OnLiveView(wxCommandEvent& /*event*/) {
    OpenLiveView();
}

bool MainFrm::CurrentRequest(CaptureRequest* request, std::string* error) {
    if (!InTable(SelectionOf(resolutionChoice), ResolutionCodes) ||
        !InTable(SelectionOf(typeChoice), PictureTypeCodes)) {
        *error = "Choose a resolution and a picture type before taking a picture.";
        return false;
    }
    const bool evalBoard = EvaluationBoardChecked();
    // The files are read off the GUI thread: a settings file or a reference
    // picture on a slow or stuck file system must not freeze the window
    // (the reader refuses a FIFO or a device at once, but a network folder
    // can still take its time). The window goes on painting meanwhile.
    const std::string settings = gSettingsFile.utf8_string();
    TransferSettings transfer;
    std::shared_ptr<const picture::QualityLimits> limits;
    std::string why;
    bool loaded = false;
    RunOffGuiThread(L"Reading the settings \u2026", [&] {
        loaded = (!evalBoard ||
                  LoadTransferSettings(wxString::FromUTF8(settings), settings, &transfer, &why)) &&
                 LoadCaptureLimits("", settings, settings, &limits, &why);
    });
    if (!loaded) {
        *error = why;
        return false;
    }
    request->board = !evalBoard;
    request->kind.resolutionCode = ResolutionCodes[resolutionChoice->GetSelection()].code;
    request->kind.pictureType = PictureTypeCodes[typeChoice->GetSelection()].code;
    request->transfer = transfer;
    request->limits = std::move(limits);
    return true;
}

LiveView* MainFrm::OpenLiveView() {
    if (takingPicture || StationHoldsPort("The live view was not started"))
        return nullptr;
    if (liveView) {
        liveView->Raise();
        return liveView.get();
    }
    CaptureRequest request;
    std::string error;
    bool made = false;
    {
        // The picture command waits while the settings are read.
        struct Busy {
            explicit Busy(bool& f) : flag(f) { flag = true; }
            ~Busy() { flag = false; }
            bool& flag;
        } busy(takingPicture);
        made = CurrentRequest(&request, &error);
    }
    if (closeWhenDone) { // the window was closed while the settings were read
        closeWhenDone = false;
        CallAfter([this] { Close(); });
        return nullptr;
    }
    if (!made) {
        wxMessageBox(wxString::FromUTF8(error) + "\nThe live view was not started.", "Error",
                     wxOK | wxICON_ERROR);
        return nullptr;
    }
    liveView = new LiveView(this, request);
    liveView->Show();
    liveView->Start();
    return liveView.get();
}

void MainFrm::OnSerialPort(wxCommandEvent& /*event*/) {
    const bool evalBoard = EvaluationBoardChecked();
    SerialPortDialog dialog(this, gSettingsFile, !evalBoard);
    // Each capture reads the file afresh: what was saved is what it uses.
    dialog.ShowModal();
    RefreshPortField();
}

void MainFrm::OnBoardItem(wxCommandEvent& event) {
    // The item has changed the run: the port field tells the new one.
    event.Skip();
    CallAfter([this] { RefreshPortField(); });
}

void MainFrm::OnCheckConnection(wxCommandEvent& /*event*/) {
    CheckConnection();
}

void MainFrm::CheckConnection() {
    if (takingPicture || StationHoldsPort("The connection was not checked"))
        return;
    const bool evalBoard = EvaluationBoardChecked();
    LinkCheckRequest request;
    request.board = !evalBoard; // as the picture command chooses its run
    request.settingsFile = gSettingsFile;
    // The check uses gComm: the picture command must wait for it.
    struct Busy {
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
        bool& flag;
    } busy(takingPicture);
    LinkCheckDlg dialog(this, request);
    const bool useSpeed = dialog.ShowModal() == LinkCheckDlg::kUseSpeed;
    if (closeWhenDone) {
        closeWhenDone = false;
        CallAfter([this] { Close(); });
        return;
    }
    if (useSpeed) {
        // The speed found goes into the dialog's field as if typed; Save
        // writes it, Cancel leaves the file as it is.
        SerialPortDialog ports(this, gSettingsFile, request.board);
        ports.UseSpeed(dialog.Result().foundSpeed);
        ports.ShowModal();
        RefreshPortField();
    }
}

void MainFrm::OnClose(wxCloseEvent& event) {
    // The picture command is still on the stack (opening, dialling, hanging
    // up): the window must outlive it. It closes once the command is over.
    if (takingPicture && event.CanVeto()) {
        closeWhenDone = true;
        event.Veto();
        return;
    }
    StopDecoding();
    delete gBitmap;
    gBitmap = nullptr;
    event.Skip(); // the default processing destroys the frame
}

bool MainFrm::EvaluationBoardChecked() const {
    const wxMenuBar* menuBar = GetMenuBar();
    return menuBar != nullptr && menuBar->FindItem(XRCID("ID_SETUP_BOARD_EVAL_MENU")) != nullptr &&
           menuBar->IsChecked(XRCID("ID_SETUP_BOARD_EVAL_MENU"));
}

void MainFrm::OnUpdateKindChoice(wxUpdateUIEvent& event) {
    // Asked at idle time, so the lists follow the menu item however it was
    // changed. The note says why a list is grey.
    const bool direct = EvaluationBoardChecked();
    event.Enable(direct);
    // Told by pointer: the event may come from the tool bar itself, and
    // wxDynamicCast's static cast of that is undefined behaviour.
    const wxObject* source = event.GetEventObject();
    wxChoice* choice = source == static_cast<const wxObject*>(resolutionChoice) ? resolutionChoice
                       : source == static_cast<const wxObject*>(typeChoice)     ? typeChoice
                                                                                : nullptr;
    if (choice == nullptr)
        return;
    const wxString what = choice == resolutionChoice ? "Resolution" : "Picture type";
    const wxString tip =
        direct ? what
               : what + ": not used by the board run, which serves its own kind of picture "
                        "(check Setup > Evaluation Board for the direct run)";
    if (choice->GetToolTipText() != tip)
        choice->SetToolTip(tip);
}

void MainFrm::OnDtr(wxCommandEvent& /*event*/) {
    // The tool bar flips the tool's look by itself; the DTR line is driven
    // by the serial code when the port is opened, never from here.
}

void MainFrm::OnAbout(wxCommandEvent& /*event*/) {
    // The box of old, with the version and the places below it.
    wxMessageDialog box(this,
                        "TARVIK Test Software\nA bench tool for taking test pictures from the "
                        "camera module over a serial line.",
                        "Information", wxOK | wxCENTRE);
    box.SetExtendedMessage(AboutText());
    box.ShowModal();
}

wxString MainFrm::AboutText() const {
    // Where the settings are read from and the pictures written, as the
    // program finds them now.
    wxFileName settings(gSettingsFile);
    settings.MakeAbsolute();
    return wxString::Format("Version %s\nSettings: %s%s\nPictures: %s (picture.jpg, picture.raw)",
                            TARVIK_VERSION, settings.GetFullPath(),
                            settings.FileExists() ? "" : " (not there: built-in settings)",
                            wxGetCwd());
}

void MainFrm::OnExitCommand(wxCommandEvent& /*event*/) {
    // Through the ordinary close path, so that OnClose releases the picture.
    Close();
}

void MainFrm::OnChar(wxKeyEvent& event) {
    // Alt with a letter opens its menu on Windows only when the frame passes
    // the key on (WM_SYSCHAR goes to the system when skipped): consumed,
    // Alt+S did not open Setup there. Every other key is consumed without
    // effect.
    if (event.AltDown()) {
        event.Skip();
        return;
    }
    if (event.GetKeyCode() == WXK_SPACE)
        TakePhotograph();
}

void MainFrm::OnCharHook(wxKeyEvent& event) {
    // An open choice list grabs the keyboard, so its own space (choosing
    // the highlighted item) never comes here.
    if (event.GetKeyCode() == WXK_SPACE && event.GetModifiers() == wxMOD_NONE) {
        TakePhotograph();
        return;
    }
    event.Skip();
}

void MainFrm::OnSnapTool(wxCommandEvent& /*event*/) {
    TakePhotograph();
}

bool MainFrm::ReadyToCapture() {
    if (StationHoldsPort("The picture was not taken"))
        return false;
    if (liveView && liveView->Running()) {
        wxMessageBox("Stop the live view before taking a picture: it is using the port.", "Error",
                     wxOK | wxICON_ERROR);
        return false;
    }
    // With no selection the tables have no code to send: refuse, before the
    // port is touched.
    if (!InTable(SelectionOf(resolutionChoice), ResolutionCodes) ||
        !InTable(SelectionOf(typeChoice), PictureTypeCodes)) {
        wxMessageBox("Choose a resolution and a picture type before taking a picture.", "Error",
                     wxOK | wxICON_ERROR);
        return false;
    }
    return true;
}

// The window was closed while the command ran: it closes once the command
// has ended.
void MainFrm::CloseIfAsked() {
    if (closeWhenDone) {
        closeWhenDone = false;
        CallAfter([this] { Close(); });
    }
}

void MainFrm::TakePhotograph() {
    // The capture dialog is modal, but a key repeat or a queued click can
    // still arrive while one of the command's own message boxes is up.
    if (takingPicture || !ReadyToCapture())
        return;

    struct Busy {
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
        bool& flag;
    } busy(takingPicture);

    // The request as the live view makes it too: the run from the
    // evaluation-board item, the codes from the choices, the direct run's
    // packet size and pause from [capture] and the limits of [quality]. A
    // value there that is refused stops the command before the port is
    // touched, with the reason.
    CaptureRequest request;
    {
        std::string error;
        if (!CurrentRequest(&request, &error)) {
            if (closeWhenDone) // the window was closed while the settings were read
                return CloseIfAsked();
            wxMessageBox(wxString::FromUTF8(error) + "\nThe picture was not taken.", "Error",
                         wxOK | wxICON_ERROR);
            return;
        }
    }
    // The item unchecked is the camera board's framed protocol (boardFlag
    // 1); checked, the module's own protocol with every line setting from
    // system.ini (boardFlag 0): the flag says "board", the item "evaluation".
    // The request goes whole to the session, the dialog and its worker.

    // Every picture kind is shown here (raw pictures decoded in their
    // type's usual layout), so no notice comes before a raw capture.

    // The session opens the port as every capture does, records the line's
    // traffic, follows the run through the dialog and explains it after.
    auto session = std::make_unique<CaptureSession>(request);

    // Opening can take a minute when a modem dials: the window stays painted
    // meanwhile and says what is going on. The result is not examined: the
    // dialog runs whether or not the port opened.
    RunOffGuiThread(session->OpenDialsModem() ? L"Dialling \u2026"
                                              : L"Opening the serial port \u2026",
                    [&session] { session->Open(); });

    if (session->FolderHeld())
        return EndFolderHeld(std::move(session));

    const wxString caption = _("Taking photograph...");
    CamDlg dialog(this, request, kCamDlgId, caption, wxDefaultPosition, wxSize(300, 200),
                  kCamDlgStyle);
    dialog.SetObserver(session.get());
    const int runResult = dialog.ShowModal();
    // Only now has the worker ended: the port is ours again. A modem's
    // hang-up takes seconds: off the GUI thread too. Closed before anything
    // is told, so that the status bar, the details and a failure box all
    // speak of this capture.
    RunOffGuiThread(gComm.isOpen && gComm.Line().connection == Modem
                        ? L"Hanging up \u2026"
                        : L"Closing the serial port \u2026",
                    [&session] { session->Close(); });
    lastCapture = std::move(session);
    ShowCaptureResult(request, runResult == 0);
    CloseIfAsked();
}

// Another program captures in this working folder (tarvik.lock): its
// picture and this one would share one file. Nothing is run; the box names
// the process that holds the folder.
void MainFrm::EndFolderHeld(std::unique_ptr<CaptureSession> session) {
    session->Close(); // the port was not touched; this builds the report
    lastCapture = std::move(session);
    SetPreviousPicture(gBitmap != nullptr);
    ShowCaptureStatus();
    if (details && details->IsShown())
        details->ShowCapture(lastCapture.get());
    wxMessageBox(wxString::FromUTF8(Capitalised(lastCapture->Report()["error"])) +
                     "\nThe picture was not taken.",
                 "Error", wxOK | wxICON_ERROR, this);
    CloseIfAsked();
}

// What the capture left, shown: the picture (or the old one dimmed), the
// status bar, the details, and for a failure the box with its reason.
void MainFrm::ShowCaptureResult(const CaptureRequest& request, bool taken) {
    // A raw picture is shown too; the status bar offers it in the picture
    // window, where its layout can be changed.
    rawOffer = lastCapture->Taken() && !request.WritesJpeg();
    // The raw picture dialog is preset from the last capture.
    if (!request.board) {
        lastResolutionCode = request.resolutionCode();
        if (!request.WritesJpeg())
            lastPictureType = request.pictureType();
    }
    if (taken) {
        SetPreviousPicture(false);
        // The history strip names it by its type; the size comes with the
        // decoded picture (the board chooses its own).
        const wxString kind =
            request.board ? wxString("JPEG from the board")
                          : wxString::FromUTF8(picture::PictureTypeLabel(request.pictureType()));
        if (rawOffer)
            Decode(request.FileName(), request.resolutionCode(), request.pictureType(), kind);
        else
            Decode(request.FileName(), 0, picture::kJpegType, kind);
    } else {
        // The picture on display is not this capture's; the newest is
        // shown again, dimmed.
        SetPreviousPicture(gBitmap != nullptr);
        if (pictureArea != nullptr)
            pictureArea->ShowNewest();
        Refresh();
    }
    ShowCaptureStatus();
    if (details && details->IsShown())
        details->ShowCapture(lastCapture.get());
    if (taken || CaptureCancelled())
        return;
    // The failure box of old, with the reason the report holds below it
    // and a way to the details. The user's own Cancel is no failure.
    const nlohmann::ordered_json& report = lastCapture->Report();
    wxMessageDialog box(this, "Failed to take the picture", "Error", wxOK | wxHELP | wxICON_ERROR);
    if (report["error"].is_string())
        box.SetExtendedMessage(wxString::FromUTF8(Capitalised(report["error"])));
    box.SetHelpLabel(wxString::FromUTF8("Details\u2026"));
    const int answer = box.ShowModal();
    wxBell();
    if (answer == wxID_HELP)
        ShowDetails();
}

void MainFrm::ShowDetails() {
    if (!details)
        details = new CaptureDetails(this);
    details->ShowCapture(lastCapture.get());
    details->Show();
    details->Raise();
}

void MainFrm::RunOffGuiThread(const wxString& status, const std::function<void()>& work) {
    // The window goes on painting and handling its events in a loop of its
    // own while the work runs; its end is queued to this window and ends
    // that loop. Commands are held off meanwhile: keys and menu or tool
    // commands are swallowed (the re-entry guard holds as well), and a close
    // request is put off (OnClose). The window is not disabled: that would
    // take the keyboard focus away for good.
    wxEventBlocker noCommands(this, wxEVT_CHAR_HOOK);
    noCommands.Block(wxEVT_CHAR);
    noCommands.Block(wxEVT_KEY_DOWN);
    noCommands.Block(wxEVT_MENU);
    wxBusyCursor busyCursor;
    const wxString before = statusBar != nullptr ? statusBar->GetStatusText() : wxString();
    if (statusBar != nullptr)
        statusBar->SetStatusText(status);
    wxGUIEventLoop loop;
    std::thread worker([this, &work, &loop] {
        work();
        CallAfter([&loop] { loop.Exit(); });
    });
    loop.Run();
    worker.join();
    if (statusBar != nullptr)
        statusBar->SetStatusText(before);
}

void MainFrm::OnStatusBarClick(wxMouseEvent& event) {
    if (rawOffer)
        OpenLastRawPicture();
    event.Skip();
}

// The handlers are declared in the class. The table sits last: its closing
// macro takes no semicolon, which throws the formatter off for what follows.
// clang-format off
wxBEGIN_EVENT_TABLE(MainFrm, wxFrame)
    EVT_CLOSE(MainFrm::OnClose)
    EVT_CHAR(MainFrm::OnChar)
    EVT_MENU(XRCID("ID_MAIN_TOOL_SNAP"), MainFrm::OnSnapTool)
    EVT_MENU(XRCID("ID_MAIN_SAVE_TOOL"), MainFrm::OnSave)
    EVT_MENU(XRCID("ID_FILE_OPEN_PICTURE_MENU"), MainFrm::OnOpenPicture)
    EVT_MENU(XRCID("ID_MAIN_TOOL_DTR"), MainFrm::OnDtr)
    EVT_UPDATE_UI(XRCID("ID_MAIN_RES_CHOICE"), MainFrm::OnUpdateKindChoice)
    EVT_UPDATE_UI(XRCID("ID_MAIN_TYPE_CHOICE"), MainFrm::OnUpdateKindChoice)
    EVT_MENU(XRCID("ID_HELP_MENU_ABOUT"), MainFrm::OnAbout)
    EVT_MENU(XRCID("ID_VIEW_CAPTURE_DETAILS_MENU"), MainFrm::OnCaptureDetails)
    EVT_MENU(XRCID("ID_VIEW_LIVE_VIEW_MENU"), MainFrm::OnLiveView)
    EVT_MENU(XRCID("ID_FILE_STATION_MENU"), MainFrm::OnStationMode)
    EVT_MENU(XRCID("ID_VIEW_ACTUAL_SIZE_MENU"), MainFrm::OnActualSize)
    EVT_MENU(XRCID("ID_SETUP_SERIAL_PORT_MENU"), MainFrm::OnSerialPort)
    EVT_MENU(XRCID("ID_SETUP_BOARD_EVAL_MENU"), MainFrm::OnBoardItem)
    EVT_MENU(XRCID("ID_SETUP_CHECK_CONNECTION_MENU"), MainFrm::OnCheckConnection)
    EVT_MENU(wxID_EXIT, MainFrm::OnExitCommand)
wxEND_EVENT_TABLE()
