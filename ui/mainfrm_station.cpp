// File > Station Mode: the production line's screen, opened over the main
// window, which leaves the port to it while it is open.
#include "mainfrm.h"

#include "capture_open.h"
#include "live_view.h"
#include "station_screen.h"
#include "test_plan.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

bool MainFrm::StationHoldsPort(const wxString& what) {
    if (!station)
        return false;
    wxMessageBox("Station mode is open and uses the port: close it first.\n" + what + ".",
                 "Error", wxOK | wxICON_ERROR);
    return true;
}

void MainFrm::OnStationMode(wxCommandEvent& /*event*/) {
    if (station) {
        station->Raise();
        return;
    }
    wxFileDialog pick(this, "Open the line's test plan", "", "plan.ini",
                      "Test plans (*.ini)|*.ini|All files|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (pick.ShowModal() == wxID_OK)
        OpenStation(pick.GetPath());
}

StationScreen* MainFrm::OpenStation(const wxString& planPath) {
    if (station) {
        station->Raise();
        return station.get();
    }
    // The same plan, read by the same reader, as tarvik-snap --unit's: a
    // refusal names the key, its line and the file in the same words.
    auto plan = std::make_shared<line::TestPlan>();
    std::string error;
    if (!line::LoadTestPlan(planPath.utf8_string(), plan.get(), &error)) {
        wxMessageBox(wxString::FromUTF8(error) + "\nStation mode was not started.", "Error",
                     wxOK | wxICON_ERROR);
        return nullptr;
    }
    return OpenStation(std::shared_ptr<const line::TestPlan>(std::move(plan)));
}

StationScreen* MainFrm::OpenStation(std::shared_ptr<const line::TestPlan> plan) {
    if (station) {
        station->Raise();
        return station.get();
    }
    if (takingPicture)
        return nullptr;
    if (liveView && liveView->Running()) {
        wxMessageBox("Stop the live view before station mode: it is using the port.", "Error",
                     wxOK | wxICON_ERROR);
        return nullptr;
    }
    station = new StationScreen(this, plan, gSettingsFile.utf8_string());
    station->Show();
    StationScreen* screen = station.get();
    // Once the screen is up: the shift's facts go with every record.
    screen->CallAfter([screen] { screen->AskShift(); });
    return screen;
}
