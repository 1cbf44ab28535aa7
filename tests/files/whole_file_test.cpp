// The whole-file writer against every kind of name a user may hand it: a
// symbolic link (one, a chain, dangling, a loop), a hard link, a terminal, a
// FIFO, the process's own descriptors, a disk, and files whose mode and
// owner must survive the replacement. Each case looks at what is on the
// disk afterwards: which name holds what, what kind of thing each name is,
// and that no temporary file is left anywhere.
#include "pty.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct stat Lstat(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// Reads from fd until `want` bytes came or 10 s passed without any.
std::string ReadFrom(int fd, size_t want) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

class WholeFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-whole-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Other users (the dropped child below) may work in it.
        fs::permissions(dir, fs::perms::all);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Every name under dir, recursively, sorted: a temporary file left
    // anywhere shows here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            names.push_back(e.path().lexically_relative(dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// ---- symbolic links -----------------------------------------------------------

struct LinkCase {
    const char* name;
    // Links to make, in order: (link name, its text), both under dir.
    std::vector<std::pair<std::string, std::string>> links;
    const char* written;            // the name handed to the writer
    const char* target;             // the file that must end up with the contents
    bool targetExisted;             // it held "old" before
    std::vector<std::string> names; // everything under dir afterwards
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class ThroughLinks : public WholeFile, public ::testing::WithParamInterface<LinkCase> {};

// The link stays a link (each of a chain), its final target gets the new
// contents, and the temporary file was beside the target: nothing is left
// in either directory.
TEST_P(ThroughLinks, WriteTheTargetAndKeepTheLinks) {
    const LinkCase& c = GetParam();
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    if (c.targetExisted)
        Write(dir / c.target, "old");
    for (const auto& [link, text] : c.links) {
        const std::string to = text[0] == '@' ? (dir / text.substr(1)).string() : text;
        ASSERT_EQ(symlink(to.c_str(), (dir / link).c_str()), 0) << link;
    }
    std::string error;
    ASSERT_TRUE(WriteFileWhole((dir / c.written).string(), "new contents", &error)) << error;
    EXPECT_EQ(Read(dir / c.target), "new contents");
    for (const auto& [link, text] : c.links)
        EXPECT_TRUE(S_ISLNK(Lstat(dir / link).st_mode)) << link << " is no longer a link";
    EXPECT_TRUE(S_ISREG(Lstat(dir / c.target).st_mode));
    EXPECT_EQ(Names(), c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ThroughLinks,
    ::testing::Values(
        // "a/report.json -> ../b/report.json": relative to the link's folder.
        LinkCase{"RelativeLink",
                 {{"a/report.json", "../b/report.json"}},
                 "a/report.json",
                 "b/report.json",
                 true,
                 {"a", "a/report.json", "b", "b/report.json"}},
        LinkCase{"AbsoluteLink",
                 {{"a/report.json", "@b/report.json"}},
                 "a/report.json",
                 "b/report.json",
                 true,
                 {"a", "a/report.json", "b", "b/report.json"}},
        // A chain: each link's text is read relative to where that link is.
        LinkCase{"Chain",
                 {{"a/first", "second"}, {"a/second", "@b/third"}, {"b/third", "final.txt"}},
                 "a/first",
                 "b/final.txt",
                 true,
                 {"a", "a/first", "a/second", "b", "b/final.txt", "b/third"}},
        // A link whose target is not there yet: the target is made.
        LinkCase{"Dangling",
                 {{"a/log.txt", "../b/log.txt"}},
                 "a/log.txt",
                 "b/log.txt",
                 false,
                 {"a", "a/log.txt", "b", "b/log.txt"}},
        // A link to a folder on the way is the kernel's to follow.
        LinkCase{"FolderLink",
                 {{"a/to-b", "../b"}},
                 "a/to-b/log.txt",
                 "b/log.txt",
                 true,
                 {"a", "a/to-b", "b", "b/log.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeFile, LinksThatLeadNowhereAreRefusedAndNothingIsMade) {
    const struct {
        const char* name;
        const char* text;   // of dir/link
        const char* reason; // after "cannot write '<dir>/link' "
    } cases[] = {
        {"IntoAMissingFolder", "missing/log.txt",
         "(a link to '<dir>/missing/log.txt'): No such file or directory"},
        {"Loop", "link", ": Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "link");
        ASSERT_EQ(symlink(c.text, (dir / "link").c_str()), 0);
        std::string error;
        EXPECT_FALSE(WriteFileWhole((dir / "link").string(), "text", &error));
        std::string reason = c.reason;
        const size_t at = reason.find("<dir>");
        if (at != std::string::npos)
            reason.replace(at, 5, dir.string());
        EXPECT_EQ(error, "cannot write '" + (dir / "link").string() + "'" +
                             (reason[0] == ':' ? "" : " ") + reason);
        EXPECT_EQ(Names(), std::vector<std::string>{"link"});
    }
}

// ---- hard links ---------------------------------------------------------------

// A file with a second name is replaced like any other: the name written
// gets the new contents, the other keeps the old file whole (never half of
// the new one), and the new file has the old one's mode.
TEST_F(WholeFile, HardLinkedFileIsReplacedAndTheOtherNameKeepsTheOldFile) {
    Write(dir / "settings.ini", "old settings");
    ASSERT_EQ(chmod((dir / "settings.ini").c_str(), 0604), 0);
    ASSERT_EQ(link((dir / "settings.ini").c_str(), (dir / "copy.ini").c_str()), 0);
    const ino_t oldInode = Lstat(dir / "copy.ini").st_ino;
    std::string error;
    ASSERT_TRUE(WriteFileWhole((dir / "settings.ini").string(), "new settings", &error)) << error;
    EXPECT_EQ(Read(dir / "settings.ini"), "new settings");
    EXPECT_EQ(Read(dir / "copy.ini"), "old settings");
    EXPECT_EQ(Lstat(dir / "copy.ini").st_ino, oldInode);
    EXPECT_EQ(Lstat(dir / "copy.ini").st_nlink, 1u);
    EXPECT_EQ(Lstat(dir / "settings.ini").st_mode & 07777, 0604u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"copy.ini", "settings.ini"}));
}

// ---- things that are not files --------------------------------------------------

// A terminal (a pseudo-terminal here, as the console or a serial port would
// be) is refused as an output file, by its name or through a link, and
// nothing goes down it: the first bytes its other end reads are those
// written to it after the refusals.
TEST_F(WholeFile, TerminalIsRefusedAndGetsNothing) {
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty)) << std::strerror(errno);
    ASSERT_EQ(symlink(pty.slavePath.c_str(), (dir / "out").c_str()), 0);
    for (const std::string& name : {pty.slavePath, (dir / "out").string()}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(WriteFileWhole(name, "to the terminal\n", &error));
        EXPECT_EQ(error.rfind("cannot write '" + name + "'", 0), 0u) << error;
        EXPECT_NE(error.find(": a terminal (the console, a serial port or a pseudo-terminal) "
                             "is not an output file"),
                  std::string::npos)
            << error;
        EXPECT_TRUE(S_ISCHR(Lstat(pty.slavePath).st_mode));
    }
    ASSERT_EQ(write(pty.slave, "after", 5), 5);
    EXPECT_EQ(ReadFrom(pty.master, 5), "after");
    EXPECT_TRUE(S_ISLNK(Lstat(dir / "out").st_mode));
    EXPECT_EQ(Names(), std::vector<std::string>{"out"});
    ClosePty(pty);
}

// /dev/null is a character device but no terminal: still written into.
TEST_F(WholeFile, NullDeviceIsStillWritten) {
    std::string error;
    EXPECT_TRUE(WriteFileWhole("/dev/null", "nothing\n", &error)) << error;
    EXPECT_TRUE(S_ISCHR(Lstat("/dev/null").st_mode));
}

// A named pipe: the bytes go to its reader. The reader is there first (a
// writer waits for one), so the test needs no thread; a writer that
// replaced the pipe would leave the reader with nothing.
TEST_F(WholeFile, FifoIsWrittenIntoNotReplaced) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    std::string error;
    EXPECT_TRUE(WriteFileWhole(fifo.string(), "through the pipe", &error)) << error;
    EXPECT_EQ(ReadFrom(reader, 16), "through the pipe");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    EXPECT_EQ(Names(), std::vector<std::string>{"pipe"});
}

// /dev/stdout and its kin name a descriptor of this process: the bytes go
// through it, after what went there before, whatever it holds (a pipe has
// no name to follow at all).
TEST_F(WholeFile, OwnDescriptorsAreWrittenThrough) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const int file = open((dir / "redirected").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "before\n", 7), 7);
    const ino_t inode = Lstat(dir / "redirected").st_ino;
    for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        SCOPED_TRACE(prefix);
        std::string error;
        ASSERT_TRUE(WriteFileWhole(prefix + std::to_string(pipeFds[1]), "piped", &error)) << error;
        EXPECT_EQ(ReadFrom(pipeFds[0], 5), "piped");
        ASSERT_TRUE(WriteFileWhole(prefix + std::to_string(file), "after\n", &error)) << error;
    }
    // A link in the folder to the descriptor, as a script might make.
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(file)).c_str(), (dir / "out").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteFileWhole((dir / "out").string(), "linked\n", &error)) << error;
    close(file);
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(Read(dir / "redirected"), "before\nafter\nafter\nlinked\n");
    EXPECT_EQ(Lstat(dir / "redirected").st_ino, inode) << "the open file was replaced";
    EXPECT_TRUE(S_ISLNK(Lstat(dir / "out").st_mode));
    EXPECT_EQ(Names(), (std::vector<std::string>{"out", "redirected"}));
}

