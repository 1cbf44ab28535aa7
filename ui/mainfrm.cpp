#include "mainfrm.h"

#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/msgdlg.h>
#include <wx/palette.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/xrc/xmlres.h>

wxBitmap* gBitmap = nullptr;

wxIMPLEMENT_CLASS(MainFrm, wxFrame);

// The command identifiers are the numbers XRCID hands out for the resource
// names, the same ones the loader gives the tools and menu items.
// clang-format off
wxBEGIN_EVENT_TABLE(MainFrm, wxFrame)
    EVT_CLOSE(MainFrm::OnClose)
    EVT_PAINT(MainFrm::OnPaint)
    // ---- Picture command entries go here, in this order: ----------------
    //   EVT_CHAR(MainFrm::OnChar)
    //   EVT_MENU(XRCID("ID_MAIN_TOOL_SNAP"), MainFrm::OnSnapTool)
    //   EVT_MENU(XRCID("ID_MAIN_SAVE_TOOL"), MainFrm::OnSave)
    // ----------------------------------------------------------------------
    EVT_MENU(XRCID("ID_MAIN_TOOL_DTR"), MainFrm::OnDtr)
    EVT_MENU(XRCID("ID_HELP_MENU_ABOUT"), MainFrm::OnAbout)
    EVT_MENU(wxID_EXIT, MainFrm::OnExitCommand)
wxEND_EVENT_TABLE()
    // clang-format on

    MainFrm::MainFrm(wxWindow* parent, wxWindowID /*id*/, const wxString& /*title*/,
                     const wxPoint& /*pos*/, const wxSize& /*size*/, long /*style*/) {
    SetParent(parent);
    // Set before loading so that a background colour in the resource wins.
    SetBackgroundColour(wxColour(0, 0, 0));
    if (!wxXmlResource::Get()->LoadFrame(this, parent, "ID_MAIN_FRAME"))
        return; // no native window: start-up sees this and stops

    resolutionChoice = wxDynamicCast(FindWindow(XRCID("ID_MAIN_RES_CHOICE")), wxChoice);
    typeChoice = wxDynamicCast(FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice);
    statusBar = wxDynamicCast(FindWindow(XRCID("ID_STATUSBAR")), wxStatusBar);

    Centre(wxBOTH);
    // Only a toggle tool changes state; a resource without a tool bar is
    // refused by start-up, so the check only keeps us from crashing first.
    if (wxToolBar* toolBar = GetToolBar())
        toolBar->ToggleTool(XRCID("ID_MAIN_TOOL_DTR"), true);
}

MainFrm::~MainFrm() = default;

void MainFrm::OnClose(wxCloseEvent& event) {
    delete gBitmap;
    gBitmap = nullptr;
    event.Skip(); // the default processing destroys the frame
}

void MainFrm::OnPaint(wxPaintEvent& /*event*/) {
    // Always create the paint DC, so that the update region is validated
    // even when there is nothing to draw.
    wxPaintDC dc(this);
    if (gBitmap == nullptr || !gBitmap->IsOk())
        return;

    wxMemoryDC memDc;
#if wxUSE_PALETTE
    if (const wxPalette* palette = gBitmap->GetPalette(); palette != nullptr && palette->IsOk()) {
        memDc.SetPalette(*palette);
        dc.SetPalette(*palette);
    }
#endif
    memDc.SelectObject(*gBitmap);
    // Natural size at (10, 50); whatever does not fit is cut off by the window.
    dc.Blit(10, 50, gBitmap->GetWidth(), gBitmap->GetHeight(), &memDc, 0, 0, wxCOPY, false);
    memDc.SelectObject(wxNullBitmap);
}

void MainFrm::OnDtr(wxCommandEvent& /*event*/) {
    // The tool bar flips the tool's look by itself; the DTR line is driven
    // by the serial code when the port is opened, never from here.
}

void MainFrm::OnAbout(wxCommandEvent& /*event*/) {
    wxMessageBox("TARVIK Test Software\nA bench tool for taking test pictures from the camera "
                 "module over a serial line.",
                 "Information", wxOK | wxCENTRE);
}

void MainFrm::OnExitCommand(wxCommandEvent& /*event*/) {
    // Through the ordinary close path, so that OnClose releases the picture.
    Close();
}
