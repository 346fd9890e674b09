// Portable any-maps, Targa, PCX and SGI pictures, by our own readers.
#include "lmBytes.h"
#include "lmDecoders.h"
#include "lmStreams.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Takes red, green, blue but stores blue first, as the bitmap wants it. Colours without alpha
// leave it at 255, opaque.
void PutRgb(uint8_t* row, int32_t x, unsigned r, unsigned g, unsigned b, unsigned alpha = 255) {
    row[x * 3] = OverWhite(b, alpha);
    row[x * 3 + 1] = OverWhite(g, alpha);
    row[x * 3 + 2] = OverWhite(r, alpha);
}

// Brings 0..max to 0..255, rounded to nearest: 16 of 31 gives (4080 + 15) / 31 = 132. Values above
// max count as max. max must not be 0; with 65535 the product still fits 32 bits.
unsigned Scaled(unsigned v, unsigned max) {
    return (std::min(v, max) * 255 + max / 2) / max;
}

// ---- PNM --------------------------------------------------------------------

struct TPnmCursor {
    // A reference only: the bytes must outlive the cursor.
    const TLMBytes& In;
    size_t At = 0;

    void SkipSpace() {
        while (In.Has(At, 1)) {
            const uint8_t c = In.Data[At];
            // A comment runs up to the line end, which the next turn of the loop skips as white
            // space.
            if (c == '#') {
                while (In.Has(At, 1) && In.Data[At] != '\n' && In.Data[At] != '\r') ++At;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
                ++At;
            } else {
                break;
            }
        }
    }
    // A decimal number; digits maximal one when single (plain bit maps).
    unsigned Number(bool single = false) {
        SkipSpace();
        uint64_t v = 0;
        size_t digits = 0;
        // With single, "0110" is four samples, since a plain bit map need not put spaces between
        // them.
        while (In.Has(At, 1) && In.Data[At] >= '0' && In.Data[At] <= '9' && !(single && digits == 1)) {
            v = v * 10 + (In.Data[At++] - '0');
            // Checked after each digit, so v cannot overflow its 64 bits however long the number
            // is.
            if (v > 0xFFFFFFFFu) PictureNotSupported();
            ++digits;
        }
        // The end of the data or a letter where a number belongs rejects the picture.
        if (!digits) PictureNotSupported();
        return unsigned(v);
    }
};

} // namespace