// A disk named by mistake (here through a link, so that the test itself
// never names one) is refused before anything is opened.
TEST_F(WholeFile, DiskIsRefused) {
    std::string disk;
    for (const auto& e : fs::directory_iterator("/dev"))
        if (e.is_block_file()) {
            disk = e.path().string();
            break;
        }
    if (disk.empty())
        GTEST_SKIP() << "no block device on this machine";
    ASSERT_EQ(symlink(disk.c_str(), (dir / "report.json").c_str()), 0);
    std::string error;
    EXPECT_FALSE(WriteFileWhole((dir / "report.json").string(), "text", &error));
    EXPECT_EQ(error, "cannot write '" + (dir / "report.json").string() + "' (a link to '" + disk +
                         "'): a block device (a disk) is never written");
    EXPECT_TRUE(S_ISLNK(Lstat(dir / "report.json").st_mode));
    EXPECT_EQ(Names(), std::vector<std::string>{"report.json"});
}

// ---- mode and owner --------------------------------------------------------------

// A file replaced keeps its permission bits (a new one gets the usual ones),
// and, for root, its owner and group: a settings file of another user stays
// theirs.
TEST_F(WholeFile, ReplacedFileKeepsItsModeAndOwner) {
    const fs::path path = dir / "system.ini";
    Write(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 65534 : geteuid(); // nobody
    const gid_t group = root ? 65534 : getegid();
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    std::string error;
    ASSERT_TRUE(WriteFileWhole(path.string(), "new", &error, 0600)) << error;
    EXPECT_EQ(Read(path), "new");
    const struct stat st = Lstat(path);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode asked for is for new files only";
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);

    // A new file: the mode asked for.
    ASSERT_TRUE(WriteFileWhole((dir / "new.ini").string(), "x", &error, 0600)) << error;
    EXPECT_EQ(Lstat(dir / "new.ini").st_mode & 07777, 0600u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"new.ini", "system.ini"}));
}

// A user who may replace a file but not give it away: the write still
// succeeds, with the mode kept and the owner the user's own. Run as nobody
// in a child (as root, which the CI is, the parent gives the file to root).
TEST_F(WholeFile, UserWhoCannotKeepTheOwnerStillWritesAndKeepsTheMode) {
    const fs::path path = dir / "shared.log";
    Write(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        std::string error;
        _exit(WriteFileWhole(path.string(), "written by another user", &error) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the write failed (2: could not drop to nobody)";
    EXPECT_EQ(Read(path), "written by another user");
    EXPECT_EQ(Lstat(path).st_mode & 07777, 0666u);
    EXPECT_EQ(Names(), std::vector<std::string>{"shared.log"});
}

} // namespace
