#include "tarvik_app.h"

#include "command_line.h"
#include "mainfrm.h"
#include "stdio_guard.h"
#include "tarvik_version.h"
#include "test_plan.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/toolbar.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(TarvikApp);
wxIMPLEMENT_CLASS(TarvikApp, wxApp);

wxBEGIN_EVENT_TABLE(TarvikApp, wxApp) wxEND_EVENT_TABLE()

    namespace {

    const char kLocalResourceDir[] = "resource";
    const char kMainResource[] = "mainFrm.xrc";
    const char kDialogResource[] = "camDlg.xrc";
    const char kMainFrameName[] = "ID_MAIN_FRAME";

    // The installed resources: share/tarvik beside the program's bin folder
    // (TARVIK_RESOURCES_FROM_BIN, set by the build from the install layout),
    // found from the program's own path so that any prefix, a staging tree
    // and an unpacked package work alike. Empty when the path is unknown.
    wxString InstalledResourceDir() {
        const wxString exe = wxStandardPaths::Get().GetExecutablePath();
        if (exe.empty())
            return wxString();
        wxFileName dir =
            wxFileName::DirName(wxFileName(exe).GetPath() + "/" + TARVIK_RESOURCES_FROM_BIN);
        dir.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        return dir.GetPath();
    }

    // The two resource files, as messages name them.
    struct ResourceFiles {
        wxString main;
        wxString dialog;
    };

    // The folder "resource" under the working directory when the main
    // window's file is there, as it always was; else the installed folder
    // when it has that file. With neither, the working directory's names,
    // so that the message says what is missing where it was looked for first.
    ResourceFiles FindResources(const wxString& installedDir) {
        const wxString local = wxString(kLocalResourceDir) + "/";
        const wxString installed = installedDir + "/";
        if (!wxFileName::IsFileReadable(local + kMainResource) && !installedDir.empty() &&
            wxFileName::IsFileReadable(installed + kMainResource))
            return {installed + kMainResource, installed + kDialogResource};
        return {local + kMainResource, local + kDialogResource};
    }

    // Loads one resource file. The loader's
    // own log messages are held back: on failure the caller gives one clear
    // message of its own instead of the toolkit's error boxes.
    bool LoadResource(const wxString& path) {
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
    wxString MissingBeforeFrame(const ResourceFiles& files, bool mainLoaded, bool dialogLoaded) {
        if (!mainLoaded)
            return wxString::Format("The resource file \"%s\" is missing or unreadable.",
                                    files.main);
        if (!dialogLoaded)
            return wxString::Format("The resource file \"%s\" is missing or unreadable.",
                                    files.dialog);
        const wxXmlNode* frame = wxXmlResource::Get()->GetResourceNode(kMainFrameName);
        if (frame == nullptr || frame->GetAttribute("class") != "wxFrame")
            return wxString::Format("The resource file \"%s\" has no frame \"%s\".", files.main,
                                    kMainFrameName);
        if (!HasChildObject(frame, "wxToolBar"))
            return wxString::Format("The frame \"%s\" in \"%s\" has no tool bar.", kMainFrameName,
                                    files.main);
        if (!HasChildObject(frame, "wxMenuBar"))
            return wxString::Format("The frame \"%s\" in \"%s\" has no menu bar.", kMainFrameName,
                                    files.main);
        return wxString();
    }

    // The same checks on the frame as the loader built it.
    wxString MissingInFrame(const ResourceFiles& files, MainFrm* frame) {
        if (frame->GetHandle() == nullptr)
            return wxString::Format("The frame \"%s\" in \"%s\" could not be built.",
                                    kMainFrameName, files.main);
        if (frame->GetToolBar() == nullptr)
            return wxString::Format("The frame \"%s\" in \"%s\" has no tool bar.", kMainFrameName,
                                    files.main);
        if (frame->GetMenuBar() == nullptr)
            return wxString::Format("The frame \"%s\" in \"%s\" has no menu bar.", kMainFrameName,
                                    files.main);
        return wxString();
    }

    // One message for the user, also on stderr so that scripts and tests see it.
    void ReportStartupFailure(const wxString& text) {
        std::fprintf(stderr, "tarvik: %s\n", static_cast<const char*>(text.utf8_str()));
        std::fflush(stderr);
        wxMessageBox(text, "Error", wxOK | wxICON_ERROR | wxCENTRE);
    }

    // A resource that is missing or lacks a part: the places looked in, in
    // the order they are looked in.
    void ReportResourceFailure(const wxString& what, const wxString& installedDir) {
        wxString text = wxString::Format("Cannot start: %s\nLooked for in the working directory "
                                         "\"%s\"",
                                         what, wxGetCwd());
        if (!installedDir.empty())
            text += wxString::Format(" and in the installed folder \"%s\"", installedDir);
        ReportStartupFailure(text + ".");
    }

} // namespace

TarvikApp::~TarvikApp() = default;

bool TarvikApp::OnInit() {
    // A file size limit (ulimit -f) must make the picture file's write fail,
    // so that the capture reports it, instead of killing the program.
#ifdef SIGXFSZ // not on Windows
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    // Our own options, now that the toolkit has taken its own out of argv.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(std::string(argv[i].utf8_str()));
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(args, &line, &error)) {
        ReportStartupFailure("Cannot start: " + wxString::FromUTF8(error));
        return false;
    }
    // The working directory first: the resources, system.ini and the
    // pictures are all looked for there.
    if (line.workDirGiven) {
        std::string dir = line.workDir;
        if (dir.empty()) {
            const char* configHome = std::getenv("XDG_CONFIG_HOME");
            dir = DefaultWorkDir(std::string(wxGetHomeDir().utf8_str()),
                                 configHome != nullptr ? configHome : "");
        }
        if (!EnterWorkDir(dir, &error)) {
            ReportStartupFailure("Cannot start: " + wxString::FromUTF8(error));
            return false;
        }
    }

    wxXmlResource::Get()->InitAllHandlers();
    const wxString installedDir = InstalledResourceDir();
    const ResourceFiles files = FindResources(installedDir);
    const bool mainLoaded = LoadResource(files.main);
    const bool dialogLoaded = LoadResource(files.dialog);

    // The tool bar's pictures only. Camera pictures and picture files are
    // decoded by the picture library alone, within its limits on size and
    // scans; the toolkit's own JPEG, PNG and GIF loaders know no such limit,
    // so they are not registered.
    wxImage::AddHandler(new wxXPMHandler);

    const wxString title = _("TARVIK Test Software");

    // Without its resource object, tool bar and menu bar the main window
    // cannot work: stop here with a message rather than fail later.
    if (wxString missing = MissingBeforeFrame(files, mainLoaded, dialogLoaded); !missing.empty()) {
        ReportResourceFailure(missing, installedDir);
        return false;
    }

    // The main window's style: the default frame style without clipping of
    // children and with a simple border. The frame takes its own from the
    // resource object, like its identifier, title, position and size.
    // The plan before the window: a station started with a plan that is
    // refused must not come up as the engineer's window.
    std::shared_ptr<line::TestPlan> plan;
    if (!line.stationPlan.empty()) {
        plan = std::make_shared<line::TestPlan>();
        if (!line::LoadTestPlan(line.stationPlan, plan.get(), &error)) {
            ReportStartupFailure("Cannot start station mode: " + wxString::FromUTF8(error));
            return false;
        }
    }

    const long style = wxCAPTION | wxSIMPLE_BORDER | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX |
                       wxMAXIMIZE_BOX | wxRESIZE_BORDER;
    auto* frame = new MainFrm(nullptr, 10000, title, wxDefaultPosition, wxSize(650, 550), style);
    if (wxString missing = MissingInFrame(files, frame); !missing.empty()) {
        frame->Destroy();
        ReportResourceFailure(missing, installedDir);
        return false;
    }
    frame->Show(true);
    if (plan)
        frame->OpenStation(std::shared_ptr<const line::TestPlan>(plan));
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
    // --help and --version answer before the toolkit starts, so that they
    // work without a display. Other problems with the options are left to
    // OnInit: the toolkit's own options are still among them here.
    CommandLine line;
    std::string ignored;
    ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &ignored);
    if (line.help || line.version) {
        if (line.help)
            std::fputs(kTarvikUsage, stdout);
        else
            std::printf("tarvik %s\n", TARVIK_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 74; // EX_IOERR
    }
    return wxEntry(argc, argv);
}
