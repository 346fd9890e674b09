// Timings of the display rows on large trees held in memory: expanding every
// folder, and "only mismatches" while the comparison finishes file after file
// and two thirds of the rows leave the listing one by one, with a scattered
// selection shifting along. Two shapes: 100 folders of 100 subfolders of 10
// files, and one folder of 100,000 files.
#include "sesDisplay.h"
#include "sesRoot.h"
#include "zvDispatcher.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Each iteration builds a fresh TTree with the timer paused, connects a row list to it through
// Attach, and frees it with the timer paused again, so just the display work is measured. The
// pairs start out alike on both sides. BM_ExpandAll times the recursive opening of the folders,
// while BM_DifferencesOnly opens them untimed and then times the replacement and recomparison of
// every file pair. The row list changes through the listener set on the root, so Attach has to
// come before ExpandAll.
constexpr int64_t BaseTime = 132000000000000000;

TEntry* FileEntry(const std::string& name, int64_t size) {
    auto* e = new TEntry(name, ekFile, nullptr);
    e->Size = size;
    e->ModifiedTime = UInt64ToFileTime(static_cast<uint64_t>(BaseTime));
    e->SetCacheFlags(static_cast<TEntryCacheFlags>(cfAttributes | cfModifiedTime | cfSize), true);
    return e;
}

// Both sides of a pair get the same size and no modified time here; the timed loop later replaces
// them with entries from FileEntry.
TEntry* PendingEntry(const std::string& name) {
    auto* e = new TEntry(name, ekFile, nullptr);
    e->Size = 1;
    e->SetCacheFlags(static_cast<TEntryCacheFlags>(cfAttributes | cfModifiedTime | cfSize), true);
    return e;
}

// A folder pair whose children are given here rather than read from storage.
class TMemoryFolder : public TFolderCompare {
public:
    // Does by hand what a build would leave behind: the folder takes its own mark out of the
    // counters and is flagged Built, and the second PropagateUp passes that change on to the
    // parents.
    static TMemoryFolder* Make(TFolderCompare* parent, const std::string& name) {
        auto* f = new TMemoryFolder(parent, new TEntry(name, ekFolder, nullptr),
                                    new TEntry(name, ekFolder, nullptr));
        f->Attach();
        f->SetInitialState();
        f->PropagateUp();
        // Has to run before selfBit_ is cleared, since selfBit_ names the counter to lower; a
        // negative value means there is nothing to take back.
        if (f->selfBit_ >= 0) f->AddCounter(f->selfBit_, -1);
        f->selfBit_ = -1;
        f->Built = true;
        f->PropagateUp();
        return f;
    }

private:
    TMemoryFolder(TFolderCompare* parent, TEntry* l, TEntry* r) : TFolderCompare(parent, l, r) {}
};

std::string Numbered(char prefix, int64_t n) {
    std::string name(1, prefix);
    name += std::to_string(n);
    return name;
}

struct TTree {
    // With subs == 0 the files go straight into the root and tops is ignored. Both registered
    // shapes hold 100,000 files: 100 * 100 * 10, or 100,000 in the root.
    TTree(int64_t tops, int64_t subs, int64_t files) {
        MarkMainThread();
        InitCompareLocks();
        criteria = std::make_unique<TCompareCriteria>();
        root = std::make_unique<TBaseFolderCompare>(criteria.get());
        root->Built = true;
        auto addFiles = [&](TFolderCompare* folder) {
            for (int64_t f = 0; f < files; ++f) {
                const std::string name = Numbered('f', f);
                TEntryCompare* pair = TEntryCompare::Create(folder, PendingEntry(name), PendingEntry(name));
                pair->Recompare();
                // The parameter hides the member of the same name, hence this->.
                this->files.push_back(pair);
            }
        };
        if (subs == 0) {
            addFiles(root.get());
            return;
        }
        for (int64_t t = 0; t < tops; ++t) {
            TFolderCompare* top = TMemoryFolder::Make(root.get(), Numbered('t', t));
            for (int64_t s = 0; s < subs; ++s)
                addFiles(TMemoryFolder::Make(top, Numbered('s', s)));
        }
    }
    ~TTree() {
        // The handler is a later member and would be destroyed before the root, so the root lets
        // go of it first and is then freed while the criteria still exist.
        root->SetDisplayListener(nullptr);
        root.reset();
    }

    void Attach(uint8_t mask) {
        display.SetDisplayMask(mask);
        handler = std::make_unique<TDblLBHandler>(&display, &list);
        root->SetDisplayListener(handler.get());
    }
    // Opens a folder before its subfolders, depth first; file pairs are passed over.
    void ExpandAll(TFolderCompare* folder) {
        handler->ShowChildren(folder);
        for (int32_t i = 0; i < folder->GetChildCount(); ++i)
            if (TEntryCompare* c = folder->GetChild(i); c->IsTFolderCompare())
                ExpandAll(static_cast<TFolderCompare*>(c));
    }

    std::unique_ptr<TCompareCriteria> criteria;
    std::unique_ptr<TBaseFolderCompare> root;
    // Borrowed pointers in creation order; the index decides which pairs end up different.
    std::vector<TEntryCompare*> files;
    TDisplayCriteria display;
    TDisplayList list;
    // Holds pointers to display and list, so it is declared after them and destroyed before them.
    std::unique_ptr<TDblLBHandler> handler;
};

// Arguments: top folders, subfolders per top folder (0: all files in the root), files per folder.
void BM_ExpandAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<TTree>(state.range(0), state.range(1), state.range(2));
        tree->Attach(127);
        state.ResumeTiming();
        tree->ExpandAll(tree->root.get());
        benchmark::DoNotOptimize(tree->list.Count());
        state.PauseTiming();
        state.counters["rows"] = tree->list.Count();
        // Freed here because the end of the loop body comes after ResumeTiming and would count the
        // teardown.
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpandAll)->Args({100, 100, 10})->Args({1, 0, 100000})->Unit(benchmark::kMillisecond);

void BM_DifferencesOnly(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<TTree>(state.range(0), state.range(1), state.range(2));
        // 125 is 127 without the bit of value 2.
        tree->Attach(125);
        tree->ExpandAll(tree->root.get());
        // Takes rows 0, 2, 4 and so on, each as a range of one row.
        for (int32_t r = 0; r < tree->list.Count(); r += 2)
            tree->list.SelectRange(r, r, SideLeft);
        state.ResumeTiming();
        for (size_t i = 0; i < tree->files.size(); ++i) {
            TEntryCompare* pair = tree->files[i];
            // A copy, because the name is still needed after the first SetEntry has replaced the
            // left entry.
            const std::string name = pair->GetName();
            pair->SetEntry(1, FileEntry(name, 10));
            // Every third pair differs in size: i = 0 gives 10 against 20, i = 1 and i = 2 give 10
            // on both sides. Of 100,000 pairs 33,334 differ and 66,666 match.
            pair->SetEntry(2, FileEntry(name, i % 3 ? 10 : 20));
            pair->Recompare();
        }
        benchmark::DoNotOptimize(tree->list.Count());
        state.PauseTiming();
        state.counters["rows left"] = tree->list.Count();
        tree.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DifferencesOnly)->Args({100, 100, 10})->Args({1, 0, 100000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
