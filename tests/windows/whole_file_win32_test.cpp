// Writing a file whole on Windows (serial/whole_file_win32.cpp): through a
// temporary name put in place, so the name holds the old contents or the
// new, and nothing else is left in the folder.
#include "posix_calls.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tarvik-whole-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
    fs::path dir;
};

TEST_F(WholeFileTest, MakesAndReplacesFilesByteForByte) {
    const fs::path file = dir / "picture.jpg";
    const std::string first("\xff\xd8 line\nend\r\n\x1a\x00 tail", 17);
    std::string error;
    ASSERT_TRUE(WriteFileWhole(file.string(), first, &error)) << error;
    EXPECT_EQ(Read(file), first); // binary: no line ends added, ^Z kept
    const std::string second = "shorter";
    ASSERT_TRUE(WriteFileWhole(file.string(), second, &error)) << error;
    EXPECT_EQ(Read(file), second);
    EXPECT_EQ(Entries(), 1u); // no temporary file left
}

TEST_F(WholeFileTest, RefusesWhatIsNoFileAndWritesIntoDevices) {
    std::string error;
    EXPECT_FALSE(WriteFileWhole(dir.string(), "x", &error));
    EXPECT_EQ(error.rfind("cannot write '" + dir.string() + "': ", 0), 0u) << error;
    EXPECT_FALSE(WriteFileWhole((dir / "no" / "such" / "f").string(), "x", &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(Entries(), 0u);
    EXPECT_TRUE(WriteFileWhole("NUL", "into the void", &error)) << error;
}

// A capture puts picture.jpg.partial over the last picture.jpg: the C
// runtime's rename refuses a target that exists, rename_over replaces it;
// a missing source leaves the target as it was.
TEST_F(WholeFileTest, RenameOverReplacesTheLastPicture) {
    const fs::path picture = dir / "picture.jpg", partial = dir / "picture.jpg.partial";
    std::ofstream(picture, std::ios::binary) << "old";
    std::ofstream(partial, std::ios::binary) << "new picture";
    ASSERT_EQ(rename_over(partial.string().c_str(), picture.string().c_str()), 0) << errno;
    EXPECT_EQ(Read(picture), "new picture");
    EXPECT_FALSE(fs::exists(partial));

    EXPECT_EQ(rename_over(partial.string().c_str(), picture.string().c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Read(picture), "new picture");
}

} // namespace
