/*
 * Shows the serial settings of one settings file for editing and writes back only those that were
 * changed. Load fills the fields and keeps a snapshot of them; Save compares the fields with it,
 * checks what differs and hands the changes to the file in a single call. The port table and the
 * port field follow each other, and selectingRow keeps that from going round in a loop. A refusal
 * travels through `refused`: Save sets it, OnSave marks the field it points to, and an edit of
 * that field clears it again.
 */
#include "serial_port_dialog.h"

#include "capture_open.h"
#include "capture_settings.h"
#include "comm.h"
#include "ini_reader.h"
#include "line_words.h"
#include "settings.h"
#include "standard_speeds.h"
#include "utf8.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace settings;

// A refused field's background and the reason's colour: the usual error
// reds, readable on light and dark themes' fields alike.
const wxColour kRefusedField(255, 205, 205);
const wxColour kRefusedText(190, 0, 0);
// The width the note on what a capture uses is wrapped to.
constexpr int kNoteWidth = 660;

std::string Trimmed(const wxString& s) {
    // Trim changes its string in place, so it works on a copy. Blanks at either end therefore
    // never count as a change in Save.
    wxString t = s;
    t.Trim(true).Trim(false);
    return Utf8(t);
}

// Selects the item `text`; a value the list does not have (the file's
// DataBits=9, which the reader takes as it is) is added so that the
// dialog shows what the port would use.
void SelectOrAdd(wxChoice* choice, const std::string& text) {
    // The match is case-sensitive. With the items 5 to 8 at positions 0 to 3, a "9" is not found,
    // is appended at position 4 and selected there.
    int i = choice->FindString(wxString::FromUTF8(text), true);
    if (i == wxNOT_FOUND)
        i = choice->Append(wxString::FromUTF8(text));
    choice->SetSelection(i);
}

// A whole number of the 32 bits the reader keeps; false for anything else.
bool WholeNumber(const std::string& text, uint64_t most, uint64_t* value) {
    // The cap of 10 digits keeps stoull from overflowing: 4294967295, the largest 32-bit value,
    // has exactly ten. 9999999999 still gets through here and is refused by the comparison with
    // `most`, after *value has been set. A sign, a blank inside or a decimal point is refused as a
    // character that is no digit.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::stoull(text);
    return *value <= most;
}

// A transfer field's text, or its default when empty (as the reader takes
// an empty value).
std::string OrDefault(const wxTextCtrl* text, const TransferSetting& setting) {
    // Blanks alone count as empty. The text is not checked here, so the capture note shows what is
    // typed, whether or not Save would take it.
    const std::string t = Trimmed(text->GetValue());
    return t.empty() ? std::to_string(setting.defaultValue) : t;
}

// The first value with the key, or null. The pointer goes into `values`, so it must not outlive
// that vector.
const IniValue* Find(const std::vector<IniValue>& values, const std::string& key) {
    for (const IniValue& v : values)
        if (v.key == key)
            return &v;
    return nullptr;
}

} // namespace

