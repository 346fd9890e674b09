// Picture files compared without a window, as the host's worker threads ask:
// PNG files written here, the host's real settings store and file services.
#include "entFactory.h"
#include "lmCompare.h"
#include "zvExceptions.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

// A flat grey picture with pixels changed, as blue, green, red.
struct TPng {
    int w, h;
    std::vector<uint8_t> px;
    TPng(int width, int height) : w(width), h(height), px(size_t(width) * height * 3, 120) {}
    TPng& Set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = &px[(size_t(y) * w + x) * 3];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        return *this;
    }
};

void WritePng(const std::string& path, const TPng& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.w;
    image.height = picture.h;
    image.format = PNG_FORMAT_BGR;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, picture.px.data(), picture.w * 3, nullptr))
        << image.message;
}

class CompareFiles : public ::testing::Test {
protected:
    TTempFolder temp{"zv-lumetta"};
    TFileServicesRec files{};
    TSettingsServicesRec settings{};
    void SetUp() override {
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        CreateEntryFactory();
        FillFileServices(files);
        FillSettingsServices(settings);
        SetLumettaSettings(TLumettaSettings());
    }
    void TearDown() override {
        SetLumettaSettings(TLumettaSettings());
        ViewerOffset() = {};
        FreeEntryFactory();
        FreeGlobalSettings();
    }
    std::string Png(const std::string& name, const TPng& picture) {
        const std::string path = temp / name;
        WritePng(path, picture);
        return path;
    }
    void Store(const std::string& name, int32_t value) {
        TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Lumetta");
        GlobalSettings->WriteInteger(name, value);
        key.Close();
    }
    uint16_t Compare(const std::string& left, const std::string& right, bool local = true) {
        return LumettaCompareFiles(left, right, local, &files, &settings);
    }
};

TEST_F(CompareFiles, PairsOfPngFilesAnswerByTheirPixels) {
    struct Row {
        const char* name;
        TPng left, right;
        uint16_t answer;
    };
    const std::vector<Row> rows = {
        {"equal", TPng(5, 4), TPng(5, 4), ZV_PCR_SAME},
        {"one channel 25 off", TPng(5, 4), TPng(5, 4).Set(2, 3, 120, 145, 120), ZV_PCR_SIMILAR},
        {"one channel 26 off", TPng(5, 4), TPng(5, 4).Set(2, 3, 120, 120, 94), ZV_PCR_DIFFERENT},
        {"sizes differ, equal where they overlap", TPng(5, 4), TPng(6, 4), ZV_PCR_DIFFERENT},
        {"sizes differ the other way", TPng(5, 4), TPng(5, 2), ZV_PCR_DIFFERENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Compare(Png("l.png", row.left), Png("r.png", row.right)), row.answer);
        // The same through the host's file services.
        EXPECT_EQ(Compare(temp / "l.png", temp / "r.png", false), row.answer);
    }
}

TEST_F(CompareFiles, TheStoredViewerSettingsDecide) {
    const std::string a = Png("a.png", TPng(4, 4)), b = Png("b.png", TPng(4, 4).Set(0, 0, 146, 120, 120));
    const std::string wide = Png("wide.png", TPng(8, 8));
    EXPECT_EQ(Compare(a, b), ZV_PCR_DIFFERENT); // 26 off
    Store("Tolerance", 26);
    EXPECT_EQ(Compare(a, b), ZV_PCR_SIMILAR);
    Store("SimilarAsExact", 1);
    EXPECT_EQ(Compare(a, b), ZV_PCR_SAME);
    Store("CompareStyle", 3); // binary operations know only equal bytes
    EXPECT_EQ(Compare(a, b), ZV_PCR_DIFFERENT);
    EXPECT_EQ(Compare(a, a), ZV_PCR_SAME);
    // Stretched to the larger size, a flat picture matches a larger flat one.
    Store("CompareStyle", 1);
    EXPECT_EQ(Compare(a, wide), ZV_PCR_DIFFERENT);
    Store("AutoStretch", 1);
    EXPECT_EQ(Compare(a, wide), ZV_PCR_SAME);
    // The store is read into the call's own copy: the plug-in's settings stay.
    EXPECT_EQ(LumettaSettings().Tolerance, 25);
    EXPECT_FALSE(LumettaSettings().AutoStretch);
}

TEST_F(CompareFiles, AnUnreadableSideNeverAnswersSame) {
    const std::string good = Png("good.png", TPng(3, 3));
    const std::string corrupt = temp / "corrupt.png";
    std::ofstream(corrupt, std::ios::binary) << "\x89PNG\r\n\x1a\n but nothing after";
    EXPECT_THROW(Compare(good, temp / "missing.png"), EZVException);
    EXPECT_THROW(Compare(corrupt, corrupt), EZVException);
    EXPECT_THROW(Compare(good, corrupt), EZVException);
    EXPECT_EQ(Compare(good, ""), ZV_PCR_UNKNOWN);
    EXPECT_EQ(Compare("", ""), ZV_PCR_UNKNOWN);

    // A host that cannot open the file: its open error, not an empty picture.
    TFileServicesRec closed = files;
    closed.OpenFile = [](const char*, uint16_t) noexcept -> void* { return nullptr; };
    EXPECT_THROW(LumettaCompareFiles("remote:/a.png", "remote:/b.png", false, &closed, &settings), EFOpenError);
    // An empty file is an empty picture; against a picture, different.
    const std::string empty = temp / "empty.png";
    std::ofstream(empty).close();
    EXPECT_EQ(Compare(empty, empty), ZV_PCR_SAME);
    EXPECT_EQ(Compare(empty, good), ZV_PCR_DIFFERENT);
}

