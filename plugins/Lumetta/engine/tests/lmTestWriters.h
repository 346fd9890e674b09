// Writers through libpng, libjpeg and libtiff for the decoder tests.
#pragma once

#include "lmTestPictures.h"

#include <png.h>

#include <array>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// ColorType and BitDepth must be a pair that PNG allows: libpng raises an error for others, and
// WritePng then returns with the file unfinished.
struct TPngSpec {
    int ColorType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Interlaced = false;
    bool Transparency = false; // tRNS: palette entries, or one grey or RGB value
};

// Pattern(w, h) in the form the spec asks; palette pictures use 2^depth
// colours (at most 256).
inline void WritePng(const std::string& path, int32_t w, int32_t h, const TPngSpec& spec) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to here. The structures and the file are released,
    // and the caller gets no sign of the failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), spec.BitDepth, spec.ColorType,
                 spec.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Capped at 8 bits so that a 16-bit picture stays within the 256-entry arrays.
    const int colours = 1 << std::min(spec.BitDepth, 8);
    png_color palette[256];
    png_byte alpha[256];
    for (int i = 0; i < colours; ++i) {
        // The values wrap at 256: entry 3 is red 35 (291 - 256), green 216, blue 55.
        // TestPaletteEntry gives the same colours in reverse order.
        palette[i] = png_color{png_byte(i * 97), png_byte(255 - i * 13), png_byte(i * 5 + 40)};
        alpha[i] = png_byte(i * 61);
    }
    const int maxSample = (1 << spec.BitDepth) - 1;
    if (spec.ColorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, colours);
        if (spec.Transparency) png_set_tRNS(png, info, alpha, colours, nullptr);
    } else if (spec.Transparency) {
        png_color_16 value{0, png_uint_16(maxSample), 0, png_uint_16(maxSample), png_uint_16(maxSample / 3)};
        png_set_tRNS(png, info, nullptr, 0, &value);
    }
    // Writes the chunks that precede the pixels, so palette and transparency have to be set by
    // now.
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const bool grey = !(spec.ColorType & PNG_COLOR_MASK_COLOR) && spec.ColorType != PNG_COLOR_TYPE_PALETTE;
    const TSamples s = Pattern(w, h, spec.ColorType == PNG_COLOR_TYPE_PALETTE ? 1 : channels);
    std::vector<png_byte> row(png_get_rowbytes(png, info) + 8);
    // Seven passes for Adam7, otherwise one. Each pass gets the full rows again, and libpng picks
    // the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < h; ++y) {
            // The packed depths below 8 OR their samples into the row, so bits of the previous row
            // must be gone.
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    const uint8_t v = s.Data[(size_t(y) * w + x) * s.Channels + c];
                    // Palette indices come from the position, in runs of three that shift by one
                    // each row: with 4 colours, row 1 starts 1 1 1 2 2 2. Shallow grey keeps the
                    // top bits, so 200 at depth 2 becomes 3.
                    int sample = spec.ColorType == PNG_COLOR_TYPE_PALETTE ? (x / 3 + y) % colours
                                 : spec.BitDepth < 8                      ? v >> (8 - spec.BitDepth)
                                                                          : v;
                    // Puts the grey that tRNS names into every fifth column, 85 at 8 bits, so that
                    // the picture has transparent pixels.
                    if (grey && spec.Transparency && x % 5 == 0) sample = maxSample / 3;
                    if (!grey && spec.Transparency && channels == 3 && x % 5 == 0)
                        sample = c == 1 ? maxSample : 0;
                    if (spec.BitDepth == 16) {
                        // The low byte differs from the high one, so the sample is no plain
                        // widening of 8 bits: v = 200 at x = 3 gives 0xC87B. PNG stores the high
                        // byte first.
                        const int wide = v << 8 | ((v * 7 + x) & 0xFF);
                        row[(size_t(x) * channels + c) * 2] = png_byte(wide >> 8);
                        row[(size_t(x) * channels + c) * 2 + 1] = png_byte(wide);
                    } else if (spec.BitDepth == 8) {
                        row[size_t(x) * channels + c] = png_byte(sample);
                    } else {
                        const int perByte = 8 / spec.BitDepth;
                        // The leftmost pixel takes the highest bits. At depth 2, x = 5 is the
                        // second pixel of byte 1 and is shifted by 4.
                        const int shift = 8 - spec.BitDepth * (x % perByte + 1);
                        row[size_t(x / perByte)] |= png_byte(sample << shift);
                    }
                }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// ---- JPEG -------------------------------------------------------------------