// The order of the calls matters. Load comes before BindEvents so that filling the fields does not
// run the change handler, and before RefreshPorts so that the row of the port named can be
// selected. As no handler ran, the dependent fields and the note are then updated by hand, and Fit
// comes last so that it measures the final texts.
SerialPortDialog::SerialPortDialog(wxWindow* parent, const wxString& settingsFile, bool boardRun)
    : wxDialog(parent, wxID_ANY, "Serial port", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      settingsFile(settingsFile), boardRun(boardRun) {
    CreateControls();
    Load();
    RefreshPorts();
    BindEvents();
    UpdatePortFacts();
    UpdateModemFields();
    UpdateCaptureNote();
    Fit();
    CentreOnParent();
}

// The port table, a sentence when it has no row, and the port's name with
// its facts and the Refresh button.
void SerialPortDialog::CreatePortControls(wxSizer* top) {
    top->Add(new wxStaticText(this, wxID_ANY,
                              "Serial ports (pick one, or type a name below; the system console "
                              "cannot be picked):"),
             0, wxLEFT | wxRIGHT | wxTOP, 8);
    portList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(700, 120),
                              wxLC_REPORT | wxLC_SINGLE_SEL);
    // The columns' order is the one RefreshPorts fills by number (0 to 3). Their widths add up to
    // 70 + 125 + 215 + 285 = 695, just within the table's initial 700.
    portList->AppendColumn("Port", wxLIST_FORMAT_LEFT, 70);
    portList->AppendColumn("Kind", wxLIST_FORMAT_LEFT, 125);
    portList->AppendColumn("Description", wxLIST_FORMAT_LEFT, 215);
    portList->AppendColumn("In use", wxLIST_FORMAT_LEFT, 285);
    top->Add(portList, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    listNote = new wxStaticText(this, wxID_ANY, wxEmptyString);
    top->Add(listNote, 0, wxLEFT | wxRIGHT | wxTOP, 8);

    auto* portRow = new wxBoxSizer(wxHORIZONTAL);
    portRow->Add(new wxStaticText(this, wxID_ANY, "&Port:"), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    portText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1));
    portText->SetToolTip("The port's name as the settings file holds it: picked above or "
                         "typed (a simulator's pseudo-terminal, e.g. pts/3)");
    portRow->Add(portText, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    // Long for a USB adapter: cut with "..." here, whole in its tooltip.
    portFacts = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    // The facts take the row's spare width (proportion 1), so a longer or shorter text does not
    // move the Refresh button.
    portRow->Add(portFacts, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    refreshButton = new wxButton(this, wxID_ANY, "&Refresh");
    refreshButton->SetToolTip("List the ports again");
    portRow->Add(refreshButton, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(portRow, 0, wxEXPAND | wxALL, 8);
}

// The line's fields in two grids side by side, each with its labels in one
// column: the line on the left, the modem, the time-outs and the direct
// run's transfer on the right.
void SerialPortDialog::CreateLineFields(wxSizer* top) {
    // Two grids side by side; in each, every label stands in one column.
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxFlexGridSizer(2, 6, 8);
    auto* right = new wxFlexGridSizer(2, 6, 8);
    left->AddGrowableCol(1);
    right->AddGrowableCol(1);
    columns->Add(left, 1, wxEXPAND | wxRIGHT, 16);
    columns->Add(right, 1, wxEXPAND);
    wxFlexGridSizer* grid = left;
    // `grid` is captured by reference: once it is set to `right` further down, the same helpers
    // fill the right-hand column.
    auto label = [&](const wxString& text) {
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
    };
    // A labelled text field in the grid.
    auto textField = [&](const wxString& text) {
        label(text);
        auto* field = new wxTextCtrl(this, wxID_ANY);
        grid->Add(field, 1, wxEXPAND);
        return field;
    };

    label("&Speed (bit/s):");
    wxArrayString speeds;
    for (const StandardSpeed& s : kStandardSpeeds)
        speeds.Add(std::to_string(s.bitsPerSecond));
    speedBox = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              speeds, wxCB_DROPDOWN);
    speedBox->SetToolTip("One of the usual rates, or type another");
    grid->Add(speedBox, 1, wxEXPAND);

    auto choice = [&](const char* text, const std::vector<const char*>& items) {
        label(text);
        wxArrayString a;
        for (const char* i : items)
            a.Add(i);
        auto* c = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, a);
        grid->Add(c, 1, wxEXPAND);
        return c;
    };
    // The reader's words (line_words.h); the connections with the plain
    // serial ones first.
    auto words = [](const auto& table, std::initializer_list<unsigned> codes) {
        std::vector<const char*> list;
        // The list holds pointers into the word table, which wxArrayString copies later. Word can
        // give null, as Load allows for, so only codes that have a word belong in the calls below.
        for (unsigned code : codes)
            list.push_back(linewords::Word(table, code));
        return list;
    };
    dataBitsChoice = choice("&Data bits:", {"5", "6", "7", "8"});
    // Listed in the order of the codes 0 to 4, because UpdateCaptureNote picks the parity's letter
    // by the position in this list.
    parityChoice = choice("P&arity:", words(linewords::kParity, {0, 1, 2, 3, 4}));
    stopBitsChoice = choice("S&top bits:", words(linewords::kStopBits, {0, 1, 2}));
    // The position in this list need not be the connection's code, so Load, Values and
    // UpdateModemFields all go by the word instead.
    connectionChoice =
        choice("&Connection:",
               words(linewords::kConnection, {RS232_NONE, RS232_RTSCTS, RS422, RS485, Modem}));

    grid = right;
    modemInitText = textField("Modem &init string:");
    telephoneText = textField("Modem &number:");
    rxTimeoutText = textField("R&ead time-out (ms, 0 = none):");
    txTimeoutText = textField("&Write time-out (ms, 0 = none):");

    // The direct run's transfer, in [capture]; empty is the default.
    auto* heading = new wxStaticText(this, wxID_ANY, "Picture transfer of the direct run:");
    heading->SetFont(heading->GetFont().Bold());
    grid->Add(heading, 0, wxTOP, 4);
    // Fills the heading's second cell. Without it the next label would land in the field column
    // and every later pair would be shifted by one.
    grid->AddSpacer(0);
    // The range on a second line keeps the column narrow.
    auto rangeLabel = [&](const char* text, const TransferSetting& setting) {
        // The unit is put straight after the maximum, so a space between the two has to be part of
        // the unit's text.
        return textField(wxString::Format("%s\n(%d to %d%s, default %d):", text, setting.min,
                                          setting.max, setting.unit, setting.defaultValue));
    };
    packetSizeText = rangeLabel("Pac&ket size, bytes", kPacketSizeSetting);
    ackPauseText = rangeLabel("Pause before each ac&knowledgement", kAckPauseSetting);
    top->Add(columns, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
}

// The port, the line's fields, then the refusal, the notes and the
// buttons.
void SerialPortDialog::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    CreatePortControls(top);
    CreateLineFields(top);
    // A value Save refuses: an icon and the reason, shown until the field
    // is changed.
    auto* refusalRow = new wxBoxSizer(wxHORIZONTAL);
    refusalIcon = new wxStaticBitmap(this, wxID_ANY,
                                     wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX,
                                                              wxSize(16, 16)));
    refusalText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    refusalText->SetForegroundColour(kRefusedText);
    refusalRow->Add(refusalIcon, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    refusalRow->Add(refusalText, 1, wxALIGN_CENTER_VERTICAL);
    top->Add(refusalRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    // Both stay hidden until MarkRefused shows them, so the row does not add its contents to the
    // dialog's first size.
    refusalIcon->Hide();
    refusalText->Hide();

    // What the board run ignores is greyed, with the reason beside it.
    if (boardRun) {
        for (wxWindow* w :
             {static_cast<wxWindow*>(speedBox), static_cast<wxWindow*>(connectionChoice),
              static_cast<wxWindow*>(packetSizeText), static_cast<wxWindow*>(ackPauseText)}) {
            w->Disable();
            w->SetToolTip("Not used by the board run (Setup > Evaluation Board not checked)");
            // Each of these fields is created right after its label, which makes the label its
            // previous sibling. A control created between the two would be greyed in the label's
            // place.
            if (wxWindow* label = w->GetPrevSibling())
                label->Disable();
        }
    }
    captureNote = new wxStaticText(this, wxID_ANY, wxEmptyString);
    top->Add(captureNote, 0, wxEXPAND | wxALL, 8);
    // Made absolute for display only; Load and Save go on using settingsFile as it was given.
    wxFileName where(settingsFile);
    where.MakeAbsolute();
    top->Add(new wxStaticText(this, wxID_ANY, "Settings file: " + where.GetFullPath(),
                              wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE),
             0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxStdDialogButtonSizer();
    // Save has its own handler, bound in BindEvents. Cancel has none here: wxDialog itself closes
    // the dialog on wxID_CANCEL, and nothing is written.
    buttons->AddButton(new wxButton(this, wxID_SAVE, "&Save"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    top->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizer(top);
}

void SerialPortDialog::BindEvents() {
    refreshButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RefreshPorts(); });
    portList->Bind(wxEVT_LIST_ITEM_SELECTED, &SerialPortDialog::OnPortPicked, this);
    Bind(wxEVT_BUTTON, &SerialPortDialog::OnSave, this, wxID_SAVE);
    // One handler serves the fields bound below. The refusal goes only when the refused field
    // itself is edited; a change elsewhere leaves it standing. The modem's two texts are not
    // bound: the note does not mention them and Save has no check that could refuse them.
    auto changed = [this](wxCommandEvent& e) {
        if (e.GetEventObject() == refused)
            Unmark();
        UpdatePortFacts();
        UpdateModemFields();
        UpdateCaptureNote();
        e.Skip();
    };
    for (wxWindow* w :
         {static_cast<wxWindow*>(portText), static_cast<wxWindow*>(speedBox),
          static_cast<wxWindow*>(rxTimeoutText), static_cast<wxWindow*>(txTimeoutText),
          static_cast<wxWindow*>(packetSizeText), static_cast<wxWindow*>(ackPauseText)})
        w->Bind(wxEVT_TEXT, changed);
    speedBox->Bind(wxEVT_COMBOBOX, changed);
    for (wxChoice* c : {dataBitsChoice, parityChoice, stopBitsChoice, connectionChoice})
        c->Bind(wxEVT_CHOICE, changed);
}

// ChangeValue sends no text event, but the speed box's SetValue does. Calling this again after
// BindEvents would therefore run the change handler with the fields half filled.
void SerialPortDialog::Load() {
    // The fields as a capture reads them, from the built-in defaults. The
    // Port text as it stands: one the port refuses (too long) shows as it
    // is rather than as the default it would never use.
    const ini::IniText file =
        ReadSettingsFile(std::string(settingsFile.mb_str(wxConvFile)), Utf8(settingsFile));
    const LineSettings line = ReadLineSettings(file, Utf8(settingsFile));
    const ModemSettings modem = ReadModemSettings(file);
    // Each byte becomes one character, so a value that is not valid UTF-8 still shows instead of
    // turning into an empty text.
    auto text8 = [](const std::string& bytes) {
        return wxString::From8BitData(bytes.data(), bytes.size());
    };

    portText->ChangeValue(text8(line.port));
    speedBox->SetValue(std::to_string(line.speed));
    SelectOrAdd(dataBitsChoice, std::to_string(line.dataBits));
    // A code without a word (none the reader gives) shows the default.
    auto select = [](wxChoice* choice, const char* word, const char* fallback) {
        choice->SetSelection(choice->FindString(word ? word : fallback));
    };
    select(parityChoice, linewords::Word(linewords::kParity, unsigned(line.parity)),
           linewords::kParity[0]);
    select(stopBitsChoice, linewords::Word(linewords::kStopBits, unsigned(line.stopBits)),
           linewords::kStopBits[0]);
    select(connectionChoice, linewords::Word(linewords::kConnection, line.connection),
           linewords::kConnection[RS232_NONE]);
    modemInitText->ChangeValue(text8(modem.init));
    telephoneText->ChangeValue(text8(modem.telephone));
    rxTimeoutText->ChangeValue(std::to_string(line.rxTimeout));
    txTimeoutText->ChangeValue(std::to_string(line.txTimeout));
    // [capture] as the file has it: a value the capture would refuse shows
    // as it is written, so that it can be mended here.
    for (auto [setting, text] : {std::pair{&kPacketSizeSetting, packetSizeText},
                                 std::pair{&kAckPauseSetting, ackPauseText}}) {
        std::string v;
        text->ChangeValue(file.Value(kCaptureSection, setting->key, &v)
                              ? text8(v)
                              : wxString() << setting->defaultValue);
    }
    // The snapshot is taken from the fields, not from the file. A file without a speed shows the
    // default speed, the snapshot holds that same text, and Save therefore does not write it
    // unless the user changes it.
    loaded = Values();
    loadedTransfer = TransferValues();
}

// Keys and values in the form the file gets them, the choices by their words. Save checks in this
// order, so with both a bad port and a bad speed the port is the one refused.
std::vector<IniValue> SerialPortDialog::Values() const {
    return {
        {kPort, Trimmed(portText->GetValue())},
        {kSpeed, Trimmed(speedBox->GetValue())},
        {kDataBits, Utf8(dataBitsChoice->GetStringSelection())},
        {kParity, Utf8(parityChoice->GetStringSelection())},
        {kStopBits, Utf8(stopBitsChoice->GetStringSelection())},
        {kConnection, Utf8(connectionChoice->GetStringSelection())},
        {kModemInit, Trimmed(modemInitText->GetValue())},
        {kTelephone, Trimmed(telephoneText->GetValue())},
        {kRxTimeout, Trimmed(rxTimeoutText->GetValue())},
        {kTxTimeout, Trimmed(txTimeoutText->GetValue())},
    };
}

// Kept apart from Values because these two go to the [capture] section, while the others go to
// kCommsSection.
std::vector<IniValue> SerialPortDialog::TransferValues() const {
    return {
        {kPacketSizeSetting.key, Trimmed(packetSizeText->GetValue())},
        {kAckPauseSetting.key, Trimmed(ackPauseText->GetValue())},
    };
}

// Only records the field and the message; colour and focus are left to MarkRefused, so Save itself
// changes nothing on screen. A further key to be checked needs an entry in kLabels and a branch in
// the chain below, which otherwise ends at the acknowledgement pause.
void SerialPortDialog::Refuse(const std::string& key, const std::string& why, std::string* error) {
    // The field as its label names it on screen, and the focus on it.
    static const struct {
        const char* key;
        const char* label;
    } kLabels[] = {{kPort, "Port"},
                   {kSpeed, "Speed"},
                   {kRxTimeout, "Read time-out"},
                   {kTxTimeout, "Write time-out"},
                   {kPacketSize, "Packet size"},
                   {kAckPause, "Pause before each acknowledgement"}};
    std::string label = key;
    for (const auto& l : kLabels)
        if (key == l.key)
            label = l.label;
    if (error)
        *error = label + ": " + why;
    refused = key == kPort         ? static_cast<wxWindow*>(portText)
              : key == kSpeed      ? static_cast<wxWindow*>(speedBox)
              : key == kRxTimeout  ? static_cast<wxWindow*>(rxTimeoutText)
              : key == kTxTimeout  ? static_cast<wxWindow*>(txTimeoutText)
              : key == kPacketSize ? static_cast<wxWindow*>(packetSizeText)
                                   : static_cast<wxWindow*>(ackPauseText);
}

// True when the file holds the fields' values or nothing had to be written. On false, `refused`
// tells the two failures apart: it points to the field whose value was refused, or is null when
// the write failed. The snapshots are then left alone, so the next Save tries the same changes
// again.
bool SerialPortDialog::Save(std::string* error) {
    refused = nullptr;
    // The entries of `now` whose text differs from `before`, or whose key is not there. If only
    // the speed went from 115200 to 9600, the result is that single entry. The comparison is of
    // text, so "09600" differs from "9600".
    auto changedOf = [](const std::vector<IniValue>& now, const std::vector<IniValue>& before) {
        std::vector<IniValue> changed;
        for (const IniValue& v : now) {
            const IniValue* was = Find(before, v.key);
            if (!was || was->value != v.value)
                changed.push_back(v);
        }
        return changed;
    };
    const std::vector<IniValue> changed = changedOf(Values(), loaded);
    const std::vector<IniValue> changedTransfer = changedOf(TransferValues(), loadedTransfer);
    // Only what was changed is checked: a value the file already holds
    // stays as it is.
    for (const IniValue& v : changed) {
        uint64_t n = 0;
        std::string why;
        if (v.key == kPort) {
            // The limit still lets "ttyUSB0" through, which has exactly 7 characters.
            if (v.value.empty())
                why = "name a port, for example ttyUSB0 or pts/3";
            else if (v.value.size() > Comm::kPortNameSize - 1)
                why = "\"" + v.value + "\" is longer than the 7 characters a port name may have";
        } else if (v.key == kSpeed) {
            // Zero is a whole number, so it needs its own test here; the time-outs below accept it
            // as "none".
            if (!WholeNumber(v.value, UINT32_MAX, &n) || n == 0)
                why = "\"" + v.value + "\" is no speed; give a whole number of bit/s, e.g. 115200";
        } else if (v.key == kRxTimeout || v.key == kTxTimeout) {
            if (!WholeNumber(v.value, UINT32_MAX, &n))
                why = "\"" + v.value + "\" is no time-out; give whole milliseconds (0 = none)";
        }
        // The first refusal ends the save before anything is written, so values that passed
        // earlier are not written on their own.
        if (!why.empty()) {
            Refuse(v.key, why, error);
            return false;
        }
    }
    // An empty transfer value is the default (the reader's empty value).
    for (const IniValue& v : changedTransfer) {
        // TransferValues gives just two keys, so whatever is not the packet size is the
        // acknowledgement pause.
        const TransferSetting& setting =
            v.key == kPacketSizeSetting.key ? kPacketSizeSetting : kAckPauseSetting;
        // The parsed number is not used further: the file gets the text as typed, and the call is
        // made for its verdict and its reason.
        int value = 0;
        std::string why;
        if (!v.value.empty() &&
            !ParseTransferSetting(setting, v.value, "\"" + v.value + "\"", &value, &why)) {
            Refuse(v.key, why, error);
            return false;
        }
    }
    // A section without changes is left out, and with none at all the file is not touched. Both go
    // into one call, after all checks have passed.
    std::vector<IniSectionValues> sections;
    if (!changed.empty())
        sections.push_back({kCommsSection, changed});
    if (!changedTransfer.empty())
        sections.push_back({kCaptureSection, changedTransfer});
    if (!sections.empty() && !WriteIniValues(std::string(settingsFile.mb_str(wxConvFile)), sections, error))
        return false;
    // Set only after a successful save: the line's changes first, then the transfer's. It is empty
    // when nothing was changed.
    written = changed;
    written.insert(written.end(), changedTransfer.begin(), changedTransfer.end());
    // What was just saved is the new starting point, so a second Save without further edits writes
    // nothing.
    loaded = Values();
    loadedTransfer = TransferValues();
    return true;
}

// The listed ports come first, then the served pseudo-terminals. The rows are built anew, which
// loses the selection; UpdatePortFacts at the end selects the row of the port named again.
void SerialPortDialog::RefreshPorts() {
    std::string error;
    ports = ListPorts(&error);
    for (PortInfo& served : FindServedPseudoTerminals())
        ports.push_back(std::move(served));
    // Row i is ports[i]; a sentence about the listing goes under the table.
    portList->DeleteAllItems();
    // OnPortPicked and SelectNamedPort use the row number as index into `ports`, so the table must
    // not be sorted or filtered on its own.
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortInfo& p = ports[i];
        const long row = portList->InsertItem(static_cast<long>(i),
                                              wxString::FromUTF8(p.iniName.empty() ? p.device
                                                                                   : p.iniName));
        portList->SetItem(row, 1, wxString::FromUTF8(PortKind(p)));
        portList->SetItem(row, 2, wxString::FromUTF8(PortDescription(p)));
        portList->SetItem(row, 3, wxString::FromUTF8(PortState(p)));
        // The same condition as in OnPortPicked, so that the greyed rows are exactly those that
        // cannot be picked. Keep the two alike.
        if (!OfferForCamera(p) || p.iniName.empty())
            portList->SetItemTextColour(row,
                                        wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    }
    // A listing error is reported even when some ports were found; "none found" is said only when
    // there was no error.
    if (!error.empty())
        listNote->SetLabel(wxString::FromUTF8(error + "; a port can still be typed by name"));
    else if (ports.empty())
        listNote->SetLabel(kNoPortsFound);
    else
        listNote->SetLabel(wxEmptyString);
    // An empty note is hidden, and the Layout after it gives its room back to the table.
    listNote->Show(!listNote->GetLabel().empty());
    Layout();
    UpdatePortFacts();
}

// Matches by device, not by the typed name. An empty or unlisted device leaves `named` at -1, and
// the loop below then deselects every row.
void SerialPortDialog::SelectNamedPort(const std::string& device) {
    long named = -1;
    for (size_t i = 0; i < ports.size(); ++i)
        if (!device.empty() && ports[i].device == device)
            named = static_cast<long>(i);
    // Set from the field: the table's own event must not write it back.
    selectingRow = true;
    for (long row = 0; row < portList->GetItemCount(); ++row)
        portList->SetItemState(row, row == named ? wxLIST_STATE_SELECTED : 0,
                               wxLIST_STATE_SELECTED);
    if (named >= 0)
        portList->EnsureVisible(named);
    selectingRow = false;
}

void SerialPortDialog::OnPortPicked(wxListEvent& event) {
    // Selections made by SelectNamedPort are ignored here, as is an index outside `ports`.
    const long i = event.GetIndex();
    if (selectingRow || i < 0 || static_cast<size_t>(i) >= ports.size())
        return;
    const PortInfo& p = ports[static_cast<size_t>(i)];
    if (!OfferForCamera(p) || p.iniName.empty()) {
        // Not taken: the row of the port named stays selected, and the facts
        // line says why.
        UpdatePortFacts();
        // Has to follow UpdatePortFacts, which writes this same label and would overwrite the
        // reason. The reason stays until the facts are next updated.
        portFacts->SetLabel(
            wxString::FromUTF8(p.device + ": not offered for a camera (" +
                               (p.isConsole         ? "the system console"
                                : p.iniName.empty() ? "no port name within 7 characters"
                                                    : "not a usable terminal") +
                               ")"));
        portFacts->SetToolTip(portFacts->GetLabel());
        return;
    }
    // When the name is already in the field it is not set again, which saves a text event and a
    // second round of updates.
    if (Trimmed(portText->GetValue()) != p.iniName)
        portText->SetValue(wxString::FromUTF8(p.iniName)); // updates the facts
}

// With no name the port is a default PortInfo and is not looked up. Selecting the row here makes
// the table follow a typed name as well as a picked one.
void SerialPortDialog::UpdatePortFacts() {
    const std::string name = Trimmed(portText->GetValue());
    const PortInfo port = name.empty() ? PortInfo() : DescribePort(name);
    portFacts->SetLabel(name.empty() ? wxString("no port named")
                                     : wxString::FromUTF8(PortLine(port)));
    portFacts->SetToolTip(portFacts->GetLabel());
    SelectNamedPort(port.device);
}

// Changes the field only; the file gets the speed at the next Save. The text event also clears a
// refusal that stands on the speed.
void SerialPortDialog::UseSpeed(unsigned long bitsPerSecond) {
    speedBox->SetValue(wxString() << bitsPerSecond); // as typed: the note follows
}

// Needs `refused` set, which OnSave checks before the call.
void SerialPortDialog::MarkRefused(const std::string& why) {
    refused->SetBackgroundColour(kRefusedField);
    refused->Refresh();
    refusalText->SetLabel(wxString::FromUTF8(why));
    // The 40 pixels leave room for what shares the row: two borders of 8, the icon's 16 and the
    // gap of 6 make 38.
    refusalText->Wrap(GetClientSize().x - 40);
    refusalIcon->Show();
    refusalText->Show();
    Layout();
    refused->SetFocus();
}

// May also be called with no field refused; it then just hides the icon and the reason. The null
// colour gives the field its default background back.
void SerialPortDialog::Unmark() {
    if (refused != nullptr) {
        refused->SetBackgroundColour(wxNullColour);
        refused->Refresh();
    }
    refused = nullptr;
    refusalIcon->Hide();
    refusalText->Hide();
    refusalText->SetLabel(wxEmptyString);
    Layout();
}

// The text can contain line breaks, since Wrap puts them into the label itself.
wxString SerialPortDialog::RefusalShown() const {
    return refusalText->IsShown() ? refusalText->GetLabel() : wxString();
}

// A greyed modem text keeps its contents, so switching to another connection and back loses
// nothing, and Values still includes it.
void SerialPortDialog::UpdateModemFields() {
    const bool modem = connectionChoice->GetStringSelection() == linewords::kConnection[Modem];
    modemInitText->Enable(modem);
    telephoneText->Enable(modem);
}

void SerialPortDialog::UpdateCaptureNote() {
    const std::string port = Trimmed(portText->GetValue());
    wxString text;
    if (boardRun) {
        text = wxString::FromUTF8(
            "A capture now runs the board protocol (Setup > Evaluation Board not checked): it "
            "opens " +
            port + " at " + std::to_string(kBoardRunSpeed) + " bit/s as " +
            linewords::kConnection[kBoardRunConnection] +
            ", whatever the speed and connection "
            "say here; those and the direct run's transfer are greyed, the other settings are "
            "used as they are.");
    } else {
        static const char parityLetters[] = "NOEMS";
        // With nothing selected the position is -1 and the note shows "?". With 8 data bits and
        // the first parity, the text starts "8N", followed by the word for the stop bits.
        const int parity = parityChoice->GetSelection();
        text = wxString::FromUTF8(
            "A capture now talks to the camera module directly (Setup > Evaluation Board "
            "checked): it opens " +
            port + " at " + Trimmed(speedBox->GetValue()) + " bit/s, " +
            Utf8(dataBitsChoice->GetStringSelection()) +
            (parity >= 0 && parity < 5 ? std::string(1, parityLetters[parity]) : "?") +
            Utf8(stopBitsChoice->GetStringSelection()) + ", " +
            Utf8(connectionChoice->GetStringSelection()) + ", as set here; pictures come in " +
            "packets of " + OrDefault(packetSizeText, kPacketSizeSetting) + " bytes, " +
            OrDefault(ackPauseText, kAckPauseSetting) + " ms before each acknowledgement.");
    }
    // The full text is set anew each time, because Wrap leaves its line breaks in the label and
    // wrapping that again would keep the old ones.
    captureNote->SetLabel(text);
    captureNote->Wrap(kNoteWidth);
}

void SerialPortDialog::OnSave(wxCommandEvent&) {
    std::string error;
    // Must come before Save, which sets `refused` to null: after that the field marked earlier
    // could no longer be found to get its colour back.
    Unmark();
    if (!Save(&error)) {
        // A value that cannot be used is marked where it is; a file that
        // cannot be written is no field's fault.
        if (refused != nullptr)
            MarkRefused(error);
        else
            wxMessageBox(wxString::FromUTF8(error), "Serial settings not saved",
                         wxOK | wxICON_ERROR, this);
        return;
    }
    // EndModal may be called only on a dialog shown with ShowModal. Shown otherwise, the dialog
    // records the same return code and is hidden but not destroyed, so its owner can still read
    // the result.
    if (IsModal())
        EndModal(wxID_OK);
    else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}
