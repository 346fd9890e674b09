/*
 * Turns a picture's name and bytes into a 24-bit bitmap and resamples it to other sizes. File,
 * memory and host sources all become a stream for LoadPictureFromStream, which picks the decoder
 * from the extension, falls back on the leading bytes when the extension says nothing, rewinds and
 * hands the stream on. TLMReader remembers where its picture came from, so that a second resize
 * starts from the stored pixels and not from a resampled copy. Failures travel as exceptions.
 */
#include "lmReader.h"

#include "lmDecoders.h"
#include "lmStreams.h"
#include "zvMemoryStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

void PictureNotSupported() {
    throw ELMPictureError(LMFormatNotSupported);
}

// Rounds up to the usual indexed depths: 2 bits count as 4, and 16-bit samples count as 8.
int32_t IndexedBitsPerPixel(int bitsPerSample) {
    return bitsPerSample <= 1 ? 1 : bitsPerSample <= 4 ? 4 : 8;
}

TLMFormat FormatForExtension(const std::string& name) {
    // Looking for the slash as well keeps a dot in a directory name out of it: in "a.png/b" the
    // last hit is the slash, so there is no extension.
    const size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return TLMFormat::None;
    std::string ext = name.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* Ext;
        TLMFormat Format;
    } table[] = {
        {"jfif", TLMFormat::Jpeg},    {"jpg", TLMFormat::Jpeg},     {"jpe", TLMFormat::Jpeg},
        {"jpeg", TLMFormat::Jpeg},    {"bmp", TLMFormat::Bmp},      {"rle", TLMFormat::Bmp},
        {"dib", TLMFormat::Bmp},      {"png", TLMFormat::Png},      {"ico", TLMFormat::Ico},
        {"tif", TLMFormat::Tiff},     {"tiff", TLMFormat::Tiff},    {"bw", TLMFormat::Sgi},
        {"rgb", TLMFormat::Sgi},      {"rgba", TLMFormat::Sgi},     {"sgi", TLMFormat::Sgi},
        {"tga", TLMFormat::Tga},      {"vst", TLMFormat::Tga},      {"icb", TLMFormat::Tga},
        {"vda", TLMFormat::Tga},      {"win", TLMFormat::Tga},      {"pcx", TLMFormat::Pcx},
        {"pcc", TLMFormat::Pcx},      {"ppm", TLMFormat::Pnm},      {"pgm", TLMFormat::Pnm},
        {"pbm", TLMFormat::Pnm},      {"fax", TLMFormat::NotBuilt}, {"cel", TLMFormat::NotBuilt},
        {"pic", TLMFormat::NotBuilt}, {"scr", TLMFormat::NotBuilt}, {"pcd", TLMFormat::NotBuilt},
        {"cut", TLMFormat::NotBuilt}, {"pal", TLMFormat::NotBuilt}, {"rla", TLMFormat::NotBuilt},
        {"rpf", TLMFormat::NotBuilt}, {"psd", TLMFormat::NotBuilt}, {"pdd", TLMFormat::NotBuilt},
        {"psp", TLMFormat::NotBuilt}, {"wmf", TLMFormat::NotBuilt}, {"emf", TLMFormat::NotBuilt},
    };
    for (const auto& e : table)
        if (ext == e.Ext) return e.Format;
    return TLMFormat::None;
}

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// Every test checks n before it touches p, so short or empty input falls through to None. Real
// signatures come first, and Targa last, since its test is only a check for plausible fields and
// could claim other files.
TLMFormat FormatForContent(const uint8_t* p, size_t n) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(p, png, 8) == 0) return TLMFormat::Png;
    if (n > 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return TLMFormat::Jpeg;
    if (n >= 4 && ((p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0) ||
                   (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43))))
        return TLMFormat::Tiff;
    if (n > 26 && p[0] == 'B' && p[1] == 'M') {
        // "BM" alone could begin a text, so the size of the info header that follows the 14-byte
        // file header must be a known one too.
        const uint32_t header = Le32(p + 14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
            header == 124)
            return TLMFormat::Bmp;
    }
    // Type 1 is an icon, and the count of images must not be 0; a cursor, type 2, does not match.
    if (n > 6 && Le16(p) == 0 && Le16(p + 2) == 1 && Le16(p + 4) > 0) return TLMFormat::Ico;
    if (n >= 3 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6' && IsSpace(p[2])) return TLMFormat::Pnm;
    if (n >= 512 && p[0] == 0x01 && p[1] == 0xDA && p[2] <= 1 && (p[3] == 1 || p[3] == 2)) return TLMFormat::Sgi;
    if (n >= 128 && p[0] == 0x0A && (p[1] <= 5 && p[1] != 1) && p[2] == 1 &&
        (p[3] == 1 || p[3] == 2 || p[3] == 4 || p[3] == 8))
        return TLMFormat::Pcx;
    // Metafiles: placeable, or enhanced (record 1 with " EMF" at 40).
    if (n > 22 && Le32(p) == 0x9AC6CDD7) return TLMFormat::NotBuilt;
    if (n > 100 && Le32(p) == 1 && Le32(p + 40) == 0x464D4520) return TLMFormat::NotBuilt;
    // Targa has no signature: a header whose fields all make sense.
    if (n >= 18) {
        const uint8_t mapType = p[1], type = p[2], depth = p[16];
        // Types 9 to 11 are the run-length forms of 1 to 3. Only the mapped ones, 1 and 9, must
        // have a colour map; for the others a map rules Targa out here.
        const bool mapped = type == 1 || type == 9;
        const bool typeOk = mapped || type == 2 || type == 3 || type == 10 || type == 11;
        const bool depthOk = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
        const bool mapOk = mapped ? mapType == 1 && (p[7] == 15 || p[7] == 16 || p[7] == 24 || p[7] == 32)
                                  : mapType == 0;
        if (typeOk && depthOk && mapOk && Le16(p + 12) > 0 && Le16(p + 14) > 0 && (p[17] & 0xC0) == 0)
            return TLMFormat::Tga;
    }
    return TLMFormat::None;
}

