// Windows and OS/2 bitmaps (core, info, V2 to V5 headers; 1 to 32 bits;
// bit fields; RLE4 and RLE8) and icons, by our own reader.
#include "lmBytes.h"
#include "lmDecoders.h"
#include "lmStreams.h"
#include "zvMemoryStream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The order matters: the test for the 64-byte header refuses everything above BiRle4, which takes
// in both bit-field values.
constexpr uint32_t BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3, BiAlphaBitfields = 6;

// One colour channel cut out of a packed pixel. Shift is the position of the mask's lowest set bit
// and Max the largest value the channel can hold: mask 0x7C00 gives Shift 10 and Max 31.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    uint32_t Max = 0;
    TChannel() = default;
    explicit TChannel(uint32_t mask) : Mask(mask) {
        // Without this return a zero mask would keep the loop below searching for a set bit that
        // is not there.
        if (!mask) return;
        while (!((mask >> Shift) & 1)) ++Shift;
        Max = mask >> Shift;
    }
    // Scales 0 .. Max to 0 .. 255, rounded to nearest: with Max 31, a stored 16 becomes (16 * 255
    // + 15) / 31 = 132. The product is 64 bits wide because a mask may cover all 32 bits. A
    // channel with no mask reads as 0.
    uint8_t Of(uint32_t v) const { return Max ? uint8_t((uint64_t((v & Mask) >> Shift) * 255 + Max / 2) / Max) : 0; }
};

struct TDib {
    int32_t Width = 0, Height = 0;
    bool TopDown = false;
    uint16_t BitCount = 0;
    uint32_t Compression = BiRgb;
    TChannel Red, Green, Blue, Alpha;
    // Zero-filled, so an index beyond the entries the file supplies shows black. There is room for
    // 256 entries whatever the bit depth.
    std::array<uint8_t, 256 * 3> Palette{}; // blue, green, red
    int32_t BitsPerPixel = 0;
};

