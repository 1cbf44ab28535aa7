// How a capture opens the port (capture_open.h).
#include "capture_open.h"

#include <wx/log.h>

wxString gSettingsFile = settings::kDefaultFile;

Settings ReadSettings(const wxString& file) {
    const std::string shownFile(Comm::Shown(file, 64).utf8_str());
    const ini::IniText text =
        ReadSettingsFile(std::string(file.mb_str(wxConvFile)), "the settings file " + shownFile);
    // The settings file's one message in the toolkit's log, as it always
    // was; the refusal itself reaches the open error and the report.
    if (text.FileState() == ini::IniText::State::Refused &&
        text.RefusedWhy().rfind("cannot close", 0) == 0)
        wxLogError("Can not close .ini file");
    return SettingsFrom(text, file);
}

Settings SettingsFrom(const ini::IniText& text, const wxString& file) {
    return Settings{ReadLineSettings(text, std::string(file.utf8_str())), ReadModemSettings(text)};
}

LineSettings CaptureLine(const LineSettings& read, bool board) {
    LineSettings line = read;
    if (board) {
        line.speed = kBoardRunSpeed;
        line.connection = kBoardRunConnection;
    }
    return line;
}

int OpenForCapture(Comm& comm, const Settings& settings, bool board) {
    return comm.Open(CaptureLine(settings.line, board), settings.modem);
}
