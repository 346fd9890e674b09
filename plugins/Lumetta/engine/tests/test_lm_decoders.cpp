#include "lmReader.h"
#include "lmTestWriters.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct TDecodeCase {
    std::string Name;                          // the file's name, extension included
    std::function<void(const std::string&)> Make;
    int32_t BitsPerPixel;
    int Tolerance; // largest channel difference to the reference decoding
    std::string ReferenceOptions = "";
};

std::vector<TDecodeCase> PngCases() {
    std::vector<TDecodeCase> cases;
    const struct {
        int Type;
        std::vector<int> Depths;
        int32_t Bits8, BitsLow, Bits16;
    } types[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, 8, 0, 8},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, 8, 0, 0},
        {PNG_COLOR_TYPE_RGB, {8, 16}, 24, 0, 24},
        {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}, 32, 0, 32},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}, 32, 0, 32},
    };
    for (const auto& t : types)
        for (int depth : t.Depths)
            for (int variant = 0; variant < 3; ++variant) {
                TPngSpec spec{t.Type, depth, variant == 1, variant == 2};
                // tRNS only where the colour type has no alpha channel.
                if (spec.Transparency && (t.Type & PNG_COLOR_MASK_ALPHA)) continue;
                const int32_t bits = t.Type == PNG_COLOR_TYPE_GRAY || t.Type == PNG_COLOR_TYPE_PALETTE
                                         ? (depth == 1 ? 1 : depth <= 4 ? 4 : 8)
                                         : t.Bits8;
                const std::string name = "png-type" + std::to_string(t.Type) + "-" + std::to_string(depth) +
                                         (spec.Interlaced ? "-interlaced" : "") + (spec.Transparency ? "-trns" : "") +
                                         ".png";
                // Blending and 16-bit scaling round on either side.
                const bool rounded = (t.Type & PNG_COLOR_MASK_ALPHA) || spec.Transparency || depth == 16;
                cases.push_back({name, [spec](const std::string& p) { WritePng(p, 37, 23, spec); }, bits,
                                 rounded ? 1 : 0});
            }
    return cases;
}

std::vector<TDecodeCase> JpegCases() {
    std::vector<TDecodeCase> cases;
    for (bool grey : {false, true})
        for (bool progressive : {false, true}) {
            const TJpegSpec spec{grey, progressive, 85};
            cases.push_back({std::string("jpeg-") + (grey ? "grey" : "colour") + (progressive ? "-progressive" : "") +
                                 ".jpg",
                             [spec](const std::string& p) { WriteJpeg(p, 45, 31, spec); }, 24, 0});
        }
    // Four inks, with the marker that says they are stored inverted.
    cases.push_back({"jpeg-cmyk.jpg", [](const std::string& p) { WriteJpeg(p, 45, 31, TJpegSpec{false, false, 90, true}); },
                     24, 1});
    return cases;
}

std::vector<TDecodeCase> TiffCases() {
    struct {
        const char* Name;
        TTiffSpec Spec;
        int32_t Bits;
        int Tolerance;
    } rows[] = {
        {"rgb8-none", {COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3}, 24, 0},
        {"rgb8-deflate", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 3}, 24, 0},
        {"rgb8-deflate-predictor", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 3, false, 2}, 24, 0},
        {"rgb8-lzw", {COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3}, 24, 0},
        {"rgb8-lzw-tiled", {COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, true}, 24, 0},
        {"rgb8-packbits", {COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 8, 3}, 24, 0},
        {"rgb16-deflate", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 16, 3}, 24, 1},
        {"rgba8-lzw", {COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 4}, 32, 1},
        {"grey8-lzw", {COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1}, 8, 0},
        {"grey4-none", {COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 4, 1}, 4, 0},
        {"grey1-deflate", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 1, 1}, 1, 0},
        {"white1-packbits", {COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 1, 1}, 1, 0},
        {"grey16-lzw", {COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 16, 1}, 8, 1},
        {"palette8-lzw", {COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 8, 1}, 8, 0},
        {"palette4-none", {COMPRESSION_NONE, PHOTOMETRIC_PALETTE, 4, 1}, 4, 0},
        {"rgb8-jpeg", {COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3}, 24, 0},
        {"rgb8-jpeg-rgb", {COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3}, 24, 0},
        {"grey8-jpeg", {COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1}, 8, 0},
    };
    std::vector<TDecodeCase> cases;
    for (const auto& r : rows) {
        const TTiffSpec spec = r.Spec;
        cases.push_back({std::string("tiff-") + r.Name + ".tif",
                         [spec](const std::string& p) { WriteTiff(p, 37, 29, spec); }, r.Bits, r.Tolerance});
    }
    return cases;
}

