#include "entFactory.h"
#include "lmReader.h"
#include "lmTestWriters.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A PNG whose header claims w x h, its checksum fixed.
std::vector<uint8_t> PngClaiming(const std::string& tmpPath, uint32_t w, uint32_t h) {
    WritePng(tmpPath, 8, 8, TPngSpec{});
    std::vector<uint8_t> b = ReadFileBytes(tmpPath);
    PutBe32(b, 16, w);
    PutBe32(b, 20, h);
    PutBe32(b, 29, uint32_t(crc32(0, b.data() + 12, 17)));
    return b;
}

} // namespace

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
    FreeEntryFactory();
    FreeGlobalSettings();
}

TEST(LumettaLoad, BadFilesGiveAClearErrorAndHugeHeadersAreRefusedBeforeAllocating) {
    TTempFolder tmp("lmload");
    WritePng(tmp / "good.png", 40, 30, TPngSpec{PNG_COLOR_TYPE_RGB, 8, false, false});
    const std::vector<uint8_t> good = ReadFileBytes(tmp / "good.png");
    std::vector<uint8_t> corrupt = good;
    for (size_t i = 50; i < corrupt.size() - 20; i += 7) corrupt[i] ^= 0x5A;
    const std::string tooLarge = "Picture too large";
    const struct {
        std::string Name;
        std::vector<uint8_t> Bytes;
        std::string Message; // the start of the error
    } cases[] = {
        {"truncated.png", std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)),
         LMFormatNotSupported},
        {"header-only.png", std::vector<uint8_t>(good.begin(), good.begin() + 33), LMFormatNotSupported},
        {"corrupt.png", corrupt, LMFormatNotSupported},
        {"text.png", {'h', 'e', 'l', 'l', 'o'}, LMFormatNotSupported},
        {"text.unknown", {'h', 'e', 'l', 'l', 'o'}, LMFormatNotSupported},
        {"100000x100000.png", PngClaiming(tmp / "c.png", 100000, 100000), tooLarge},
        {"30001x1.png", PngClaiming(tmp / "c.png", 30001, 1), tooLarge},
        {"1x30001.png", PngClaiming(tmp / "c.png", 1, 30001), tooLarge},
        {"20000x20000.png", PngClaiming(tmp / "c.png", 20000, 20000), tooLarge},
        {"unsupported.psd", good, LMFormatNotSupported},
        {"unsupported.wmf", good, LMFormatNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(tmp / c.Name, c.Bytes);
        try {
            LoadPictureFile(tmp / c.Name);
            ADD_FAILURE() << "loaded";
        } catch (const ELMPictureError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.Message.size()), c.Message) << e.what();
        }
    }
    // Within the bounds the picture loads; its content decides without a known extension.
    WriteFile(tmp / "good.data", good);
    EXPECT_EQ(LoadPictureFile(tmp / "good.data").Width, 40);
}

TEST(LumettaLoad, TheExtensionChoosesTheDecoderAndContentOnlyWithoutOne) {
    TTempFolder tmp("lmload");
    WriteBmp(tmp / "a.bmp", 7, 5, TBmpSpec{});
    const std::vector<uint8_t> bmp = ReadFileBytes(tmp / "a.bmp");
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
    reader.Resize(6, 4);
    EXPECT_FALSE(reader.Stretched());
    EXPECT_EQ(reader.Bitmap().Pixels, original.Pixels);
    // A flat picture stays flat when stretched.
    TLMBitmap flat;
    flat.SetSize(3, 3);
    std::fill(flat.Pixels.begin(), flat.Pixels.end(), 77);
    const TLMBitmap big = StretchBitmap(flat, 10, 7);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(big.Row(y)[x], 77);
}
