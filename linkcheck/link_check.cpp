// The link check (see link_check.h): the settings as the reader takes them,
// the device, the port opened as a capture opens it, the modem, the camera's
// first answer, a speed search, and the port closed again. The settings
// file's reading is in link_check_settings.cpp, the camera's answer and the
// speed search in link_check_camera.cpp.
#include "link_check.h"

#include "cam_thread.h"
#include "capture_open.h"
#include "comm.h"
#include "link_check_words.h"
#include "port.h"
#include "port_list.h"

#include <cstdio>
#include <wx/filename.h>

using namespace linkcheck;

namespace {

// The result word in a modem's reply, or "" when none of them is in it.
std::string ResultWord(const std::string& reply) {
    // NO CARRIER before the others: a reply can hold several words, the
    // longer ones are looked for first so that "NO ANSWER" is not "ANSWER".
    static const char* const kWords[] = {"NO DIALTONE", "NO CARRIER", "NO ANSWER",
                                         "CONNECT",     "BUSY",       "ERROR"};
    // The word standing earliest in the reply wins, whatever its place in the list: a reply with
    // BUSY followed by NO CARRIER gives "BUSY". npos is the largest size_t, so the first word
    // found always replaces it.
    size_t best = std::string::npos;
    std::string word;
    for (const char* w : kWords) {
        const size_t at = reply.find(w);
        if (at != std::string::npos && at < best) {
            best = at;
            word = w;
        }
    }
    return word;
}

// The words compared here must stay the same as those in ResultWord. A word added there but not
// here would end in an empty explanation after the colon in DescribeDial's sentence.
std::string ResultMeaning(const std::string& word) {
    if (word == "CONNECT")
        return "the call is connected";
    if (word == "NO CARRIER")
        return "the call was answered by no modem, or the carrier was lost: check the number "
               "and that the camera's modem is switched on and set to answer";
    if (word == "BUSY")
        return "the number is engaged: the line at the camera's end is in use; try again later";
    if (word == "NO DIALTONE")
        return "the modem hears no dial tone: check the telephone cable between the modem and "
               "the wall socket";
    if (word == "NO ANSWER")
        return "nobody picked up at the number: check that the camera's modem is switched on "
               "and set to answer calls";
    if (word == "ERROR")
        return "the modem refused the dial command: check Telephone= (digits and dial "
               "characters only) and ModemInit=";
    return "";
}

} // namespace

// Skipped leaves the switch for the return below it, so every path returns a word. Having no
// default lets a compiler warn when a verdict is added without a case.
const char* LinkVerdictWord(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Ok:
        return "ok";
    case LinkVerdict::Warning:
        return "warning";
    case LinkVerdict::Failed:
        return "failed";
    case LinkVerdict::Skipped:
        break;
    }
    return "skipped";
}

// These are fixed identifiers, one for each outcome; the wording meant for a person comes from
// LinkOutcomeFinding. Cancelled takes the return after the switch.
const char* LinkOutcomeWord(LinkOutcome outcome) {
    switch (outcome) {
    case LinkOutcome::CameraAnswered:
        return "camera_answered";
    case LinkOutcome::SettingsUnreadable:
        return "settings_unreadable";
    case LinkOutcome::PortNotOpened:
        return "port_not_opened";
    case LinkOutcome::ModemFailed:
        return "modem_failed";
    case LinkOutcome::CameraSilent:
        return "camera_silent";
    case LinkOutcome::OtherSpeed:
        return "other_speed";
    case LinkOutcome::LineBusy:
        return "line_busy";
    case LinkOutcome::Cancelled:
        break;
    }
    return "cancelled";
}

// The board flag changes the wording only for an answer and for silence. For another speed both
// figures are taken from the result: found 19200 with 9600 configured reads "the camera answers at
// 19200 bit/s, not at 9600".
std::string LinkOutcomeFinding(const LinkCheckResult& r, bool board) {
    switch (r.outcome) {
    case LinkOutcome::CameraAnswered:
        return board ? "the board answered" : "the camera answered";
    case LinkOutcome::SettingsUnreadable:
        return "the settings file cannot be used";
    case LinkOutcome::PortNotOpened:
        return "the port did not open";
    case LinkOutcome::ModemFailed:
        return "the modem did not connect";
    case LinkOutcome::CameraSilent:
        return board ? "the board did not answer" : "the camera did not answer";
    case LinkOutcome::OtherSpeed:
        // The configured speed is the one Run opened the port with, which on a board run can
        // differ from the one in the settings file.
        return "the camera answers at " + std::to_string(r.foundSpeed) + " bit/s, not at " +
               std::to_string(r.configuredSpeed);
    case LinkOutcome::LineBusy:
        return "the line carries data without being asked";
    case LinkOutcome::Cancelled:
        break;
    }
    return "the check was cancelled";
}