#include <jpeglib.h>
#include <tiffio.h>

struct TJpegSpec {
    bool Grey = false;
    bool Progressive = false;
    int Quality = 90;
    bool Cmyk = false; // the pattern's colours and alpha as the four inks
};

inline void WriteJpeg(const std::string& path, int32_t w, int32_t h, const TJpegSpec& spec) {
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    // Grey wins when Cmyk is set too. The same number later selects the channels of Pattern, so
    // the samples match what the compressor expects.
    c.input_components = spec.Grey ? 1 : spec.Cmyk ? 4 : 3;
    c.in_color_space = spec.Grey ? JCS_GRAYSCALE : spec.Cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so it must be set first. Quality and progression
    // change these defaults and therefore come after them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, spec.Quality, TRUE);
    if (spec.Progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    TSamples s = Pattern(w, h, c.input_components);
    // jpeg_write_scanlines advances next_scanline, which makes it the loop's counter.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = s.Pixel(0, int32_t(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// ---- TIFF -------------------------------------------------------------------

struct TTiffSpec {
    uint16_t Compression = COMPRESSION_NONE;
    uint16_t Photometric = PHOTOMETRIC_RGB;
    // packRow handles 16, 8 and the sizes that divide a byte: 1, 2 and 4.
    uint16_t BitsPerSample = 8;
    uint16_t Samples = 3; // alpha as the last one beyond the colour's
    bool Tiled = false;
    // 1 means no prediction, and the tag is then left out, since it exists just for codecs that
    // support it.
    uint16_t Predictor = 1;
};

inline void WriteTiff(const std::string& path, int32_t w, int32_t h, const TTiffSpec& spec) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.BitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spec.Samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Comes before the JPEG and predictor tags, because libtiff knows a codec's own tags once that
    // codec is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, spec.Compression);
    const bool ycbcr = spec.Photometric == PHOTOMETRIC_YCBCR;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.Photometric);
    // Lets the JPEG codec take RGB rows and convert them itself, so packRow needs no YCbCr case.
    if (ycbcr) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (spec.Compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    if (spec.Predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, spec.Predictor);
    // Samples beyond this count are opacity: the second one of a grey picture, the fourth of an
    // RGB one.
    const int colours = spec.Photometric == PHOTOMETRIC_RGB || ycbcr ? 3 : 1;
    if (spec.Samples > colours) {
        // Unassociated, because Pattern doesn't multiply its colours by the opacity.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> map[3];
    if (spec.Photometric == PHOTOMETRIC_PALETTE) {
        const int n = 1 << spec.BitsPerSample;
        for (auto& m : map) m.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            // The factor 257 widens 8 bits to the full 16-bit range: 255 becomes 65535 and 40
            // becomes 10280. The colours are those of WritePng's palette.
            map[0][size_t(i)] = uint16_t((i * 97 % 256) * 257);
            map[1][size_t(i)] = uint16_t((255 - i * 13 % 256) * 257);
            map[2][size_t(i)] = uint16_t((i * 5 + 40) % 256 * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const TSamples s = Pattern(w, h, spec.Samples);
    const auto packRow = [&](int32_t y, std::vector<uint8_t>& row) {
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < spec.Samples; ++c) {
                const uint8_t v = s.Data[(size_t(y) * w + x) * spec.Samples + c];
                const size_t i = size_t(x) * spec.Samples + size_t(c);
                if (spec.BitsPerSample == 16) {
                    // Copied in the machine's byte order, which is also the order libtiff uses for
                    // a file it creates with "w". The PNG writer has to put the high byte first
                    // instead.
                    const uint16_t wide = uint16_t(v << 8 | ((v * 7 + x) & 0xFF));
                    std::memcpy(&row[i * 2], &wide, 2);
                } else if (spec.BitsPerSample == 8) {
                    row[i] = v;
                } else {
                    const int perByte = 8 / spec.BitsPerSample;
                    // Below 8 bits a palette index comes from the position, as in WritePng; at 8
                    // bits the pattern's own value serves as the index.
                    const int sample = spec.Photometric == PHOTOMETRIC_PALETTE ? (x / 3 + y) % (1 << spec.BitsPerSample)
                                                                               : v >> (8 - spec.BitsPerSample);
                    // Here i counts samples, not pixels. With 4 bits, sample 3 goes into the low
                    // half of byte 1.
                    row[i / perByte] |= uint8_t(sample << (8 - spec.BitsPerSample * (int(i % perByte) + 1)));
                }
            }
    };
    // libtiff works out the scanline size from the width, samples and bits, so those tags must
    // already be set.
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    if (spec.Tiled) {
        const uint32_t tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, th);
        std::vector<uint8_t> tile(size_t(TIFFTileSize(t)));
        const size_t tileRow = size_t(TIFFTileRowSize(t));
        for (uint32_t ty = 0; ty < uint32_t(h); ty += th)
            for (uint32_t tx = 0; tx < uint32_t(w); tx += tw) {
                // Tiles are written at full size even where they pass the right or bottom edge;
                // the part outside the picture stays zero.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < th && ty + y < uint32_t(h); ++y) {
                    packRow(int32_t(ty + y), row);
                    // tx is a multiple of 16, so a tile starts on a whole byte even at one bit a
                    // sample: 16 pixels are 2 bytes there, and 48 in 8-bit RGB.
                    const size_t from = size_t(tx) * spec.Samples * spec.BitsPerSample / 8;
                    // The second bound stops at the end of the row. For 20 pixels of 8-bit RGB the
                    // row has 60 bytes, so the second tile starts at 48 and takes 12.
                    std::memcpy(&tile[y * tileRow], &row[from], std::min(tileRow, row.size() - from));
                }
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    } else {
        // JPEG strips must have a multiple of the block height, which is 16 rows with subsampled
        // chroma. The 5 rows elsewhere give several strips, the last one shorter when the height
        // isn't a multiple of 5.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, spec.Compression == COMPRESSION_JPEG ? 16u : 5u);
        for (int32_t y = 0; y < h; ++y) {
            packRow(y, row);
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        }
    }
    // Writes out the pending strip and the directory; without it the file can't be read.
    TIFFClose(t);
}

// ---- Bitmaps and icons, by our own writers ------------------------------------

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    // Low byte first, the order of the BMP, ICO and Targa fields. Higher bits are dropped, so a
    // negative number passed as uint32_t keeps its two's complement form through Put32.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

struct TBmpSpec {
    // 12 selects the core header, with 16-bit sizes and three-byte palette entries. Sizes above 40
    // hold the colour masks inside the header.
    uint32_t HeaderSize = 40;
    uint16_t BitCount = 24;
    uint32_t Compression = 0; // 1 RLE8, 2 RLE4, 3 bit fields (16-bit: 5-6-5)
    bool TopDown = false;
};

// Palette entry i of the test palettes, as blue, green, red.
inline std::array<uint8_t, 3> TestPaletteEntry(int i) {
    // Each value wraps at 256: entry 3 is blue 55, green 216, red 35.
    return {uint8_t(i * 5 + 40), uint8_t(255 - i * 13), uint8_t(i * 97)};
}

// The DIB: header, palette, pixels (rows bottom-up unless top-down); for an
// icon the height is doubled and the AND mask follows (every fourth pixel
// transparent).
inline std::vector<uint8_t> MakeDib(int32_t w, int32_t h, const TBmpSpec& spec, bool icon = false) {
    std::vector<uint8_t> b;
    const int colours = spec.BitCount <= 8 ? 1 << spec.BitCount : 0;
    const bool core = spec.HeaderSize == 12;
    Put32(b, spec.HeaderSize);
    if (core) {
        Put16(b, uint32_t(w));
        Put16(b, uint32_t(h));
        Put16(b, 1);
        Put16(b, spec.BitCount);
    } else {
        Put32(b, uint32_t(w));
        // A negative height marks rows stored from the top. For an icon of height 16 the field
        // says 32, colours and mask together; TopDown takes precedence over that doubling.
        Put32(b, uint32_t(spec.TopDown ? -h : (icon ? 2 * h : h)));
        Put16(b, 1);
        Put16(b, spec.BitCount);
        Put32(b, spec.Compression);
        Put32(b, 0);
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, uint32_t(colours));
        Put32(b, 0);
        const bool fields = spec.Compression == 3;
        const uint32_t masks[4] = {fields && spec.BitCount == 16 ? 0xF800u : 0xFF0000u,
                                   fields && spec.BitCount == 16 ? 0x07E0u : 0xFF00u,
                                   fields && spec.BitCount == 16 ? 0x001Fu : 0xFFu, 0};
        if (spec.HeaderSize > 40 || fields) {
            for (uint32_t m : masks) Put32(b, m);
            // Four masks bring the data to 56 bytes. After a 40-byte header the cut to 52 leaves
            // the three colour masks, which WriteBmp counts separately. Longer headers are filled
            // with zeros to their own size.
            b.resize(spec.HeaderSize > 40 ? spec.HeaderSize : 52, 0);
        }
        // Offset 56 is the field right after the four masks: 40 bytes plus 16.
        if (spec.HeaderSize >= 108) std::memcpy(&b[56], "BGRs", 4); // LCS_sRGB, stored backwards
    }
    for (int i = 0; i < colours; ++i) {
        const auto e = TestPaletteEntry(i);
        b.insert(b.end(), e.begin(), e.end());
        if (!core) b.push_back(0);
    }
    const TSamples s = Pattern(w, h, 3);
    // Runs of three equal indices, shifted by one each row, as in the palette pictures of
    // WritePng. It divides by colours, so it may be called just for depths up to 8.
    const auto index = [&](int32_t x, int32_t y) { return (x / 3 + y) % colours; };
    if (spec.Compression == 1 || spec.Compression == 2) {
        const bool four = spec.Compression == 2;
        for (int32_t row = 0; row < h; ++row) {
            // Run-length rows go from the bottom up, whatever TopDown says.
            const int32_t y = h - 1 - row;
            int32_t x = 0;
            while (x < w) {
                int32_t run = 1;
                while (x + run < w && run < 254 && (four ? index(x + run, y) == index(x + run % 2, y)
                                                         : index(x + run, y) == index(x, y)))
                    ++run;
                // A tail of one or two pixels also goes out as a run, because after a zero byte
                // the counts 0 to 2 are escape codes. Row 0 of an 8-pixel RLE8 picture with 16
                // colours or more becomes 3 0, 3 1, 2 2.
                if (run >= 3 || w - x < 3) {
                    b.push_back(uint8_t(run));
                    // An RLE4 run alternates between two pixels, the first in the high half of the
                    // byte. The minimum keeps the second one inside the row when the run starts at
                    // the last column.
                    b.push_back(uint8_t(four ? index(x, y) << 4 | index(std::min(x + 1, w - 1), y) : index(x, y)));
                    x += run;
                } else {
                    // Absolute mode over the next differing pixels.
                    int32_t n = std::min<int32_t>(w - x, 10);
                    b.push_back(0);
                    b.push_back(uint8_t(n));
                    size_t bytes = 0;
                    for (int32_t i = 0; i < n; i += four ? 2 : 1, ++bytes)
                        b.push_back(uint8_t(four ? index(x + i, y) << 4 | (i + 1 < n ? index(x + i + 1, y) : 0)
                                                 : index(x + i, y)));
                    if (bytes % 2) b.push_back(0);
                    x += n;
                }
            }
            // Zero followed by 0 ends a row, and zero followed by 1 ends the bitmap, which the
            // last row uses instead.
            b.push_back(0);
            b.push_back(row == h - 1 ? 1 : 0);
        }
        // Run-length data has no row padding, and it gets no AND mask even when icon is set.
        return b;
    }
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which makes 16 bytes.
    const size_t stride = (size_t(w) * spec.BitCount + 31) / 32 * 4;
    for (int32_t row = 0; row < h; ++row) {
        const int32_t y = spec.TopDown ? row : h - 1 - row;
        std::vector<uint8_t> line(stride, 0);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = s.Data.data() + (size_t(y) * w + x) * 3; // r, g, b
            switch (spec.BitCount) {
            case 1:
            case 4:
            case 8: {
                const int per = 8 / spec.BitCount;
                // The leftmost pixel takes the highest bits: at 4 bits, x = 3 goes into the low
                // half of byte 1.
                line[size_t(x / per)] |= uint8_t(index(x, y) << (8 - spec.BitCount * (x % per + 1)));
                break;
            }
            case 16: {
                // With bit fields green keeps six bits, otherwise five. Red 255, green 130, blue
                // 30 become 0xFC03 in the first form and 0x7E03 in the second.
                const uint16_t v = spec.Compression == 3 ? uint16_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3)
                                                         : uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3);
                line[size_t(x) * 2] = uint8_t(v);
                line[size_t(x) * 2 + 1] = uint8_t(v >> 8);
                break;
            }
            default:
                line[size_t(x) * (spec.BitCount / 8)] = p[2];
                line[size_t(x) * (spec.BitCount / 8) + 1] = p[1];
                line[size_t(x) * (spec.BitCount / 8) + 2] = p[0];
                // In an icon the fourth byte varies by the same formula as the opacity in Pattern;
                // in a plain bitmap it is 255.
                if (spec.BitCount == 32) line[size_t(x) * 4 + 3] = icon ? uint8_t(((x + y) * 37) & 0xFF) : 255;
            }
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    if (icon) {
        // One bit a pixel, padded to four bytes: 16 pixels take 4 bytes and 33 take 8.
        const size_t maskStride = (size_t(w) + 31) / 32 * 4;
        // Here row counts in file order, from the bottom of the picture. The transparent pixels of
        // picture row y are therefore those where x + h - 1 - y is a multiple of 4.
        for (int32_t row = 0; row < h; ++row) {
            std::vector<uint8_t> line(maskStride, 0);
            for (int32_t x = 0; x < w; ++x)
                if ((x + row) % 4 == 0) line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            b.insert(b.end(), line.begin(), line.end());
        }
    }
    return b;
}