std::vector<TDecodeCase> BmpCases() {
    struct {
        const char* Name;
        TBmpSpec Spec;
        int32_t Bits;
    } rows[] = {
        {"core-24", {12, 24}, 24},          {"core-8", {12, 8}, 8},
        {"info-1", {40, 1}, 1},             {"info-4", {40, 4}, 4},
        {"info-8", {40, 8}, 8},             {"info-16", {40, 16}, 15},
        {"info-16-565", {40, 16, 3}, 16},   {"info-24", {40, 24}, 24},
        {"info-32", {40, 32}, 32},          {"info-24-topdown", {40, 24, 0, true}, 24},
        {"info-8-topdown", {40, 8, 0, true}, 8}, {"info-rle8", {40, 8, 1}, 8},
        {"info-rle4", {40, 4, 2}, 4},       {"v4-24", {108, 24}, 24},
        {"v4-8", {108, 8}, 8},              {"v5-24", {124, 24}, 24},
        {"v5-32-topdown", {124, 32, 0, true}, 32},
    };
    std::vector<TDecodeCase> cases;
    for (const auto& r : rows) {
        const TBmpSpec spec = r.Spec;
        // 5- and 6-bit fields widen by scaling here, by repeating bits there.
        cases.push_back({std::string("bmp-") + r.Name + ".bmp",
                         [spec](const std::string& p) { WriteBmp(p, 29, 17, spec); }, r.Bits,
                         spec.BitCount == 16 ? 1 : 0});
    }
    return cases;
}

std::vector<TDecodeCase> IcoCases() {
    const auto dib = [](uint16_t bits) {
        return [bits](const std::string& p) {
            WriteIco(p, {{24, 20, bits, MakeDib(24, 20, TBmpSpec{40, bits}, true)}});
        };
    };
    return {
        {"ico-32-alpha.ico", dib(32), 24, 1},
        {"ico-24-mask.ico", dib(24), 24, 0},
        {"ico-8-mask.ico", dib(8), 24, 0},
        {"ico-4-mask.ico", dib(4), 24, 0},
        {"ico-png.ico",
         [](const std::string& p) {
             WritePng(p + ".png", 32, 32, TPngSpec{PNG_COLOR_TYPE_RGB_ALPHA, 8});
             WriteIco(p, {{32, 32, 32, ReadFileBytes(p + ".png")}});
         },
         24, 1},
    };
}

std::vector<TDecodeCase> ConvertedCases() {
    const TPngSpec rgb{PNG_COLOR_TYPE_RGB, 8}, rgba{PNG_COLOR_TYPE_RGB_ALPHA, 8}, grey{PNG_COLOR_TYPE_GRAY, 8},
        palette{PNG_COLOR_TYPE_PALETTE, 4}, mono{PNG_COLOR_TYPE_GRAY, 1}, grey16{PNG_COLOR_TYPE_GRAY, 16},
        rgb16{PNG_COLOR_TYPE_RGB, 16};
    struct {
        const char* Name;
        TPngSpec Source;
        const char* Options;
        int32_t Bits;
        int Tolerance;
    } rows[] = {
        {"pnm-p6.ppm", rgb, "", 24, 0},
        {"pnm-p3.ppm", rgb, "-compress none", 24, 0},
        {"pnm-p6-16.ppm", rgb16, "-depth 16", 24, 1},
        {"pnm-p5.pgm", grey, "", 8, 0},
        {"pnm-p2.pgm", grey, "-compress none", 8, 0},
        {"pnm-p5-16.pgm", grey16, "-depth 16", 8, 1},
        {"pnm-p4.pbm", mono, "", 1, 0},
        {"pnm-p1.pbm", mono, "-compress none", 1, 0},
        {"pcx-24.pcx", rgb, "", 24, 0},
        {"pcx-8-palette.pcx", palette, "-type Palette", 8, 0},
        {"pcx-32-alpha.pcx", rgba, "", 32, 1},
        {"sgi-rgb.sgi", rgb, "-compress none", 24, 0},
        {"sgi-rgb-rle.sgi", rgb, "-compress RLE", 24, 0},
        {"sgi-rgba-rle.sgi", rgba, "-compress RLE", 32, 1},
        {"sgi-grey.sgi", grey, "-type Grayscale -compress none", 8, 0},
        {"sgi-grey-rle.sgi", grey, "-type Grayscale -compress RLE", 8, 0},
        {"sgi-rgb-16.sgi", rgb16, "-depth 16 -compress none", 24, 1},
        {"sgi-rgb-16-rle.sgi", rgb16, "-depth 16 -compress RLE", 24, 1},
    };
    std::vector<TDecodeCase> cases;
    for (const auto& r : rows) {
        const TPngSpec source = r.Source;
        const std::string options = r.Options;
        cases.push_back({r.Name, [source, options](const std::string& p) { ConvertPattern(p, 33, 21, source, options); },
                         r.Bits, r.Tolerance});
    }
    return cases;
}

