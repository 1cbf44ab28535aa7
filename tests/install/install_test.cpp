// The programs as an engineer gets them: installed by `cmake --install` into a
// staging folder (DESTDIR), or unpacked from the Debian package with
// `dpkg-deb -x`, and started from folders that hold nothing of the source
// tree. Each test makes its own tree in a scratch folder.
#include "camsim_process.h"
#include "gui_process.h"
#include "gui_x11.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::ChildProcess;
using testutil::ReadFile;
using testutil::XConnection;

const char kTitle[] = "TARVIK Test Software";
const char kVersion[] = TARVIK_VERSION_TEXT;
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
const char* const kPrograms[] = {"tarvik", "tarvik-snap", "camsim"};

// A file of the install, under the prefix, and the mode it must have.
struct Placed {
    std::string path;
    unsigned mode;
};

// Where the freedesktop and Debian conventions put each file.
std::vector<Placed> PlacedFiles() {
    std::vector<Placed> files;
    for (const char* program : kPrograms) {
        files.push_back({std::string("bin/") + program, 0755});
        files.push_back({std::string("share/man/man1/") + program + ".1.gz", 0644});
    }
    for (const char* resource : {"mainFrm.xrc", "camDlg.xrc", "snap.xpm", "save.xpm", "dtr.xpm"})
        files.push_back({std::string("share/tarvik/") + resource, 0644});
    files.push_back({"share/applications/tarvik.desktop", 0644});
    files.push_back({"share/icons/hicolor/scalable/apps/tarvik.svg", 0644});
    for (int size : kIconSizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        files.push_back({"share/icons/hicolor/" + dir + "/apps/tarvik.png", 0644});
    }
    files.push_back({"share/doc/tarvik/copyright", 0644});
    files.push_back({"share/doc/tarvik/changelog.gz", 0644});
    // The manual pages and --help point to it.
    files.push_back({"share/doc/tarvik/README.md.gz", 0644});
    // And what it links to: the pages of docs/ and their pictures.
    for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "docs")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png")
            files.push_back({"share/doc/tarvik/docs/" + name, 0644});
        else if (entry.path().extension() == ".md")
            files.push_back({"share/doc/tarvik/docs/" + name + ".gz", 0644});
    }
    return files;
}

// A program run to its end, with what it wrote.
struct Ran {
    testutil::ProgramResult result;
    std::string out;
    std::string err;
};

Ran RunTool(const std::string& program, const std::vector<std::string>& args,
            testutil::RunOptions options = {}) {
    testutil::TempDir outputs;
    options.outFile = outputs.path() / "out";
    options.errFile = outputs.path() / "err";
    Ran ran;
    ran.result = testutil::RunProgram(program, args, options);
    ran.out = ReadFile(options.outFile);
    ran.err = ReadFile(options.errFile);
    return ran;
}

std::string Describe(const Ran& ran) {
    return "exit " + std::to_string(ran.result.exitCode) + "\nstdout:\n" + ran.out + "\nstderr:\n" +
           ran.err;
}

// The one package the package build left.
fs::path TheDeb() {
    std::vector<fs::path> debs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(DEB_DIR, ec))
        if (entry.path().extension() == ".deb")
            debs.push_back(entry.path());
    return debs.size() == 1 ? debs[0] : fs::path();
}

enum class Source { Staged, Package };

void PrintTo(Source source, std::ostream* os) {
    *os << (source == Source::Staged ? "cmake --install" : "dpkg-deb -x");
}

// A fresh install in a scratch folder, and an empty folder to start from.
class InstalledTree : public ::testing::Test {
protected:
    void Install(Source source) {
        ASSERT_FALSE(scratch_.path().empty());
        root_ = scratch_.path() / "root";
        work_ = scratch_.path() / "work";
        fs::create_directories(work_);
        if (source == Source::Staged) {
            // The default prefix of `cmake --install`, under DESTDIR.
            testutil::RunOptions options;
            options.env = {{"DESTDIR", root_.string()}};
            const Ran ran =
                RunTool(CMAKE_PROGRAM, {"--install", BUILD_DIR, "--prefix", "/usr/local"}, options);
            ASSERT_EQ(ran.result.exitCode, 0) << Describe(ran);
            prefix_ = root_ / "usr/local";
        } else {
            const fs::path deb = TheDeb();
            ASSERT_FALSE(deb.empty()) << "no single package in " << DEB_DIR;
            const Ran ran = RunTool(DPKG_DEB, {"-x", deb.string(), root_.string()});
            ASSERT_EQ(ran.result.exitCode, 0) << Describe(ran);
            prefix_ = root_ / "usr";
        }
    }

