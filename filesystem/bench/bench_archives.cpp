// Timings of archives opened as folders, each beside the system tool that
// does the same job on a copy of the same archive, every run a process of its
// own started anew (this program runs itself for its side), so start-up
// counts alike and its peak memory is its own: listing and reading every member of
// a zip of many small files (beside `unzip -l` and `unzip -p`), and replacing
// one member of a large zip (beside `zip`, and beside `zip` with its archive
// flushed to disk afterwards, as this program flushes a saved archive).
//
//   bench_archives [--files N] [--big-mib M] [--dir FOLDER] [--keep]
#include "entAbArchiveContainer.h"
#include "entFactory.h"
#include "entLocal.h"
#include "zvBenchRun.h"
#include "zvDispatcher.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Members of the large zip are chunks of this size, stored (their bytes do not compress).
constexpr int64_t ChunkBytes = 64 << 20;
// Members per folder of the many-file zip, as in a source tree.
constexpr int64_t FilesPerFolder = 100;

// A command with its output thrown away, as a process of its own: its time
// and peak memory as the system counts them.
TBenchRun Measure(const std::vector<std::string>& arguments, const std::string& folder = {}) {
    std::fflush(nullptr);
    TBenchSpawn spawn;
    spawn.Arguments = arguments;
    spawn.Folder = folder;
    return RunBenchProcess(spawn);
}

void Print(const char* what, const TBenchRun& r) {
    std::printf("%-44s %9.2f s %9.1f MiB%s\n", what, r.Seconds, r.PeakKiB / 1024.0,
                r.ExitCode == 0 ? "" : "  (failed)");
}

void MakeManyFileZip(const std::string& path, int64_t files) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("cannot create " + path);
    char name[64];
    for (int64_t i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "d%04lld/file%07lld.txt", static_cast<long long>(i / FilesPerFolder),
                      static_cast<long long>(i));
        const size_t size = static_cast<size_t>(100 + i % 256);
        char* data = static_cast<char*>(std::malloc(size));
        for (size_t k = 0; k < size; ++k)
            data[k] = static_cast<char>('a' + (i * 7 + static_cast<int64_t>(k) * 13) % 26);
        zip_source_t* src = zip_source_buffer(z, data, size, 1);
        if (zip_file_add(z, name, src, 0) < 0) throw std::runtime_error("cannot add a member");
    }
    if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path);
}