TLMBitmap LoadPictureFromStream(TStream& stream, const std::string& name) {
    const int64_t size = stream.GetSize();
    // Tested before the format, so an empty file gives an empty bitmap even when its extension has
    // no decoder.
    if (size == 0) return TLMBitmap{};
    TLMFormat format = FormatForExtension(name);
    if (format == TLMFormat::None) {
        // Only when the extension names no decoder: a .jpg holding a bitmap
        // stays unsupported.
        uint8_t head[512];
        stream.Seek(0, TSeekOrigin::soBeginning);
        // The SGI test wants 512 bytes, so a smaller buffer would never let that format be found.
        const size_t n = ReadUpTo(stream, head, sizeof head);
        format = FormatForContent(head, n);
    }
    // Looking at the content has moved the position; the decoder has to begin at the first byte.
    stream.Seek(0, TSeekOrigin::soBeginning);
    switch (format) {
    case TLMFormat::Png:
        return DecodePng(stream);
    case TLMFormat::Jpeg:
        return DecodeJpeg(stream);
    case TLMFormat::Tiff:
        return DecodeTiff(stream);
    case TLMFormat::Bmp:
        return DecodeBmp(stream);
    case TLMFormat::Ico:
        return DecodeIco(stream);
    case TLMFormat::Pnm:
        return DecodePnm(stream);
    case TLMFormat::Tga:
        return DecodeTga(stream);
    case TLMFormat::Pcx:
        return DecodePcx(stream);
    case TLMFormat::Sgi:
        return DecodeSgi(stream);
    // None and NotBuilt both end here, and the call throws.
    default:
        PictureNotSupported();
    }
}

TLMBitmap LoadPictureFromMemory(const uint8_t* data, size_t size, const std::string& name) {
    TMemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
    return LoadPictureFromStream(stream, name);
}

TLMBitmap LoadPictureFile(const std::string& path) {
    TZVFileStream stream(path, fmOpenRead | fmShareDenyNone);
    return LoadPictureFromStream(stream, path);
}

TLMBitmap LoadPictureFromHost(const TFileServicesRec& services, const std::string& name) {
    TLMHostStream stream(services, name);
    return LoadPictureFromStream(stream, name);
}

TLMBitmap LoadPicture(const std::string& name, bool localMode, const TFileServicesRec* services) {
    struct stat st {};
    // A name that exists on the disk wins over the host's services. With localMode or without
    // services a missing file goes to LoadPictureFile as well, so that the opening reports the
    // error.
    if (localMode || !services || ::stat(name.c_str(), &st) == 0) return LoadPictureFile(name);
    return LoadPictureFromHost(*services, name);
}