std::vector<TDecodeCase> TgaCases() {
    struct {
        const char* Name;
        TTgaSpec Spec;
        int32_t Bits;
        int Tolerance;
    } rows[] = {
        {"24", {2, 24}, 24, 0},         {"24-top-down", {2, 24, true}, 24, 0}, {"24-rle", {10, 24}, 24, 0},
        {"32-alpha", {2, 32}, 32, 1},   {"32-alpha-rle", {10, 32, true}, 32, 1}, {"16", {2, 16}, 16, 1},
        {"grey", {3, 8}, 8, 0},         {"grey-rle", {11, 8}, 8, 0},           {"mapped", {1, 8}, 8, 0},
        {"mapped-rle", {9, 8, true}, 8, 0},
    };
    std::vector<TDecodeCase> cases;
    for (const auto& r : rows) {
        const TTgaSpec spec = r.Spec;
        // ImageMagick 6 takes the origin bit the other way round; netpbm's
        // tgatoppm agrees with the format and with us.
        cases.push_back({std::string("tga-") + r.Name + ".tga",
                         [spec](const std::string& p) { WriteTga(p, 35, 19, spec); }, r.Bits, r.Tolerance,
                         spec.TopDown ? "" : "-flip"});
    }
    return cases;
}

} // namespace

namespace {

// Each file decodes to the stored size and depth and to the pixels of
// ImageMagick's decoding.
void ExpectReferenceDecodings(const std::vector<TDecodeCase>& cases) {
    TTempFolder tmp("lmdec");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = tmp / c.Name;
        c.Make(path);
        const TSamples ref = Reference(path, c.ReferenceOptions);
        ASSERT_GT(ref.Width, 0) << "convert could not read it";
        TLMBitmap b;
        try {
            b = LoadPictureFile(path);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(b.Width, ref.Width);
        EXPECT_EQ(b.Height, ref.Height);
        EXPECT_EQ(b.BitsPerPixel, c.BitsPerPixel);
        EXPECT_LE(MaxDifference(b, ref), c.Tolerance);
    }
}

} // namespace

TEST(LumettaDecoders, PngEveryColourTypeAndDepthPaletteTransparencyAndInterlace) {
    ExpectReferenceDecodings(PngCases());
}

TEST(LumettaDecoders, JpegGreyColourAndProgressive) {
    ExpectReferenceDecodings(JpegCases());
}

TEST(LumettaDecoders, TiffCompressionsDepthsAndTiles) {
    ExpectReferenceDecodings(TiffCases());
}

TEST(LumettaDecoders, BitmapsEveryHeaderDepthAndRunLengthAndIcons) {
    std::vector<TDecodeCase> cases = BmpCases(), icons = IcoCases();
    cases.insert(cases.end(), icons.begin(), icons.end());
    ExpectReferenceDecodings(cases);
}

TEST(LumettaDecoders, TargaTypesOriginsAndRunLength) {
    ExpectReferenceDecodings(TgaCases());
}

std::vector<TDecodeCase> ConvertedCases(const std::string& prefix) {
    std::vector<TDecodeCase> cases;
    for (auto& c : ConvertedCases())
        if (c.Name.rfind(prefix, 0) == 0) cases.push_back(std::move(c));
    return cases;
}

TEST(LumettaDecoders, PnmPlainAndRawAsImageMagickWritesThem) {
    ExpectReferenceDecodings(ConvertedCases("pnm-"));
}

TEST(LumettaDecoders, PcxAsImageMagickWritesThem) {
    ExpectReferenceDecodings(ConvertedCases("pcx-"));
}

TEST(LumettaDecoders, SgiAsImageMagickWritesThem) {
    ExpectReferenceDecodings(ConvertedCases("sgi-"));
}

TEST(LumettaDecoders, PcxOfFewerColoursInPlanes) {
    const struct {
        int Bits, Planes;
        int32_t Stored;
    } rows[] = {{1, 1, 1}, {1, 4, 4}, {4, 1, 4}, {2, 1, 4}};
    std::vector<TDecodeCase> cases;
    // ImageMagick 6 shows black and white ones negated, against their
    // palette; netpbm's pcxtoppm agrees with the palette and with us.
    for (const auto& r : rows)
        cases.push_back({"pcx-" + std::to_string(r.Bits) + "x" + std::to_string(r.Planes) + ".pcx",
                         [r](const std::string& p) { WritePcx(p, 37, 13, r.Bits, r.Planes); }, r.Stored, 0,
                         r.Bits * r.Planes == 1 ? "-negate" : ""});
    ExpectReferenceDecodings(cases);
}
