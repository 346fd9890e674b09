#include "zvAtomicFile.h"
#include "zvExceptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(AtomicFile, NewFileIsPrivateAndOldFileKeepsItsMode) {
    fs::path dir = fs::temp_directory_path() / ("zv-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string p = (dir / "a.txt").string();

    WriteFileAtomically(p, "one");
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadWholeFile(p), "one");

    ::chmod(p.c_str(), 0644);
    WriteFileAtomically(p, "two");
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadWholeFile(p), "two");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    fs::remove_all(dir);
}

TEST(AtomicFile, FailureReportsItAndLeavesNoTemporaryFile) {
    // Renaming over a non-empty folder fails even for root.
    fs::path dir = fs::temp_directory_path() / ("zv-atomic-dir-" + std::to_string(::getpid()));
    fs::create_directories(dir / "target");
    WriteFileAtomically((dir / "target" / "inside").string(), "keep");
    EXPECT_THROW(WriteFileAtomically((dir / "target").string(), "lost"), EOSError);
    EXPECT_EQ(ReadWholeFile((dir / "target" / "inside").string()), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    fs::remove_all(dir);
}

TEST(AtomicFile, MissingFileIsAnError) {
    EXPECT_THROW(ReadWholeFile("/nonexistent/zv/file"), EOSError);
    EXPECT_FALSE(FileExists("/nonexistent/zv/file"));
}

TEST(AtomicFile, ALimitedReadTakesUpToTheLimitAndRefusesMore) {
    fs::path dir = fs::temp_directory_path() / ("zv-atomic-limit-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string p = (dir / "a.txt").string();
    WriteFileAtomically(p, std::string(70000, 'x')); // more than one read's buffer
    EXPECT_EQ(ReadWholeFile(p, 70000).size(), 70000u);
    EXPECT_THROW(ReadWholeFile(p, 69999), EFileTooLarge);
    EXPECT_THROW(ReadWholeFile(p, 0), EFileTooLarge);
    fs::remove_all(dir);
}
