// Writers through libpng, libjpeg and libtiff for the decoder tests.
#pragma once

#include "lmTestPictures.h"

#include <png.h>

#include <cstdio>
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