LinkCheck::LinkCheck(LinkCheckRequest request_) : request(std::move(request_)) {}

LinkCheck::~LinkCheck() = default;

// The flag is set first and stays set, so Run finds it at its next check even if the request to
// the port came at a moment when it had no effect.
void LinkCheck::Cancel() {
    cancelled.store(true);
    std::shared_ptr<StopRequest> stop;
    {
        // The pointer is copied under the lock and used after it is released. The copy keeps the
        // StopRequest alive if SetStop replaces it meanwhile, and SetStop never has to wait for
        // Request to finish.
        std::lock_guard<std::mutex> lock(stopMutex);
        stop = currentStop;
    }
    if (stop)
        stop->Request(); // cancels gComm too
    else
        gComm.Cancel();
}

// Passing null is allowed: Cancel then goes straight to gComm. The mutex is needed because Cancel
// may read the pointer while the check replaces it.
void LinkCheck::SetStop(std::shared_ptr<StopRequest> stop) {
    std::lock_guard<std::mutex> lock(stopMutex);
    currentStop = std::move(stop);
}

// Tells the activity callback what is about to happen, then returns a step holding just its id and
// title; the Describe functions add verdict and sentences. After a cancel nothing more is
// announced.
LinkStep LinkCheck::Begin(const char* id, const char* title) {
    if (activity && !cancelled.load()) {
        // The id is made a std::string so that its characters are compared, not the addresses of
        // two literals. An id not listed falls to the last text, so a new step needs its own
        // branch.
        const std::string what =
            std::string(id) == "settings" ? "reading the settings file"
            : std::string(id) == "device" ? "opening the port"
            : std::string(id) == "line"   ? "setting the line"
            : std::string(id) == "modem"  ? "dialling the modem"
            : std::string(id) == "camera" ? "listening to the line before anything is sent"
            : std::string(id) == "speed"  ? "trying the other speeds"
                                          : "closing the port";
        activity(std::string(title) + ": " + what + " \u2026");
    }
    LinkStep s;
    s.id = id;
    s.title = title;
    return s;
}