// The header and palette at dib; the pixels' offset from dib when known
// (bitmap files), else they follow the palette.
size_t ParseHeader(const TLMBytes& dib, TDib& d, bool icon) {
    // The header's own length tells its kind. The palette is taken to follow at that distance
    // until bit masks push it further.
    const uint32_t size = dib.Le32(0);
    size_t paletteAt = size;
    int entry = 4;
    // The oldest header holds 16-bit sizes and has no compression field, so Compression stays
    // BiRgb. Its palette entries are 3 bytes instead of 4.
    if (size == 12) {
        d.Width = dib.Le16(4);
        d.Height = dib.Le16(6);
        d.BitCount = dib.Le16(10);
        entry = 3;
    } else if (size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124) {
        const int32_t height = int32_t(dib.Le32(8));
        d.Width = int32_t(dib.Le32(4));
        // A negative height marks rows stored from the top. For icons the sign is dropped, as
        // their pixels and mask are both read bottom-up.
        d.TopDown = height < 0 && !icon;
        // INT32_MIN has no positive counterpart, so negating it would overflow; -1 stands for it
        // and is refused by the size test below.
        d.Height = height == INT32_MIN ? -1 : (height < 0 ? -height : height);
        d.BitCount = dib.Le16(14);
        d.Compression = dib.Le32(16);
        if (size == 64 && d.Compression > BiRle4) PictureNotSupported(); // OS/2 Huffman and RLE24
        if (d.Compression == BiBitfields || d.Compression == BiAlphaBitfields) {
            // Inside the later headers, right after the plain one.
            d.Red = TChannel(dib.Le32(40));
            d.Green = TChannel(dib.Le32(44));
            d.Blue = TChannel(dib.Le32(48));
            // With the 40-byte header the masks lie between header and palette, three or four of
            // them at 4 bytes. The longer headers count them in their own size, so nothing is
            // added there.
            if (size == 40) paletteAt += d.Compression == BiAlphaBitfields ? 16 : 12;
        }
    } else {
        PictureNotSupported();
    }
    // An icon's header counts the colour rows and the mask rows together: 64 stands for a picture
    // 32 high. A height of 1 becomes 0 and is refused next.
    if (icon) d.Height /= 2;
    if (d.Width <= 0 || d.Height <= 0) PictureNotSupported();
    CheckPictureSize(d.Width, d.Height);

    // Only depths and compressions that the decoders below can handle pass: RLE8 needs 8 bits,
    // RLE4 needs 4, and masks need 16 or 32.
    switch (d.BitCount) {
    case 1:
    case 4:
    case 8:
        if (d.Compression != BiRgb && !(d.Compression == BiRle8 && d.BitCount == 8) &&
            !(d.Compression == BiRle4 && d.BitCount == 4))
            PictureNotSupported();
        break;
    case 16:
    case 32:
        if (d.Compression == BiRgb) {
            // Without masks in the file, 16 bits mean 5-5-5 and 32 bits mean 8-8-8 with the top
            // byte left over.
            d.Red = TChannel(d.BitCount == 16 ? 0x7C00 : 0xFF0000);
            d.Green = TChannel(d.BitCount == 16 ? 0x03E0 : 0xFF00);
            d.Blue = TChannel(d.BitCount == 16 ? 0x001F : 0xFF);
        } else if (d.Compression != BiBitfields && d.Compression != BiAlphaBitfields) {
            PictureNotSupported();
        }
        break;
    case 24:
        if (d.Compression != BiRgb) PictureNotSupported();
        break;
    default:
        PictureNotSupported();
    }
    d.BitsPerPixel = d.BitCount;
    // Five green bits mean that 15 of the 16 bits carry colour; a 5-6-5 picture has Green.Max 63
    // and still reports 16.
    if (d.BitCount == 16 && d.Green.Max == 31) d.BitsPerPixel = 15;

    if (d.BitCount <= 8) {
        const uint32_t used = size == 12 ? 0 : dib.Le32(32);
        // A count of 0 means the full palette for the depth, so 4 bits give 16 entries. The cap at
        // 256 keeps the copy below inside Palette.
        const uint32_t count = std::min<uint32_t>(used ? used : 1u << d.BitCount, 256);
        // The whole palette is bounds-checked here once, so the loop can copy from p without
        // further checks. The fourth byte of longer entries is skipped.
        const uint8_t* p = dib.At(paletteAt, size_t(count) * entry);
        for (uint32_t i = 0; i < count; ++i) std::memcpy(&d.Palette[i * 3], p + i * entry, 3);
        paletteAt += size_t(count) * entry;
    }
    return paletteAt;
}

void PutIndex(const TDib& d, uint8_t* out, int32_t x, unsigned index) {
    std::memcpy(out + size_t(x) * 3, &d.Palette[size_t(index & 0xFF) * 3], 3);
}

// Reads pixels.Data directly; DecodeDib must have checked beforehand that stride * Height bytes
// are there.
void DecodeRows(const TLMBytes& pixels, const TDib& d, TLMBitmap& b) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    const size_t stride = (size_t(d.Width) * d.BitCount + 31) / 32 * 4;
    for (int32_t row = 0; row < d.Height; ++row) {
        const uint8_t* in = pixels.Data + stride * size_t(row);
        uint8_t* out = b.Row(d.TopDown ? row : d.Height - 1 - row);
        for (int32_t x = 0; x < d.Width; ++x) {
            switch (d.BitCount) {
            case 1:
                // The leftmost pixel sits in the highest bit. The shift binds tighter than the &,
                // so the bit is moved down before it is masked.
                PutIndex(d, out, x, in[x / 8] >> (7 - x % 8) & 1);
                break;
            case 4:
                PutIndex(d, out, x, in[x / 2] >> (x % 2 ? 0 : 4) & 15);
                break;
            case 8:
                PutIndex(d, out, x, in[x]);
                break;
            case 24:
                std::memcpy(out + size_t(x) * 3, in + size_t(x) * 3, 3);
                break;
            default: {
                // Pixels are assembled from little-endian bytes by hand, which works on any host
                // and at any alignment.
                const uint32_t v = d.BitCount == 16 ? uint32_t(in[x * 2] | in[x * 2 + 1] << 8)
                                                    : uint32_t(in[x * 4]) | uint32_t(in[x * 4 + 1]) << 8 |
                                                          uint32_t(in[x * 4 + 2]) << 16 | uint32_t(in[x * 4 + 3]) << 24;
                out[x * 3] = d.Blue.Of(v);
                out[x * 3 + 1] = d.Green.Of(v);
                out[x * 3 + 2] = d.Red.Of(v);
            }
            }
        }
    }
}

