// Timings of archives opened as folders, each beside the system tool that
// does the same job on a copy of the same archive, every run in a process of
// its own so its peak memory is its own: listing and reading every member of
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Members of the large zip are chunks of this size, stored (their bytes do not compress).
constexpr int64_t ChunkBytes = 64 << 20;
// Members per folder of the many-file zip, as in a source tree.
constexpr int64_t FilesPerFolder = 100;

struct TResult {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs fn in a child process; its time and peak memory as the system counts them.
TResult Measure(const std::function<int()>& fn) {
    TResult r;
    // What is buffered now would be printed by the child too.
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// A tool with its output thrown away, run in the measured child.
int Tool(std::vector<std::string> args, const std::string& folder = {}) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) return 127;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    return 127;
}

void Print(const char* what, const TResult& r) {
    std::printf("%-44s %9.2f s %9.1f MiB%s\n", what, r.seconds, r.peakKiB / 1024.0, r.ok ? "" : "  (failed)");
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

int main(int argc, char** argv) {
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
    // Made in children, so that this process stays small for the ones that follow.
    if (!Measure([&] {
             MakeManyFileZip(many, files);
             MakeBigZip(d, big, bigMiB);
             return 0;
         }).ok)
        return 1;
    fs::create_directories(d / "new");
    {
        FILE* f = std::fopen((d / "new" / "replace.txt").c_str(), "wb");
        std::fputs("the new content of the replaced member\n", f);
        std::fclose(f);
    }

    // Page cache warm for everyone.
    Measure([&] { return Tool({"unzip", "-l", many}); });

    Print("list every member: this program", Measure([&] {
              return WalkArchive(OpenArchive(many), false) == files ? 0 : 1;
          }));
    Print("list every member: unzip -l", Measure([&] { return Tool({"unzip", "-l", many}); }));
    Print("read every member: this program", Measure([&] {
              return WalkArchive(OpenArchive(many), true) == files ? 0 : 1;
          }));
    Print("read every member: unzip -p", Measure([&] { return Tool({"unzip", "-p", many}); }));

    const std::string ours = (d / "ours.zip").string();
    const std::string theirs = (d / "theirs.zip").string();
    fs::copy_file(big, ours, fs::copy_options::overwrite_existing);
    fs::copy_file(big, theirs, fs::copy_options::overwrite_existing);
    Measure([&] { return Tool({"cat", ours, theirs}); });
    // The copies just made are written out first: a flush must not wait for them.
    ::sync();
    Print("replace one member of the large zip: this program", Measure([&] {
              TAbArchiveContainer* archive = OpenArchive(ours);
              TEntry* source = FactoryOpenPath((d / "new" / "replace.txt").string());
              archive->BeginFileOp(2);
              TEntry* copied = archive->CopyEntryIn(source, archive);
              if (copied) copied->Release();
              archive->EndFileOp();
              return 0;
          }));
    ::sync();
    Print("replace one member of the large zip: zip", Measure([&] {
              return Tool({"zip", "-q", theirs, "replace.txt"}, (d / "new").string());
          }));
    // This program flushes a saved archive before it takes the old one's
    // place; zip leaves its writes to the system. The same work as ours:
    const std::string flushed = (d / "flushed.zip").string();
    fs::copy_file(big, flushed, fs::copy_options::overwrite_existing);
    Measure([&] { return Tool({"cat", flushed}); });
    ::sync();
    Print("replace one member of the large zip: zip, then flushed", Measure([&] {
              const pid_t pid = ::fork();
              if (pid == 0) ::_exit(Tool({"zip", "-q", flushed, "replace.txt"}, (d / "new").string()));
              int status = 0;
              if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
              const int fd = ::open(flushed.c_str(), O_RDONLY);
              const bool synced = fd >= 0 && ::fsync(fd) == 0;
              if (fd >= 0) ::close(fd);
              return synced ? 0 : 1;
          }));
    if (!keep) fs::remove_all(d);
    return 0;
}
