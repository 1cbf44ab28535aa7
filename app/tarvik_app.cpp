#include "tarvik_app.h"

#include "mainfrm.h"
#include "stdio_guard.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toolbar.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <csignal>
#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(TarvikApp);
wxIMPLEMENT_CLASS(TarvikApp, wxApp);

wxBEGIN_EVENT_TABLE(TarvikApp, wxApp) wxEND_EVENT_TABLE()

    namespace {

    const char kMainResource[] = "resource/mainFrm.xrc";
    const char kDialogResource[] = "resource/camDlg.xrc";
    const char kMainFrameName[] = "ID_MAIN_FRAME";

    // Loads one resource file relative to the working directory. The loader's
    // own log messages are held back: on failure the caller gives one clear
    // message of its own instead of the toolkit's error boxes.
    bool LoadResource(const char* path) {
        if (!wxFileName::IsFileReadable(path))
            return false;
        wxLogNull quiet;
        return wxXmlResource::Get()->Load(path);
    }

    // Whether the resource object has a direct child object of the given class.
    bool HasChildObject(const wxXmlNode* node, const wxString& className) {
        for (const wxXmlNode* child = node->GetChildren(); child != nullptr;
             child = child->GetNext()) {
            if (child->GetType() == wxXML_ELEMENT_NODE && child->GetName() == "object" &&
                child->GetAttribute("class") == className)
                return true;
        }
        return false;
    }

    // Checks what the main window cannot be built without. Returns an empty
    // string when all is there, else a sentence naming what is missing.
    wxString MissingBeforeFrame(bool mainLoaded, bool dialogLoaded) {
        if (!mainLoaded)
            return wxString::Format("The resource file \"%s\" is missing or unreadable.",
                                    kMainResource);
        if (!dialogLoaded)
            return wxString::Format("The resource file \"%s\" is missing or unreadable.",
                                    kDialogResource);
        const wxXmlNode* frame = wxXmlResource::Get()->GetResourceNode(kMainFrameName);
        if (frame == nullptr || frame->GetAttribute("class") != "wxFrame")
            return wxString::Format("The resource file \"%s\" has no frame \"%s\".", kMainResource,
                                    kMainFrameName);
        if (!HasChildObject(frame, "wxToolBar"))
            return wxString::Format("The frame \"%s\" in \"%s\" has no tool bar.", kMainFrameName,
                                    kMainResource);
        if (!HasChildObject(frame, "wxMenuBar"))
            return wxString::Format("The frame \"%s\" in \"%s\" has no menu bar.", kMainFrameName,
                                    kMainResource);
        return wxString();
    }

    // The same checks on the frame as the loader built it.
    wxString MissingInFrame(MainFrm * frame) {
        if (frame->GetHandle() == nullptr)
            return wxString::Format("The frame \"%s\" in \"%s\" could not be built.",
                                    kMainFrameName, kMainResource);
        if (frame->GetToolBar() == nullptr)
            return wxString::Format("The frame \"%s\" in \"%s\" has no tool bar.", kMainFrameName,
                                    kMainResource);
        if (frame->GetMenuBar() == nullptr)
            return wxString::Format("The frame \"%s\" in \"%s\" has no menu bar.", kMainFrameName,
                                    kMainResource);
        return wxString();
    }

    // One message for the user, also on stderr so that scripts and tests see it.
    void ReportStartupFailure(const wxString& what) {
        const wxString text = wxString::Format("Cannot start: %s\nLooked for in the working "
                                               "directory \"%s\".",
                                               what, wxGetCwd());
        std::fprintf(stderr, "tarvik: %s\n", static_cast<const char*>(text.utf8_str()));
        std::fflush(stderr);
        wxMessageBox(text, "Error", wxOK | wxICON_ERROR | wxCENTRE);
    }

} // namespace

TarvikApp::~TarvikApp() = default;

bool TarvikApp::OnInit() {
    // A file size limit (ulimit -f) must make the picture file's write fail,
    // so that the capture reports it, instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    wxXmlResource::Get()->InitAllHandlers();
    const bool mainLoaded = LoadResource(kMainResource);
    const bool dialogLoaded = LoadResource(kDialogResource);

    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);

    const wxString title = _("TARVIK Test Software");

    // Without its resource object, tool bar and menu bar the main window
    // cannot work: stop here with a message rather than fail later.
    if (wxString missing = MissingBeforeFrame(mainLoaded, dialogLoaded); !missing.empty()) {
        ReportStartupFailure(missing);
        return false;
    }

    // The main window's style: the default frame style without clipping of
    // children and with a simple border. The frame takes its own from the
    // resource object, like its identifier, title, position and size.
    const long style = wxCAPTION | wxSIMPLE_BORDER | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX |
                       wxMAXIMIZE_BOX | wxRESIZE_BORDER;
    auto* frame = new MainFrm(nullptr, 10000, title, wxDefaultPosition, wxSize(650, 550), style);
    if (wxString missing = MissingInFrame(frame); !missing.empty()) {
        frame->Destroy();
        ReportStartupFailure(missing);
        return false;
    }
    frame->Show(true);
    return true;
}

int TarvikApp::OnExit() {
    return wxApp::OnExit();
}

int main(int argc, char** argv) {
    // Before the toolkit opens its display connection or anything else: a
    // closed standard descriptor must not be handed to the serial port.
    if (!EnsureStandardDescriptors())
        return 71; // EX_OSERR: not even /dev/null could be opened
    return wxEntry(argc, argv);
}