// Run-length pictures are stored bottom-up; pixels the runs skip keep
// palette entry 0.
void DecodeRle(const TLMBytes& in, const TDib& d, TLMBitmap& b) {
    // A few bytes of runs may stand for a very large picture: the background
    // is one row copied down, so its cost stays that of clearing memory.
    if (b.Height > 0) {
        for (int32_t x = 0; x < b.Width; ++x) PutIndex(d, b.Row(0), x, 0);
        for (int32_t y = 1; y < b.Height; ++y) std::memcpy(b.Row(y), b.Row(0), size_t(b.Stride));
    }
    const bool four = d.Compression == BiRle4;
    int32_t x = 0, y = 0;
    size_t at = 0;
    // Pixels beyond the right edge are dropped but still move x, so an overlong run does not spill
    // into the next row.
    const auto put = [&](unsigned index) {
        if (x < d.Width && y < d.Height) PutIndex(d, b.Row(d.Height - 1 - y), x, index);
        ++x;
    };
    // Ends when y passes the last row or at the end marker. Data that stops earlier raises an
    // error through the checked reads.
    while (y < d.Height) {
        const uint8_t count = in.U8(at), value = in.U8(at + 1);
        at += 2;
        if (count > 0) {
            // A run repeats one byte. In RLE4 its two halves alternate, high half first: count 5
            // with value 0x12 gives 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i) put(four ? (i % 2 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            // A jump right and, since y counts from the bottom row, up the picture. The pixels
            // passed over keep the background.
            x += in.U8(at);
            y += in.U8(at + 1);
            at += 2;
        } else {
            // Values from 3 up announce that many literal pixels. RLE4 packs two in a byte, so 5
            // pixels take 3 bytes.
            const size_t bytes = four ? (value + 1) / 2 : value;
            const uint8_t* p = in.At(at, bytes);
            for (int i = 0; i < value; ++i) put(four ? (i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            // Literal runs are padded to an even length: 3 bytes of data advance by 4.
            at += (bytes + 1) & ~size_t(1);
        }
    }
}

// Common path for bitmap files and icons. dib starts at the info header, and a pixelsAt of 0 means
// that the pixels follow the palette.
TLMBitmap DecodeDib(const TLMBytes& dib, size_t pixelsAt, bool icon) {
    TDib d;
    const size_t afterPalette = ParseHeader(dib, d, icon);
    if (!icon && pixelsAt == 0) pixelsAt = afterPalette;
    if (icon) pixelsAt = afterPalette;
    const TLMBytes pixels = dib.From(pixelsAt);
    // Uncompressed rows must all be there before the picture is made.
    if (d.Compression != BiRle8 && d.Compression != BiRle4)
        pixels.At(0, (size_t(d.Width) * d.BitCount + 31) / 32 * 4 * size_t(d.Height));
    TLMBitmap b;
    b.SetSize(d.Width, d.Height);
    if (d.Compression == BiRle8 || d.Compression == BiRle4) DecodeRle(pixels, d, b);
    else DecodeRows(pixels, d, b);
    b.BitsPerPixel = d.BitsPerPixel;
    if (!icon) return b;

    // Icons: the alpha of 32-bit images, else the AND mask after the pixels;
    // transparent parts become white.
    const size_t stride = (size_t(d.Width) * d.BitCount + 31) / 32 * 4;
    // The mask has one bit a pixel and the same 4-byte row padding: 33 pixels wide takes 8 bytes a
    // row.
    const size_t maskStride = (size_t(d.Width) + 31) / 32 * 4;
    bool anyAlpha = false;
    // Many 32-bit icons leave the fourth byte at zero throughout. Taking that as alpha would blank
    // the picture, so one nonzero value is needed before alpha is used in place of the mask.
    if (d.BitCount == 32)
        for (int32_t row = 0; row < d.Height && !anyAlpha; ++row)
            for (int32_t x = 0; x < d.Width && !anyAlpha; ++x) anyAlpha = pixels.Data[stride * row + x * 4 + 3] != 0;
    const TLMBytes mask = pixels.From(stride * size_t(d.Height));
    // A mask that is cut short is not an error; the icon is then drawn opaque.
    const bool hasMask = !anyAlpha && mask.Has(0, maskStride * size_t(d.Height));
    for (int32_t row = 0; row < d.Height; ++row) {
        uint8_t* out = b.Row(d.Height - 1 - row);
        for (int32_t x = 0; x < d.Width; ++x) {
            unsigned alpha = 255;
            if (anyAlpha) alpha = pixels.Data[stride * row + x * 4 + 3];
            else if (hasMask && (mask.Data[maskStride * row + x / 8] >> (7 - x % 8) & 1)) alpha = 0;
            // Opacity 0 gives 255, plain white, and 255 keeps the colour as it is.
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = OverWhite(out[x * 3 + c], alpha);
        }
    }
    b.BitsPerPixel = 24;
    return b;
}

} // namespace

TLMBitmap DecodeBmp(TStream& stream) {
    const std::vector<uint8_t> data = ReadWholeStream(stream);
    const TLMBytes file{data.data(), data.size()};
    if (file.U8(0) != 'B' || file.U8(1) != 'M') PictureNotSupported();
    const uint32_t offBits = file.Le32(10);
    if (offBits < 14) PictureNotSupported();
    // The offset in the file counts from its start, while DecodeDib counts from behind the 14-byte
    // file header: 54 becomes 40. Exactly 14 becomes 0, which selects the place after the palette.
    return DecodeDib(file.From(14), offBits - 14, false);
}

TLMBitmap DecodeIco(TStream& stream) {
    const std::vector<uint8_t> data = ReadWholeStream(stream);
    const TLMBytes file{data.data(), data.size()};
    if (file.Le16(0) != 0 || file.Le16(2) != 1 || file.Le16(4) == 0) PictureNotSupported();
    // The largest image, the deepest among equals.
    const uint16_t count = file.Le16(4);
    size_t best = 0;
    uint64_t bestKey = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = 6 + size_t(i) * 16;
        // A stored size of 0 means 256, which does not fit in a byte.
        const uint64_t w = file.U8(e) ? file.U8(e) : 256, h = file.U8(e + 1) ? file.U8(e + 1) : 256;
        // Area above, depth in the low 16 bits, so depth decides only between equal areas: 32 x 32
        // at 32 bits beats 32 x 32 at 8, but loses to 48 x 48 at 8. On a full tie the earlier
        // entry stays.
        const uint64_t key = (w * h) << 16 | file.Le16(e + 6);
        if (i == 0 || key > bestKey) best = e, bestKey = key;
    }
    const uint32_t size = file.Le32(best + 8), offset = file.Le32(best + 12);
    const TLMBytes image{file.At(offset, size), size};
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // An icon entry may hold a complete PNG file instead of a headerless bitmap; its signature
    // tells them apart.
    if (image.Has(0, 8) && std::memcmp(image.Data, png, 8) == 0) {
        TMemoryStream in(std::string(reinterpret_cast<const char*>(image.Data), image.Size));
        TLMBitmap b = DecodePng(in);
        b.BitsPerPixel = 24;
        return b;
    }
    return DecodeDib(image, 0, true);
}
