// tarvik-snap --list-ports run as a user runs it, on this machine: whatever
// ports it has (often none), the answer is clear and agrees with what the
// listing gives in this process, and --json is a JSON list.
#include "port_list.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
