// Pictures for the decoder tests: a sample pattern, writers through the
// libraries and our own for bitmaps and icons, and ImageMagick's decoding of
// a file as the reference.
#pragma once

#include "lmBitmap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// 8-bit samples, rows top-down, channels per pixel as given.
struct TSamples {
    int32_t Width = 0, Height = 0, Channels = 3;
    std::vector<uint8_t> Data;
    uint8_t* Pixel(int32_t x, int32_t y) { return Data.data() + (size_t(y) * Width + x) * Channels; }
};

// A pattern with gradients, edges and (for 2 and 4 channels) varied opacity.
inline TSamples Pattern(int32_t w, int32_t h, int channels) {
    TSamples s{w, h, channels, std::vector<uint8_t>(size_t(w) * h * channels)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = s.Pixel(x, y);
            const uint8_t r = uint8_t(x * 255 / std::max(1, w - 1));
            const uint8_t g = uint8_t(y * 255 / std::max(1, h - 1));
            const uint8_t b = uint8_t(((x / 4 + y / 4) & 1) ? 200 : 30);
            if (channels <= 2) p[0] = uint8_t((r + g + b) / 3);
            else p[0] = r, p[1] = g, p[2] = b;
            if (channels == 2 || channels == 4) p[channels - 1] = uint8_t(((x + y) * 37) & 0xFF);
        }
    return s;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// ImageMagick's decoding, transparent parts over white, as 8-bit RGB.
// Width 0 when convert could not read the file.
inline TSamples Reference(const std::string& path, const std::string& options = "") {
    const std::string ppm = Shell("convert " + Quoted(path) + " " + options +
                                  " -background white -alpha remove -alpha off -strip -depth 8 ppm:- 2>/dev/null");
    TSamples s;
    int w = 0, h = 0, max = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) < 3 || max != 255) return s;
    const size_t start = size_t(used) + 1;
    if (ppm.size() < start + size_t(w) * h * 3) return s;
    s = TSamples{w, h, 3, std::vector<uint8_t>(ppm.begin() + std::ptrdiff_t(start),
                                               ppm.begin() + std::ptrdiff_t(start + size_t(w) * h * 3))};
    return s;
}

// The largest per-channel difference between the bitmap and the samples,
// 256 when the sizes differ.
inline int MaxDifference(const TLMBitmap& b, const TSamples& s) {
    if (b.Width != s.Width || b.Height != s.Height || s.Channels != 3) return 256;
    int most = 0;
    for (int32_t y = 0; y < b.Height; ++y) {
        const uint8_t* row = b.Row(y);
        for (int32_t x = 0; x < b.Width; ++x) {
            const uint8_t* ref = s.Data.data() + (size_t(y) * s.Width + x) * 3;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(row[x * 3 + 2 - c]) - int(ref[c])));
        }
    }
    return most;
}
