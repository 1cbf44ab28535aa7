// The main window: its whole layout comes from the resource object
// "ID_MAIN_FRAME" in resource/mainFrm.xrc, which start-up has loaded.
//
// Error contract: construction never fails loudly. A resource object that is
// missing leaves the frame without a native window, a missing tool bar or
// menu bar leaves GetToolBar()/GetMenuBar() null, and a missing choice or
// status bar leaves its member null. The caller (start-up) checks for these
// after construction and refuses to run with such a frame.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>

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

    // ---- Picture command (taking, showing and saving a picture) ----------
    // Declared here for the picture command; defined together with it.
    //   void TakePhotograph();
    //   void LoadPicture(wxString fileName);
    // ----------------------------------------------------------------------

private:
    void OnClose(wxCloseEvent& event);
    void OnPaint(wxPaintEvent& event);
    // ---- Picture command handlers (space key, snap tool, save tool) ------
    //   void OnChar(wxKeyEvent& event);
    //   void OnSnapTool(wxCommandEvent& event);
    //   void OnSave(wxCommandEvent& event);
    // ----------------------------------------------------------------------
    void OnDtr(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnExitCommand(wxCommandEvent& event);

    wxChoice* resolutionChoice = nullptr;
    wxChoice* typeChoice = nullptr;
    wxStatusBar* statusBar = nullptr;

    wxDECLARE_CLASS(MainFrm);
    wxDECLARE_EVENT_TABLE();
};