namespace {

using StepId = std::pair<const char*, const char*>;
// The ids and titles used for steps that are skipped. They must match the literals Run passes to
// Begin, so that a step has the same name whether it was reached or not. The settings step has no
// entry because it is always carried out.
const StepId kDevice{"device", "Device"}, kLine{"line", "Line settings"}, kModem{"modem", "Modem"},
    kCamera{"camera", "Camera"}, kSpeed{"speed", "Other speeds"},
    kClose{"close", "Leaving the link"};

// The settings step's verdict and sentences: whether the file was read,
// each value read otherwise than written, and what the port will use.
void DescribeSettings(LinkStep& s, const SettingsReading& reading, const std::string& path,
                      const LineSettings& probe, uint32_t openSpeed, unsigned openConnection) {
    // Three cases: a file that cannot be used fails the step, a missing one is only a warning
    // because the defaults serve, and one that was read is Ok unless the reader left notes.
    if (reading.unreadable) {
        s.verdict = LinkVerdict::Failed;
        s.sentences.push_back("The settings file " + path + " is there but cannot be used.");
    } else if (!reading.exists) {
        s.verdict = LinkVerdict::Warning;
        s.sentences.push_back("There is no settings file at " + path +
                              ": the port uses its built-in defaults.");
    } else {
        s.verdict = reading.notes.empty() ? LinkVerdict::Ok : LinkVerdict::Warning;
        s.sentences.push_back("Read " + path + ".");
    }
    // The notes are added in every case, ahead of the early return, so an unusable file still gets
    // its reasons listed.
    s.sentences.insert(s.sentences.end(), reading.notes.begin(), reading.notes.end());
    if (reading.unreadable)
        return;
    // A refused Port opens nothing: no port name is "used".
    std::string uses = (reading.portRefusal.empty()
                            ? "The port will use " + probe.port + ", "
                            : std::string("The line would be ")) +
                       LineWords(openSpeed, probe.dataBits, Code(probe.parity), Code(probe.stopBits)) + ", " +
                       ConnectionName(openConnection) + "; read time-out " +
                       std::to_string(probe.rxTimeout) + " ms, write time-out " +
                       std::to_string(probe.txTimeout) + " ms.";
    s.sentences.push_back(uses);
    // probe holds what the file says, openSpeed and openConnection what the port will be opened
    // with. When they differ, both are told, so that nobody looks for the file's speed on the
    // line.
    if (openSpeed != probe.speed || openConnection != probe.connection)
        s.sentences.push_back("The board run always opens at " + std::to_string(kBoardRunSpeed) +
                              " bit/s as " + ConnectionName(kBoardRunConnection) +
                              ", whatever the file says (it says " + std::to_string(probe.speed) +
                              " bit/s, " + ConnectionName(probe.connection) + ").");
}

// Whether this user may use a present terminal device, and who else holds
// it; false when it cannot be opened at all.
bool DescribeDeviceUse(LinkStep& s, const PortInfo& info, const std::string& device) {
    // Every problem found adds its own sentence instead of stopping at the first, so one run tells
    // all that has to be put right. A single one is enough to make the result false.
    bool usable = true;
    auto fail = [&](const std::string& sentence) {
        s.verdict = LinkVerdict::Failed;
        s.sentences.push_back(sentence);
        usable = false;
    };
    if (!info.isTerminal)
        fail(device + " is not a serial port (not a terminal device).");
    // Missing both rights gives "read or write", otherwise the one that is missing is named. The
    // group and the hint are added only when known.
    if (!info.readable || !info.writable) {
        std::string hint = info.accessHint.empty() ? "" : ": " + info.accessHint;
        fail("You may not " +
             std::string(!info.readable && !info.writable ? "read or write"
                         : !info.readable                 ? "read"
                                                          : "write") +
             " " + device +
             (info.group.empty() ? "" : " (it belongs to the group " + info.group + ")") + hint +
             ".");
    }
    // Another program with the device open need not keep us out (a terminal
    // program may not lock): opening it tells. Named here so that a refusal
    // can be traced to its holder. The program serving a pseudo-terminal's
    // other end (a simulator) is the camera's side of the line: named only.
    for (const PortHolder& h : info.holders) {
        const std::string who =
            "process " + std::to_string(h.pid) + (h.program.empty() ? "" : " (" + h.program + ")");
        if (h.otherEnd) {
            s.sentences.push_back(device + " is a pseudo-terminal; its other end is held by " +
                                  who + ".");
            continue;
        }
        // Only Ok is lowered to Warning. A failure already set by the checks above must stay, and
        // a holder by itself does not make the device unusable.
        if (s.verdict == LinkVerdict::Ok)
            s.verdict = LinkVerdict::Warning;
        s.sentences.push_back(device + " is in use by " + who +
                              ": if that program talks to the port, close it first.");
    }
    return usable;
}

// "FT232R USB UART, USB 0403:6001, FTDI, serial number A1, driver ftdi_sio":
// what the device is, from what the system says of it; "" when nothing.
std::string DeviceIdentity(const PortInfo& info) {
    std::string what;
    if (!info.description.empty())
        what += info.description;
    // A negative vendor or product number means there is none, so zero still counts as a number.
    // Both must be there for the pair to be shown.
    if (info.usbVendor >= 0 && info.usbProduct >= 0) {
        char ids[32];
        // Four hexadecimal digits with leading zeros, the usual way of writing USB ids: 0x403
        // comes out as "0403".
        std::snprintf(ids, sizeof ids, "USB %04x:%04x", info.usbVendor, info.usbProduct);
        what += (what.empty() ? "" : ", ") + std::string(ids);
    }
    // A part already contained in the text is left out. With the description "FT232R USB UART", a
    // product of the same name is not said twice, while the manufacturer "FTDI" is added.
    for (const std::string* part : {&info.manufacturer, &info.product})
        if (!part->empty() && what.find(*part) == std::string::npos)
            what += (what.empty() ? "" : ", ") + *part;
    if (!info.serialNumber.empty())
        what += (what.empty() ? "" : ", ") + ("serial number " + info.serialNumber);
    if (!info.driver.empty())
        what += (what.empty() ? "" : ", ") + ("driver " + info.driver);
    return what;
}

// The device step, found without opening it: false when the port must not
// be opened (refused, missing, the console, not usable by this user).
bool DescribeDevice(LinkStep& s, const SettingsReading& reading, const LineSettings& probe,
                    bool* pseudoTerminal) {
    // A refused port name is dealt with before the device is looked up, so pseudoTerminal is not
    // written on this path and keeps what the caller put in it.
    if (!reading.portRefusal.empty()) {
        s.verdict = LinkVerdict::Failed;
        s.sentences.push_back(reading.portRefusal + ": nothing is opened.");
        return false;
    }
    const PortInfo info = DescribePort(probe.port);
    *pseudoTerminal = info.driver == "pty";
    const std::string port = probe.port;
    // Without a device path from the system, the name from the settings stands in, so the
    // sentences below always have something to name.
    const std::string device = info.device.empty() ? port : info.device;
    s.verdict = LinkVerdict::Ok;
    s.sentences.push_back(
        (reading.portNamed ? "Port=" + port : "No Port in the settings: the default " + port) +
        " is " + device + ".");
    bool usable = true;
    // The order matters: a device that is absent has no rights or holders to report, and the
    // console is turned down before its use is even considered. Only an ordinary device that is
    // present reaches DescribeDeviceUse, which may change the Ok set above.
    if (!info.present) {
        s.verdict = LinkVerdict::Failed;
        s.sentences.push_back(device + " does not exist: is the adapter plugged in, and is it "
                                       "the right name? (tarvik-snap --list-ports lists the "
                                       "ports.)");
        usable = false;
    } else if (info.isConsole) {
        s.verdict = LinkVerdict::Failed;
        s.sentences.push_back(device + " is the machine's system console, which is never opened "
                                       "for a camera: name the camera's port with Port= in the "
                                       "[comms] section of the settings file (tarvik-snap "
                                       "--list-ports lists the ports).");
        usable = false;
    } else {
        usable = DescribeDeviceUse(s, info, device);
    }
    // The identity is told for an unusable device too, since it helps the user see whether the
    // wrong adapter was named.
    const std::string what = DeviceIdentity(info);
    if (!what.empty())
        s.sentences.push_back("It is: " + what + ".");
    return usable;
}

// The line step once gComm's Open returned `opened` (0 opened, 7 opened but
// the modem did not connect): the settings the driver took, each one taken
// otherwise than asked said.
void DescribeLine(LinkStep& s, int opened, bool pseudoTerminal) {
    const LineSettings& portLine = gComm.Line();
    // Only 0 and 7 mean that the port did open. Of the other codes, 1 is singled out because the
    // cause is this program itself; the rest are explained by gComm's own error text.
    if (opened != 0 && opened != 7) {
        s.verdict = LinkVerdict::Failed;
        s.sentences.push_back(opened == 1
                                  ? std::string("The port is already open in this "
                                                "program (a capture is running).")
                                  : "The port did not open: " + Utf8(gComm.OpenError()) + ".");
        return;
    }
    s.verdict = LinkVerdict::Ok;
    DeviceLine taken;
    // After 7 the port is closed again, so the driver can no longer be asked. Then, or when the
    // driver does not tell, the sentence gives the settings the port was opened with and the step
    // stays Ok.
    if (opened != 0 || !gComm.LineInForce(taken)) {
        s.sentences.push_back("The port opened and took " +
                              LineWords(portLine.speed, portLine.dataBits, Code(portLine.parity),
                                        Code(portLine.stopBits)) +
                              ".");
        return;
    }
    s.sentences.push_back("The port opened; the driver took " +
                          LineWords(taken.speed, taken.dataBits, taken.parity, taken.stopBits) +
                          ", RTS/CTS flow control " + (taken.outxCtsFlow ? "on" : "off") + ".");
    // Collects what was asked for wherever the driver took something else. The driver's own values
    // are already in the sentence above, so only the wish is listed.
    std::vector<std::string> asked;
    if (taken.speed != portLine.speed)
        asked.push_back(std::to_string(portLine.speed) + " bit/s");
    if (taken.dataBits != portLine.dataBits)
        asked.push_back(std::to_string(portLine.dataBits) + " data bits");
    if (taken.parity != Code(portLine.parity))
        asked.push_back(ParityWords(Code(portLine.parity)));
    if (taken.stopBits != Code(portLine.stopBits))
        asked.push_back(StopBitsWords(Code(portLine.stopBits)));
    if (asked.empty())
        return;
    s.verdict = LinkVerdict::Warning;
    std::string list;
    // Nothing goes before the first item, " and " before the last and a comma before those
    // between. Three items read "9600 bit/s, 7 data bits and even parity"; two are joined by "and"
    // alone.
    for (size_t i = 0; i < asked.size(); ++i)
        list += (i == 0 ? "" : i + 1 == asked.size() ? " and " : ", ") + asked[i];
    s.sentences.push_back("It was asked for " + list + ".");
    // Said only when data bits or parity differ, as those are what a pseudo-terminal does not
    // follow; a differing speed alone does not bring it up.
    if (pseudoTerminal &&
        (taken.dataBits != portLine.dataBits || taken.parity != Code(portLine.parity)))
        s.sentences.push_back("A pseudo-terminal carries whole bytes: its driver keeps 8 data "
                              "bits and no parity whatever is asked, so the line does not show "
                              "what a real port would do.");
}

// What the modem answered to the dial, its init having been answered OK.
void DescribeDial(LinkStep& s, const Comm::ModemFacts& f, bool cancelled) {
    // The step counts as failed until dialAnswered says otherwise. Each branch below then explains
    // one way of failing, from the dial not being sent to a reply without a known result word.
    const std::string word = ResultWord(f.dialReply);
    const std::string number = Utf8(Comm::Shown(gComm.ModemTexts().telephone));
    s.verdict = LinkVerdict::Failed;
    if (f.dialAnswered) {
        s.verdict = LinkVerdict::Ok;
        s.sentences.push_back("It dialled " + number + " and answered " +
                              Utf8(Comm::Shown(Trim(f.dialReply), 48)) +
                              ": the call is connected.");
    } else if (!f.dialSent) {
        s.sentences.push_back("The dial command could not be sent.");
    } else if (f.dialReply.empty()) {
        // An empty reply has two causes that look alike in the facts, a wait that ran out and a
        // wait the user broke off. The cancelled flag tells them apart.
        s.sentences.push_back(cancelled ? std::string("The dial was cancelled.")
                                        : "It dialled " + number +
                                              " but gave no result within 60 seconds.");
    } else if (!word.empty()) {
        s.sentences.push_back("It dialled " + number + " and answered " + word + ": " +
                              ResultMeaning(word) + ".");
    } else {
        s.sentences.push_back("It dialled " + number + " and answered \"" +
                              Utf8(Comm::Shown(f.dialReply, 48)) +
                              "\", which is no result it knows.");
    }
}

// The modem step on the open port: the init command's answer, then the dial's.
void DescribeModem(LinkStep& s, int opened, bool modem, bool cancelled) {
    // The tests follow the order of the exchange: init sent, something received, OK received, then
    // the dial. The first stage that failed is therefore the one reported, and DescribeDial is
    // reached only after an OK.
    const Comm::ModemFacts& f = gComm.LastModemFacts();
    if (!modem) {
        s.sentences.push_back("No modem: Connection is " + ConnectionName(gComm.Line().connection) + ".");
    } else if (!f.initSent) {
        s.verdict = LinkVerdict::Failed;
        // When the open failed over a NUL, gComm's own message is more exact than the general one.
        // This depends on the error text containing "NUL", so rewording that text changes the
        // sentence shown here.
        s.sentences.push_back(opened == 7 && gComm.OpenError().Contains("NUL")
                                  ? Utf8(gComm.OpenError()) + "."
                                  : std::string("The init command could not be sent to the "
                                                "modem."));
    } else if (f.initReply.empty()) {
        s.verdict = LinkVerdict::Failed;
        // The speed is named because a modem set to another one cannot make out the command, which
        // looks the same as no modem at all.
        s.sentences.push_back("The modem did not answer the init command \"" +
                              Utf8(Comm::Shown(gComm.ModemTexts().init)) +
                              "\" within 1 second: is a modem on this port, switched on, and "
                              "set to " +
                              std::to_string(gComm.Line().speed) + " bit/s?");
    } else if (!f.initAnswered) {
        s.verdict = LinkVerdict::Failed;
        s.sentences.push_back("The modem answered \"" + Utf8(Comm::Shown(f.initReply, 48)) +
                              "\" to the init command \"" + Utf8(Comm::Shown(gComm.ModemTexts().init)) +
                              "\", not OK: check ModemInit=.");
    } else {
        s.sentences.push_back("The modem answered OK to the init command.");
        DescribeDial(s, f, cancelled);
    }
}

// The close step after a call that did not connect: the port is closed
// already (Open closed it); whether the modem was hung up.
void DescribeUnconnectedClose(LinkStep& c) {
    // Only reports, and must not close anything: it is called when the open returned 7. The facts
    // tell whether a hang-up was tried and whether the modem confirmed it.
    const Comm::ModemFacts& f = gComm.LastModemFacts();
    if (!f.hangUpTried) {
        // Refused before anything went on the line: nothing to undo.
        c.verdict = LinkVerdict::Skipped;
        c.sentences.push_back("No hang-up: nothing went on the line; the port was "
                              "closed again.");
        return;
    }
    // A hang-up without confirmation is a warning and not a failure, as the port itself was
    // closed.
    c.verdict = f.hangUpAnswered ? LinkVerdict::Ok : LinkVerdict::Warning;
    c.sentences.push_back(f.hangUpAnswered ? "The modem was hung up (OK to ATH) and the port "
                                             "closed."
                                           : "The port was closed; the modem did not confirm "
                                             "the hang-up (no OK to ATH).");
}

// The close step at the end: the port closed, and a modem hung up.
void CloseAndDescribe(LinkStep& s, bool modem) {
    // The close comes before the facts are read, because the modem is hung up as part of it; read
    // earlier, hangUpAnswered would not yet tell of this hang-up.
    gComm.Close();
    s.verdict = LinkVerdict::Ok;
    if (!modem) {
        s.sentences.push_back("The port was closed; no picture was taken.");
        return;
    }
    const bool hungUp = gComm.LastModemFacts().hangUpAnswered;
    if (!hungUp)
        s.verdict = LinkVerdict::Warning;
    s.sentences.push_back(hungUp ? "The modem was hung up (OK to ATH) and the port "
                                   "closed; no picture was taken."
                                 : "The port was closed; the modem did not confirm the "
                                   "hang-up (no OK to ATH). No picture was taken.");
}

} // namespace