// Kinds 1 to 3 hold their samples as text, 4 to 6 as raw bytes; within each three the order is bit
// map, grey, colour. Both ways fill v with 0..255 values and let PutRgb store them.
TLMBitmap DecodePnm(TStream& stream) {
    const std::vector<uint8_t> data = ReadWholeStream(stream);
    const TLMBytes in{data.data(), data.size()};
    if (in.U8(0) != 'P' || in.U8(1) < '1' || in.U8(1) > '6') PictureNotSupported();
    const int kind = in.U8(1) - '0';
    TPnmCursor c{in, 2};
    const unsigned width = c.Number(), height = c.Number();
    const bool bits = kind == 1 || kind == 4;
    // A bit map's header has no maximum; reading one would eat the first pixels.
    const unsigned max = bits ? 1 : c.Number();
    if (width == 0 || height == 0 || max == 0 || max > 65535) PictureNotSupported();
    CheckPictureSize(width, height);
    const int channels = kind == 3 || kind == 6 ? 3 : 1;
    const size_t sample = max > 255 ? 2 : 1;
    // Raw bit rows are padded to whole bytes: 10 pixels take 2 bytes.
    const size_t rowBytes = bits ? (width + 7) / 8 : size_t(width) * channels * sample;
    // Raw rows must all be there before the picture is made; plain ones
    // take at least two characters a sample.
    if (kind > 3) in.At(c.At + 1, rowBytes * height);
    else if (!in.Has(c.At, size_t(width) * height * channels * (bits ? 1 : 2) - 1)) PictureNotSupported();
    TLMBitmap b;
    b.SetSize(int32_t(width), int32_t(height));
    if (kind <= 3) {
        for (int32_t y = 0; y < b.Height; ++y)
            for (int32_t x = 0; x < b.Width; ++x) {
                unsigned v[3];
                // In a bit map 1 is black and 0 is white, the reverse of the grey kinds.
                for (int i = 0; i < channels; ++i) v[i] = bits ? (c.Number(true) ? 0 : 255) : Scaled(c.Number(), max);
                if (channels == 1) v[1] = v[2] = v[0];
                PutRgb(b.Row(y), x, v[0], v[1], v[2]);
            }
    } else {
        ++c.At; // the single white space after the header
        const uint8_t* p = in.At(c.At, rowBytes * height);
        for (int32_t y = 0; y < b.Height; ++y, p += rowBytes)
            for (int32_t x = 0; x < b.Width; ++x) {
                unsigned v[3];
                for (int i = 0; i < channels; ++i) {
                    if (bits) {
                        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted
                        // right by 5.
                        v[i] = (p[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
                    } else {
                        const size_t at = (size_t(x) * channels + i) * sample;
                        // Samples of two bytes have the high byte first.
                        v[i] = Scaled(sample == 2 ? unsigned(p[at] << 8 | p[at + 1]) : p[at], max);
                    }
                }
                if (channels == 1) v[1] = v[2] = v[0];
                PutRgb(b.Row(y), x, v[0], v[1], v[2]);
            }
    }
    b.BitsPerPixel = bits ? 1 : channels == 3 ? 24 : 8;
    return b;
}

// ---- Targa ------------------------------------------------------------------

TLMBitmap DecodeTga(TStream& stream) {
    // The whole file is held in memory; in only points into data, so data must stay unchanged
    // until the end.
    const std::vector<uint8_t> data = ReadWholeStream(stream);
    const TLMBytes in{data.data(), data.size()};
    const uint8_t idLength = in.U8(0), mapType = in.U8(1), type = in.U8(2);
    const uint16_t mapFirst = in.Le16(3), mapLength = in.Le16(5);
    const uint8_t mapDepth = in.U8(7);
    const uint16_t width = in.Le16(12), height = in.Le16(14);
    const uint8_t depth = in.U8(16), descriptor = in.U8(17);
    const bool rle = type >= 9;
    // Type 10 becomes kind 2. Types 4 to 8 stay as they are and fail the range check below, like 0
    // and anything from 12 up.
    const int kind = rle ? type - 8 : type; // 1 mapped, 2 true colour, 3 grey
    if (kind < 1 || kind > 3 || width == 0 || height == 0) PictureNotSupported();
    if (kind == 1 && (mapType != 1 || (depth != 8 && depth != 16))) PictureNotSupported();
    if (kind == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32) PictureNotSupported();
    if (kind == 3 && depth != 8 && depth != 16) PictureNotSupported();
    CheckPictureSize(width, height);

    // Colours as (b, g, r, a) from 15/16, 24 and 32-bit values.
    const auto colour = [](const uint8_t* p, int bitsPerValue, bool alpha) -> std::array<unsigned, 4> {
        if (bitsPerValue <= 16) {
            const unsigned v = unsigned(p[0] | p[1] << 8);
            // Five bits a channel, blue lowest: 0x7C00 gives full red. The top bit is not used as
            // alpha.
            return {Scaled(v & 31, 31), Scaled(v >> 5 & 31, 31), Scaled(v >> 10 & 31, 31), 255};
        }
        return {p[0], p[1], p[2], bitsPerValue == 32 && alpha ? p[3] : 255u};
    };
    // The file goes on after its 18-byte header with the id text, then the colour map, then the
    // pixels.
    size_t at = 18 + size_t(idLength);
    std::vector<std::array<unsigned, 4>> map;
    // A map is read even when the pixels are true colour or grey, because the pixels start only
    // after it.
    if (mapType == 1) {
        const int entry = (mapDepth + 7) / 8;
        if (mapDepth != 15 && mapDepth != 16 && mapDepth != 24 && mapDepth != 32) PictureNotSupported();
        const uint8_t* p = in.At(at, size_t(mapLength) * entry);
        for (uint16_t i = 0; i < mapLength; ++i) map.push_back(colour(p + size_t(i) * entry, mapDepth, true));
        at += size_t(mapLength) * entry;
    }
    // The low four bits count the alpha bits. When they are 0, the extra byte of a 32-bit or
    // 16-bit grey pixel is ignored and the pixel is opaque.
    const bool alpha = (descriptor & 0x0F) != 0;
    const int pixelBytes = (depth + 7) / 8;
    // All the pixels must be there before the picture is made: uncompressed,
    // or at most 128 to a packet.
    const size_t pixels = size_t(width) * height;
    // The least a run-length picture can take: 300 pixels of 3 bytes need 3 packets of 1 + 3
    // bytes, so 12 bytes.
    if (!in.Has(at, rle ? (pixels + 127) / 128 * (1 + size_t(pixelBytes)) : pixels * pixelBytes))
        PictureNotSupported();
    TLMBitmap b;
    b.SetSize(width, height);
    const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;
    // The packet's state lives outside the row loop, so a packet may run on into the next row.
    const uint8_t* packet = nullptr;
    int left = 0;
    bool repeat = false;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* out = b.Row(topDown ? row : height - 1 - row);
        for (int32_t col = 0; col < width; ++col) {
            const uint8_t* p;
            if (rle) {
                if (left == 0) {
                    // The high bit marks a repeat, the rest is the count less one: 0x83 is one
                    // pixel shown four times, 0x03 is four pixels in a row.
                    const uint8_t h = in.U8(at++);
                    repeat = h & 0x80;
                    left = (h & 0x7F) + 1;
                    packet = in.At(at, size_t(pixelBytes) * (repeat ? 1 : left));
                    at += size_t(pixelBytes) * (repeat ? 1 : left);
                }
                p = packet;
                // In a repeat the pointer stays on the one stored pixel.
                if (!repeat) packet += pixelBytes;
                --left;
            } else {
                p = in.At(at, size_t(pixelBytes));
                at += size_t(pixelBytes);
            }
            std::array<unsigned, 4> c;
            if (kind == 1) {
                const unsigned index = depth == 8 ? p[0] : unsigned(p[0] | p[1] << 8);
                // The map may start above 0: with mapFirst 16, index 20 is entry 4. The first test
                // keeps the unsigned subtraction from wrapping; an index outside the map gives
                // opaque black.
                c = index >= mapFirst && index - mapFirst < map.size() ? map[index - mapFirst]
                                                                       : std::array<unsigned, 4>{0, 0, 0, 255};
            } else if (kind == 3) {
                c = {p[0], p[0], p[0], depth == 16 && alpha ? p[1] : 255u};
            } else {
                c = colour(p, depth, alpha);
            }
            // c is ordered blue, green, red, alpha, so the colours go in reversed.
            PutRgb(out, rightToLeft ? width - 1 - col : col, c[2], c[1], c[0], c[3]);
        }
    }
    b.BitsPerPixel = kind == 2 ? depth : depth == 16 ? 32 : 8;
    return b;
}

// ---- PCX --------------------------------------------------------------------

TLMBitmap DecodePcx(TStream& stream) {
    const std::vector<uint8_t> data = ReadWholeStream(stream);
    const TLMBytes in{data.data(), data.size()};
    if (in.U8(0) != 0x0A || in.U8(2) != 1) PictureNotSupported();
    const int bits = in.U8(3);
    // The corners are inclusive: 0 to 639 is 640 pixels. The sum is signed, so swapped corners
    // come out as 0 or below and are rejected.
    const int32_t width = int32_t(in.Le16(8)) - in.Le16(4) + 1, height = int32_t(in.Le16(10)) - in.Le16(6) + 1;
    const int planes = in.U8(65);
    const size_t bytesPerLine = in.Le16(66);
    if (width <= 0 || height <= 0) PictureNotSupported();
    CheckPictureSize(width, height);
    // At most 8 bits over all planes keeps every index below 256 and so inside the palette.
    const bool indexed = (bits == 1 || bits == 2 || bits == 4 || bits == 8) && planes >= 1 && bits * planes <= 8;
    const bool colour = bits == 8 && (planes == 3 || planes == 4);
    // Lines may be padded but not shorter than the picture, as the pixel loop reads them by x
    // without a further check.
    if ((!indexed && !colour) || bytesPerLine < (size_t(width) * bits + 7) / 8) PictureNotSupported();
    // Two bytes give at most 63: the runs must be there before the picture is made.
    if (!in.Has(128, bytesPerLine * size_t(planes) * size_t(height) / 63)) PictureNotSupported();

    // Palette: 256 colours after a 12 at the end for 8-bit, else the header's 16.
    std::array<uint8_t, 256 * 3> palette{};
    if (bits * planes == 1) {
        // One bit a pixel is plain black and white; the header's palette is not consulted.
        palette = {0, 0, 0, 255, 255, 255};
    } else if (bits == 8 && planes == 1) {
        // The marker and 768 palette bytes must fit behind the 128-byte header. Without them 8-bit
        // pixels are taken as grey levels.
        if (in.Size >= 128 + 769 && in.Data[in.Size - 769] == 0x0C) std::memcpy(palette.data(), in.Data + in.Size - 768, 768);
        else
            for (int i = 0; i < 256; ++i) palette[size_t(i) * 3] = palette[size_t(i) * 3 + 1] = palette[size_t(i) * 3 + 2] = uint8_t(i);
    } else {
        // Fills the first 16 entries only; a higher index, possible with 2 bits in 3 planes, finds
        // the zeroes set above and is black.
        std::memcpy(palette.data(), in.At(16, 48), 48);
    }
    TLMBitmap b;
    b.SetSize(width, height);
    // One line holds its planes one after the other, plane i starting at bytesPerLine * i.
    std::vector<uint8_t> line(bytesPerLine * size_t(planes));
    size_t at = 128;
    int run = 0;
    uint8_t value = 0;
    for (int32_t y = 0; y < height; ++y) {
        // Runs may go on into the next line.
        for (uint8_t& byte : line) {
            // A loop and not a test, because a run of length 0 (0xC0) yields no byte and the next
            // code must be read.
            while (run == 0) {
                const uint8_t c = in.U8(at++);
                // 0xC5 0x07 stands for five bytes of 7. Any byte below 0xC0 stands for itself.
                if ((c & 0xC0) == 0xC0) {
                    run = c & 0x3F;
                    value = in.U8(at++);
                } else {
                    run = 1;
                    value = c;
                }
            }
            byte = value;
            --run;
        }
        uint8_t* out = b.Row(y);
        for (int32_t x = 0; x < width; ++x) {
            if (colour) {
                const auto plane = [&](int i) { return line[bytesPerLine * size_t(i) + size_t(x)]; };
                PutRgb(out, x, plane(0), plane(1), plane(2), planes == 4 ? plane(3) : 255);
                continue;
            }
            unsigned index = 0;
            for (int i = 0; i < planes; ++i) {
                const uint8_t* p = line.data() + bytesPerLine * size_t(i);
                const size_t bit = size_t(x) * bits;
                // With 2 bits a pixel, x = 5 starts at bit 10: byte 1, shifted right by 4. Plane 0
                // supplies the lowest bits of the index.
                index |= unsigned(p[bit / 8] >> (8 - bits - bit % 8) & ((1 << bits) - 1)) << (i * bits);
            }
            const uint8_t* e = &palette[size_t(index) * 3];
            PutRgb(out, x, e[0], e[1], e[2]);
        }
    }
    b.BitsPerPixel = colour ? 8 * planes : IndexedBitsPerPixel(bits * planes);
    return b;
}

// ---- SGI --------------------------------------------------------------------

TLMBitmap DecodeSgi(TStream& stream) {
    const std::vector<uint8_t> data = ReadWholeStream(stream);
    const TLMBytes in{data.data(), data.size()};
    if (in.Be16(0) != 474) PictureNotSupported();
    const uint8_t storage = in.U8(2), bpc = in.U8(3);
    const uint16_t dimension = in.Be16(4);
    const uint16_t width = in.Be16(6);
    // A picture of fewer dimensions does not use the later size fields, so what they hold is
    // ignored: one dimension is a single row, two are a single channel.
    const uint16_t height = dimension == 1 ? 1 : in.Be16(8);
    const uint16_t depth = dimension < 3 ? 1 : in.Be16(10);
    if (storage > 1 || (bpc != 1 && bpc != 2) || dimension < 1 || dimension > 3 || width == 0 || height == 0 ||
        depth == 0 || in.Be32(104) != 0)
        PictureNotSupported();
    CheckPictureSize(width, height);
    // Channels after the fourth are not decoded, but depth still counts them wherever the size of
    // the tables matters.
    const int channels = std::min<int>(depth, 4);
    // Verbatim planes, or the run-length tables, must be there before the
    // picture is made.
    in.At(512, storage == 0 ? size_t(width) * height * channels * bpc : size_t(height) * depth * 8);
    TLMBitmap b;
    b.SetSize(width, height);
    // The file stores each channel as a whole plane, so one row of every channel is gathered here,
    // channel z from z * width on, before pixels can be made.
    std::vector<uint16_t> rows(size_t(width) * channels);
    const auto value = [&](const uint8_t* p) { return bpc == 1 ? unsigned(p[0]) : unsigned(p[0] << 8 | p[1]); };
    for (int32_t y = 0; y < height; ++y) {
        for (int z = 0; z < channels; ++z) {
            uint16_t* out = rows.data() + size_t(z) * width;
            if (storage == 0) {
                const uint8_t* p = in.At(512 + (size_t(z) * height + size_t(y)) * width * bpc, size_t(width) * bpc);
                for (uint16_t x = 0; x < width; ++x) out[x] = uint16_t(value(p + size_t(x) * bpc));
                continue;
            }
            // Two tables follow the header, all the offsets and then all the lengths, ordered by
            // channel and then row. With height 100 and depth 3, row 5 of channel 1 is entry 105:
            // its offset is at 512 + 420, its length at 512 + 1620.
            const size_t table = size_t(y) + size_t(z) * height;
            size_t at = in.Be32(512 + table * 4);
            const size_t end = at + in.Be32(512 + (size_t(height) * depth + table) * 4);
            uint16_t x = 0;
            while (x < width) {
                if (at >= end) PictureNotSupported();
                // The packet head is as wide as a sample, so two bytes at bpc 2; its low seven
                // bits are the count.
                const unsigned h = value(in.At(at, bpc));
                at += bpc;
                const unsigned count = h & 0x7F;
                // A count of 0 ends the row; if it comes too early, the check after the loop
                // rejects the picture.
                if (count == 0) break;
                // Tested before anything is written, since a longer packet would spill into the
                // next channel's part of rows or past its end.
                if (count > unsigned(width - x)) PictureNotSupported();
                // Here the high bit marks literal samples, the other way round from Targa: 0x85 is
                // followed by five samples, 0x05 by one that is repeated five times.
                if (h & 0x80) {
                    const uint8_t* p = in.At(at, size_t(count) * bpc);
                    for (unsigned i = 0; i < count; ++i) out[x++] = uint16_t(value(p + size_t(i) * bpc));
                    at += size_t(count) * bpc;
                } else {
                    const unsigned v = value(in.At(at, bpc));
                    at += bpc;
                    for (unsigned i = 0; i < count; ++i) out[x++] = uint16_t(v);
                }
            }
            if (x < width) PictureNotSupported();
        }
        // The file's first row is the bottom one, the bitmap's first row the top.
        uint8_t* out = b.Row(height - 1 - y);
        for (uint16_t x = 0; x < width; ++x) {
            unsigned v[4];
            for (int z = 0; z < channels; ++z) {
                const unsigned s = rows[size_t(z) * width + x];
                v[z] = bpc == 1 ? s : Scaled(s, 65535);
            }
            // One channel is grey and two are grey with alpha; from three on they are red, green,
            // blue and then alpha.
            if (channels <= 2) PutRgb(out, x, v[0], v[0], v[0], channels == 2 ? v[1] : 255);
            else PutRgb(out, x, v[0], v[1], v[2], channels == 4 ? v[3] : 255);
        }
    }
    // Counts the decoded channels, not the sample size: grey with alpha gives 32, and 16-bit
    // samples count like 8-bit ones.
    b.BitsPerPixel = channels == 1 ? 8 : channels == 3 ? 24 : 32;
    return b;
}
