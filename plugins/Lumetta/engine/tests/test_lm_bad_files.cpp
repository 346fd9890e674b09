#include "lmReader.h"
#include "lmTestWriters.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <zlib.h>

namespace {

void PutLe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    PutLe16(b, at, v & 0xFFFF);
    PutLe16(b, at + 2, v >> 16);
}
void PutBe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}

size_t Find(const std::vector<uint8_t>& b, std::initializer_list<uint8_t> bytes, size_t from = 0) {
    const auto it = std::search(b.begin() + std::ptrdiff_t(from), b.end(), bytes.begin(), bytes.end());
    return size_t(it - b.begin());
}

// A good file of each kind, as made by the test writers.
struct TFormat {
    const char* Name;
    std::function<void(const std::string&)> Make;
    // Makes the header claim w x h (as far as the format's fields reach).
    std::function<void(std::vector<uint8_t>&, uint32_t, uint32_t)> Claim;
    // Breaks what the decoder must find well-formed.
    std::function<void(std::vector<uint8_t>&)> Corrupt;
};

std::vector<TFormat> Formats() {
    return {
        {"a.png", [](const std::string& p) { WritePng(p, 40, 30, TPngSpec{}); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             for (int i = 0; i < 4; ++i) b[16 + i] = uint8_t(w >> (24 - 8 * i)), b[20 + i] = uint8_t(h >> (24 - 8 * i));
             const uint32_t crc = uint32_t(crc32(0, b.data() + 12, 17));
             for (int i = 0; i < 4; ++i) b[29 + i] = uint8_t(crc >> (24 - 8 * i));
         },
         [](std::vector<uint8_t>& b) { b[Find(b, {'I', 'D', 'A', 'T'}) + 6] ^= 0x55; }},
        {"a.jpg", [](const std::string& p) { WriteJpeg(p, 40, 30, TJpegSpec{}); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             const size_t sof = Find(b, {0xFF, 0xC0});
             // libjpeg's own limit is 65500.
             PutBe16(b, sof + 5, std::min<uint32_t>(h, 65000));
             PutBe16(b, sof + 7, std::min<uint32_t>(w, 65000));
         },
         [](std::vector<uint8_t>& b) { b[Find(b, {0xFF, 0xC0}) + 9] = 9; }}, // nine components
        {"a.tif", [](const std::string& p) { WriteTiff(p, 40, 30, TTiffSpec{COMPRESSION_LZW}); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
             const size_t count = b[ifd] | b[ifd + 1] << 8;
             for (size_t i = 0; i < count; ++i) {
                 const size_t e = ifd + 2 + i * 12;
                 const unsigned tag = b[e] | b[e + 1] << 8;
                 if (tag != 256 && tag != 257) continue;
                 PutLe16(b, e + 2, 4); // LONG
                 PutLe32(b, e + 8, tag == 256 ? w : h);
             }
         },
         [](std::vector<uint8_t>& b) { PutLe32(b, 4, uint32_t(b.size() + 100)); }},
        {"a.bmp", [](const std::string& p) { WriteBmp(p, 40, 30, TBmpSpec{}); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             PutLe32(b, 18, w);
             PutLe32(b, 22, h);
         },
         [](std::vector<uint8_t>& b) { PutLe16(b, 28, 7); }}, // 7 bits a pixel
        {"rle8.bmp", [](const std::string& p) { WriteBmp(p, 40, 30, TBmpSpec{40, 8, 1}); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             PutLe32(b, 18, w);
             PutLe32(b, 22, h);
         },
         [](std::vector<uint8_t>& b) { b.erase(b.end() - 40, b.end()); }}, // ends inside the runs
        {"a.ico", [](const std::string& p) { WriteIco(p, {{24, 20, 24, MakeDib(24, 20, TBmpSpec{40, 24}, true)}}); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             PutLe32(b, 22 + 4, w);
             PutLe32(b, 22 + 8, h * 2);
         },
         [](std::vector<uint8_t>& b) { PutLe32(b, 18, uint32_t(b.size())); }}, // image past the end
        {"a.ppm", [](const std::string& p) { ConvertPattern(p, 40, 30, TPngSpec{}, ""); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
             b.erase(b.begin(), b.begin() + std::ptrdiff_t(Find(b, {'2', '5', '5', '\n'}) + 4));
             b.insert(b.begin(), head.begin(), head.end());
         },
         [](std::vector<uint8_t>& b) {
             const size_t max = Find(b, {'2', '5', '5', '\n'});
             b[max] = b[max + 1] = b[max + 2] = '0'; // largest value 0
         }},
        {"a.tga", [](const std::string& p) { WriteTga(p, 40, 30, TTgaSpec{10, 24}); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             PutLe16(b, 12, std::min<uint32_t>(w, 65535));
             PutLe16(b, 14, std::min<uint32_t>(h, 65535));
         },
         [](std::vector<uint8_t>& b) { b[2] = 5; }}, // no such image type
        {"a.pcx", [](const std::string& p) { ConvertPattern(p, 40, 30, TPngSpec{}, ""); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             PutLe16(b, 8, std::min<uint32_t>(w, 65536) - 1);
             PutLe16(b, 10, std::min<uint32_t>(h, 65536) - 1);
         },
         [](std::vector<uint8_t>& b) { b[3] = 3; }}, // 3 bits a pixel
        {"a.sgi", [](const std::string& p) { ConvertPattern(p, 40, 30, TPngSpec{}, "-compress RLE"); },
         [](std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
             PutBe16(b, 6, std::min<uint32_t>(w, 65535));
             PutBe16(b, 8, std::min<uint32_t>(h, 65535));
         },
         [](std::vector<uint8_t>& b) { b[3] = 3; }}, // 3 bytes a channel
    };
}

