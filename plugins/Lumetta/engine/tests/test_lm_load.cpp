/*
 * Writes small picture files into a temporary folder and loads them back, to pin down how a file
 * finds its decoder and what is raised when none takes it. Pictures come in by three ways:
 * straight from disk, through a table of host file services, and through a reader that keeps the
 * file's name so it can load again. The remaining tests cover which image of an icon is shown and
 * how stretching behaves. Each test owns its folder, so none relies on files left by another.
 */
#include "entFactory.h"
#include "lmReader.h"
#include "lmTestWriters.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

// Emptiness is settled before the format is: empty.psd loads here, although a .psd with bytes in
// it is refused in a later test. The result has no pixels and a depth of 0.
TEST(LumettaLoad, EmptyFilesLoadAsEmptyBitmaps) {
    TTempFolder tmp("lmload");
    for (const char* name : {"empty.png", "empty.jpg", "empty", "empty.psd"}) {
        SCOPED_TRACE(name);
        WriteFile(tmp / name, {});
        const TLMBitmap b = LoadPictureFile(tmp / name);
        EXPECT_TRUE(b.Empty());
        EXPECT_EQ(b.BitsPerPixel, 0);
    }
}

TEST(LumettaLoad, HostFilesLoadAndAFileTheHostCannotOpenRaisesTheOpenError) {
    TTempFolder tmp("lmload");
    // The settings come up first, then the entry factory, then the table of services; the end of
    // the test takes factory and settings down in reverse.
    InitGlobalSettings(ssIni, tmp / "ZV2.ini");
    CreateEntryFactory();
    TFileServicesRec services{};
    FillFileServices(services);
    WritePng(tmp / "a.png", 5, 4, TPngSpec{});
    WriteFile(tmp / "empty.png", {});
    const TLMBitmap b = LoadPictureFromHost(services, tmp / "a.png");
    EXPECT_EQ(b.Width, 5);
    EXPECT_EQ(b.Height, 4);
    EXPECT_TRUE(LoadPictureFromHost(services, tmp / "empty.png").Empty());
    EXPECT_THROW(LoadPictureFromHost(services, tmp / "missing.png"), EFOpenError);
    // Names that are not on the disk go to the host; local mode never does.
    EXPECT_THROW(LoadPicture(tmp / "missing.png", false, &services), EFOpenError);
    EXPECT_THROW(LoadPicture(tmp / "missing.png", true, nullptr), EFOpenError);
    EXPECT_EQ(LoadPicture(tmp / "a.png", false, &services).Width, 5);
    // A read the host fails is that error, not the end of a short picture.
    WriteJpeg(tmp / "a.jpg", 5, 4, TJpegSpec{});
    WriteTiff(tmp / "a.tif", 5, 4, TTiffSpec{});
    WriteBmp(tmp / "a.bmp", 5, 4, TBmpSpec{});
    // A copy with only Read replaced, so opening still works and the failure comes from the first
    // read. A negative count means an error, which must not be taken for the end of the data.
    TFileServicesRec failing = services;
    failing.Read = [](void*, void*, int32_t) noexcept -> int32_t { return -1; };
    for (const char* name : {"a.png", "a.jpg", "a.tif", "a.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(LoadPictureFromHost(failing, tmp / name), EReadError);
    }
    FreeEntryFactory();
    FreeGlobalSettings();
}

TEST(LumettaLoad, DataNoDecoderTakesIsNotSupported) {
    TTempFolder tmp("lmload");
    WritePng(tmp / "good.png", 40, 30, TPngSpec{});
    const std::vector<uint8_t> good = ReadFileBytes(tmp / "good.png");
    const struct {
        std::string Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"text.png", {'h', 'e', 'l', 'l', 'o'}},
        {"text.unknown", {'h', 'e', 'l', 'l', 'o'}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        // Formats of the file masks without a decoder here, whatever they hold.
        {"unsupported.psd", good},
        {"unsupported.wmf", good},
        {"unsupported.PCD", good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(tmp / c.Name, c.Bytes);
        // Caught by hand rather than with EXPECT_THROW, because the message is checked as well as
        // the type. An exception of another type escapes and fails the test.
        try {
            LoadPictureFile(tmp / c.Name);
            ADD_FAILURE() << "loaded";
        } catch (const ELMPictureError& e) {
            EXPECT_STREQ(e.what(), LMFormatNotSupported);
        }
    }
    // The content decides when the extension names no format.
    WriteFile(tmp / "good.data", good);
    EXPECT_EQ(LoadPictureFile(tmp / "good.data").Width, 40);
}

TEST(LumettaLoad, TheExtensionChoosesTheDecoderAndContentOnlyWithoutOne) {
    TTempFolder tmp("lmload");
    WriteBmp(tmp / "a.bmp", 7, 5, TBmpSpec{});
    const std::vector<uint8_t> bmp = ReadFileBytes(tmp / "a.bmp");
    // The same BMP bytes under eight names. A known extension binds the choice, in upper or lower
    // case, so bitmap.jpg fails; no extension or an unknown one such as .xyz leaves it to the
    // content.
    const struct {
        const char* Name;
        bool Loads;
    } cases[] = {{"bitmap.jpg", false}, {"bitmap.JPEG", false}, {"bitmap.png", false},
                 {"bitmap.BMP", true},  {"bitmap.dib", true},   {"bitmap", true},
                 {"bitmap.xyz", true},  {"bitmap.psd", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(tmp / c.Name, bmp);
        if (c.Loads) {
            EXPECT_EQ(LoadPictureFile(tmp / c.Name).Width, 7);
        } else {
            try {
                LoadPictureFile(tmp / c.Name);
                ADD_FAILURE() << "loaded";
            } catch (const ELMPictureError& e) {
                EXPECT_STREQ(e.what(), LMFormatNotSupported);
            }
        }
    }
}

TEST(LumettaLoad, AnIconShowsItsLargestImage) {
    TTempFolder tmp("lmload");
    // Size decides, not depth: 48 x 40 is 1920 pixels against 1024 for the 32-bit image and 256
    // for the first. The winner sits in the middle, so taking the first or last entry would fail.
    // Its index, counted from 0, is 1.
    WriteIco(tmp / "multi.ico", {{16, 16, 8, MakeDib(16, 16, TBmpSpec{40, 8}, true)},
                                 {48, 40, 24, MakeDib(48, 40, TBmpSpec{40, 24}, true)},
                                 {32, 32, 32, MakeDib(32, 32, TBmpSpec{40, 32}, true)}});
    const TLMBitmap b = LoadPictureFile(tmp / "multi.ico");
    EXPECT_EQ(b.BitsPerPixel, 24);
    EXPECT_EQ(MaxDifference(b, Reference(tmp / "multi.ico[1]")), 0);
}

TEST(LumettaLoad, StretchingResamplesAndAResizeBackReloadsTheFile) {
    TTempFolder tmp("lmload");
    WritePng(tmp / "a.png", 6, 4, TPngSpec{PNG_COLOR_TYPE_RGB, 8, false, false});
    TLMReader reader(tmp / "a.png", true);
    const TLMBitmap original = reader.Bitmap();
    reader.Resize(12, 9);
    EXPECT_TRUE(reader.Stretched());
    EXPECT_EQ(reader.Bitmap().Width, 12);
    EXPECT_EQ(reader.Bitmap().Height, 9);
    EXPECT_EQ(reader.Width(), 6) << "the stored size stays";
    // Going back to the stored 6 x 4 must give the very bytes of the first load; resampling the 12
    // x 9 picture down could not promise that.
    reader.Resize(6, 4);
    EXPECT_FALSE(reader.Stretched());
    EXPECT_EQ(reader.Bitmap().Pixels, original.Pixels);
    // A flat picture stays flat when stretched.
    TLMBitmap flat;
    flat.SetSize(3, 3);
    std::fill(flat.Pixels.begin(), flat.Pixels.end(), 77);
    const TLMBitmap big = StretchBitmap(flat, 10, 7);
    // Ten pixels of three bytes make 30 bytes a row; padding after them is not looked at.
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(big.Row(y)[x], 77);
}
