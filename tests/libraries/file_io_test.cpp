// Whole-file reading and temp-then-rename writing.
#include "libraries/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace vorlind {
namespace {

TEST(FileIo, WritesWithTheUsualModeAndReplacesOnlyWhenAsked) {
    test::TempDir dir;
    // The mask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early. With 027 a new file gets 0666 & ~027 = 0640.
    const mode_t old = ::umask(027);
    EXPECT_EQ(currentUmask(), 027u);
    writeFileAtomically(dir / "a", std::vector<std::uint8_t>{1, 2});
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // With false as the last argument an existing file is an error, and its old bytes must survive
    // the refused write.
    EXPECT_THROW(writeFileAtomically(dir / "a", std::vector<std::uint8_t>{3}, false), FileError);
    EXPECT_EQ(test::fileBytes(dir / "a"), (std::vector<std::uint8_t>{1, 2}));
    writeFileAtomically(dir / "a", std::vector<std::uint8_t>{3}, true);
    EXPECT_EQ(readFileBytes(dir / "a"), (std::vector<std::uint8_t>{3}));
    // Neither the refused write nor the two successful ones may leave a temporary file behind.
    EXPECT_EQ(test::folderEntries(dir.str()), (std::vector<std::string>{"a"}));
}

TEST(FileIo, AnUncommittedTemporaryFileIsRemoved) {
    test::TempDir dir;
    {
        // Nothing commits the file, so the end of this block must delete it.
        TempFileBeside tmp(dir / "b.lib");
        tmp.write(std::vector<std::uint8_t>{9});
        EXPECT_EQ(test::folderEntries(dir.str()).size(), 1u);
    }
    EXPECT_TRUE(test::folderEntries(dir.str()).empty());
}

TEST(FileIo, ReadingRefusesFoldersAndFilesAboveTheLimit) {
    test::TempDir dir;
    test::writeBytes(dir / "c", std::vector<std::uint8_t>(100, 7));
    // The limit is inclusive: 100 bytes pass with 100 and fail with 99.
    EXPECT_EQ(readFileBytes(dir / "c", 100).size(), 100u);
    EXPECT_THROW(readFileBytes(dir / "c", 99), FileError);
    EXPECT_THROW(readFileBytes(dir.str()), FileError);
    EXPECT_THROW(readFileBytes(dir / "absent"), FileError);
}

}  // namespace
}  // namespace vorlind
