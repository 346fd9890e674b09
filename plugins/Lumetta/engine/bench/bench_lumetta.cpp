// The picture comparison without window on two pairs of generated files:
// two equal 24-megapixel PNG files, and two JPEG files of that size with one
// region changed. Each comparison runs in a process of its own beside
// ImageMagick's `compare -metric AE` on the same pair in the same run,
// alternating, and prints the best wall time and the peak resident memory,
// against the memory of four 24-bit bitmaps of the picture.
//
//   bench_lumetta [--width W] [--height H] [--runs N] [--dir FOLDER] [--keep]
//   bench_lumetta --compare LEFT RIGHT      (one comparison, as the bench runs it)
#include "lmCompare.h"
#include "zvBenchRun.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A photo-like picture: smooth gradients with fine noise, so that neither
// format compresses it to nothing. changed: a block of it inverted.
std::vector<uint8_t> Picture(int w, int h, bool changed) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t x32 = 2463534242u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            x32 ^= x32 << 13;
            x32 ^= x32 >> 17;
            x32 ^= x32 << 5;
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            const int noise = int(x32 & 7);
            p[0] = uint8_t((x * 255 / w + noise) & 0xFF);
            p[1] = uint8_t((y * 255 / h + noise) & 0xFF);
            p[2] = uint8_t(((x + y) * 127 / (w + h) + 64 + noise) & 0xFF);
            const bool inBlock = x >= w / 3 && x < w / 3 + w / 10 && y >= h / 3 && y < h / 3 + h / 10;
            if (changed && inBlock)
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(255 - p[c]);
        }
    return rgb;
}

void WritePng(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), w * 3, nullptr))
        throw std::runtime_error("cannot write " + path.string() + ": " + image.message);
}

void WriteJpeg(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t(c.next_scanline) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

int CompareOnce(const std::string& left, const std::string& right) {
    const uint16_t answer = LumettaCompareFiles(left, right, true, nullptr, nullptr);
    std::printf("answer %u\n", answer);
    return answer == ZV_PCR_SAME ? 0 : 1;
}

std::string Self() {
    return fs::read_symlink("/proc/self/exe").string();
}

void Case(const char* title, const fs::path& a, const fs::path& b, int runs, double bitmapMiB) {
    std::printf("\n%s\n", title);
    const std::vector<std::vector<std::string>> commands = {
        {Self(), "--compare", a.string(), b.string()},
        {"compare", "-metric", "AE", a.string(), b.string(), "null:"}};
    const char* names[] = {"lumetta", "compare -metric AE"};
    std::vector<TBenchRun> best(commands.size());
    for (int r = 0; r < runs; ++r)
        for (size_t k = 0; k < commands.size(); ++k) {
            const TBenchRun m = RunBenchCommand(commands[k]);
            if (r == 0 || m.Seconds < best[k].Seconds) best[k] = m;
        }
    for (size_t k = 0; k < commands.size(); ++k)
        std::printf("  %-20s %7.2f s  peak resident %7.1f MiB (%.1f bitmaps)  exit %d\n", names[k],
                    best[k].Seconds, best[k].PeakKiB / 1024.0, best[k].PeakKiB / 1024.0 / bitmapMiB,
                    best[k].ExitCode);
    std::printf("  time ratio lumetta / compare: %.2f\n", best[0].Seconds / best[1].Seconds);
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string(argv[1]) == "--compare") return CompareOnce(argv[2], argv[3]);
        int width = 6000, height = 4000, runs = 3;
        bool keep = false;
        fs::path parent = fs::temp_directory_path();
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--width" && i + 1 < argc)
                width = std::max(1, std::atoi(argv[++i]));
            else if (a == "--height" && i + 1 < argc)
                height = std::max(1, std::atoi(argv[++i]));
            else if (a == "--runs" && i + 1 < argc)
                runs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--dir" && i + 1 < argc)
                parent = argv[++i];
            else if (a == "--keep")
                keep = true;
            else
                throw std::runtime_error("unknown argument " + a);
        }
        // A folder of its own inside the one named, so the clean-up never takes the user's files.
        const fs::path dir = MakeBenchFolder(parent, "zv-bench-lumetta");
        const double bitmapMiB = double(width) * height * 3 / (1024.0 * 1024.0);
        std::printf("pictures of %d x %d pixels (one 24-bit bitmap %.1f MiB) in %s; each command runs %d times, "
                    "alternating; the best time counts\n",
                    width, height, bitmapMiB, dir.c_str(), runs);
        {
            const std::vector<uint8_t> plain = Picture(width, height, false);
            WritePng(dir / "a.png", width, height, plain);
            WritePng(dir / "b.png", width, height, plain);
            WriteJpeg(dir / "a.jpg", width, height, plain);
        }
        WriteJpeg(dir / "b.jpg", width, height, Picture(width, height, true));
        // Warm the page cache, so every command reads from memory.
        RunBenchCommand({"cat", (dir / "a.png").string(), (dir / "b.png").string(), (dir / "a.jpg").string(),
                 (dir / "b.jpg").string()});
        Case("two equal PNG files", dir / "a.png", dir / "b.png", runs, bitmapMiB);
        Case("two JPEG files, one region changed", dir / "a.jpg", dir / "b.jpg", runs, bitmapMiB);
        if (!keep) fs::remove_all(dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_lumetta: %s\n", e.what());
        return 1;
    }
}
