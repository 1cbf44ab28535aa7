// The application object: prepares the resource loader and the image
// handlers, then opens the main window.
//
// Error contract: when a resource file is missing or unreadable, or the main
// window's resource object, tool bar or menu bar is missing, OnInit shows one
// message box naming what is missing and the working directory it was looked
// for in (and prints the same text on stderr), then returns false; the
// toolkit then ends the process with a non-zero status without running the
// event loop.
#pragma once

#include <wx/app.h>

class TarvikApp : public wxApp {
public:
    ~TarvikApp() override;
    bool OnInit() override;
    int OnExit() override;

private:
    wxDECLARE_CLASS(TarvikApp);
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(TarvikApp);
