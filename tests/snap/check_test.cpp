// tarvik-snap --check against camsim on a pseudo-terminal: a good camera on
// both runs, a silent one, one fixed at another speed (found, and the line
// for the settings file printed), a port held by another process, a port
// that does not exist, the modem with each result word; and the settings
// step's account of values the reader takes differently from how they are
// written, checked on the reader's own output.
#include "snap_fixture.h"

#include "gui_process.h"
#include "wait_for.h"

#include "device_guard.h"
#include "link_check.h"
#include "port_list.h"
#include "serial_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/init.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using snaptest::SnapFixture;
using snaptest::SnapRun;

// An empty `part` is found in any text, so a check with one would prove nothing.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The line of one step ("Camera: ok: ...").
std::string StepLine(const std::string& out, const std::string& title) {
    // Takes the first place where the title stands with a colon and a space after it, wherever
    // that is in the output, not only at the start of a line. A title must therefore not turn up
    // in that form in an earlier step's text.
    size_t at = out.find(title + ": ");
    // A step that was not printed gives an empty string, so a test comparing it with the expected
    // line fails and shows the gap.
    if (at == std::string::npos)
        return "";
    size_t end = out.find('\n', at);
    // The newline is left out, so expected lines are written without one: for "Modem: ok\n" at 0
    // the newline is at 9 and nine characters are returned. A last line without a newline runs to
    // the end of the text.
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The tests run tarvik-snap in the folder `work` and judge it by its exit status and by the step
// lines it prints. A test that uses Settings calls StartCamera first, because Settings writes the
// port of the running camsim.
class CheckTest : public SnapFixture {
protected:
    // The settings file as camsim's port plus `extra` lines.
    void Settings(const std::vector<std::string>& extra) {
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port(), extra));
    }

    // Nothing was asked of the camera beyond its first answer.
    void ExpectNoPicture() {
        // Both names are looked for, so a picture saved in either form is noticed. The look into
        // `dump` comes from the camera's side and would show a picture that was served but never
        // saved; that folder must exist, as is_empty throws for a missing one.
        EXPECT_FALSE(fs::exists(work / "picture.jpg"));
        EXPECT_FALSE(fs::exists(work / "picture.raw"));
        EXPECT_TRUE(fs::is_empty(dump)) << "camsim served a picture";
    }
};

// One way of running the check against a working camera. `args` come after --check; an empty list
// means the board run, and the modem line expected in the test is chosen by that.
struct RunCase {
    const char* name;
    std::vector<std::string> args;
    const char* cameraLine;
};

class CheckGoodCamera : public CheckTest, public ::testing::WithParamInterface<RunCase> {};

// The check runs twice with the same arguments. The second run can only succeed if the first one
// let go of the port.
TEST_P(CheckGoodCamera, AnswersAndTheLinkIsLeftAsFound) {
    StartCamera();
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // StartCamera alone leaves settings the check can use here, so this test adds no lines of its
    // own.
    const SnapRun r = Run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(StepLine(r.out, "Camera"), GetParam().cameraLine) << r.out;
    // Compared whole, so a hang-up or an unclosed port mentioned in this line would fail the test.
    EXPECT_EQ(StepLine(r.out, "Leaving the link"),
              "Leaving the link: ok: The port was closed; no picture was taken.");
    // camsim holds the other end of its pseudo-terminal: named, not in the way.
    EXPECT_EQ(StepLine(r.out, "Device"),
              "Device: ok: Port=" + camsim.Port() + " is " + camsim.DevicePath() + ". " +
                  camsim.DevicePath() + " is a pseudo-terminal; its other end is held by process " +
                  std::to_string(camsim.Pid()) + " (camsim). It is: driver pty.");
    EXPECT_TRUE(Contains(StepLine(r.out, "Line settings"), "Line settings: ok: The port opened"))
        << r.out;
    // Empty arguments stand for the board run, which uses RS485; with --direct the connection is
    // RS232_NONE. A new case that passes other arguments to a board run would need a different
    // test here.
    EXPECT_EQ(StepLine(r.out, "Modem"),
              "Modem: skipped: No modem: Connection is " +
                  std::string(GetParam().args.empty() ? "RS485" : "RS232_NONE") + ".");
    ExpectNoPicture();
    // Not held any more: a capture can open it at once.
    const SnapRun again = Run(args);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// The camera line differs because the two runs ask differently: the board run sends one '='
// command and waits for its acknowledgement, the direct run repeats SYNC until the camera sends
// its own. The case name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, CheckGoodCamera,
    ::testing::Values(
        RunCase{"Board", {}, "Camera: ok: The board acknowledged the '=' command."},
        RunCase{"Direct",
                {"--direct"},
                "Camera: ok: The camera answered SYNC with its own SYNC after 1 attempt (at "
                "most 60 unanswered)."}),
    [](const auto& info) { return std::string(info.param.name); });

