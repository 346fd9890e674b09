// Timings of the settings stores on large files: the first open parses the
// file, later opens of an unchanged file do not.
#include "zvAtomicFile.h"
#include "zvSettings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A private folder holding one store file, removed at the end.
class TBenchFile {
public:
    explicit TBenchFile(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        path_ = folder_ + "/" + name;
    }
    ~TBenchFile() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string folder_, path_;
};

std::string IniOfSections(int64_t sections) {
    std::string text;
    for (int64_t i = 0; i < sections; ++i)
        text += "[Key\\" + std::to_string(i) + "]\r\nA=" + std::to_string(i) + "\r\nB=some text\r\n\r\n";
    return text;
}

// A fresh store per round: the whole file is parsed. A 40,000-section file
// should take well under a second.
void BM_IniFirstOpen(benchmark::State& state) {
    TBenchFile file("ZV2.ini");
    WriteFileAtomically(file.Path(), IniOfSections(state.range(0)));
    for (auto _ : state) {
        auto store = CreateSettingsStore(ssIni, file.Path());
        TSettingsKeyGuard key(*store, "\\Key\\7");
        benchmark::DoNotOptimize(store->ReadInteger("A"));
    }
}
BENCHMARK(BM_IniFirstOpen)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

// One store opened again and again: an unchanged file is not parsed again.
void BM_IniReopenUnchanged(benchmark::State& state) {
    TBenchFile file("ZV2.ini");
    WriteFileAtomically(file.Path(), IniOfSections(state.range(0)));
    auto store = CreateSettingsStore(ssIni, file.Path());
    store->OpenKey({});
    store->CloseKey();
    for (auto _ : state) {
        TSettingsKeyGuard key(*store, "\\Key\\7");
        benchmark::DoNotOptimize(store->ReadInteger("A"));
    }
}
BENCHMARK(BM_IniReopenUnchanged)->Arg(40'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