void MakeBigZip(const fs::path& dir, const std::string& path, int64_t mib) {
    const std::string chunk = (dir / "chunk.bin").string();
    {
        std::string bytes(static_cast<size_t>(ChunkBytes), '\0');
        uint64_t x = 88172645463325252ull;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        FILE* f = std::fopen(chunk.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("cannot create " + path);
    const int64_t chunks = std::max<int64_t>(1, (mib << 20) / ChunkBytes);
    for (int64_t i = 0; i < chunks; ++i) {
        const std::string name = "part" + std::to_string(i) + ".bin";
        const zip_int64_t index = zip_file_add(z, name.c_str(), zip_source_file(z, chunk.c_str(), 0, -1), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    const char small[] = "the member that is replaced\n";
    zip_file_add(z, "replace.txt", zip_source_buffer(z, small, sizeof(small) - 1, 0), 0);
    if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path);
    fs::remove(chunk);
}

// Takes what it is given and forgets it.
class TSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

int64_t WalkArchive(TContainer* folder, bool read) {
    folder->EnsureLoaded();
    int64_t files = 0;
    for (int32_t i = 0; TEntry* e = folder->GetChild(i); ++i) {
        if (e->IsContainer()) {
            files += WalkArchive(e->AsContainer(), read);
            continue;
        }
        ++files;
        if (read) {
            TSink sink;
            e->Parent->CopyEntryContent(e, sink);
        }
    }
    return files;
}

TAbArchiveContainer* OpenArchive(const std::string& path) {
    MarkMainThread();
    CreateEntryFactory();
    auto* archive = dynamic_cast<TAbArchiveContainer*>(FactoryOpenPath(path));
    if (!archive) throw std::runtime_error("not opened as an archive: " + path);
    return archive;
}

} // namespace

// This program's own work, each run as a process of its own started anew,
// as its tools are: --make, --list, --read and --replace.
int RunChild(int argc, char** argv) {
    const std::string what = argv[1];
    if (what == "--make" && argc == 6) {
        MakeManyFileZip(argv[2], std::atoll(argv[3]));
        MakeBigZip(fs::path(argv[4]).parent_path(), argv[4], std::atoll(argv[5]));
        return 0;
    }
    if ((what == "--list" || what == "--read") && argc == 4)
        return WalkArchive(OpenArchive(argv[2]), what == "--read") == std::atoll(argv[3]) ? 0 : 1;
    if (what == "--replace" && argc == 4) {
        TAbArchiveContainer* archive = OpenArchive(argv[2]);
        TEntry* source = FactoryOpenPath(argv[3]);
        archive->BeginFileOp(2);
        TEntry* copied = archive->CopyEntryIn(source, archive);
        if (copied) copied->Release();
        archive->EndFileOp();
        return 0;
    }
    return 2;
}

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--make" || first == "--list" || first == "--read" || first == "--replace") {
        try {
            return RunChild(argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    int64_t files = 100000;
    int64_t bigMiB = 1024;
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::atoll(argv[++i]);
        else if (a == "--big-mib" && i + 1 < argc) bigMiB = std::atoll(argv[++i]);
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--big-mib M] [--dir FOLDER] [--keep]\n", argv[0]);
            return 2;
        }
    }
    // Always a folder of our own, so the clean-up never takes a named folder's contents.
    fs::path d;
    try {
        d = MakeBenchFolder(dir.empty() ? fs::temp_directory_path() : fs::path(dir), "zvbench-archives");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    dir = d.string();
    const std::string many = (d / "many.zip").string();
    const std::string big = (d / "big.zip").string();
    std::printf("making %lld small files into a zip and a zip of %lld MiB in %s\n", static_cast<long long>(files),
                static_cast<long long>(bigMiB), dir.c_str());
    std::fflush(stdout);
    const std::string self = BenchSelf();
    const std::string count = std::to_string(files);
    // Made in a child, so that this process stays small for the ones that follow.
    if (Measure({self, "--make", many, count, big, std::to_string(bigMiB)}).ExitCode != 0) return 1;
    fs::create_directories(d / "new");
    {
        FILE* f = std::fopen((d / "new" / "replace.txt").c_str(), "wb");
        std::fputs("the new content of the replaced member\n", f);
        std::fclose(f);
    }

    // Page cache warm for everyone.
    Measure({"unzip", "-l", many});

    Print("list every member: this program", Measure({self, "--list", many, count}));
    Print("list every member: unzip -l", Measure({"unzip", "-l", many}));
    Print("read every member: this program", Measure({self, "--read", many, count}));
    Print("read every member: unzip -p", Measure({"unzip", "-p", many}));

    const std::string ours = (d / "ours.zip").string();
    const std::string theirs = (d / "theirs.zip").string();
    fs::copy_file(big, ours, fs::copy_options::overwrite_existing);
    fs::copy_file(big, theirs, fs::copy_options::overwrite_existing);
    Measure({"cat", ours, theirs});
    // The copies just made are written out first: a flush must not wait for them.
    ::sync();
    Print("replace one member of the large zip: this program",
          Measure({self, "--replace", ours, (d / "new" / "replace.txt").string()}));
    ::sync();
    Print("replace one member of the large zip: zip", Measure({"zip", "-q", theirs, "replace.txt"}, (d / "new").string()));
    // This program flushes a saved archive before it takes the old one's
    // place; zip leaves its writes to the system. The same work as ours:
    const std::string flushed = (d / "flushed.zip").string();
    fs::copy_file(big, flushed, fs::copy_options::overwrite_existing);
    Measure({"cat", flushed});
    ::sync();
    Print("replace one member of the large zip: zip, then flushed",
          Measure({"sh", "-c", "zip -q \"$1\" replace.txt && sync \"$1\"", "sh", flushed}, (d / "new").string()));
    if (!keep) fs::remove_all(d);
    return 0;
}
