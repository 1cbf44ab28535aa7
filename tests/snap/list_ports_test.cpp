// tarvik-snap --list-ports run as a user runs it, on this machine: whatever
// ports it has (often none), the answer is clear and agrees with what the
// listing gives in this process, --json is a JSON list, and the listing
// opens no device, also where the kernel keeps spare UARTs.
#include "device_guard.h"
#include "port_list.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct SnapRun {
    int status = -1;
    std::string out, err;
};

SnapRun ListPortsRun(const std::vector<std::string>& args) {
    testutil::TempDir dir;
    testutil::RunOptions options;
    options.workDir = dir.path(); // no system.ini there: none is needed
    options.outFile = dir.path() / "out";
    options.errFile = dir.path() / "err";
    const testutil::ProgramResult r = testutil::RunProgram(SNAP_PATH, args, options);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    return {r.exitCode, testutil::ReadFile(options.outFile), testutil::ReadFile(options.errFile)};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(SnapListPorts, OneLineAPortOrAPlainNone) {
    const SnapRun run = ListPortsRun({"--list-ports"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string error;
    const std::vector<PortInfo> here = ListPorts(&error);
    ASSERT_EQ(error, "");
    const std::vector<std::string> lines = Lines(run.out);
    if (here.empty()) {
        EXPECT_EQ(run.out, "no serial ports found; a port can still be typed by name\n");
        return;
    }
    ASSERT_EQ(lines.size(), here.size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(here[i].device + "  Port=", 0), 0u) << lines[i];
        if (here[i].isConsole) {
            EXPECT_NE(lines[i].find("system console, not offered for a camera"), std::string::npos);
        }
    }
}

TEST(SnapListPorts, JsonIsAListOfPorts) {
    const SnapRun run = ListPortsRun({"--list-ports", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json list = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(list.is_discarded()) << run.out;
    ASSERT_TRUE(list.is_array()) << run.out;
    std::string error;
    EXPECT_EQ(list.size(), ListPorts(&error).size());
    for (const nlohmann::json& p : list) {
        EXPECT_TRUE(p["device"].is_string());
        EXPECT_TRUE(p["port_name"].is_string() || p["port_name"].is_null());
        EXPECT_TRUE(p["holders"].is_array());
        EXPECT_TRUE(p["offered"].is_boolean());
        EXPECT_EQ(p["offered"], !p["console"].get<bool>() && p["present"].get<bool>() &&
                                    p["terminal"].get<bool>());
        EXPECT_TRUE(p["summary"].is_string());
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The listing on this machine, under a guard that refuses and records every
// open of a terminal: it tries none, and lists what it lists unguarded.
TEST(SnapListPorts, OpensNoDevice) {
    const SnapRun plain = ListPortsRun({"--list-ports"});
    testutil::TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list-ports"}, {"--list-ports", "--json"}}) {
        const testutil::GuardedRun run =
            testutil::RunGuarded(SNAP_PATH, args, dir.path(), testutil::TerminalDevices());
        EXPECT_EQ(run.result.exitCode, 0) << run.err;
        EXPECT_EQ(run.tries, std::vector<std::string>{}) << Joined(run.tries);
        if (args.size() == 1) {
            EXPECT_EQ(run.out, plain.out);
        }
    }
}

// The 8250 driver keeps spare ports with no chip behind them, under
// /sys/devices/platform/serial8250 on most PCs; a listing that opened them
// to ask would open every one. Here sysfs gets such a port in a mount
// namespace of the listing's own (the tty class with one more link: a
// spare UART, type 0, whose device file does not exist either), and the
// listing, guarded, tries no open of it and lists what it lists without it.
TEST(SnapListPorts, SpareUartsAreToldFromSysfsNotOpened) {
    testutil::TempDir dir;
    const std::filesystem::path root = dir.path();
    const std::filesystem::path cls = root / "class-tty";
    const std::filesystem::path spare = root / "devices/platform/serial8250/tty/ttyS77";
    std::filesystem::create_directories(cls);
    std::filesystem::create_directories(spare);
    std::ofstream(spare / "type") << "0\n";
    std::ofstream(spare / "uevent") << "MAJOR=4\nMINOR=141\nDEVNAME=ttyS77\n";
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/tty"))
        std::filesystem::create_symlink(std::filesystem::read_symlink(e.path()),
                                        cls / e.path().filename());
    std::filesystem::create_symlink(spare, cls / "ttyS77");
    ASSERT_FALSE(std::filesystem::exists("/dev/ttyS77")) << "the spare must name no device";

    const SnapRun plain = ListPortsRun({"--list-ports"});
    const std::filesystem::path trace = root / "open.trace";
    std::string script = "mount --bind '" + cls.string() + "' /sys/class/tty || exit 90; exec";
    for (const std::string& arg :
         testutil::GuardCommand(trace, testutil::TerminalDevices({"/dev/ttyS77"})))
        script += " '" + arg + "'";
    script += std::string(" '") + SNAP_PATH + "' --list-ports";
    testutil::RunOptions options;
    options.workDir = root;
    options.outFile = root / "out";
    options.errFile = root / "err";
    options.env = testutil::GuardEnvironment();
    const testutil::ProgramResult r = testutil::RunProgram(
        "/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", script},
        options);
    const std::string err = testutil::ReadFile(options.errFile);
    // Making the namespace needs CAP_SYS_ADMIN, which a root CI job has.
    if (r.exitCode == 90 || err.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << err;
    ASSERT_EQ(r.exitCode, 0) << err;
    const std::vector<std::string> tries = testutil::OpenTries(trace);
    EXPECT_EQ(tries, std::vector<std::string>{}) << Joined(tries);
    EXPECT_EQ(testutil::ReadFile(options.outFile), plain.out);
}

TEST(SnapListPorts, CaptureOptionsDoNotGoWithIt) {
    const SnapRun run = ListPortsRun({"--list-ports", "--direct"});
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("option --list-ports goes with --json only, not --direct"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(SnapListPorts, AReaderThatWentAwayIsAnErrorNotASignal) {
    testutil::TempDir dir;
    testutil::RunOptions options;
    options.workDir = dir.path();
    options.errFile = dir.path() / "err";
    options.stdoutBrokenPipe = true;
    const testutil::ProgramResult r = testutil::RunProgram(SNAP_PATH, {"--list-ports"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_NE(testutil::ReadFile(options.errFile).find("cannot write to standard output"),
              std::string::npos);
}

} // namespace
