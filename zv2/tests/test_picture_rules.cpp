// zv2 started as a real process comparing picture pairs by a rules set that
// the picture plug-in in the program folder handles: its verdict is the
// run's, also when the comparison runs in the background of a script.
#include "zv2Run.h"

#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A grey picture, one pixel changed by delta in its red channel.
void WritePng(const fs::path& path, int w, int h, int delta = 0) {
    // Pixels are packed as three bytes each with no padding between rows, which is why the write
    // below passes w * 3 as its row stride. Byte 0 is the red value of the top left pixel: delta
    // 25 stores 145 there. The cast to uint8_t wraps, so a delta above 135 would come out darker.
    std::vector<uint8_t> pixels(size_t(w) * h * 3, 120);
    pixels[0] = uint8_t(120 + delta);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    // Callers pass paths in folders that may not exist yet, such as L/same.png, and libpng creates
    // no folders.
    fs::create_directories(path.parent_path());
    // A failed ASSERT leaves just this helper: the failure counts against the test, but the test
    // runs on.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), w * 3, nullptr)) << image.message;
}

// Process id and test name make the folder unique, so tests running side by side do not share
// files. The same folder goes to RunZv2 as home, which is where the run finds the rules written
// here.
class PictureRules : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        home = fs::temp_directory_path() / ("zv-picrules-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home / "config/Tresswick Software/Zorvane");
        // The stream is a temporary that closes at the end of the statement, so the rules are on
        // disk before a test starts zv2.
        std::ofstream(home / "config/Tresswick Software/Zorvane/Rules.xml")
            << "<?xml version=\"1.0\"?>\n<zv_settings><rules><list name=\"Pictures\">"
               "<str_val name=\"RulesClass\" value=\"TRegulor\" />"
               "<str_val name=\"FileTypes\" value=\"*.png\" />"
               "<str_val name=\"HandledBy\" value=\"Lumetta\" />"
               "</list></rules></zv_settings>\n";
    }
    void TearDown() override { fs::remove_all(home); }
};

// The left picture stays the same and the right one is rewritten for each row. Red values of 120
// against 145 must still be similar, 120 against 146 different, which pins the limit from both
// sides. In the last row all pixels hold 120, so nothing but the width can cause the verdict.
TEST_F(PictureRules, TheQuickComparisonTakesThePluginsVerdict) {
    struct Row {
        const char* name;
        int rightWidth, delta;
        int exitCode; // 0 same, 1 similar, 2 different, 3 error
    } rows[] = {
        {"equal pixels", 6, 0, 0},
        {"one channel 25 off", 6, 25, 1},
        {"one channel 26 off", 6, 26, 2},
        {"sizes differ, equal where they overlap", 7, 0, 2},
    };
    WritePng(home / "left.png", 6, 4);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WritePng(home / "right.png", row.rightWidth, 4, row.delta);
        Zv2Result r = RunZv2({"/qc=rules", (home / "left.png").string(), (home / "right.png").string()}, home);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    }
    // A side that is no picture: unknown, never the same.
    std::ofstream(home / "broken.png") << "no picture";
    std::ofstream(home / "other.png") << "no picture either";
    for (const char* right : {"left.png", "other.png"}) {
        Zv2Result r = RunZv2({"/qc=rules", (home / "broken.png").string(), (home / right).string()}, home);
        EXPECT_EQ(r.exitCode, 3) << right << "\n" << r.err;
    }
}

// The script sorts the files into two folders by their verdict, so the verdicts can be read from
// disk afterwards.
TEST_F(PictureRules, TheBackgroundComparisonOfAFolderPairAsksThePlugin) {
    const fs::path L = home / "L", R = home / "R";
    WritePng(L / "same.png", 5, 5);
    WritePng(R / "same.png", 5, 5);
    WritePng(L / "changed.png", 5, 5);
    WritePng(R / "changed.png", 5, 5, 60);
    // The same pixels in other bytes: only the plug-in can tell they match.
    WritePng(L / "recoded.png", 5, 5);
    {
        std::vector<uint8_t> pixels(75, 120);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 5;
        image.height = 5;
        image.format = PNG_FORMAT_RGBA;
        // Four bytes for each of 25 pixels, 20 to a row. The loop sets bytes 3, 7, up to 99, the
        // alpha values, to opaque, so the colours equal those of the left picture.
        std::vector<uint8_t> rgba(100, 120);
        for (size_t i = 3; i < rgba.size(); i += 4)
            rgba[i] = 255;
        ASSERT_TRUE(png_image_write_to_file(&image, (R / "recoded.png").c_str(), 0, rgba.data(), 20, nullptr));
    }
    fs::create_directories(home / "exact");
    fs::create_directories(home / "diff");
    const fs::path script = home / "compare.txt";
    // The two folders after the script on the command line stand for %1 and %2. The selections by
    // verdict must follow the comparison.
    std::ofstream(script) << "load %1 %2\nexpand all\nselect all.files\ncompare rules-based\n"
                             "select lt.exact.files\ncopyto lt path:relative \"%HOME%/exact\"\n"
                             "select lt.diff.files\ncopyto lt path:relative \"%HOME%/diff\"\n";
    Zv2Result r = RunZv2({"--silent", "@" + script.native(), L.string(), R.string()}, home);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(home / "exact/same.png"));
    EXPECT_TRUE(fs::exists(home / "exact/recoded.png")) << "same pixels, other bytes";
    EXPECT_TRUE(fs::exists(home / "diff/changed.png"));
    // Guards against a comparison that calls everything equal.
    EXPECT_FALSE(fs::exists(home / "exact/changed.png"));
}

} // namespace