    std::string Program(const std::string& name) const { return (prefix_ / "bin" / name).string(); }

    testutil::TempDir scratch_;
    fs::path root_;   // DESTDIR, or where the package was unpacked
    fs::path prefix_; // root_/usr/local or root_/usr
    fs::path work_;   // empty: the folder the programs are started from
};

// Named after the prefix of the tree.
std::string PrefixName(const ::testing::TestParamInfo<Source>& info) {
    return info.param == Source::Staged ? "usr_local" : "usr";
}

// ---- files and command-line programs ------------------------------------------

class InstalledFiles : public InstalledTree, public ::testing::WithParamInterface<Source> {
protected:
    void SetUp() override { Install(GetParam()); }
};

TEST_P(InstalledFiles, EveryFileIsInItsPlaceWithItsMode) {
    for (const Placed& p : PlacedFiles()) {
        SCOPED_TRACE(p.path);
        struct stat st {};
        ASSERT_EQ(stat((prefix_ / p.path).c_str(), &st), 0) << "missing";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, p.mode) << std::oct << (st.st_mode & 07777);
    }
    // Folders shared with other packages must be usable by everybody.
    for (const char* dir : {"bin", "share/applications", "share/icons/hicolor/48x48/apps",
                            "share/man/man1", "share/tarvik"}) {
        struct stat st {};
        ASSERT_EQ(stat((prefix_ / dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir << " " << std::oct << (st.st_mode & 07777);
    }
}

// An icon theme takes a PNG only at the size of the folder it is in.
TEST_P(InstalledFiles, EachIconHasTheSizeOfItsFolder) {
    for (int size : kIconSizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        SCOPED_TRACE(dir);
        const std::string png = ReadFile(prefix_ / "share/icons/hicolor" / dir / "apps/tarvik.png");
        ASSERT_GE(png.size(), 24u);
        ASSERT_EQ(png.substr(1, 3), "PNG");
        auto be32 = [&](size_t at) {
            std::uint32_t v = 0;
            for (size_t i = 0; i < 4; ++i)
                v = v << 8 | static_cast<unsigned char>(png[at + i]);
            return v;
        };
        EXPECT_EQ(be32(16), static_cast<std::uint32_t>(size)); // IHDR width
        EXPECT_EQ(be32(20), static_cast<std::uint32_t>(size)); // IHDR height
    }
}

// --version of each program; the window's without a display to open.
TEST_P(InstalledFiles, EachProgramTellsTheVersionOfTheBuild) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        testutil::RunOptions options;
        options.workDir = work_;
        options.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        const Ran ran = RunTool(Program(program), {"--version"}, options);
        EXPECT_EQ(ran.result.exitCode, 0) << Describe(ran);
        EXPECT_EQ(ran.out, std::string(program) + " " + kVersion + "\n");
        EXPECT_EQ(ran.err, "");
    }
}

TEST_P(InstalledFiles, DesktopEntryValidatesAndNamesWhatIsInstalled) {
    const fs::path entry = prefix_ / "share/applications/tarvik.desktop";
    const Ran ran = RunTool(DESKTOP_FILE_VALIDATE, {entry.string()});
    EXPECT_EQ(ran.result.exitCode, 0) << Describe(ran);
    EXPECT_EQ(ran.out + ran.err, "") << "no hints either";

    std::map<std::string, std::string> keys;
    std::istringstream lines(ReadFile(entry));
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(keys["Exec"], "tarvik --workdir");
    EXPECT_EQ(keys["TryExec"], "tarvik");
    EXPECT_EQ(keys["Icon"], "tarvik");
}

TEST_P(InstalledFiles, ManualPagesRenderWithoutWarnings) {
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        const fs::path page = prefix_ / "share/man/man1" / (std::string(program) + ".1.gz");
        testutil::RunOptions options;
        options.env = {
            {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}};
        // --warnings hands groff's warnings on: a page with roff mistakes
        // says so on stderr.
        const Ran ran = RunTool(MAN_PROGRAM, {"--warnings", "-l", page.string()}, options);
        EXPECT_EQ(ran.result.exitCode, 0) << Describe(ran);
        EXPECT_EQ(ran.err, "");
        for (const std::string& part :
             {std::string("NAME\n       ") + program + " ", std::string("\nSYNOPSIS\n"),
              std::string("\nDESCRIPTION\n"), std::string("\nOPTIONS\n"), std::string("--version"),
              std::string("\nSEE ALSO\n"), std::string(program) + " " + kVersion})
            EXPECT_NE(ran.out.find(part), std::string::npos) << part << "\n" << ran.out;
    }
}

