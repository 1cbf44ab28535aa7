// The main window: its whole layout comes from the resource object
// "ID_MAIN_FRAME" in resource/mainFrm.xrc, which start-up has loaded.
// Its code is in three files: mainfrm.cpp (the menus and commands, the
// picture command), mainfrm_status.cpp (the status bar) and
// mainfrm_picture.cpp (the picture: decoding off the GUI thread, opening
// and saving picture files); the client area below the tool bar is a
// picture area (picture_area.h) that draws the picture and the history.
//
// Error contract: construction never fails loudly. A resource object that is
// missing leaves the frame without a native window, a missing tool bar or
// menu bar leaves GetToolBar()/GetMenuBar() null, and a missing choice or
// status bar leaves its member null. The caller (start-up) checks for these
// after construction and refuses to run with such a frame.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <thread>

#include "picture.h"
#include "settings.h"

#include <nlohmann/json.hpp>

class CaptureDetails;
class CaptureSession;
class PictureArea;
class PictureWindow;
class LiveView;
class StationScreen;
namespace line {
struct TestPlan;
}
struct CaptureRequest;
class wxChoice;
class wxStatusBar;

// The picture on display, null while there is none. Owned by the main
// window's code and touched only in the GUI thread.
extern wxBitmap* gBitmap;

class MainFrm : public wxFrame {
public:
    // Only parent is applied; identifier, title, position, size and style
    // come from the resource object and the other arguments are set aside.
    MainFrm(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
            const wxSize& size, long style);
    ~MainFrm() override;

    // The picture command: one capture run behind the modal progress
    // dialog, then the new picture on display (result 0: a JPEG, or a raw
    // picture decoded in its type's usual layout) or "Failed to take the
    // picture" with the report's reason below it, a Details… button that
    // opens Capture details, and the bell (any other result, unless the
    // user cancelled: the status bar then says so, with no box). Opens gComm
    // before the run and closes it after, whatever happened, through a
    // capture session (capture_session.h); the port is closed before the
    // status bar, the details and the box tell of the capture, so that they
    // all speak of this one. The status bar shows the session's one-line
    // summary, a failed picture check first on a warning colour, a failure
    // on a failure colour, with the whole line as its tooltip; after a
    // failure the old picture stays dimmed, said to be the previous one. Refuses to run, with a
    // message, when a choice has no selection, and does nothing when it is already running (a key
    // repeat reaching the window meanwhile).
    void TakePhotograph();
    // Setup > Check connection: the link check for the run the Evaluation
    // Board item chooses, in a modal dialog (link_check_dlg.h). Does
    // nothing while the picture command runs.
    void CheckConnection();
    // The last capture's session (its report and traffic), null before the
    // first one.
    const CaptureSession* LastCapture() const { return lastCapture.get(); }
    // The "Capture details" window, null until the menu item opened it.
    CaptureDetails* DetailsWindow() const { return details.get(); }
    // Replaces the picture on display with the JPEG file. The file is read
    // and decoded in a thread of its own by the picture library, within its
    // limits on size and scans (picture.h), and shown when it is ready: the
    // call returns at once, the window goes on meanwhile, and the picture on
    // display stays until the new one is ready. A later call drops a decode
    // still under way. A missing file leaves no picture, without a message
    // (after a raw capture there is often none); a file that does not decode
    // leaves no picture and says why in its place (PictureMessage()).
    void LoadPicture(wxString fileName);
    // The same for a raw picture file of this resolution and type, decoded
    // in the type's usual layout.
    void LoadRawPicture(const wxString& fileName, int resolutionCode, int pictureType);
    // Whether the picture on display is dimmed as the previous capture's
    // (the last capture failed).
    bool PreviousPictureShown() const { return previousPicture; }
    // The client area: the picture, centred, and the strip of the last
    // captures (picture_area.h). Null only when the resource was missing.
    PictureArea* Pictures() const { return pictureArea; }