void ExpectRefused(const std::string& path, const std::string& message) {
    try {
        LoadPictureFile(path);
        ADD_FAILURE() << "loaded";
    } catch (const ELMPictureError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
    }
}

} // namespace

TEST(LumettaBadFiles, CutCorruptAndOversizedFilesOfEveryFormatGiveAClearError) {
    TTempFolder tmp("lmbad");
    const std::string tooLarge = "Picture too large";
    for (const auto& f : Formats()) {
        SCOPED_TRACE(f.Name);
        const std::string good = tmp / f.Name;
        f.Make(good);
        const std::vector<uint8_t> bytes = ReadFileBytes(good);
        ASSERT_NO_THROW(LoadPictureFile(good));
        const auto variant = [&](const std::string& what, std::function<void(std::vector<uint8_t>&)> change,
                                 const std::string& message) {
            SCOPED_TRACE(what);
            std::vector<uint8_t> b = bytes;
            change(b);
            const std::string path = tmp / (what + "-" + f.Name);
            WriteFile(path, b);
            ExpectRefused(path, message);
        };
        variant("half", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, LMFormatNotSupported);
        variant("head", [](std::vector<uint8_t>& b) { b.resize(std::min<size_t>(b.size(), 20)); }, LMFormatNotSupported);
        variant("corrupt", f.Corrupt, LMFormatNotSupported);
        // Bounds: a side above 30000, or more than 300,000,000 pixels in all.
        for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{100000, 100000}, {30001, 2}, {2, 30001}, {20000, 20000}})
            variant(std::to_string(w) + "x" + std::to_string(h),
                    [&, w = w, h = h](std::vector<uint8_t>& b) { f.Claim(b, w, h); }, tooLarge);
    }
}

TEST(LumettaBadFiles, PicturesAtTheBoundsAreAllowed) {
    // The bound itself is not refused; only what lies beyond.
    EXPECT_NO_THROW(CheckPictureSize(30000, 10000));
    EXPECT_NO_THROW(CheckPictureSize(1, 30000));
    EXPECT_THROW(CheckPictureSize(30000, 10001), ELMPictureError);
    EXPECT_THROW(CheckPictureSize(-1, 5), ELMPictureError);
}

TEST(LumettaBadFiles, AHeaderAloneMakesNoLargePicture) {
    // Found by the fuzzer: PCX lines of no planes need no data, so a bare
    // header made a 300,000,000-pixel picture pixel by pixel.
    TTempFolder tmp("lmbad");
    for (const int planes : {0, 1}) {
        SCOPED_TRACE(planes);
        std::vector<uint8_t> pcx(128, 0);
        pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = uint8_t(planes);
        PutLe16(pcx, 8, 29999);
        PutLe16(pcx, 10, 9999);
        PutLe16(pcx, 66, 30000);
        WriteFile(tmp / "bare.pcx", pcx);
        ExpectRefused(tmp / "bare.pcx", LMFormatNotSupported);
    }
}