// The installed tarvik-snap, from a folder that holds only its system.ini,
// against the installed camsim.
TEST_P(InstalledFiles, SnapTakesAPictureFromAnEmptyFolder) {
    const fs::path dump = scratch_.path() / "served";
    fs::create_directories(dump);
    CamSimProcess camera(Program("camsim"));
    ASSERT_TRUE(camera.Start({"--dump", dump.string()}));
    ASSERT_TRUE(WriteSystemIni(work_.string(), camera.Port()));

    testutil::RunOptions options;
    options.workDir = work_;
    const Ran ran = RunTool(Program("tarvik-snap"), {}, options);
    EXPECT_EQ(ran.result.exitCode, 0) << Describe(ran);
    const std::string picture = ReadFile(work_ / "picture.jpg");
    ASSERT_FALSE(picture.empty());
    EXPECT_TRUE(picture == ReadFile(dump / "served.jpg")) << "not the picture camsim served";
    EXPECT_TRUE(camera.Stop());
}

INSTANTIATE_TEST_SUITE_P(Staged, InstalledFiles, ::testing::Values(Source::Staged), PrefixName);
INSTANTIATE_TEST_SUITE_P(Deb, InstalledFiles, ::testing::Values(Source::Package), PrefixName);

// ---- the window -----------------------------------------------------------------

class WindowTest : public InstalledTree {
protected:
    // The installed tarvik started in `dir`, with `env` set through env(1).
    std::unique_ptr<ChildProcess> Start(const fs::path& dir, const std::vector<std::string>& args,
                                        const std::vector<std::string>& env = {}) {
        std::vector<std::string> all = env;
        all.push_back(Program("tarvik"));
        all.insert(all.end(), args.begin(), args.end());
        auto child = ChildProcess::Start(ENV_PROGRAM, all, dir);
        EXPECT_NE(child, nullptr);
        return child;
    }

    // The main window shows; it is closed and the program ends with 0.
    void ExpectWindowThenClose(ChildProcess& app, const std::string& title = kTitle) {
        const testutil::XWindowId w = x_.WaitForWindow(title, 10s);
        ASSERT_NE(w, 0u) << app.Output();
        auto g = x_.GetGeometry(w);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->width, 650);
        EXPECT_EQ(g->height, 550);
        ASSERT_TRUE(x_.RequestClose(w));
        auto result = app.WaitExit(10s);
        ASSERT_TRUE(result) << "still running after the close";
        EXPECT_FALSE(result->signalled) << "killed by signal " << result->code;
        EXPECT_EQ(result->code, 0) << app.Output();
    }

    // One error box comes with `expected` in its text, the main window does
    // not, and after the box the program ends with a non-zero status.
    // Returns what the program said.
    std::string ExpectStartupError(ChildProcess& app, const std::string& expected) {
        EXPECT_NE(x_.WaitForWindow("Error", 10s), 0u) << app.Output();
        EXPECT_EQ(x_.FindWindows("Error").size(), 1u);
        EXPECT_TRUE(x_.FindWindows(kTitle).empty()) << "the main window must not show";
        const std::string said = app.Output();
        EXPECT_NE(said.find(expected), std::string::npos) << said;
        EXPECT_TRUE(testutil::DismissMessageBox(x_, "Error"));
        auto result = app.WaitExit(10s);
        EXPECT_TRUE(result) << "still running after the message";
        if (result) {
            EXPECT_FALSE(result->signalled) << "killed by signal " << result->code;
            EXPECT_NE(result->code, 0);
        }
        return said;
    }

    XConnection x_;
};

class InstalledWindow : public WindowTest, public ::testing::WithParamInterface<Source> {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display";
        ASSERT_TRUE(x_.ParkPointer());
        Install(GetParam());
    }
};

TEST_P(InstalledWindow, ShowsItsWindowFromAnEmptyFolder) {
    auto app = Start(work_, {});
    ASSERT_NE(app, nullptr);
    ExpectWindowThenClose(*app);
    EXPECT_TRUE(fs::is_empty(work_)) << "nothing is written at start-up";
}

// A resource folder in the working directory is taken before the installed
// one, even when it is broken: the two are never mixed.
TEST_P(InstalledWindow, WorkingDirectoryResourcesComeFirst) {
    testutil::CopyResources(prefix_ / "share/tarvik", work_);
    const fs::path xrc = work_ / "resource/mainFrm.xrc";
    std::string text = ReadFile(xrc);
    const std::string title = "<title>TARVIK Test Software</title>";
    ASSERT_NE(text.find(title), std::string::npos);
    testutil::WriteFile(xrc, text.replace(text.find(title), title.size(),
                                          "<title>Layout of the working directory</title>"));
    {
        auto app = Start(work_, {});
        ASSERT_NE(app, nullptr);
        ExpectWindowThenClose(*app, "Layout of the working directory");
    }

    testutil::WriteFile(xrc, "not a resource");
    auto app = Start(work_, {});
    ASSERT_NE(app, nullptr);
    ExpectStartupError(*app, "\"resource/mainFrm.xrc\" is missing or unreadable");
}

