// The application object: prepares the resource loader and the image
// handlers, then opens the main window.
//
// The resources are taken from the folder "resource" under the working
// directory when it holds mainFrm.xrc, else from the installed share/tarvik
// beside the program's bin folder. --workdir[=DIR] (command_line.h) first
// makes the working directory.
//
// Error contract: when a resource file is missing or unreadable, or the main
// window's resource object, tool bar or menu bar is missing, OnInit shows one
// message box naming what is missing, the working directory and the
// installed folder it was looked for in (and prints the same text on
// stderr), then returns false; the toolkit then ends the process with a
// non-zero status without running the event loop. An unknown option, or a
// --workdir folder that cannot be made or entered, is reported the same way.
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