TLMReader::TLMReader(const std::string& fileName, bool localMode, const TFileServicesRec* services)
    : fileName_(fileName), localMode_(localMode), services_(services) {
    Load();
}

void TLMReader::Load() {
    // When loading throws, the assignment does not happen and the reader keeps its former picture
    // and sizes.
    bitmap_ = LoadPicture(fileName_, localMode_, services_);
    width_ = bitmap_.Width;
    height_ = bitmap_.Height;
    bitsPerPixel_ = bitmap_.BitsPerPixel;
    stretched_ = false;
}

void TLMReader::Resize(int32_t width, int32_t height) {
    if (bitmap_.Width == width && bitmap_.Height == height) return;
    // Resampling a resampled picture would lose detail at each step, so the file is read again
    // first. This can throw like any load.
    if (stretched_) Load();
    // The fresh picture may have the wanted size: one of 100 x 100 shrunk to 50 x 50 and asked
    // back to 100 x 100 is done after the reload and no longer counts as stretched.
    if (bitmap_.Width == width && bitmap_.Height == height) return;
    bitmap_ = StretchBitmap(bitmap_, width, height);
    stretched_ = true;
}

// Each target pixel is a weighted mean of up to four source pixels: axis gives the two neighbours
// and the fraction between them, for columns and rows alike. An empty source with a non-empty
// target size gives the bitmap as SetSize left it.
TLMBitmap StretchBitmap(const TLMBitmap& source, int32_t width, int32_t height) {
    TLMBitmap out;
    out.SetSize(width, height);
    out.BitsPerPixel = source.BitsPerPixel;
    if (source.Empty() || out.Empty()) return out;
    // Sample centres mapped onto the source, 16 fractional bits.
    const auto axis = [](int32_t from, int32_t to, int32_t i, int32_t& i0, int32_t& i1, uint32_t& f) {
        // From 2 pixels to 4, i = 1 gives 3 * 2 * 65536 / 8 - 32768 = 16384: source pixel 0 with a
        // quarter of pixel 1. For i = 0 the result is -16384, and max pulls it to the edge.
        const int64_t pos = std::max<int64_t>(0, ((int64_t(2 * i + 1) * from << 16) / (2 * to)) - (1 << 15));
        i0 = std::min<int32_t>(int32_t(pos >> 16), from - 1);
        // At the last source pixel both neighbours are the same one, so the fraction has no effect
        // and nothing past the row is read.
        i1 = std::min(i0 + 1, from - 1);
        f = uint32_t(pos & 0xFFFF);
    };
    const size_t n = size_t(width);
    // The column positions are the same for every row, so they are worked out once.
    std::vector<int32_t> x0(n), x1(n);
    std::vector<uint32_t> fx(n);
    for (int32_t x = 0; x < width; ++x) axis(source.Width, width, x, x0[size_t(x)], x1[size_t(x)], fx[size_t(x)]);
    for (int32_t y = 0; y < height; ++y) {
        int32_t y0, y1;
        uint32_t fy;
        axis(source.Height, height, y, y0, y1, fy);
        const uint8_t* r0 = source.Row(y0);
        const uint8_t* r1 = source.Row(y1);
        uint8_t* o = out.Row(y);
        for (int32_t x = 0; x < width; ++x) {
            const size_t a = size_t(x0[size_t(x)]) * 3, b = size_t(x1[size_t(x)]) * 3;
            const uint64_t wx = fx[size_t(x)];
            for (int c = 0; c < 3; ++c) {
                const uint64_t top = r0[a + c] * (65536 - wx) + r0[b + c] * wx;
                const uint64_t bottom = r1[a + c] * (65536 - wx) + r1[b + c] * wx;
                // Both pairs of weights add up to 65536, so the sum reaches 255 * 2^32 and needs
                // 64 bits. Adding 2^31 rounds to nearest, and the result still cannot exceed 255.
                o[size_t(x) * 3 + c] = uint8_t((top * (65536 - fy) + bottom * fy + (uint64_t(1) << 31)) >> 32);
            }
        }
    }
    return out;
}
