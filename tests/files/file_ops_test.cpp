// The production run's file operations: a picture moved into the run's
// folder whole or not at all (on one file system by a link, across two by a
// flushed copy), space set aside, record files that are always new, and a
// flush whose failure is told with its own cause.
#include "file_ops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under `parent`, removed at the end.
class Folder {
public:
    explicit Folder(const std::string& parent) {
        std::string pattern = parent + "/tarvik-fileops-XXXXXX";
        if (mkdtemp(&pattern[0]))
            path = pattern;
    }
    ~Folder() {
        if (!path.empty())
            fs::remove_all(path);
    }
    fs::path path;
};

dev_t DeviceOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Where the picture comes from: the run's own folder's file system, or
// another one (/dev/shm), which takes the copy's way.
struct MoveCase {
    const char* name;
    bool otherFileSystem;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class MoveFileInto : public ::testing::TestWithParam<MoveCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(run.path.empty());
        if (GetParam().otherFileSystem) {
            if (!fs::is_directory("/dev/shm") || DeviceOf("/dev/shm") == DeviceOf(run.path))
                GTEST_SKIP() << "no second file system at /dev/shm";
            work = std::make_unique<Folder>("/dev/shm");
        } else {
            work = std::make_unique<Folder>(run.path.string());
        }
        ASSERT_FALSE(work->path.empty());
        from = work->path / "picture.jpg";
        to = run.path / "0001-board.jpg";
        Put(from, picture);
    }

    Folder run{"/tmp"};
    std::unique_ptr<Folder> work;
    fs::path from, to;
    const std::string picture = std::string("\xff\xd8 a picture \0 with a zero\xff\xd9", 29);
};

TEST_P(MoveFileInto, MovesThePictureWhole) {
    std::string error;
    ASSERT_TRUE(files::MoveFileInto(from, to, &error)) << error;
    EXPECT_EQ(Contents(to), picture);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(fs::exists(to.string() + ".part"));
}

TEST_P(MoveFileInto, NeverOverwritesAndLeavesBothAsTheyWere) {
    Put(to, "an earlier run's picture");
    std::string error;
    EXPECT_FALSE(files::MoveFileInto(from, to, &error));
    EXPECT_EQ(error, "File exists");
    EXPECT_EQ(Contents(to), "an earlier run's picture");
    EXPECT_EQ(Contents(from), picture);
    EXPECT_FALSE(fs::exists(to.string() + ".part"));
}

TEST_P(MoveFileInto, AMissingPictureMakesNothing) {
    fs::remove(from);
    std::string error;
    EXPECT_FALSE(files::MoveFileInto(from, to, &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(fs::exists(to));
    EXPECT_FALSE(fs::exists(to.string() + ".part"));
}

INSTANTIATE_TEST_SUITE_P(Ways, MoveFileInto,
                         ::testing::Values(MoveCase{"Linked", false},
                                           MoveCase{"CopiedAcross", true}),
                         [](const ::testing::TestParamInfo<MoveCase>& p) {
                             return std::string(p.param.name);
                         });

class FileOps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
    Folder dir{"/tmp"};
};

TEST_F(FileOps, ReserveSpaceTakesTheSpaceForItsOwnerAlone) {
    const fs::path path = dir.path / ".space-reserve";
    Put(path, "left from before");
    std::string error;
    ASSERT_TRUE(files::ReserveSpace(path, 1 << 20, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
    // Taken on the disk, not a sparse file that a full disk would refuse
    // to fill later.
    EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 1 << 20);

    const fs::path fresh = dir.path / "fresh";
    ASSERT_TRUE(files::ReserveSpace(fresh, 4096, &error)) << error;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(FileOps, ReserveSpaceInAMissingFolderSaysWhy) {
    const fs::path path = dir.path / "gone" / ".space-reserve";
    std::string error;
    EXPECT_FALSE(files::ReserveSpace(path, 4096, &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileOps, ARecordFileIsAlwaysNew) {
    const fs::path path = dir.path / "captures.jsonl";
    std::string error;
    std::FILE* f = files::OpenNewForAppend(path, &error);
    ASSERT_NE(f, nullptr) << error;
    std::fputs("{\"capture\":1}\n", f);
    EXPECT_TRUE(files::FlushToDisk(f, &error)) << error;
    // On the disk before the stream is closed.
    EXPECT_EQ(Contents(path), "{\"capture\":1}\n");

    // Another run's records are never appended to.
    EXPECT_EQ(files::OpenNewForAppend(path, &error), nullptr);
    EXPECT_EQ(error, "File exists");
    std::fputs("{\"capture\":2}\n", f);
    std::fclose(f);
    EXPECT_EQ(Contents(path), "{\"capture\":1}\n{\"capture\":2}\n");
}

TEST_F(FileOps, AFlushThatFailsGivesItsOwnCause) {
    std::FILE* f = std::fopen("/dev/full", "w");
    if (!f)
        GTEST_SKIP() << "no /dev/full";
    std::fputs("a record", f);
    std::string error;
    EXPECT_FALSE(files::FlushToDisk(f, &error));
    EXPECT_EQ(error, "No space left on device");
    std::fclose(f);
}

} // namespace