// With no answer at the configured 9600 bit/s the check goes on to seven other speeds, each of
// which has to go unanswered before the next is tried. That is why this run is given 120 seconds.
TEST_F(CheckTest, SilentDirectCameraIsSearchedAtEveryStandardSpeed) {
    StartCamera({"--fault", "silent"});
    const SnapRun r = Run({"--check", "--direct"}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(StepLine(r.out, "Camera"), "Camera: failed: The camera did not answer: 60 SYNC "
                                         "frames went out at 9600 bit/s and none was "
                                         "acknowledged.");
    // 9600 is not in this list because the camera step has already tried it. The speeds are
    // expected in rising order, and the advice about cable and power comes only after the last of
    // them.
    EXPECT_EQ(StepLine(r.out, "Other speeds"),
              "Other speeds: failed: Tried 19200, 38400, 57600, 115200, 230400, 460800, 921600 "
              "bit/s: no answer at any. Check the cable, the camera's power, and that this is "
              "the camera's port.");
    EXPECT_TRUE(Contains(r.out, "Result: the camera did not answer.")) << r.out;
}

// A silent board ends with status 4, where a silent direct camera ends with 1. The wait is a
// single one of 10 seconds for the '=' command, not a count of attempts.
TEST_F(CheckTest, SilentBoardIsReported) {
    StartCamera({"--fault", "silent"});
    const SnapRun r = Run({"--check"}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(StepLine(r.out, "Camera"),
              "Camera: failed: The board did not answer the '=' command within 10 seconds: "
              "check the cable, the board's power, and that this is its port.");
}

// Ctrl-C while the board is waited for: the check stops there, but the port
// is still closed before the program ends.
TEST_F(CheckTest, InterruptStopsTheCheckAndStillClosesThePort) {
    // A silent camera keeps the check in its 10 second wait for the board, which gives the signal
    // something to interrupt. The program is started as a child process because Run gives back
    // only a finished result, and the test needs the pid while the check is still going.
    StartCamera({"--fault", "silent"});
    auto child = testutil::ChildProcess::Start(SNAP_PATH, {"--check"}, work);
    ASSERT_NE(child, nullptr);
    // The modem step is the last one reported before the camera step, so once its line is out the
    // settings, device and line steps are done and the port is open. A signal sent before that
    // could not show that an open port gets closed.
    ASSERT_TRUE(testutil::WaitFor([&] { return Contains(child->Output(), "Modem: skipped"); },
                                  std::chrono::seconds(30)))
        << child->Output();
    ASSERT_EQ(kill(child->pid(), SIGINT), 0);
    // The wait is bounded, so a check that ignores the signal fails the test instead of hanging
    // it.
    const auto end = child->WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(end.has_value()) << "the check did not end after SIGINT";
    // SIGINT's default action would end the process at once, without the closing step and without
    // an exit code. The code on the next line only means something when the process ended by
    // itself.
    EXPECT_FALSE(end->signalled) << "killed by the signal instead of stopping";
    EXPECT_EQ(end->code, 70);
    // Read again after the exit, because the lines that matter here are printed after the signal.
    const std::string out = child->Output();
    EXPECT_EQ(StepLine(out, "Camera"), "Camera: skipped: The wait for the board was cancelled.")
        << out;
    EXPECT_EQ(StepLine(out, "Leaving the link"),
              "Leaving the link: ok: The port was closed; no picture was taken.");
    EXPECT_TRUE(Contains(out, "Result: the check was cancelled.")) << out;
}

TEST_F(CheckTest, BoardThatRefusesTheCommandIsToldFromASilentOne) {
    // The fault is written as name=value, so the second '=' is the value: the command that camsim
    // refuses.
    StartCamera({"--fault", "refuse=="});
    const SnapRun r = Run({"--check"});
    // The status is 4 as for a silent board, so only the camera line tells the two apart: here a
    // frame did come back, of type 0x15 instead of 0x06.
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(StepLine(r.out, "Camera"),
              "Camera: failed: The board answered the '=' command with a frame of type 0x15 "
              "instead of an acknowledgement (0x06): it refused it.");
}

TEST_F(CheckTest, CameraAtAnotherSpeedIsFoundAndTheFixPrintedNotWritten) {
    StartCamera({"--speed", "57600"});
    // The speed is written out although the check is meant to miss the camera at it: the camera
    // talks at 57600 and the file says 9600, so the first SYNC round fails and the search starts.
    Settings({"Speed=9600"});
    const std::string before = testutil::ReadFile(work / "system.ini");
    const SnapRun r = Run({"--check", "--direct"}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    // The messages name the settings file by its resolved path. Without canonical() the comparison
    // would fail wherever the temporary folder is reached through a symbolic link.
    const std::string ini = fs::canonical(work).string() + "/system.ini";
    // The search stops at the first speed that answers: 19200 and 38400 fail, 57600 answers, and
    // 115200 and above are never tried, so they are missing from the list.
    EXPECT_EQ(StepLine(r.out, "Other speeds"),
              "Other speeds: warning: Tried 19200, 38400, 57600 bit/s: the camera answers at "
              "57600 bit/s. Put Speed=57600 in the [comms] section of " +
                  ini + " (this check does not change it).")
        << r.out;
    EXPECT_TRUE(Contains(r.out, "Result: the camera answers at 57600 bit/s, not at 9600: put "
                                "Speed=57600 in [comms] of " +
                                    ini + "."))
        << r.out;
    // The whole content is compared with the copy read before the run, so even a changed line end
    // or an added blank line would show.
    EXPECT_EQ(testutil::ReadFile(work / "system.ini"), before) << "the check changed the file";
    ExpectNoPicture();

    // With the line put in, the camera answers at once.
    Settings({"Speed=57600"});
    // With --json standard output holds the JSON alone, which is why it can be parsed as it
    // stands.
    const SnapRun fixed = Run({"--check", "--direct", "--json"});
    EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    const auto json = nlohmann::json::parse(fixed.out);
    EXPECT_EQ(json["outcome"], "camera_answered");
    EXPECT_EQ(json["configured_speed"], 57600);
    // With nothing to mend the key is still there but null; when a speed was found by the search
    // it holds the line to write, such as "Speed=38400".
    EXPECT_TRUE(json["speed_fix"].is_null());
}

TEST_F(CheckTest, JsonGivesEveryStepTheFixAndTheExitStatus) {
    StartCamera({"--speed", "38400"});
    const SnapRun r = Run({"--check", "--direct", "--json"}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    // Declared outside the assertion so that it can be used after it. If the output is not JSON,
    // the test stops here and prints the text instead of ending in an exception.
    nlohmann::json json;
    ASSERT_NO_THROW(json = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(json["outcome"], "other_speed");
    EXPECT_EQ(json["found_speed"], 38400);
    EXPECT_EQ(json["speed_fix"], "Speed=38400");
    // The status is given inside the JSON too and has to agree with the one the process ended
    // with.
    EXPECT_EQ(json["exit"], 5);
    std::vector<std::string> ids, verdicts;
    // The steps are an array, and their order is checked as well as their names. Both lists are
    // filled in the same pass, so entry i of one belongs to entry i of the other.
    for (const auto& step : json["steps"]) {
        ids.push_back(step["step"]);
        verdicts.push_back(step["verdict"]);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"settings", "device", "line", "modem", "camera",
                                             "speed", "close"}));
    // The camera step stays "failed" although the search then finds the camera: it speaks of the
    // configured speed only. The speed step is a "warning" because the camera is there but the
    // file needs a change. The modem step is skipped, not left out.
    EXPECT_EQ(verdicts,
              (std::vector<std::string>{"ok", "ok", "ok", "skipped", "failed", "warning", "ok"}));
    // The steps went to stderr as they came.
    EXPECT_TRUE(Contains(r.err, "Other speeds: warning: Tried 19200, 38400 bit/s")) << r.err;
}

TEST_F(CheckTest, PortHeldByAnotherProcessNamesIt) {
    StartCamera();
    // The holder has to be a process of its own, since the check names who holds the port by
    // process number. It is declared here so that it outlives the run below.
    serialtest::PortHolderProcess holder;
    ASSERT_TRUE(holder.Start(camsim.DevicePath()));
    const SnapRun r = Run({"--check"});
    EXPECT_EQ(r.status, 69) << r.out << r.err;
    const std::string pid = std::to_string(holder.pid());
    // The process name in brackets is part of the expected text, so it has to follow if the
    // program these tests are built into is renamed.
    EXPECT_TRUE(Contains(StepLine(r.out, "Device"),
                         camsim.DevicePath() + " is in use by process " + pid + " (check_tests)"))
        << r.out;
    EXPECT_TRUE(Contains(StepLine(r.out, "Line settings"),
                         "Line settings: failed: The port did not open: Port \"" + camsim.Port() +
                             "\" (" + camsim.DevicePath() + "): "))
        << r.out;
    // Checked apart from the start of the line, which leaves the words between the device's path
    // and the holder open.
    EXPECT_TRUE(Contains(StepLine(r.out, "Line settings"), "held by process " + pid)) << r.out;
    // A held port is found out by trying to open it: the line step fails, and the camera step is
    // then skipped with a reason of its own.
    EXPECT_EQ(StepLine(r.out, "Camera"), "Camera: skipped: Not checked: the port did not open.");
    EXPECT_TRUE(fs::is_empty(dump));
}

TEST_F(CheckTest, PortThatDoesNotExist) {
    // No camera is started, so the file is written directly instead of through Settings. The name
    // has six characters, within the limit of seven, so it is not refused as a name and the check
    // gets as far as looking for the device.
    ASSERT_TRUE(WriteSystemIni(work.string(), "nosuch"));
    const SnapRun r = Run({"--check", "--direct"});
    EXPECT_EQ(r.status, 69) << r.out << r.err;
    EXPECT_EQ(StepLine(r.out, "Device"),
              "Device: failed: Port=nosuch is /dev/nosuch. /dev/nosuch does not exist: is the "
              "adapter plugged in, and is it the right name? (tarvik-snap --list-ports lists "
              "the ports.)");
    // Here the line step is skipped, not failed as with a held port: when the device is missing no
    // open is attempted.
    EXPECT_EQ(StepLine(r.out, "Line settings"),
              "Line settings: skipped: Not checked: the port was not opened.");
    EXPECT_TRUE(Contains(r.out, "Result: the port did not open.")) << r.out;
}

TEST_F(CheckTest, UnreadableSettingsFileStopsAtTheFirstStep) {
    // A folder in the file's place exists but cannot be read as a file. This is the case for
    // status 66; a file that is simply missing is no error, and the built-in settings are used.
    fs::create_directory(work / "system.ini");
    const SnapRun r = Run({"--check"});
    EXPECT_EQ(r.status, 66) << r.out << r.err;
    EXPECT_TRUE(Contains(StepLine(r.out, "Settings file"),
                         "Settings file: failed: The settings file " +
                             fs::canonical(work).string() +
                             "/system.ini is there but cannot be used. It is not a regular "
                             "file"))
        << r.out;
    EXPECT_EQ(StepLine(r.out, "Device"),
              "Device: skipped: Not checked: the settings file cannot be used.");
}

// Limits no capture would start with are no "ok": the settings step warns,
// naming the line, and the check goes on to the camera, which answers.
TEST_F(CheckTest, RefusedQualityLimitsAreAWarning) {
    StartCamera();
    Settings({"[Quality]", "MinSharpness=1e7"});
    const SnapRun r = Run({"--check"});
    // A warning in the settings step does not change the exit status: the camera answered, so the
    // check still ends with 0.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string line = StepLine(r.out, "Settings file");
    // Finding the text at position 0 with rfind is a test of how the line begins; the rest of the
    // line is looked at separately.
    EXPECT_EQ(line.rfind("Settings file: warning: ", 0), 0u) << r.out;
    EXPECT_TRUE(Contains(line, "The quality limits are refused, so no capture starts until this "
                               "is mended: the header [Quality] at line 3 of system.ini is not "
                               "read as [quality]"))
        << line;
}

// `status` does double duty: it is the exit status expected of the check, and 0 also marks the one
// word after which the camera is reached, which decides the closing line the test expects.
struct ModemCase {
    const char* word;
    int status;
    const char* modemLine;
};

class CheckModem : public CheckTest, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(CheckModem, ResultWordIsShownAndExplained) {
    const ModemCase& c = GetParam();
    // A word with a space in it, such as NO CARRIER, goes to camsim as one argument, so it needs
    // no quotes.
    StartCamera({"--modem-result", c.word, "--connect-delay", "0"});
    // All three lines are needed: the connection makes the check use a modem at all, and the init
    // command and the number are what the expected line says was sent and dialled.
    Settings({"Connection=Modem", "ModemInit=ATZ", "Telephone=5551234"});
    const SnapRun r = Run({"--check", "--direct"}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(StepLine(r.out, "Modem"), c.modemLine) << r.out;
    // The modem is hung up whether or not the call was connected, because commands had gone out to
    // it. The words about no picture come only after a connected call.
    EXPECT_EQ(StepLine(r.out, "Leaving the link"),
              c.status == 0 ? "Leaving the link: ok: The modem was hung up (OK to ATH) and the "
                              "port closed; no picture was taken."
                            : "Leaving the link: ok: The modem was hung up (OK to ATH) and the "
                              "port closed.")
        << r.out;
    ExpectNoPicture();
}

// Only CONNECT leads on to the camera. The other words share status 69, the one also used for a
// port that does not open, so the explanation in the modem line is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Words, CheckModem,
    ::testing::Values(
        ModemCase{"CONNECT", 0,
                  "Modem: ok: The modem answered OK to the init command. It dialled 5551234 and "
                  "answered CONNECT: the call is connected."},
        ModemCase{"NO CARRIER", 69,
                  "Modem: failed: The modem answered OK to the init command. It dialled "
                  "5551234 and answered NO CARRIER: the call was answered by no modem, or the "
                  "carrier was lost: check the number and that the camera's modem is switched "
                  "on and set to answer."},
        ModemCase{"BUSY", 69,
                  "Modem: failed: The modem answered OK to the init command. It dialled "
                  "5551234 and answered BUSY: the number is engaged: the line at the camera's "
                  "end is in use; try again later."},
        ModemCase{"NO DIALTONE", 69,
                  "Modem: failed: The modem answered OK to the init command. It dialled "
                  "5551234 and answered NO DIALTONE: the modem hears no dial tone: check the "
                  "telephone cable between the modem and the wall socket."},
        ModemCase{"NO ANSWER", 69,
                  "Modem: failed: The modem answered OK to the init command. It dialled "
                  "5551234 and answered NO ANSWER: nobody picked up at the number: check that "
                  "the camera's modem is switched on and set to answer calls."},
        ModemCase{"ERROR", 69,
                  "Modem: failed: The modem answered OK to the init command. It dialled "
                  "5551234 and answered ERROR: the modem refused the dial command: check "
                  "Telephone= (digits and dial characters only) and ModemInit=."}),
    [](const auto& info) {
        // Test names may not hold spaces, so "NO CARRIER" becomes "NO_CARRIER".
        std::string name = info.param.word;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST_F(CheckTest, NoModemOnThePort) {
    StartCamera(); // a camera, no modem: nobody answers the AT command
    Settings({"Connection=Modem", "ModemInit=ATZ", "Telephone=5551234"});
    const SnapRun r = Run({"--check", "--direct"}, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 69) << r.out << r.err;
    // The init command gets 1 second, much less than the 10 seconds a board has. The speed named
    // is the one the port was set to, since a modem set to another one would seem silent too.
    EXPECT_EQ(StepLine(r.out, "Modem"),
              "Modem: failed: The modem did not answer the init command \"ATZ\" within 1 "
              "second: is a modem on this port, switched on, and set to 9600 bit/s?")
        << r.out;
    EXPECT_EQ(StepLine(r.out, "Camera"), "Camera: skipped: Not checked: the call was not "
                                         "connected.");
}

// The driver took other line settings than asked, without refusing them:
// a pseudo-terminal keeps 8 data bits and no parity whatever is asked. The
// line step says what was asked beside what was taken.
struct LineCase {
    // `lines` go into the settings file as they are. `asked` names only what the driver did not
    // take, so settings that were met are not repeated in it.
    const char* name;
    std::vector<std::string> lines;
    const char* asked; // the sentence after what the driver took
};

class CheckLine : public CheckTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CheckLine, WhatTheDriverDidNotTakeIsAWarning) {
    StartCamera();
    Settings(GetParam().lines);
    const SnapRun r = Run({"--check", "--direct"});
    // The difference is only a warning: the camera answered over the line as the driver set it, so
    // the status is 0.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The first part is the same for every case, because the pseudo-terminal ends up with 8 data
    // bits and no parity each time. Only the sentence in the middle changes with the settings.
    EXPECT_EQ(StepLine(r.out, "Line settings"),
              std::string("Line settings: warning: The port opened; the driver took 9600 bit/s, 8 "
                          "data bits, no parity, 1 stop bit, RTS/CTS flow control off. ") +
                  GetParam().asked +
                  " A pseudo-terminal carries whole bytes: its driver keeps 8 data bits and no "
                  "parity whatever is asked, so the line does not show what a real port would "
                  "do.")
        << r.out;
}

// 7.5 is asked for as 7, because only the digits at the start of the value count. With two
// differences the sentence joins them with "and" instead of giving two sentences.
INSTANTIATE_TEST_SUITE_P(
    Settings, CheckLine,
    ::testing::Values(
        LineCase{"DataBitsWithAFraction", {"DataBits=7.5"}, "It was asked for 7 data bits."},
        LineCase{"Parity", {"Parity=even"}, "It was asked for even parity."},
        LineCase{
            "Both", {"DataBits=7", "Parity=odd"}, "It was asked for 7 data bits and odd parity."}),
    [](const auto& info) { return std::string(info.param.name); });

// A modem text with a NUL is refused before DTR is raised: nothing went on
// the line, so no hang-up ran, and none is reported as unconfirmed.
TEST_F(CheckTest, AModemTextRefusedBeforeTheLineLeavesNoHangUpToConfirm) {
    StartCamera();
    // The length is given because a string built from the literal alone would end at the NUL. It
    // counts 10 characters for "ModemInit=", two for "AT", one for the NUL and one for the Z: 14.
    // It must be changed along with the text.
    Settings({std::string("ModemInit=AT\0Z", 14), "Connection=Modem", "Telephone=5551234"});
    const SnapRun r = Run({"--check", "--direct"});
    EXPECT_EQ(r.status, 69) << r.out << r.err;
    EXPECT_TRUE(Contains(StepLine(r.out, "Modem"), "\"ModemInit\" holds a NUL character")) << r.out;
    // This step is "skipped", where a modem that had been spoken to gets an "ok" with its hang-up.
    // The port had been opened, so the line still says that it was closed again.
    EXPECT_EQ(StepLine(r.out, "Leaving the link"),
              "Leaving the link: skipped: No hang-up: nothing went on the line; the port was "
              "closed again.")
        << r.out;
}

// A Port the reader refuses is told once: the port's own reason, not a
// second wording of it beside.
TEST_F(CheckTest, ARefusedPortNameIsToldOnce) {
    // The name has 10 characters, over the limit of 7.
    ASSERT_TRUE(WriteSystemIni(work.string(), "ttyUSB1234"));
    const SnapRun r = Run({"--direct"});
    EXPECT_EQ(r.status, 69);
    // The whole of standard error is compared, so a second message about the same name would fail
    // the test.
    EXPECT_EQ(r.err, "tarvik-snap: serial port did not open: Port \"ttyUSB1234\": name "
                     "refused: longer than 7 characters\n");
}

// Without a Port (no system.ini, or a key in the wrong case) both the
// capture and the check fall back to COM1, on many machines the system
// console. They are run so that they cannot open any terminal (an open is
// refused and recorded): where COM1 is the console, neither tries to open
// it, and each says why and how to name the camera's port; where it is not,
// the capture tries it as before.
TEST_F(CheckTest, TheDefaultPortIsNeverOpenedWhenItIsTheConsole) {
    // What is expected depends on the machine the test runs on, so the program's own description
    // of COM1 chooses the branch below.
    const bool console = DescribePort("COM1").isConsole;
    const std::string com1 = "/dev/ttyS0";
    // `why` is the end of the capture's message and differs by folder: no file at all, or a file
    // whose key is not read because keys are case-sensitive.
    struct Folder {
        const char* name;
        std::string ini; // "": none
        const char* why;
    } folders[] = {
        {"no settings file", "",
         "there is no settings file system.ini, so the default COM1 was tried"},
        {"port= in lower case", "[comms]\nport=pts/9\n",
         "system.ini names no Port, so the default COM1 was tried"},
    };
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.name);
        // Clears what an earlier round, or the fixture, may have left. Removing a file that is not
        // there is no error.
        std::filesystem::remove(work / "system.ini");
        if (!f.ini.empty())
            testutil::WriteFile(work / "system.ini", f.ini);
        // The guarded run refuses the listed terminals and notes each attempt in `tries`, so the
        // test can tell a program that did not try from one that tried and was turned away.
        const testutil::GuardedRun capture =
            testutil::RunGuarded(SNAP_PATH, {"--direct"}, work, testutil::TerminalDevices());
        const testutil::GuardedRun check = testutil::RunGuarded(SNAP_PATH, {"--check", "--direct"},
                                                                work, testutil::TerminalDevices());
        ASSERT_TRUE(capture.result.started && check.result.started);
        // The status is 69 on any machine: either the program declines the console itself, or its
        // attempt to open the port fails. It is the list of tries that separates the two.
        EXPECT_EQ(capture.result.exitCode, 69) << capture.err;
        EXPECT_EQ(check.result.exitCode, 69) << check.out << check.err;
        if (!console) {
            // Attempts are counted only where the device exists; elsewhere the test makes no claim
            // about them.
            if (std::filesystem::exists(com1)) {
                EXPECT_EQ(capture.tries.size(), 1u) << "COM1 is no console here: tried as before";
            }
            continue;
        }
        // The text after << is evaluated only when the comparison fails, which means the list is
        // not empty, so front() has an element to give.
        EXPECT_EQ(capture.tries, std::vector<std::string>{}) << capture.tries.front();
        EXPECT_EQ(check.tries, std::vector<std::string>{}) << check.tries.front();
        // Compared whole, with the folder's own reason at the end.
        EXPECT_EQ(capture.err,
                  std::string("tarvik-snap: serial port did not open: Port \"COM1\" "
                              "(/dev/ttyS0): the machine's system console, never opened for a "
                              "camera: name the camera's port with Port= in the [comms] section "
                              "of the settings file (tarvik-snap --list-ports lists the ports); ") +
                      f.why + "\n");
        // Only the beginning of the check's line is compared, so anything said after the advice is
        // left open.
        EXPECT_EQ(StepLine(check.out, "Device")
                      .rfind("Device: failed: No Port in the settings: the default COM1 is "
                             "/dev/ttyS0. /dev/ttyS0 is the machine's system console, which is "
                             "never opened for a camera: name the camera's port with Port= in "
                             "the [comms] section of the settings file (tarvik-snap "
                             "--list-ports lists the ports).",
                             0),
                  0u)
            << check.out;
    }
}

// What a missing system.ini means is in --help (and so in the manual page):
// no error, the built-in settings; the exit code 66 is not "missing".
TEST_F(CheckTest, HelpSaysAMissingSettingsFileIsNoError) {
    // Needs neither a camera nor a settings file.
    const SnapRun r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    // The expected text holds a line break where the help wraps, so wrapping that paragraph
    // differently means changing it here too.
    EXPECT_TRUE(Contains(r.out, "Without a system.ini in the current directory the built-in "
                                "settings are\nused, which is no error: Port COM1 (/dev/ttyS0)"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "console (on many machines COM1) is never opened")) << r.out;
    EXPECT_FALSE(Contains(r.out, "66  settings file missing")) << r.out;
}

// The settings step on the reader's own reading: what each line is taken
// as, said for every way a value can be read differently from how it is
// written.
class SettingsReadingTest : public ::testing::Test {
protected:
    // Each call writes the same file anew, so no case sees the lines of the one before. An empty
    // result means that every line is read just as it is written.
    std::vector<std::string> Notes(const std::string& text) {
        testutil::WriteFile(dir_.path() / "system.ini", text);
        return ReadSettingsAsThePortDoes(wxString((dir_.path() / "system.ini").string())).notes;
    }
    // Declared before the folder, so it is set up first and taken down last.
    wxInitializer init_; // the reader uses wxBase's files and log
    testutil::TempDir dir_;
};

TEST_F(SettingsReadingTest, EveryValueReadOtherwiseIsTold) {
    struct Case {
        const char* lines;
        std::vector<std::string> notes;
    };
    // The numbers follow how the reader converts text. 264 is 256 + 8, so its low 8 bits are 8,
    // which is valid and gives no further note; 9 survives unchanged and is refused as outside 5
    // to 8. -1 becomes 4294967296 - 1 = 4294967295, which earns a second note as no standard
    // speed. In the case with two [comms] sections Speed=1 gets no such note, because it is never
    // read.
    const Case cases[] = {
        {"Port=pts/1\n", {}},
        {"Parity=EVEN\n",
         {"Parity=EVEN is ignored: the reader takes only none, odd, even, mark or space, "
          "written exactly so; no parity is used. Write Parity=even."}},
        {"Speed=9600x\n", {"Speed=9600x is read as 9600: only the digits at the start count."}},
        {"DataBits=264\n", {"DataBits=264 is read as 8: only the low 8 bits are kept."}},
        {"Speed=-1\n",
         {"Speed=-1 is read as 4294967295: a minus sign counts down from 4294967296.",
          "Speed 4294967295 is not a standard speed: the device may refuse it."}},
        {"StopBits=3\n",
         {"StopBits=3 is ignored: the reader takes only 1, 1.5 or 2, written exactly so; 1 "
          "stop bit is used."}},
        {"Connection=modem\n",
         {"Connection=modem is ignored: the reader takes only RS422, RS232_RTSCTS, Modem, "
          "RS485 or RS232_NONE, written exactly so; RS232_NONE is used. Write "
          "Connection=Modem."}},
        {"Speed=fast\n",
         {"Speed=fast is read as 0: it does not begin with digits.",
          "A speed of 0 means \"hang up\" to a serial port: the port refuses to open with it."}},
        {"DataBits=9\n",
         {"9 data bits cannot be set on a serial port (5 to 8): the port refuses to open."}},
        {"speed=57600\n",
         {"\"speed=57600\" (line 2) is not a setting the port reads: ignored. Keys are "
          "case-sensitive: write Speed=."}},
        {"Speeds=57600\n",
         {"\"Speeds=57600\" (line 2) is read as Speed: the reader takes any line that begins "
          "with a key's name."}},
        {"Speed=57600\nSpeed=9600\n",
         {"A second Speed line (line 3) is not read: the first (line 2) counts."}},
        {"Port=ttyUSB10\n",
         {"Port \"ttyUSB10\": name refused: longer than 7 characters: a capture opens "
          "nothing."}},
        {"Speed=\n", {"Speed has no value (line 2): not read, the default stays."}},
        {"[other]\n[comms]\nSpeed=1\n",
         {"A second [comms] section (line 3) is not read: only the first one counts."}},
        // A lone CR in a file of LF lines ends the line for the reader.
        {"Telephone=555\r1234\n",
         {"\"Telephone=555\" (line 2) is cut at a carriage return (CR) inside the line: the "
          "reader ends a line at a lone CR, so \"1234\" is not part of the value. Remove the "
          "CR."}},
        {"ModemInit=AT\x01Z\n",
         {"ModemInit=AT\\x01Z (line 2) holds the control character \\x01: the reader keeps it "
          "in the value."}},
    };
    // A failed case prints its lines and the loop goes on, so one run shows all the cases that
    // differ.
    for (const Case& c : cases)
        EXPECT_EQ(Notes(std::string("[comms]\n") + c.lines), c.notes) << c.lines;
    // These files bring their own header, so they cannot go through the table, which puts a
    // correct one in front. One bad header gives three notes: the header itself, the line left
    // outside any [comms] section, and the lack of that section.
    EXPECT_EQ(Notes("[comms] ; the camera\nSpeed=9600\n"),
              (std::vector<std::string>{"The header \"[comms] ; the camera\" (line 1) is not read "
                                        "as [comms]: it must be exactly \"[comms]\", in lower "
                                        "case, with nothing after the \"]\".",
                                        "\"Speed=9600\" (line 2) is not in the [comms] "
                                        "section: not read.",
                                        "There is no [comms] section: the port uses its built-in "
                                        "defaults."}));
    // A file whose lines all end with a CR alone: those are its line ends.
    EXPECT_EQ(Notes("[comms]\rPort=pts/1\rTelephone=5551234\r"), std::vector<std::string>{});
    // A capital letter alone has the same effect as text after the bracket: the section is not
    // found and its Speed line is not read.
    EXPECT_EQ(Notes("[Comms]\nSpeed=9600\n"),
              (std::vector<std::string>{"The header \"[Comms]\" (line 1) is not read as [comms]: "
                                        "it must be exactly \"[comms]\", in lower case, with "
                                        "nothing after the \"]\".",
                                        "\"Speed=9600\" (line 2) is not in the [comms] "
                                        "section: not read.",
                                        "There is no [comms] section: the port uses its built-in "
                                        "defaults."}));
}

} // namespace
