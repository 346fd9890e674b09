// Whole-process timings of the byte alignment on two pairs of generated files
// (default 1 GiB each): two identical files without alignment, and a file
// against a copy with 100 bytes inserted in the middle with fast alignment.
// Each case runs beside `cmp` and `xdelta3 -e -s` on the same files in the
// same run, alternating, and prints the best wall time and the peak
// resident memory of each command.
//
//   bench_nibblet [--size BYTES] [--runs N] [--dir FOLDER] [--keep]
//   bench_nibblet --align MODE LEFT RIGHT      (one alignment, as the bench runs it)
#include "ZVHex.h"

#include "zvBenchRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bytes inserted into the middle of the second pair's right file.
constexpr int64_t InsertedBytes = 100;

using TRun = TBenchRun;

TRun RunOnce(const std::vector<std::string>& arguments) {
    return RunBenchCommand(arguments);
}

// Pseudo-random content, so that anchors are unique and nothing compresses.
void WriteFile(const fs::path& path, int64_t size, int64_t insertAt) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int64_t done = 0; done < size;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        auto n = std::min<int64_t>(int64_t(block.size() * 8), size - done);
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        if (insertAt >= done && insertAt < done + n) {
            const int64_t head = insertAt - done;
            std::fwrite(bytes, 1, size_t(head), f);
            const std::string inserted(InsertedBytes, '\x5A');
            std::fwrite(inserted.data(), 1, inserted.size(), f);
            std::fwrite(bytes + head, 1, size_t(n - head), f);
        } else {
            std::fwrite(bytes, 1, size_t(n), f);
        }
        done += n;
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

int Align(int mode, const std::string& left, const std::string& right) {
    THexComparison cmp;
    cmp.SetAlignMode(mode);
    cmp.SetLeftFile(left);
    cmp.SetRightFile(right);
    if (cmp.Execute() != THexComparison::TResult::Done) return 2;
    std::printf("same %lld mismatch %lld left only %lld right only %lld runs %lld\n",
                (long long)cmp.KindTotal(rkSame), (long long)cmp.KindTotal(rkMismatch),
                (long long)cmp.KindTotal(rkLeftOnly), (long long)cmp.KindTotal(rkRightOnly),
                (long long)cmp.Alignment.RunCount());
    return cmp.KindTotal(rkSame) == cmp.Alignment.Total ? 0 : 1;
}

std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

void Case(const char* title, const std::vector<std::vector<std::string>>& commands, const char* const* names,
          int runs) {
    std::printf("\n%s\n", title);
    const std::vector<TRun> best = RunBenchBestOf(commands, names, runs);
    std::printf("  ratio to %s: %.2f\n", names[1], best[0].Seconds / best[1].Seconds);
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "--align") return Align(std::atoi(argv[2]), argv[3], argv[4]);
        int64_t size = int64_t(1) << 30;
        int runs = 2;
        bool keep = false;
        fs::path parent = fs::temp_directory_path();
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--size" && i + 1 < argc)
                size = std::atoll(argv[++i]);
            else if (a == "--runs" && i + 1 < argc)
                runs = std::max(1, std::atoi(argv[++i]));
            else if (a == "--dir" && i + 1 < argc)
                parent = argv[++i];
            else if (a == "--keep")
                keep = true;
            else
                throw std::runtime_error("unknown argument " + a);
        }
        const fs::path dir = MakeBenchFolder(parent, "zv_bench_nibblet");
        const fs::path a = dir / "a.bin", b = dir / "b.bin", c = dir / "c.bin";
        std::printf("files of %lld bytes in %s; each command runs %d times, alternating; the best time counts\n",
                    (long long)size, dir.c_str(), runs);
        WriteFile(a, size, -1);
        WriteFile(b, size, -1);
        WriteFile(c, size, size / 2);
        // Warm the page cache, so every command reads from memory.
        RunOnce({"cat", a.string(), b.string(), c.string()});
        const char* names[] = {"nibblet", "cmp", "xdelta3 -e -s"};
        Case("identical files, no alignment (mode 0)",
             {{Self(), "--align", "0", a.string(), b.string()},
              {"cmp", a.string(), b.string()},
              {"xdelta3", "-e", "-f", "-c", "-s", a.string(), b.string()}},
             names, runs);
        const char* names2[] = {"nibblet", "xdelta3 -e -s", "cmp"};
        Case("100 bytes inserted in the middle, fast alignment (mode 1)",
             {{Self(), "--align", "1", a.string(), c.string()},
              {"xdelta3", "-e", "-f", "-c", "-s", a.string(), c.string()},
              {"cmp", a.string(), c.string()}},
             names2, runs);
        if (!keep) fs::remove_all(dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_nibblet: %s\n", e.what());
        return 1;
    }
}