inline void WriteBmp(const std::string& path, int32_t w, int32_t h, const TBmpSpec& spec) {
    const std::vector<uint8_t> dib = MakeDib(w, h, spec);
    const uint32_t header = spec.HeaderSize;
    const int colours = spec.BitCount <= 8 ? 1 << spec.BitCount : 0;
    const uint32_t masks = header == 40 && spec.Compression == 3 ? 12 : 0;
    // Must agree with what MakeDib puts before the pixels. An 8-bit picture with a 40-byte header
    // has 14 + 40 + 1024 = 1078; a 1-bit one with the core header has 14 + 12 + 6 = 32.
    const uint32_t offBits = 14 + header + masks + uint32_t(colours) * (header == 12 ? 3 : 4);
    std::vector<uint8_t> b = {'B', 'M'};
    Put32(b, uint32_t(14 + dib.size()));
    Put32(b, 0);
    Put32(b, offBits);
    b.insert(b.end(), dib.begin(), dib.end());
    WriteFile(path, b);
}

// An icon of the given images (a DIB each, or PNG bytes), sizes below 256.
struct TIconImage {
    int32_t Width, Height;
    uint16_t BitCount;
    std::vector<uint8_t> Data;
};

inline void WriteIco(const std::string& path, const std::vector<TIconImage>& images) {
    std::vector<uint8_t> b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, uint32_t(images.size()));
    // The image data follows the whole directory: with two images the first starts at 6 + 32 = 38.
    // Each entry then adds its own size, so the data must be appended in directory order.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const auto& i : images) {
        b.push_back(uint8_t(i.Width));
        b.push_back(uint8_t(i.Height));
        b.push_back(0);
        b.push_back(0);
        Put16(b, 1);
        Put16(b, i.BitCount);
        Put32(b, uint32_t(i.Data.size()));
        Put32(b, offset);
        offset += uint32_t(i.Data.size());
    }
    for (const auto& i : images) b.insert(b.end(), i.Data.begin(), i.Data.end());
    WriteFile(path, b);
}