// The steps as they are found: kept in the result, and told at once.
struct LinkCheck::Walk {
    // All three are references to things belonging to Run or its caller, so a Walk must not
    // outlive the call to Run that made it.
    LinkCheck& check;
    LinkCheckResult& result;
    const StepSink& onStep;

    void Emit(LinkStep step) {
        // The step is stored first and the sink gets a reference to the stored one. The next Emit
        // may move the vector's elements, so a sink that wants to keep a step has to copy it.
        result.steps.push_back(std::move(step));
        if (onStep)
            onStep(result.steps.back());
    }
    // The steps that were not reached, each with why.
    void SkipRest(std::initializer_list<StepId> rest, const std::string& why) {
        // Skipped steps go through Emit like the others, so the result and the sink get the same
        // seven steps in the same order, however early Run stops.
        for (const auto& [id, title] : rest) {
            LinkStep s = check.Begin(id, title);
            s.verdict = LinkVerdict::Skipped;
            s.sentences.push_back(why);
            Emit(s);
        }
    }
};

LinkCheckResult LinkCheck::Run(const StepSink& onStep) {
    LinkCheckResult result;
    Walk walk{*this, result, onStep};

    // --- The settings file.
    wxFileName name(request.settingsFile);
    // The full path is for the messages, so that the user sees which file was meant when a
    // relative name was given; the reading below uses the name as requested.
    name.MakeAbsolute();
    result.settingsPath = Utf8(name.GetFullPath());
    // The settings are read once: explained here, and opened with below.
    const SettingsReading reading = ReadSettingsAsThePortDoes(request.settingsFile);
    // A reference into reading, which therefore has to live until the end of Run. probe stays what
    // the file says, while openLine is what a capture, or a board run, really opens with.
    const LineSettings& probe = reading.settings.line;
    const LineSettings openLine = CaptureLine(probe, request.board);
    const uint32_t openSpeed = openLine.speed;
    const unsigned openConnection = openLine.connection;
    result.configuredSpeed = openSpeed;
    LinkStep settings = Begin("settings", "Settings file");
    DescribeSettings(settings, reading, result.settingsPath, probe, openSpeed, openConnection);
    walk.Emit(settings);
    if (reading.unreadable) {
        result.outcome = LinkOutcome::SettingsUnreadable;
        walk.SkipRest({kDevice, kLine, kModem, kCamera, kSpeed, kClose},
                      "Not checked: the settings file cannot be used.");
        return result;
    }

    // --- The device, without opening it.
    bool pseudoTerminal = false;
    LinkStep device = Begin("device", "Device");
    const bool usable = DescribeDevice(device, reading, probe, &pseudoTerminal);
    // The step is emitted before its result is acted on, so the failed device step reaches the
    // sink ahead of the skipped ones.
    walk.Emit(device);
    if (!usable) {
        result.outcome = LinkOutcome::PortNotOpened;
        walk.SkipRest({kLine, kModem, kCamera, kSpeed, kClose},
                      "Not checked: the port was not opened.");
        return result;
    }
    // The last point at which a cancel can stop the check without the port having been touched.
    if (cancelled.load()) {
        walk.SkipRest({kLine, kModem, kCamera, kSpeed, kClose}, kCancelledWhy);
        return result;
    }

    // --- Opening the port as a capture does, and what the driver took.
    const int opened = OpenForCapture(gComm, reading.settings, request.board);
    if (cancelled.load())
        gComm.Cancel(); // a Cancel that Open's start cleared
    // Taken from the line gComm opened and not from the file, since a board run may use another
    // connection than the one written there.
    const bool modem = gComm.Line().connection == Modem;
    LinkStep line = Begin("line", "Line settings");
    DescribeLine(line, opened, pseudoTerminal);
    walk.Emit(line);
    // There is nothing to close on this path, so the close step is skipped along with the rest.
    if (opened != 0 && opened != 7) {
        result.outcome = LinkOutcome::PortNotOpened;
        walk.SkipRest({kModem, kCamera, kSpeed, kClose}, "Not checked: the port did not open.");
        return result;
    }

    // --- The modem.
    LinkStep modemStep = Begin("modem", "Modem");
    DescribeModem(modemStep, opened, modem, cancelled.load());
    walk.Emit(modemStep);
    // A call broken off by the user also comes back as 7, so the flag decides between a cancelled
    // check and a modem that failed. The port is already closed, hence a close step that only
    // describes.
    if (opened == 7) {
        result.outcome = cancelled.load() ? LinkOutcome::Cancelled : LinkOutcome::ModemFailed;
        walk.SkipRest({kCamera, kSpeed}, "Not checked: the call was not connected.");
        LinkStep close = Begin("close", "Leaving the link");
        DescribeUnconnectedClose(close);
        walk.Emit(close);
        return result;
    }

    // --- The camera, then other speeds.
    CameraFinding found;
    // These two must stay in this order: CameraStep fills found, and SpeedStep is given it to work
    // from.
    walk.Emit(CameraStep(result, &found));
    walk.Emit(SpeedStep(result, openSpeed, found, modem));

    // --- Leaving it as found.
    LinkStep close = Begin("close", "Leaving the link");
    // From a successful open to here there is no return, so the port is closed and the modem hung
    // up even after a cancel. A new early exit above would have to do the same.
    CloseAndDescribe(close, modem);
    walk.Emit(close);

    // The order ranks the outcomes. A cancel comes first because what was found until then is
    // incomplete; an answer at the configured speed comes before a busy line, and both before
    // another speed. A foundSpeed of 0 means that no other speed was found, which leaves a silent
    // camera.
    if (cancelled.load())
        result.outcome = LinkOutcome::Cancelled;
    else if (found.answered)
        result.outcome = LinkOutcome::CameraAnswered;
    else if (found.lineBusy)
        result.outcome = LinkOutcome::LineBusy;
    else if (result.foundSpeed != 0)
        result.outcome = LinkOutcome::OtherSpeed;
    else
        result.outcome = LinkOutcome::CameraSilent;
    return result;
}