TEST_P(InstalledWindow, MissingResourcesNameBothPlacesLookedIn) {
    fs::remove_all(prefix_ / "share/tarvik");
    auto app = Start(work_, {});
    ASSERT_NE(app, nullptr);
    const std::string said =
        ExpectStartupError(*app, "\"resource/mainFrm.xrc\" is missing or unreadable");
    EXPECT_NE(said.find("working directory \"" + fs::canonical(work_).string() + "\""),
              std::string::npos)
        << said;
    const fs::path installed = fs::canonical(prefix_) / "share/tarvik";
    EXPECT_NE(said.find("installed folder \"" + installed.string() + "\""), std::string::npos)
        << said;
}

// What cannot be worked with is said in the same box as a missing resource.
TEST_P(InstalledWindow, RefusedCommandLinesSaySo) {
    testutil::WriteFile(scratch_.path() / "a-file", "");
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--wrokdir"}, "unknown option '--wrokdir' (see tarvik --help)"},
        {{"--workdir="}, "option --workdir= needs a folder"},
        {{"--workdir=" + (scratch_.path() / "a-file/pictures").string()},
         "cannot work in the folder \"" + (scratch_.path() / "a-file/pictures").string() + "\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto app = Start(work_, c.args);
        ASSERT_NE(app, nullptr);
        ExpectStartupError(*app, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Staged, InstalledWindow, ::testing::Values(Source::Staged), PrefixName);
INSTANTIATE_TEST_SUITE_P(Deb, InstalledWindow, ::testing::Values(Source::Package), PrefixName);

// Where the program works when told to: the menu entry's command line, and
// --workdir with a folder, for a user whose home is the test's own. The
// folder is made when missing and becomes the working directory, where the
// settings are read and the pictures written.
struct WorkDirCase {
    const char* name;
    // Files written before the start; "%" in paths, contents and the
    // variables stands for the scratch folder.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> env;
    std::vector<std::string> args; // empty: the menu entry's Exec line
    const char* expected;          // the working directory, under the scratch folder
};

void PrintTo(const WorkDirCase& c, std::ostream* os) {
    *os << c.name;
}

const WorkDirCase kWorkDirs[] = {
    {"MenuEntry", {}, {"HOME=%/home", "XDG_CONFIG_HOME="}, {}, "home/Pictures/tarvik"},
    {"MenuEntryTranslatedPicturesFolder",
     {{"home/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                      "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"}},
     {"HOME=%/home", "XDG_CONFIG_HOME="},
     {},
     "home/Bilder/tarvik"},
    {"MenuEntryConfigElsewhere",
     {{"config/user-dirs.dirs", "XDG_PICTURES_DIR=\"%/photos\"\n"}},
     {"HOME=%/home", "XDG_CONFIG_HOME=%/config"},
     {},
     "photos/tarvik"},
    {"NamedFolder", {}, {"HOME=%/home"}, {"--workdir=%/bench/camera 2"}, "bench/camera 2"},
    {"NamedFolderAsNextArgument", {}, {"HOME=%/home"}, {"--workdir", "%/bench"}, "bench"},
};

class InstalledWindowWorkDir : public WindowTest,
                               public ::testing::WithParamInterface<WorkDirCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display";
        Install(Source::Staged);
    }

    std::string Expand(std::string text) const {
        std::string out;
        for (char c : text)
            out += c == '%' ? scratch_.path().string() : std::string(1, c);
        return out;
    }
};

TEST_P(InstalledWindowWorkDir, MadeWhenMissingAndWorkedIn) {
    const WorkDirCase& c = GetParam();
    for (const auto& [path, content] : c.files) {
        fs::create_directories((scratch_.path() / path).parent_path());
        testutil::WriteFile(scratch_.path() / path, Expand(content));
    }
    std::vector<std::string> env;
    for (const std::string& e : c.env)
        env.push_back(Expand(e));
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(Expand(a));
    if (args.empty()) {
        // The command of the installed menu entry, its program found on PATH.
        std::istringstream lines(ReadFile(prefix_ / "share/applications/tarvik.desktop"));
        std::string exec;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Exec=", 0) == 0)
                exec = line.substr(5);
        ASSERT_EQ(exec.rfind("tarvik ", 0), 0u) << exec;
        std::istringstream words(exec.substr(7));
        for (std::string word; words >> word;)
            args.push_back(word);
    }
    const fs::path expected = scratch_.path() / c.expected;
    ASSERT_FALSE(fs::exists(expected));

    auto app = Start(work_, args, env);
    ASSERT_NE(app, nullptr);
    const testutil::XWindowId w = x_.WaitForWindow(kTitle, 10s);
    ASSERT_NE(w, 0u) << app->Output();
    EXPECT_TRUE(fs::is_directory(expected));
    std::error_code ec;
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(app->pid()) + "/cwd", ec);
    EXPECT_EQ(cwd, fs::canonical(expected, ec)) << ec.message();
    ASSERT_TRUE(x_.RequestClose(w));
    auto result = app->WaitExit(10s);
    ASSERT_TRUE(result) << "still running after the close";
    EXPECT_EQ(result->code, 0) << app->Output();
}

INSTANTIATE_TEST_SUITE_P(Staged, InstalledWindowWorkDir, ::testing::ValuesIn(kWorkDirs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the Debian package ---------------------------------------------------------

TEST(DebPackage, ListsEveryFileInItsPlaceOwnedByRoot) {
    const fs::path deb = TheDeb();
    ASSERT_FALSE(deb.empty()) << "no single package in " << DEB_DIR;
    const Ran ran = RunTool(DPKG_DEB, {"-c", deb.string()});
    ASSERT_EQ(ran.result.exitCode, 0) << Describe(ran);

    // Lines like "-rwxr-xr-x root/root  221280 2026-01-01 10:00 ./usr/bin/tarvik".
    std::map<std::string, std::string> listed; // path -> mode and owner
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(path.rfind("./usr/", 0), 0u) << "outside /usr: " << line;
        listed[path] = mode + " " + owner;
    }
    for (const Placed& p : PlacedFiles()) {
        const std::string mode = p.mode == 0755 ? "-rwxr-xr-x" : "-rw-r--r--";
        EXPECT_EQ(listed["./usr/" + p.path], mode + " root/root") << p.path;
    }
}

TEST(DebPackage, ControlNamesVersionDependenciesAndMaintainer) {
    const fs::path deb = TheDeb();
    ASSERT_FALSE(deb.empty()) << "no single package in " << DEB_DIR;
    std::map<std::string, std::string> field;
    for (const char* name : {"Package", "Version", "Architecture", "Depends", "Maintainer",
                             "Section", "Description"}) {
        const Ran ran = RunTool(DPKG_DEB, {"--field", deb.string(), name});
        ASSERT_EQ(ran.result.exitCode, 0) << Describe(ran);
        field[name] = ran.out;
    }
    EXPECT_EQ(field["Package"], "tarvik\n");
    EXPECT_EQ(field["Version"], std::string(kVersion) + "\n");
    EXPECT_EQ(field["Section"], "electronics\n");
    // Found by dpkg-shlibdeps from the programs themselves.
    for (const char* library :
         {"libc6", "libstdc++6", "libwxgtk3.2-1", "libwxbase3.2-1", "libjpeg62-turbo"})
        EXPECT_NE(field["Depends"].find(library), std::string::npos) << field["Depends"];
    EXPECT_NE(field["Maintainer"].find('<'), std::string::npos) << field["Maintainer"];
    EXPECT_EQ(field["Description"].rfind("test tool for a camera module on a serial line\n", 0), 0u)
        << field["Description"];
}

// No error and no warning; of the informational tags, none about the
// hardening of the programs (the usual Debian flags: fortify, relro, bind
// now, PIE, stack protector). Other notes are shown, not failed on.
TEST(DebPackage, LintianFindsNoErrorsWarningsOrMissingHardening) {
    const fs::path deb = TheDeb();
    ASSERT_FALSE(deb.empty()) << "no single package in " << DEB_DIR;
    // lintian takes half a minute on an idle machine and more on a loaded
    // one: its end is waited for, the deadline only stops a lintian that
    // hangs, within the test's own time-out.
    testutil::RunOptions options;
    options.deadline = std::chrono::seconds(110);
    const Ran ran = RunTool(LINTIAN, {"--display-info", deb.string()}, options);
    // lintian exits non-zero on errors; its tags start "E: ", "W: ", "I: ".
    EXPECT_EQ(ran.result.exitCode, 0) << Describe(ran);
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        EXPECT_EQ(line.find("hardening-no-"), std::string::npos) << line;
    }
    if (!ran.out.empty())
        std::printf("lintian:\n%s", ran.out.c_str());
}

} // namespace