    // How the status bar tells the last capture: plainly, as a warning (a
    // picture taken whose check failed) or as a failure.
    enum class StatusTone { Normal, Warning, Failed };
    StatusTone StatusToneShown() const { return statusTone; }
    // The status bar's offer ("Click here to view picture.raw"), in a field
    // of its own; empty when there is none.
    wxString StatusOffer() const;
    // Whether a picture is still being read or decoded.
    bool LoadingPicture() const { return decoder.joinable(); }
    // Why the picture last loaded is not shown ("picture.jpg is not shown:
    // ..."); empty when it is shown or there was no file.
    const wxString& PictureMessage() const { return pictureMessage; }

    // Opens a picture file in a picture window of its own: a raw picture
    // with the resolution code and picture type given, a JPEG or PNG file
    // when pictureType is 0. Null, after a message box with the reason, when
    // it cannot be shown.
    PictureWindow* OpenPicture(const wxString& path, int resolutionCode = 0, int pictureType = 0);
    // After a raw capture the status bar offers the picture: a click on it
    // (or this) opens "picture.raw" with the capture's resolution and type.
    // Null when the last capture left no raw picture.
    PictureWindow* OpenLastRawPicture();
    bool OffersRawPicture() const { return rawOffer; }

    // View > Live view: captures one after another (live_view.h) with the
    // request the picture command would make now. Null, after a message,
    // when the settings refuse it or the picture command is running.
    LiveView* OpenLiveView();
    LiveView* LiveViewWindow() const { return liveView.get(); }
    // File > Station Mode: the production line's screen (station_screen.h)
    // for the plan file at `planPath`, its shift asked at once. Null, after
    // a message naming the key, the line and the file, when the plan cannot
    // be read or is refused, or while the live view runs. While the screen
    // is open it owns the port: the picture command, the live view and the
    // connection check refuse with a message.
    StationScreen* OpenStation(const wxString& planPath);
    // The same with a plan already loaded (tarvik --station loads it before
    // the window is built, so that a refused plan stops the start-up).
    StationScreen* OpenStation(std::shared_ptr<const line::TestPlan> plan);
    StationScreen* StationWindow() const { return station.get(); }
    // The picture command's request from the window's choices and the
    // settings file ([capture] and [quality]), the files read off the GUI
    // thread while the window goes on painting; false with a sentence when a
    // setting or a file is refused.
    bool CurrentRequest(CaptureRequest* request, std::string* error);
    // Help > About's line below its text: the version, the settings file
    // and where the pictures are written.
    wxString AboutText() const;
    // The port field reads the settings afresh (at start, after Setup >
    // Serial Port and when the Evaluation Board item changes the run).
    void RefreshPortField();
    // The status bar's port field: "pts/0 · direct · 115200 8N1".
    const wxString& PortFieldText() const { return portText; }

private:
    // File > Open picture...: picks a file; for a raw file asks for its
    // resolution and type, preset from the last capture.
    void OnOpenPicture(wxCommandEvent& event);
    void OnStatusBarClick(wxMouseEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnSnapTool(wxCommandEvent& event);
    // Copies "picture.jpg" to the path the user picks; the toolkit's copy
    // error (through its log) is the only report of a failed copy.
    void OnSave(wxCommandEvent& event);
    // Sees every key pressed anywhere in the window before the focused
    // control does: a plain space takes a picture.
    void OnCharHook(wxKeyEvent& event);
    void OnDtr(wxCommandEvent& event);
    // The resolution and type lists are greyed in the board run (the
    // Evaluation Board item unchecked): the board serves its own kind.
    void OnUpdateKindChoice(wxUpdateUIEvent& event);
    // Whether Setup > Evaluation Board is checked: the direct run.
    bool EvaluationBoardChecked() const;
    void OnAbout(wxCommandEvent& event);
    // View > Capture details: the last capture's report and traffic log.
    void OnCaptureDetails(wxCommandEvent& event);
    void OnLiveView(wxCommandEvent& event);
    // Asks for the plan file, then OpenStation.
    void OnStationMode(wxCommandEvent& event);
    // True, after a message saying so, while station mode is open.
    bool StationHoldsPort(const wxString& what);
    // Setup > Serial port...: the port settings of the settings file.
    void OnSerialPort(wxCommandEvent& event);
    void OnBoardItem(wxCommandEvent& event);
    void OnCheckConnection(wxCommandEvent& event);
    void OnExitCommand(wxCommandEvent& event);
    // Runs `work` in a thread of its own and returns when it is done, while
    // this window stays painted and handles its events (input held off,
    // busy cursor, `status` in the status bar). For the port's open (a modem
    // dials for up to a minute) and close (a modem hangs up).
    void RunOffGuiThread(const wxString& status, const std::function<void()>& work);
    // A decode under way is told to stop and waited for; a result it has
    // already queued is dropped.
    void StopDecoding();
    // Reads and decodes a picture file off the GUI thread: a JPEG when
    // pictureType is (picture::IsJpeg), else raw of that resolution and type.
    // A capture's picture (`historyKind` not empty: what a person reads for
    // its kind) goes into the history strip once decoded.
    void Decode(const wxString& fileName, int resolutionCode, int pictureType,
                const wxString& historyKind = wxString());
    // The previous-capture mark, on the area too.
    void SetPreviousPicture(bool previous);
    // The last capture in the status bar; its tone.
    StatusTone ShowCaptureStatus();
    // The status bar's fields: the verdict (as wide as its text, at most
    // half the bar), the figures, the offer (when there is one) and the
    // port with its line; the tooltip holds them all and `note`.
    void SetStatus(const wxString& verdict, const wxString& figures, const wxString& offer,
                   const wxString& note);
    void LayOutStatusFields();
    // The port field's text, "pts/0 · direct · 115200 8N1" (" RS485" and
    // the like after it for a connection other than plain RS232): the line
    // a capture opens with, or the one a capture's report says it used.
    static wxString PortWords(const LineSettings& line, bool board);
    wxString PortWords(const nlohmann::ordered_json& report);
    bool CaptureCancelled() const;
    // A report's sentence as a line of its own: its first letter in capitals.
    static std::string Capitalised(const nlohmann::ordered_json& sentence);
    // The picture command's steps: whether a capture may start now (else a
    // box says why), the end of a capture the working folder's lock kept
    // from running, what a capture left shown, and the close the user asked
    // for while the command ran.
    bool ReadyToCapture();
    void EndFolderHeld(std::unique_ptr<CaptureSession> session);
    void ShowCaptureResult(const CaptureRequest& request, bool taken);
    void CloseIfAsked();
    void ShowDetails();
    // View > Picture at actual size: the picture on display in a picture
    // window at 1:1, with scrolling.
    void OnActualSize(wxCommandEvent& event);

    wxChoice* resolutionChoice = nullptr;
    wxChoice* typeChoice = nullptr;
    wxStatusBar* statusBar = nullptr;
    bool takingPicture = false;
    std::unique_ptr<CaptureSession> lastCapture;
    wxWeakRef<CaptureDetails> details;
    wxWeakRef<LiveView> liveView;
    wxWeakRef<StationScreen> station;
    bool closeWhenDone = false;                      // a close request came while the command ran
    bool rawOffer = false;                           // the status bar offers the last raw picture
    int lastResolutionCode = 1, lastPictureType = 3; // of the last direct (raw) capture
    // The picture being decoded for display: the thread, its stop flag, and
    // the number of the load, which its result carries back so that the
    // result of a load dropped meanwhile is not shown.
    std::thread decoder;
    picture::StopFlag stopDecoding{false};
    unsigned pictureLoad = 0;
    wxString pictureMessage;
    // The picture on display was taken before the last, failed, capture.
    bool previousPicture = false;
    StatusTone statusTone = StatusTone::Normal;
    // What the status bar's fields hold (LayOutStatusFields sizes them).
    wxString statusVerdict, statusFigures, statusOffer, portText;
    PictureArea* pictureArea = nullptr;
    // What the picture on display was loaded from (for View > actual size).
    wxString shownPath;
    int shownResolutionCode = 0, shownPictureType = 0;

    wxDECLARE_CLASS(MainFrm);
    wxDECLARE_EVENT_TABLE();
};
