// Writers through libpng, libjpeg and libtiff for the decoder tests.
#pragma once

#include "lmTestPictures.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), spec.BitDepth, spec.ColorType,
                 spec.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int colours = 1 << std::min(spec.BitDepth, 8);
    png_color palette[256];
    png_byte alpha[256];
    for (int i = 0; i < colours; ++i) {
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
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const bool grey = !(spec.ColorType & PNG_COLOR_MASK_COLOR) && spec.ColorType != PNG_COLOR_TYPE_PALETTE;
    const TSamples s = Pattern(w, h, spec.ColorType == PNG_COLOR_TYPE_PALETTE ? 1 : channels);
    std::vector<png_byte> row(png_get_rowbytes(png, info) + 8);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    const uint8_t v = s.Data[(size_t(y) * w + x) * s.Channels + c];
                    int sample = spec.ColorType == PNG_COLOR_TYPE_PALETTE ? (x / 3 + y) % colours
                                 : spec.BitDepth < 8                      ? v >> (8 - spec.BitDepth)
                                                                          : v;
                    if (grey && spec.Transparency && x % 5 == 0) sample = maxSample / 3;
                    if (!grey && spec.Transparency && channels == 3 && x % 5 == 0)
                        sample = c == 1 ? maxSample : 0;
                    if (spec.BitDepth == 16) {
                        const int wide = v << 8 | ((v * 7 + x) & 0xFF);
                        row[(size_t(x) * channels + c) * 2] = png_byte(wide >> 8);
                        row[(size_t(x) * channels + c) * 2 + 1] = png_byte(wide);
                    } else if (spec.BitDepth == 8) {
                        row[size_t(x) * channels + c] = png_byte(sample);
                    } else {
                        const int perByte = 8 / spec.BitDepth;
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
    c.input_components = spec.Grey ? 1 : 3;
    c.in_color_space = spec.Grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, spec.Quality, TRUE);
    if (spec.Progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    TSamples s = Pattern(w, h, spec.Grey ? 1 : 3);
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
    uint16_t BitsPerSample = 8;
    uint16_t Samples = 3; // alpha as the last one beyond the colour's
    bool Tiled = false;
    uint16_t Predictor = 1;
};

inline void WriteTiff(const std::string& path, int32_t w, int32_t h, const TTiffSpec& spec) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.BitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spec.Samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, spec.Compression);
    const bool ycbcr = spec.Photometric == PHOTOMETRIC_YCBCR;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.Photometric);
    if (ycbcr) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (spec.Compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    if (spec.Predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, spec.Predictor);
    const int colours = spec.Photometric == PHOTOMETRIC_RGB || ycbcr ? 3 : 1;
    if (spec.Samples > colours) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> map[3];
    if (spec.Photometric == PHOTOMETRIC_PALETTE) {
        const int n = 1 << spec.BitsPerSample;
        for (auto& m : map) m.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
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
                    const uint16_t wide = uint16_t(v << 8 | ((v * 7 + x) & 0xFF));
                    std::memcpy(&row[i * 2], &wide, 2);
                } else if (spec.BitsPerSample == 8) {
                    row[i] = v;
                } else {
                    const int perByte = 8 / spec.BitsPerSample;
                    const int sample = spec.Photometric == PHOTOMETRIC_PALETTE ? (x / 3 + y) % (1 << spec.BitsPerSample)
                                                                               : v >> (8 - spec.BitsPerSample);
                    row[i / perByte] |= uint8_t(sample << (8 - spec.BitsPerSample * (int(i % perByte) + 1)));
                }
            }
    };
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    if (spec.Tiled) {
        const uint32_t tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, th);
        std::vector<uint8_t> tile(size_t(TIFFTileSize(t)));
        const size_t tileRow = size_t(TIFFTileRowSize(t));
        for (uint32_t ty = 0; ty < uint32_t(h); ty += th)
            for (uint32_t tx = 0; tx < uint32_t(w); tx += tw) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < th && ty + y < uint32_t(h); ++y) {
                    packRow(int32_t(ty + y), row);
                    const size_t from = size_t(tx) * spec.Samples * spec.BitsPerSample / 8;
                    std::memcpy(&tile[y * tileRow], &row[from], std::min(tileRow, row.size() - from));
                }
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, spec.Compression == COMPRESSION_JPEG ? 16u : 5u);
        for (int32_t y = 0; y < h; ++y) {
            packRow(y, row);
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        }
    }
    TIFFClose(t);
}
