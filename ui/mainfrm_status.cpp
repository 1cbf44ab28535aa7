// The main window's status bar: the last capture's verdict, its figures,
// the raw picture's offer and the port with its line.
#include "mainfrm.h"

#include <wx/statusbr.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "capture_open.h"
#include "capture_session.h"
#include "comm.h"
#include "kinds.h"
#include "line_time.h"
#include "line_words.h"
#include "verdict_colours.h"

bool MainFrm::CaptureCancelled() const {
    return lastCapture != nullptr && lastCapture->Report().is_object() &&
           lastCapture->Report()["failed_step"] == "cancelled";
}

MainFrm::StatusTone MainFrm::ShowCaptureStatus() {
    statusTone = StatusTone::Normal;
    if (statusBar == nullptr || lastCapture == nullptr)
        return statusTone;
    const nlohmann::ordered_json& r = lastCapture->Report();
    // The verdict first, where it is never cut off, then the figures.
    wxString verdict, figures;
    if (CaptureCancelled()) {
        verdict = wxString::FromUTF8(Capitalised(r["error"]));
    } else if (r["error"].is_string()) {
        verdict = lastCapture->SummaryVerdict();
        statusTone = StatusTone::Failed;
    } else {
        verdict = lastCapture->SummaryVerdict();
        figures = lastCapture->SummaryFigures();
        if (r["picture_check"].is_object() && r["picture_check"]["ok"] == false) {
            verdict = wxString::FromUTF8("\u26A0 ") + verdict;
            statusTone = StatusTone::Warning;
        }
    }
    if (previousPicture)
        figures = figures.empty() ? wxString::FromUTF8("The picture shown is the previous one")
                                  : figures + wxString::FromUTF8(
                                                  " \u00b7 the picture shown is the previous one");
    // The port and line the capture used, in its field.
    portText = PortWords(r);
    // The "x least time" figure, in words, under the pointer with the line.
    SetStatus(verdict, figures,
              rawOffer ? "Click here to view " + wxString(picture::PictureFileName(false, lastPictureType))
                       : wxString(),
              r["line_ratio"].is_number() ? wxString::FromUTF8(linetime::kLineRatioMeaning)
                                          : wxString());
    return statusTone;
}

void MainFrm::SetStatus(const wxString& verdict, const wxString& figures, const wxString& offer,
                        const wxString& note) {
    if (statusBar == nullptr)
        return;
    statusVerdict = verdict;
    statusFigures = figures;
    statusOffer = offer;
    LayOutStatusFields();
    wxString tip = figures.empty() ? verdict : verdict + wxString::FromUTF8(" \u00b7 ") + figures;
    if (!offer.empty())
        tip += "\n" + offer;
    if (!note.empty())
        tip += "\n" + note;
    if (!portText.empty())
        tip += "\n" + portText;
    statusBar->SetToolTip(tip);
    statusBar->SetBackgroundColour(ColoursOf(statusTone == StatusTone::Failed    ? VerdictTone::Failed
                                             : statusTone == StatusTone::Warning ? VerdictTone::Warning
                                                                                 : VerdictTone::Passed)
                                       .background);
    statusBar->Refresh();
}

void MainFrm::LayOutStatusFields() {
    if (statusBar == nullptr)
        return;
    // The verdict as wide as its text, up to half the bar (cut with "..."
    // past that, the whole line in the tooltip); the figures in what is
    // left; the offer and the port in fields as wide as their texts, so
    // that they are never cut.
    const int bar = statusBar->GetClientSize().x;
    const int pad = 28;
    std::vector<int> widths;
    std::vector<wxString> texts;
    const int verdictWidth = statusBar->GetTextExtent(statusVerdict).x + pad;
    widths.push_back(std::min(verdictWidth, std::max(bar / 2, 120)));
    texts.push_back(statusVerdict);
    widths.push_back(-1);
    texts.push_back(statusFigures);
    if (!statusOffer.empty()) {
        widths.push_back(statusBar->GetTextExtent(statusOffer).x + pad);
        texts.push_back(statusOffer);
    }
    if (!portText.empty()) {
        widths.push_back(statusBar->GetTextExtent(portText).x + pad);
        texts.push_back(portText);
    }
    statusBar->SetFieldsCount(static_cast<int>(widths.size()), widths.data());
    for (size_t i = 0; i < texts.size(); ++i)
        statusBar->SetStatusText(texts[i], static_cast<int>(i));
}

wxString MainFrm::PortWords(const LineSettings& line, bool board) {
    static const char kParityLetter[] = "NOEMS";
    const auto parity = static_cast<size_t>(line.parity);
    const char* stop = linewords::Word(linewords::kStopBits, static_cast<unsigned>(line.stopBits));
    wxString text = Comm::Shown(line.port) + wxString::FromUTF8(" \u00b7 ") +
                    (board ? "board" : "direct") + wxString::FromUTF8(" \u00b7 ") +
                    wxString::Format("%u %u%c%s", static_cast<unsigned>(line.speed),
                                     static_cast<unsigned>(line.dataBits),
                                     parity < 5 ? kParityLetter[parity] : '?', stop ? stop : "?");
    if (line.connection != RS232_NONE) {
        const char* word = linewords::Word(linewords::kConnection, line.connection);
        text += " " + wxString(word != nullptr ? word : "?");
    }
    return text;
}

wxString MainFrm::PortWords(const nlohmann::ordered_json& report) {
    // The line as the capture opened it, from its report.
    if (!report.is_object() || !report["port"].is_object() || !report["line"].is_object())
        return portText;
    const auto& line = report["line"];
    auto text = [](const nlohmann::ordered_json& j) {
        return j.is_string() ? j.get<std::string>() : std::string("?");
    };
    std::string parity = text(line["parity"]);
    const char letter = parity.empty() ? '?' : static_cast<char>(std::toupper(
                                                   static_cast<unsigned char>(parity[0])));
    std::string words = text(report["port"]["name"]) + " \u00b7 " + text(report["run"]) +
                        " \u00b7 " +
                        std::to_string(line["speed"].is_number() ? line["speed"].get<long>() : 0) +
                        " " +
                        std::to_string(line["data_bits"].is_number() ? line["data_bits"].get<int>()
                                                                     : 0) +
                        letter + text(line["stop_bits"]);
    const std::string connection = text(line["connection"]);
    if (connection != "RS232_NONE")
        words += " " + connection;
    return wxString::FromUTF8(words);
}

void MainFrm::RefreshPortField() {
    // What the next capture opens: the settings file's line, the board
    // run's speed and connection over it. Read here, on the GUI thread, as
    // the Serial port dialog reads the same file: the bounded reader
    // refuses a FIFO or a device unopened, and a nested event loop at
    // start-up would hold off the user's first close or key.
    const bool board = !EvaluationBoardChecked();
    const Settings read = ReadSettings(gSettingsFile);
    portText = PortWords(CaptureLine(read.line, board), board);
    LayOutStatusFields();
    if (statusBar != nullptr && statusVerdict.empty())
        statusBar->SetToolTip(portText);
}

wxString MainFrm::StatusOffer() const {
    // In the field after the figures, when there is one.
    return statusBar != nullptr && !statusOffer.empty() && statusBar->GetFieldsCount() > 2
               ? statusBar->GetStatusText(2)
               : wxString();
}

