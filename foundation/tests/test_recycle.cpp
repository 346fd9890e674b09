#include "zvFileAPI.h"
#include "zvTestTrash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// The trash of the user's data folder: the test points it into its own folder
// before anything asks for it, so the user's trash is never touched.
TEST(RecycleBin, FilesAndFoldersGoToTheTrashAndMissingOnesFail) {
    const TTestTrash trash("zv-trash");
    const fs::path& root = trash.Root();
    fs::create_directories(root / "work" / "folder" / "sub");
    std::ofstream(root / "work" / "file name.txt") << "content";
    std::ofstream(root / "work" / "folder" / "sub" / "inner.txt") << "inner";

    EXPECT_TRUE(MoveToRecycleBin((root / "work" / "file name.txt").string())) << LastRecycleError();
    EXPECT_TRUE(MoveToRecycleBin((root / "work" / "folder").string())) << LastRecycleError();
    EXPECT_FALSE(fs::exists(root / "work" / "file name.txt"));
    EXPECT_FALSE(fs::exists(root / "work" / "folder"));
    // Nothing is lost: both can be restored from the trash.
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "file name.txt"));
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "folder" / "sub" / "inner.txt"));
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "info" / "file name.txt.trashinfo"));

    EXPECT_FALSE(MoveToRecycleBin((root / "work" / "missing").string()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(LastRecycleError().empty());
}
