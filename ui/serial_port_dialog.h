// Setup > Serial port...: the port settings of "system.ini" in a dialog.
//
// It opens on what the settings file holds now, as Comm's reader reads it
// (a value the reader ignores shows as the default the port would use). The
// port is picked from the machine's ports (port_list.h; Refresh lists them
// again) or typed by name ("pts/3"); the system console is listed but
// cannot be picked, and pseudo-terminals a program serves (a simulator) are
// listed after the machine's ports, marked as such. Under the list, the facts about the port named
// now. Save writes only the values that were changed, with the settings writer (ini_writer.h),
// which keeps every other line of the file; the dialog then closes with wxID_OK. The dialog also
// says what a capture will really use: the board run opens the port at 38400 bit/s as RS485
// whatever the speed and connection say here, and greys them, with the direct run's transfer. Below
// the port settings, the direct run's transfer settings of [capture] (capture_settings.h):
// PacketSize and AckPause, checked against their ranges on Save and written in the same single
// write as [comms].
//
// Error contract: nothing throws. Save returns false with *error one
// sentence: a value that cannot be used (naming the field as its label
// does), or why the file could not be written (naming the path); the file
// is then as it was. The Save button keeps the dialog open: a refused value
// is marked at its field (red, the sentence under the fields, the focus on
// it) until it is changed; a file that cannot be written is said in a
// message box.
#pragma once

#include "ini_writer.h"
#include "port_list.h"

#include <string>
#include <vector>
#include <wx/dialog.h>

class wxButton;
class wxChoice;
class wxComboBox;
class wxListCtrl;
class wxSizer;
class wxListEvent;
class wxStaticText;
class wxTextCtrl;

class SerialPortDialog : public wxDialog {
public:
    // `settingsFile`: the file to read and write (gSettingsFile).
    // `boardRun`: whether a capture now runs the board protocol (Setup >
    // Evaluation Board not checked), for the note on what it uses.
    SerialPortDialog(wxWindow* parent, const wxString& settingsFile, bool boardRun);

    // Writes the changed values; see the error contract above.
    bool Save(std::string* error);
    // What the last successful Save wrote (key and value), in order: the
    // [comms] values, then the [capture] ones.
    const std::vector<IniValue>& Written() const { return written; }

    // Lists the machine's ports again.
    void RefreshPorts();
    // Sets the speed field as if it were typed (Check connection's "Use
    // 57600"); Save then writes it.
    void UseSpeed(unsigned long bitsPerSecond);

    // The controls, for tests.
    // Row i of the table is Ports()[i].
    wxListCtrl* PortList() const { return portList; }
    // The sentence under the table when there is no row to pick from.
    wxStaticText* ListNote() const { return listNote; }
    wxTextCtrl* PortText() const { return portText; }
    wxStaticText* PortFacts() const { return portFacts; }
    wxComboBox* SpeedBox() const { return speedBox; }
    wxChoice* DataBitsChoice() const { return dataBitsChoice; }
    wxChoice* ParityChoice() const { return parityChoice; }
    wxChoice* StopBitsChoice() const { return stopBitsChoice; }
    wxChoice* ConnectionChoice() const { return connectionChoice; }
    wxTextCtrl* ModemInitText() const { return modemInitText; }
    wxTextCtrl* TelephoneText() const { return telephoneText; }
    wxTextCtrl* RxTimeoutText() const { return rxTimeoutText; }
    wxTextCtrl* TxTimeoutText() const { return txTimeoutText; }
    wxTextCtrl* PacketSizeText() const { return packetSizeText; }
    wxTextCtrl* AckPauseText() const { return ackPauseText; }
    wxStaticText* CaptureNote() const { return captureNote; }
    // The field the last refused Save named (the focus goes there, and it
    // is marked until changed), or null; the sentence shown under the
    // fields, empty when none is.
    wxWindow* RefusedField() const { return refused; }
    wxString RefusalShown() const;
    // The ports the list shows, in its order (empty when none was found).
    const std::vector<PortInfo>& Ports() const { return ports; }

private:
    // The values as the file would hold them, key by key: [comms], then
    // [capture].
    std::vector<IniValue> Values() const;
    std::vector<IniValue> TransferValues() const;
    void CreateControls();
    void CreatePortControls(wxSizer* top);
    void CreateLineFields(wxSizer* top);
    void BindEvents();
    void Load();
    void UpdatePortFacts();
    void UpdateModemFields();
    void UpdateCaptureNote();
    void OnPortPicked(wxListEvent& event);
    void OnSave(wxCommandEvent& event);
    // Selects the row of the port the Port field names (none when it is
    // not listed).
    void SelectNamedPort(const std::string& device);
    // Marks the refused field and says why under the fields; Unmark takes
    // the mark away.
    void MarkRefused(const std::string& why);
    void Unmark();

    wxString settingsFile;
    bool boardRun;
    wxWindow* refused = nullptr;
    // Names the refused field as labelled in *error and remembers it.
    void Refuse(const std::string& key, const std::string& why, std::string* error);
    std::vector<PortInfo> ports;
    std::vector<IniValue> loaded; // what the file gave when the dialog opened
    std::vector<IniValue> loadedTransfer;
    std::vector<IniValue> written;

    wxListCtrl* portList = nullptr;
    wxStaticText* listNote = nullptr;
    wxStaticText* refusalText = nullptr;
    wxWindow* refusalIcon = nullptr;
    bool selectingRow = false; // the table is set from the Port field
    wxTextCtrl* portText = nullptr;
    wxStaticText* portFacts = nullptr;
    wxButton* refreshButton = nullptr;
    wxComboBox* speedBox = nullptr;
    wxChoice* dataBitsChoice = nullptr;
    wxChoice* parityChoice = nullptr;
    wxChoice* stopBitsChoice = nullptr;
    wxChoice* connectionChoice = nullptr;
    wxTextCtrl* modemInitText = nullptr;
    wxTextCtrl* telephoneText = nullptr;
    wxTextCtrl* rxTimeoutText = nullptr;
    wxTextCtrl* txTimeoutText = nullptr;
    wxTextCtrl* packetSizeText = nullptr;
    wxTextCtrl* ackPauseText = nullptr;
    wxStaticText* captureNote = nullptr;
};