TEST_F(CompareFiles, TheComparisonWithoutWindowKeepsToOffsetZeroWhileAViewerMovesIt) {
    // Equal pictures with a pattern: any offset but (0, 0) makes them differ.
    TPng pattern(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pattern.Set(x, y, uint8_t(x * 16), uint8_t(y * 16), uint8_t((x ^ y) * 16));
    const std::string a = Png("a.png", pattern), b = Png("b.png", pattern);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, runs{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            while (!stop) {
                if (Compare(a, b) != ZV_PCR_SAME) ++wrong;
                ++runs;
            }
        });
    // The viewer side: the offset dragged and the settings changed, on this thread.
    for (int step = 0; runs < 30 || step < 200; ++step) {
        ViewerOffset() = {step % 7 - 3, step % 5 - 2};
        UpdateLumettaSettings([step](TLumettaSettings& s) {
            s.ExactColor = uint32_t(step);
            s.Tolerance = step % 40;
        });
        std::this_thread::yield();
    }
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CompareFiles, TheDifferencePictureFollowsTheColourSettings) {
    const std::string a = Png("a.png", TPng(3, 1)), b = Png("b.png", TPng(3, 1).Set(1, 0, 200, 120, 120));
    TLMComparison comparison;
    comparison.SetReader(1, std::make_unique<TLMReader>(a, true));
    comparison.SetReader(2, std::make_unique<TLMReader>(b, true));
    EXPECT_TRUE(comparison.Due());
    TLumettaSettings s;
    s.ExactColor = 0x102030;    // red 0x30, green 0x20, blue 0x10
    s.MismatchColor = 0x0000FF; // red
    comparison.Compare(CompareOptionsOf(s, 0, 0), false);
    EXPECT_FALSE(comparison.Due());
    EXPECT_EQ(comparison.Verdict(), pvDifferent);
    const TLMBitmap& d = comparison.Difference();
    ASSERT_EQ(d.Width, 3);
    const uint8_t* row = d.Row(0);
    EXPECT_EQ((std::vector<int>{row[0], row[1], row[2], row[3], row[4], row[5]}),
              (std::vector<int>{0x10, 0x20, 0x30, 0, 0, 0xFF}));
    // One side gone: the verdict says so, whatever the pixels.
    comparison.SetReader(2, nullptr);
    EXPECT_TRUE(comparison.Due());
    comparison.Compare(CompareOptionsOf(s, 0, 0), false);
    EXPECT_EQ(comparison.Verdict(), pvOneMissing);
    EXPECT_EQ(CompareResultOf(comparison.Verdict()), ZV_PCR_UNKNOWN);
    // The background colour: a system colour gives the button face.
    SetSystemButtonFace(0x123456);
    EXPECT_EQ(CompareOptionsOf(TLumettaSettings(), 0, 0).Background, 0x123456u);
    EXPECT_EQ(ResolveColour(0x00ABCDEF), 0xABCDEFu);
}

TEST_F(CompareFiles, StretchingResizesBothSidesAndSwitchingItOffReloads) {
    const std::string small = Png("small.png", TPng(2, 3)), big = Png("big.png", TPng(6, 2));
    TLMComparison comparison;
    comparison.SetReader(1, std::make_unique<TLMReader>(small, true));
    comparison.SetReader(2, std::make_unique<TLMReader>(big, true));
    const TPixelCompareOptions o = CompareOptionsOf(TLumettaSettings(), 0, 0);
    comparison.Compare(o, true);
    EXPECT_EQ(comparison.Verdict(), pvSame);
    for (int side : {1, 2}) {
        EXPECT_EQ(comparison.GetReader(side)->Bitmap().Width, 6);
        EXPECT_EQ(comparison.GetReader(side)->Bitmap().Height, 3);
    }
    EXPECT_TRUE(comparison.GetReader(1)->Stretched());
    EXPECT_EQ(comparison.GetReader(1)->Width(), 2); // as the file stores it
    comparison.Compare(o, false);
    EXPECT_EQ(comparison.Verdict(), pvDifferent);
    EXPECT_FALSE(comparison.GetReader(1)->Stretched());
    EXPECT_EQ(comparison.GetReader(1)->Bitmap().Width, 2);
    EXPECT_EQ(comparison.Difference().Width, 6);
    EXPECT_EQ(comparison.Difference().Height, 3);
}

} // namespace