// ---- Formats ImageMagick writes for the tests -----------------------------------

// convert's output for the pattern (written as a PNG of the given kind)
// with the options given, into path.
inline void ConvertPattern(const std::string& path, int32_t w, int32_t h, const TPngSpec& source,
                           const std::string& options) {
    // This intermediate file remains beside path after the call.
    const std::string png = path + ".source.png";
    WritePng(png, w, h, source);
    // convert takes the output format from the extension of path unless the options say otherwise.
    // Its messages are discarded and its status isn't returned, so a failure shows up as a missing
    // or unusable file.
    Shell("convert " + Quoted(png) + " " + options + " " + Quoted(path) + " 2>/dev/null");
}

// Targa by our own writer (ImageMagick 6 reverses the row order of what it
// writes and reads against the format's origin bit).
struct TTgaSpec {
    uint8_t Type = 2; // 1 mapped, 2 true colour, 3 grey; +8 run-length
    // Must be set to 8 for mapped and grey pictures, which store one byte a pixel; true colour
    // takes 16, 24 or 32.
    uint8_t Depth = 24;
    bool TopDown = false;
};

inline void WriteTga(const std::string& path, int32_t w, int32_t h, const TTgaSpec& spec) {
    // Removes the run-length bit, so types 2 and 10 build the same pixels and differ just in the
    // packing at the end.
    const int kind = spec.Type & 7;
    const bool alpha = spec.Depth == 32;
    std::vector<uint8_t> b = {0, uint8_t(kind == 1 ? 1 : 0), spec.Type};
    Put16(b, 0);
    Put16(b, kind == 1 ? 16 : 0);
    b.push_back(kind == 1 ? 24 : 0);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, uint32_t(w));
    Put16(b, uint32_t(h));
    b.push_back(spec.Depth);
    // 0x20 puts the origin at the top; the low bits give the number of opacity bits, 8 for 32-bit
    // pixels.
    b.push_back(uint8_t((spec.TopDown ? 0x20 : 0) | (alpha ? 8 : 0)));
    if (kind == 1)
        for (int i = 0; i < 16; ++i) {
            const auto e = TestPaletteEntry(i);
            b.insert(b.end(), e.begin(), e.end());
        }
    const TSamples s = Pattern(w, h, alpha ? 4 : kind == 3 ? 1 : 3);
    const int bytes = spec.Depth / 8;
    // Holds each pixel's bytes in file order, without row boundaries, so whole pixels can be
    // compared at any depth and packets may run on into the next row.
    std::vector<std::vector<uint8_t>> pixels;
    for (int32_t row = 0; row < h; ++row) {
        const int32_t y = spec.TopDown ? row : h - 1 - row;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = s.Data.data() + (size_t(y) * w + x) * s.Channels;
            std::vector<uint8_t> px;
            if (kind == 1) px = {uint8_t((x / 3 + y) % 16)};
            else if (kind == 3) px = {p[0]};
            else if (spec.Depth == 16) {
                // Five bits for each colour with the top bit left at zero, stored low byte first.
                const unsigned v = unsigned(p[0] >> 3) << 10 | unsigned(p[1] >> 3) << 5 | unsigned(p[2] >> 3);
                px = {uint8_t(v), uint8_t(v >> 8)};
            } else {
                px = {p[2], p[1], p[0]};
                if (alpha) px.push_back(p[3]);
            }
            pixels.push_back(px);
        }
    }
    if (spec.Type < 8) {
        for (const auto& px : pixels) b.insert(b.end(), px.begin(), px.end());
    } else {
        // Runs of equal pixels, raw packets between them; packets cross rows.
        for (size_t i = 0; i < pixels.size();) {
            size_t run = 1;
            while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
            if (run > 1) {
                // The top bit marks a run and the other seven hold the count less one: 3 pixels
                // give 0x82 and the limit of 128 gives 0xFF.
                b.push_back(uint8_t(0x80 | (run - 1)));
                b.insert(b.end(), pixels[i].begin(), pixels[i].end());
            } else {
                // A raw packet grows until the next pixel starts an equal pair. For A B C C it
                // stops at 2 and writes a header of 1 with A and B; the two C then form a run. The
                // last pixel has no successor and can always join.
                size_t raw = 1;
                while (i + raw < pixels.size() && raw < 128 &&
                       (i + raw + 1 >= pixels.size() || pixels[i + raw] != pixels[i + raw + 1]))
                    ++raw;
                b.push_back(uint8_t(raw - 1));
                for (size_t k = 0; k < raw; ++k) b.insert(b.end(), pixels[i + k].begin(), pixels[i + k].end());
                // Lets the common step below move past the raw pixels as well.
                run = raw;
            }
            i += run;
        }
    }
    (void)bytes;
    WriteFile(path, b);
}

