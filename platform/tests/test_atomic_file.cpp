#include "zvAtomicFile.h"
#include "zvExceptions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(AtomicFile, ThroughALinkTheFileItNamesIsWrittenAndTheLinkStays) {
    const auto dir = std::filesystem::temp_directory_path() / ("zv-atomic-link-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "real");
    const std::string file = (dir / "real/a.txt").string(), link = (dir / "a.txt").string();
    WriteFileAtomically(file, "old");
    std::filesystem::create_symlink("real/a.txt", link);
    WriteFileAtomically(link, "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(file), "new");
    // A link to nothing is replaced by the file, as before.
    std::filesystem::create_symlink("real/none.txt", dir / "dangling.txt");
    WriteFileAtomically((dir / "dangling.txt").string(), "x");
    EXPECT_EQ(ReadWholeFile((dir / "dangling.txt").string()), "x");
    std::filesystem::remove_all(dir);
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

TEST(AtomicFile, AReadOfARegularFileRefusesPipesAndFoldersAtOnceAndKeepsItsLimit) {
    const fs::path dir = fs::temp_directory_path() / ("zv-atomic-regular-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "a.txt").string();
    WriteFileAtomically(file, std::string(70000, 'x'));
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadRegularFile(file).size(), 70000u);
    EXPECT_EQ(ReadRegularFile(file, 70000).size(), 70000u);
    EXPECT_THROW(ReadRegularFile(file, 69999), EFileTooLarge);
    // A pipe nobody writes to would block a plain open for good.
    for (const std::string& other : {fifo, dir.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(other);
        try {
            ReadRegularFile(other);
            ADD_FAILURE() << "read";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), EINVAL);
        }
    }
    EXPECT_THROW(ReadRegularFile((dir / "none").string()), EOSError);
    fs::remove_all(dir);
}

TEST(AtomicFile, OwnTemporaryNamesAreExactlyTheWritersOnes) {
    const std::pair<const char*, bool> rows[] = {
        {".zv2-Ab3dE6gH.tmp", true},   {"ZV2.xml.zv2-tmp-0123456789az", true},
        {"a.zv2-tmp-abcdefghijkl", true},  {".zv2-Ab3dE6g.tmp", false}, // one letter short
        {".zv2-Ab3dE6gH_.tmp", false},                              // one too many
        {".zv2-Ab3d-6gH.tmp", false},                               // not a letter or digit
        {".zv2-Ab3dE6gH.tmpx", false}, {"zv2-Ab3dE6gH.tmp", false},
        {".zv2-tmp-abcdefghijkl", false}, // no target name before it
        {"a.zv2-tmp-ABCDEFGHIJKL", false}, // the writer makes lowercase only
        {"a.zv2-tmp-abcdefghijk", false}, {"log.tmp-202401011230", false}, // a user's dated name
          {"report.tmp", false},
        {"notes.txt", false},
    };
    for (const auto& [name, own] : rows)
        EXPECT_EQ(IsOwnTemporaryName(name), own) << name;
}

TEST(AtomicFile, OnlyOurOwnLeftoversOlderThanADayAreRemoved) {
    fs::path dir = fs::temp_directory_path() / ("zv-atomic-stale-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The change time cannot be set back: the tidying is asked as of two
    // days from now, and a file "of today" gets a modification time then.
    const time_t now = std::time(nullptr) + 2 * 24 * 60 * 60;
    struct Row {
        const char* name;
        mode_t mode;
        bool today;
        bool removed;
    };
    const Row rows[] = {
        {".zv2-Ab3dE6gH.tmp", 0600, false, true},
        {"data.xml.zv2-tmp-0123456789az", 0600, false, true},
        {".zv2-Zz9yY8xX.tmp", 0600, true, false},  // a write of another run may still be going on
        {".zv2-Qq1wW2eE.tmp", 0644, false, false}, // not a mode our writers give
        {"data.xml.zv2-tmp-abcdefghijk", 0600, false, false},
        {"log.tmp-202401011230", 0600, false, false},
        {"notes.tmp", 0600, false, false},
        {"notes.txt", 0600, false, false},
    };
    auto make = [&](const std::string& name, mode_t mode, bool today) {
        const std::string p = (dir / name).string();
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0) << p;
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::fchmod(fd, mode);
        ::close(fd);
        if (today) {
            const struct timespec t[2] = {{now, 0}, {now, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
        }
    };
    for (const Row& r : rows)
        make(r.name, r.mode, r.today);
    // Names of ours that are not plain files of their own stay as they are.
    const char* const others[] = {".zv2-Fo1deR22.tmp", ".zv2-L1nkL1nk.tmp", ".zv2-HardL1nk.tmp", "kept.txt"};
    fs::create_directory(dir / others[0]);
    fs::create_symlink("notes.txt", dir / others[1]);
    make(others[3], 0600, false);
    fs::create_hard_link(dir / others[3], dir / others[2]);

    RemoveStaleTemporaryFiles(dir.string(), now);
    for (const Row& r : rows)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / r.name)), !r.removed) << r.name;
    for (const char* name : others)
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
    // As of today every leftover is young: a write into the folder keeps them.
    WriteFileAtomically((dir / "notes.txt").string(), "new");
    EXPECT_TRUE(fs::exists(dir / ".zv2-Zz9yY8xX.tmp"));
    EXPECT_EQ(ReadWholeFile((dir / "notes.txt").string()), "new");
    fs::remove_all(dir);
}
