// The bounded reader every input goes through, against the names a careless
// script or a hostile setup hands it: a FIFO no writer ever opens (a
// reader that opened it would wait for ever), /dev/zero (a reader that read
// it would fill the memory), a directory, a link to a FIFO, a file past the
// bound, a /proc file that claims a size of 0, and the ordinary cases.
#include "read_file.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using files::ReadOutcome;

namespace {

class ReadFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-read-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads with the FIFO `fifo` (when given) let go should the reader wait
    // in it: a writer opened and closed after testutil::kHang gives such a
    // reader an end of file, so the test fails instead of hanging.
    ReadOutcome ReadGuarded(const fs::path& path, size_t most, std::string* bytes,
                            std::string* error, const fs::path& fifo = {}) {
        auto read = std::async(std::launch::async, [&] {
            return files::ReadFileBounded(path, most, path.filename().string(), bytes, error);
        });
        if (!fifo.empty() &&
            read.wait_for(testutil::kHang) != std::future_status::ready) {
            ADD_FAILURE() << "the reader waited in the FIFO for a writer";
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        return read.get();
    }

    fs::path dir;
};

struct RefusedCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make; // the name to read
    bool fifo;                                         // guard a FIFO at dir/fifo
    const char* cause;                                 // after the file's name
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadFileRefuses : public ReadFile, public ::testing::WithParamInterface<RefusedCase> {};

// What is not a regular file is refused at once, by name and kind, and the
// caller's buffer is left as it was.
TEST_P(ReadFileRefuses, NamesTheFileAndTheCause) {
    const RefusedCase& c = GetParam();
    const fs::path path = c.make(dir);
    ASSERT_FALSE(HasFatalFailure());
    std::string bytes = "untouched", error;
    EXPECT_EQ(ReadGuarded(path, files::kMaxTextFileBytes, &bytes, &error,
                          c.fifo ? dir / "fifo" : fs::path()),
              ReadOutcome::Refused);
    EXPECT_EQ(error, path.filename().string() + c.cause);
    EXPECT_EQ(bytes, "untouched");
}

fs::path MakeFifo(const fs::path& dir) {
    EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0) << std::strerror(errno);
    return dir / "fifo";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadFileRefuses,
    ::testing::Values(
        RefusedCase{"FifoWithoutWriter", MakeFifo, true, " is not a regular file (a FIFO)"},
        RefusedCase{"LinkToFifo",
                    [](const fs::path& dir) {
                        MakeFifo(dir);
                        fs::create_symlink("fifo", dir / "limits.ini");
                        return dir / "limits.ini";
                    },
                    true, " is not a regular file (a FIFO)"},
        RefusedCase{"DevZero", [](const fs::path&) { return fs::path("/dev/zero"); }, false,
                    " is not a regular file (a character device)"},
        RefusedCase{"Directory",
                    [](const fs::path& dir) {
                        fs::create_directory(dir / "golden.png");
                        return dir / "golden.png";
                    },
                    false, " is not a regular file (a directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bound holds whatever the file claims: one byte past it is refused
// before a read (the size says so), and a /proc file whose size reads 0 is
// refused once the read passes the bound.
TEST_F(ReadFile, RefusesWhatPassesTheBound) {
    std::ofstream(dir / "big.ini", std::ios::binary) << std::string(11, 'x');
    std::ofstream(dir / "fits.ini", std::ios::binary) << std::string(10, 'x');
    std::string bytes, error;
    EXPECT_EQ(ReadGuarded(dir / "big.ini", 10, &bytes, &error), ReadOutcome::Refused);
    EXPECT_EQ(error, "big.ini is larger than 10 bytes");
    EXPECT_EQ(ReadGuarded(dir / "fits.ini", 10, &bytes, &error), ReadOutcome::Read);
    EXPECT_EQ(bytes, std::string(10, 'x'));

    struct stat st {};
    ASSERT_EQ(stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0); // what makes it the case
    error.clear();
    EXPECT_EQ(files::ReadFileBounded("/proc/self/status", 10, "status", &bytes, &error),
              ReadOutcome::Refused);
    EXPECT_EQ(error, "status is larger than 10 bytes");
    EXPECT_EQ(files::GroupedBytes(files::kMaxPictureFileBytes), "67,108,864");
}

// A name that is not there is Missing (a caller may take it as no file);
// with no buffer the file is only checked; an empty file is read as empty.
TEST_F(ReadFile, MissingCheckedAndEmpty) {
    std::string bytes = "kept", error;
    EXPECT_EQ(ReadGuarded(dir / "system.ini", 100, &bytes, &error), ReadOutcome::Missing);
    EXPECT_EQ(error, "cannot read system.ini: No such file or directory");
    fs::create_symlink("absent", dir / "dangling.ini");
    EXPECT_EQ(ReadGuarded(dir / "dangling.ini", 100, &bytes, &error), ReadOutcome::Missing);
    EXPECT_EQ(bytes, "kept");

    std::ofstream(dir / "settings.ini", std::ios::binary) << "[comms]\n";
    EXPECT_EQ(ReadGuarded(dir / "settings.ini", 100, nullptr, &error), ReadOutcome::Read);
    std::ofstream(dir / "empty.ini", std::ios::binary);
    EXPECT_EQ(ReadGuarded(dir / "empty.ini", 100, &bytes, &error), ReadOutcome::Read);
    EXPECT_EQ(bytes, "");
}

} // namespace