// PCX of bits x planes indexed pixels (1 x 1 black and white, 1 x 4 and
// 4 x 1 with the test palette's first 16 colours in the header), by our own
// writer: ImageMagick writes only 8-bit ones.
inline void WritePcx(const std::string& path, int32_t w, int32_t h, int bits, int planes) {
    std::vector<uint8_t> b(128, 0);
    // The bytes of one plane's row, rounded up to an even number: at one bit a pixel, 10 pixels
    // take 2 bytes and 17 take 4.
    const size_t bytesPerLine = ((size_t(w) * bits + 15) / 16) * 2;
    b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = uint8_t(bits);
    // The header stores the last column and row, not the size, hence the minus one. The first
    // column and row stay zero.
    b[8] = uint8_t(w - 1), b[9] = uint8_t((w - 1) >> 8), b[10] = uint8_t(h - 1), b[11] = uint8_t((h - 1) >> 8);
    for (int i = 0; i < 16; ++i) {
        const auto e = TestPaletteEntry(i);
        // PCX wants red first, while TestPaletteEntry gives blue first.
        b[16 + i * 3] = e[2], b[17 + i * 3] = e[1], b[18 + i * 3] = e[0];
    }
    // Black and white pictures carry black and white, as their writers do.
    if (bits * planes == 1) std::fill(b.begin() + 16, b.begin() + 22, 0), std::fill(b.begin() + 19, b.begin() + 22, 255);
    b[65] = uint8_t(planes), b[66] = uint8_t(bytesPerLine), b[67] = uint8_t(bytesPerLine >> 8), b[68] = 1;
    const int colours = 1 << (bits * planes);
    for (int32_t y = 0; y < h; ++y) {
        // A row holds its planes one after the other, each bytesPerLine long.
        std::vector<uint8_t> line(bytesPerLine * size_t(planes), 0);
        for (int32_t x = 0; x < w; ++x) {
            const int index = (x / 3 + y) % colours;
            for (int p = 0; p < planes; ++p) {
                // Plane p takes its own group of bits from the index. With four planes of one bit,
                // index 5 sets the pixel in planes 0 and 2; with one plane of four bits the whole
                // index goes into plane 0.
                const int v = (index >> (p * bits)) & ((1 << bits) - 1);
                const size_t bit = size_t(x) * bits;
                // The leftmost pixel takes the highest bits: with 4 bits, x = 3 starts at bit 12,
                // which is byte 1 with no shift.
                line[bytesPerLine * size_t(p) + bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
            }
        }
        // Runs of up to 63, and every byte of 0xC0 and above as a run.
        for (size_t i = 0; i < line.size();) {
            // A run may pass from one plane to the next, but it ends with the row because each
            // line is packed by itself.
            size_t run = 1;
            while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
            // The two top bits mark a count, which leaves six bits and a limit of 63. A single
            // byte of 0xC5 would read as a count, so it is written as 0xC1 0xC5, while a single
            // 0x35 stands alone.
            if (run > 1 || line[i] >= 0xC0) b.push_back(uint8_t(0xC0 | run));
            b.push_back(line[i]);
            i += run;
        }
    }
    WriteFile(path, b);
}
