// The name filters and the evaluation of all filters for the pairs of a
// small comparison tree, also from several threads while the filters are
// rebuilt.
#include "sesCriteria.h"

#include "entEntries.h"
#include "zvFileAPI.h"
#include "zvTestWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a side of a file pair holds; a missing side is std::nullopt.
struct TSideValues {
    uint32_t attributes = 0;
    int64_t size = 0;
    FILETIME time{};
};

// A parentless entry carrying the values a container would have delivered.
TEntry* MakeEntry(const std::string& name, const TSideValues& v) {
    TEntry* e = new TEntry(name, ekFile, nullptr);
    e->Attributes = v.attributes;
    e->Size = v.size;
    e->ModifiedTime = v.time;
    // The flags cover exactly the three values assigned above. A further value added to
    // TSideValues needs its own assignment, and its own flag if it has one.
    e->SetCacheFlags(cfAttributes | cfModifiedTime | cfSize, true);
    e->AddRef();
    return e;
}

// A pair of the comparison tree as the filters see it. Folder pairs are
// never built here: one is shown when its name is included or it lies on
// the path of an include mask.
class TTestPair : public TFilterPair {
public:
    // By default both sides exist with zero attributes, size and time, which is enough for tests
    // that look at names alone. Passing std::nullopt leaves that side's entry null, which is how a
    // file found on one side only is built.
    TTestPair(TTestPair* parent, std::string name, bool folder, TCompareCriteria* criteria,
              std::optional<TSideValues> left = TSideValues{},
              std::optional<TSideValues> right = TSideValues{})
        : parent_(parent), name_(std::move(name)), folder_(folder), criteria_(criteria) {
        // A folder pair ignores left and right and keeps both entries null, so GetEntry returns
        // null for it on either side.
        if (!folder_) {
            if (left) entries_[0] = MakeEntry(name_, *left);
            if (right) entries_[1] = MakeEntry(name_, *right);
        }
    }
    ~TTestPair() override {
        for (TEntry* e : entries_)
            if (e) e->Release();
    }

    // The parent is a plain pointer that the pair does not own, so a parent has to live as long as
    // filters are applied to its children.
    TFilterPair* GetFilterParent() override { return parent_; }
    // Both conditions are needed: a pair without a parent counts as the root only after isRoot is
    // set. That lets a test build a stray pair that has no parent and is not the root either.
    bool IsComparisonRoot() override { return parent_ == nullptr && isRoot; }
    std::string GetName() override { return name_; }
    bool IsFilePair() override { return !folder_; }
    // Sides are numbered from 1 here but stored from 0, so side 2 reads entries_[1]. Any other
    // number gives null instead of reading outside the array.
    TEntry* GetEntry(int32_t side) override { return side == 1 || side == 2 ? entries_[side - 1] : nullptr; }
    // The argument is a bit mask: 1 is the left side, 2 the right, 3 both. With 3 the pair is
    // hidden only if both sides are out: a left side excluded by size beside a right side that
    // passes gives true for 1, false for 2 and false for 3. Folders ignore the mask, and the root
    // is shown whatever its flags say.
    bool IsFiltered(int32_t sides) override {
        if (IsComparisonRoot()) return false;
        if (folder_) return !NameIncluded && !OnIncludedPath;
        // Takes an index from 0, unlike GetEntry. The name result is shared by both sides, while
        // the three exclusion flags are kept for each side, so one failed name test hides both.
        auto side = [&](int s) {
            return !NameIncluded || ExcludedByAttributes[s] || ExcludedByDate[s] || ExcludedBySize[s];
        };
        switch (sides) {
        case 1:
            return side(0);
        case 2:
            return side(1);
        case 3:
            return side(0) && side(1);
        // A mask that names no known side, such as 0, counts as filtered.
        default:
            return true;
        }
    }
    bool IsConstructing() override { return constructing; }
    TCompareCriteria* GetCriteria() override { return criteria_; }
    // Only records the calls, in order, so a test can check how often a pair was told and with
    // which value. True means the pair became hidden.
    void FilterStateChanged(bool filteredOut) override { changes.push_back(filteredOut); }

    bool isRoot = false;
    // Set by a test to play a pair that is still being built, for which no change is expected to
    // be reported.
    bool constructing = false;
    std::vector<bool> changes;

private:
    TTestPair* parent_;
    std::string name_;
    bool folder_;
    TCompareCriteria* criteria_;
    // Each entry that is not null holds one reference, released in the destructor. The implicit
    // copy would share the pointers without adding references, so pairs are kept behind unique_ptr
    // or as locals and are not copied.
    TEntry* entries_[2] = {nullptr, nullptr};
};

// A tree of pairs from relative paths ("a/" for a folder), parents listed
// before their children; filters applied top-down as a build does.
class TTestTree {
public:
    // The trailing slash alone tells folders from files, and it stays in the key. For
    // "src/src/c.c" the last slash is at index 7, so the parent is looked up as "src/src/" and the
    // name is "c.c". For "src/" the bare text "src" has no slash, so the parent is the root.
    TTestTree(TCompareCriteria* criteria, const std::vector<std::string>& paths) {
        root = std::make_unique<TTestPair>(nullptr, "base", true, criteria);
        root->isRoot = true;
        for (const std::string& path : paths) {
            const bool folder = path.back() == '/';
            const std::string bare = folder ? path.substr(0, path.size() - 1) : path;
            const size_t slash = bare.rfind('/');
            // at() throws when the parent's path has not been listed yet, so a wrongly ordered
            // list stops the test instead of building a detached pair.
            TTestPair* parent =
                slash == std::string::npos ? root.get() : byPath.at(bare.substr(0, slash + 1));
            auto pair = std::make_unique<TTestPair>(parent, bare.substr(slash + 1), folder, criteria);
            // The raw pointer stays valid after the move into the vector and when the vector
            // grows, because only the unique_ptr moves and not the pair it owns.
            byPath[path] = pair.get();
            order.push_back(path);
            pairs.push_back(std::move(pair));
        }
    }
    // Follows the order of the path list, so a folder has its new state before anything below it
    // is evaluated. The root is not in pairs and gets no filters of its own.
    void ApplyAll() {
        for (auto& p : pairs)
            ApplySessionFilters(*p);
    }
    // Asks for both sides, so a path is listed if at least one side of it passes. The root has no
    // path and does not appear.
    std::set<std::string> Visible() {
        std::set<std::string> shown;
        for (const std::string& path : order)
            if (!byPath[path]->IsFiltered(3)) shown.insert(path);
        return shown;
    }

    // Declared before pairs and therefore destroyed after them, so the children's parent pointers
    // outlast the children.
    std::unique_ptr<TTestPair> root;
    std::vector<std::unique_ptr<TTestPair>> pairs;
    std::map<std::string, TTestPair*> byPath;
    std::vector<std::string> order;
};

// The names repeat on purpose. A folder src lies at the base, inside itself and inside lib, and
// top.c exists both at the base and in lib, so a mask tied to the base gives a different result
// from one that matches at any depth.
const std::vector<std::string> TreePaths = {
    "src/",      "src/a.c",  "src/b.h",     "src/src/", "src/src/c.c", "lib/",    "lib/e.c",
    "lib/top.c", "lib/src/", "lib/src/d.c", "obj/",     "obj/x.o",     "obj/y.c", "top.c",
};

class CriteriaFilterTest : public ::testing::Test {
protected:
    // Runs before every test body, so the lock is set up before a test builds criteria or takes
    // CriteriaLock() itself.
    void SetUp() override { InitCriteriaLock(); }
};

// A null part stands for any number of folder levels, including none, and is written as "..." so
// that the expected parts can be plain strings.
std::string PartText(const TZVNameFilter& f, int32_t i) {
    const TtwFileMask* m = f.Part(i);
    return m ? m->GetText() : "...";
}

// ---- Parsing a mask with folder parts ------------------------------------------------

TEST_F(CriteriaFilterTest, MaskTextsSplitIntoParts) {
    struct Row {
        std::string text;
        std::vector<std::string> parts; // empty: "Invalid filter string"
        bool relative;
    };
    // The rows fix these rules: both slashes separate, blanks around a part and empty parts
    // vanish, and a leading "./" marks the mask as relative unless nothing follows it. Repeated
    // "..." parts merge into one and a trailing one is dropped, so "a/.../..." leaves just "a". A
    // mask with no other part left is rejected.
    const Row rows[] = {
        {"*.c", {"*.c"}, false},
        {"src/*.c", {"src", "*.c"}, false},
        {"src\\*.c", {"src", "*.c"}, false},
        {"./src/*.c", {"src", "*.c"}, true},
        {".\\src", {"src"}, true},
        {"./", {"."}, false},
        {"../x", {"..", "x"}, false},
        {" src / *.c ", {"src", "*.c"}, false},
        {"a//b", {"a", "b"}, false},
        {".../*.c", {"...", "*.c"}, false},
        {"a/.../.../b", {"a", "...", "b"}, false},
        {"a/.../...", {"a"}, false},
        {"obj/.../...", {"obj"}, false},
        {"...", {}, false},
        {"", {}, false},
        {"/", {}, false},
        {"  ", {}, false},
        {"./...", {}, false},
        {".../...", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.parts.empty()) {
            // Written out instead of using EXPECT_THROW because the message is checked as well as
            // the type.
            try {
                TZVNameFilter f(row.text);
                ADD_FAILURE() << "accepted";
            } catch (const EZVException& e) {
                EXPECT_STREQ(e.what(), "Invalid filter string");
            }
            continue;
        }
        TZVNameFilter f(row.text);
        EXPECT_EQ(f.Relative(), row.relative);
        // Has to stop the test on a mismatch, since the loop below uses the filter's count to
        // index the expected parts.
        ASSERT_EQ(f.PartCount(), static_cast<int32_t>(row.parts.size()));
        for (int32_t i = 0; i < f.PartCount(); ++i)
            EXPECT_EQ(PartText(f, i), row.parts[static_cast<size_t>(i)]);
        EXPECT_THROW(f.Part(f.PartCount()), std::out_of_range);
    }
}

TEST_F(CriteriaFilterTest, MasksThatDoNotParseAreLeftOutOfTheCompiledLists) {
    TCompareCriteria c;
    c.IncludeFiles = {"...", "", "*.h", "./..."};
    c.ExcludeFolders = {"/", "obj"};
    c.UpdateNameFilters();
    // The guard lasts to the end of the test, so the later UpdateNameFilters calls run while this
    // thread already holds the lock. Any locking inside them has to let the same thread enter
    // again.
    TCriticalSectionGuard guard(CriteriaLock());
    ASSERT_EQ(c.IncludeFileFilters().size(), 1u);
    EXPECT_EQ(PartText(*c.IncludeFileFilters()[0], 0), "*.h");
    ASSERT_EQ(c.ExcludeFolderFilters().size(), 1u);
    EXPECT_EQ(c.IncludeFolderFilters().size(), 1u);

    // Nothing left: every file; folders too unless a file mask has folder parts.
    c.IncludeFiles.clear();
    c.IncludeFolders.clear();
    c.UpdateNameFilters();
    ASSERT_EQ(c.IncludeFileFilters().size(), 1u);
    EXPECT_EQ(PartText(*c.IncludeFileFilters()[0], 0), "*.*");
    ASSERT_EQ(c.IncludeFolderFilters().size(), 1u);
    EXPECT_EQ(PartText(*c.IncludeFolderFilters()[0], 0), "*");
    c.IncludeFiles = {"*.txt", "src/*.c"};
    c.UpdateNameFilters();
    EXPECT_TRUE(c.IncludeFolderFilters().empty());
}

// ---- Name masks on a tree -------------------------------------------------------------

TEST_F(CriteriaFilterTest, NameMasksDecideWhichPairsAreShown) {
    const std::set<std::string> all(TreePaths.begin(), TreePaths.end());
    const std::set<std::string> folders = {"src/", "src/src/", "lib/", "lib/src/", "obj/"};
    auto with = [](std::set<std::string> a, const std::set<std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    auto without = [](std::set<std::string> a, const std::set<std::string>& b) {
        for (const auto& s : b)
            a.erase(s);
        return a;
    };
    const std::set<std::string> cFiles = {"src/a.c",     "src/src/c.c", "lib/e.c", "lib/top.c",
                                          "lib/src/d.c", "obj/y.c",     "top.c"};
    // An unset list keeps the default of TCompareCriteria, while an empty TStringList replaces it
    // with nothing. In the table {} and TStringList{} are therefore different cases: for included
    // folders the first still shows all folders, the second can leave only those on the path of a
    // file mask.
    struct Row {
        const char* what;
        std::optional<TStringList> includeFiles, excludeFiles, includeFolders, excludeFolders;
        std::set<std::string> shown;
    };
    // Files directly in the base are not subject to the included folders, which is why top.c stays
    // visible in the row that includes only obj. In the rows without included folders src/ is
    // shown just because it leads to the mask's files, and src/src/c.c is out because the mask
    // then starts at the base.
    const std::vector<Row> rows = {
        {"defaults", {}, {}, {}, {}, all},
        {"*.c", TStringList{"*.c"}, {}, {}, {}, with(folders, cFiles)},
        {"relative src/*.c: only the base folder's src",
         TStringList{"./src/*.c"},
         {},
         {},
         {},
         with(folders, {"src/a.c"})},
        {"relative src/*.c without included folders",
         TStringList{"./src/*.c"},
         {},
         TStringList{},
         {},
         {"src/", "src/a.c"}},
        {"src/*.c without included folders",
         TStringList{"src/*.c"},
         {},
         TStringList{},
         {},
         {"src/", "src/a.c"}},
        {"src/*.c under included folders: also deeper src folders",
         TStringList{"src/*.c"},
         {},
         TStringList{"*"},
         {},
         with(folders, {"src/a.c", "src/src/c.c", "lib/src/d.c"})},
        {".../*.c is *.c", TStringList{".../*.c"}, {}, {}, {}, with(folders, cFiles)},
        {"folder obj", {}, {}, TStringList{"obj"}, {}, {"obj/", "obj/x.o", "obj/y.c", "top.c"}},
        {"obj/.../... is obj",
         {},
         {},
         TStringList{"obj/.../..."},
         {},
         {"obj/", "obj/x.o", "obj/y.c", "top.c"}},
        {"folder lib takes its subfolders",
         {},
         {},
         TStringList{"lib"},
         {},
         {"lib/", "lib/e.c", "lib/top.c", "lib/src/", "lib/src/d.c", "top.c"}},
        {"relative folder ./src",
         {},
         {},
         TStringList{"./src"},
         {},
         {"src/", "src/a.c", "src/b.h", "src/src/", "src/src/c.c", "top.c"}},
        {"exclude *.o", {}, TStringList{"*.o"}, {}, {}, without(all, {"obj/x.o"})},
        {"exclude folder obj", {}, {}, {}, TStringList{"obj"}, without(all, {"obj/", "obj/x.o", "obj/y.c"})},
        {"exclude folder src/src",
         {},
         {},
         {},
         TStringList{"src/src"},
         without(all, {"src/src/", "src/src/c.c"})},
        {"exclude .../src at any depth",
         {},
         {},
         {},
         TStringList{".../src"},
         without(all, {"src/", "src/a.c", "src/b.h", "src/src/", "src/src/c.c", "lib/src/", "lib/src/d.c"})},
        {"exclude ./top.c: only at the base", {}, TStringList{"./top.c"}, {}, {}, without(all, {"top.c"})},
        {"exclude top.c everywhere", {}, TStringList{"top.c"}, {}, {}, without(all, {"top.c", "lib/top.c"})},
        {"empty include list is *.*", TStringList{}, {}, {}, {}, all},
        {"a mask that does not parse is dropped",
         TStringList{"...", "*.h"},
         {},
         {},
         {},
         with(folders, {"src/b.h"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh criteria for each row, so the lists a row leaves unset are the defaults and not
        // what the row before it assigned.
        TCompareCriteria c;
        if (row.includeFiles) c.IncludeFiles = *row.includeFiles;
        if (row.excludeFiles) c.ExcludeFiles = *row.excludeFiles;
        if (row.includeFolders) c.IncludeFolders = *row.includeFolders;
        if (row.excludeFolders) c.ExcludeFolders = *row.excludeFolders;
        // Has to follow the assignments above, because it compiles the lists into the filters that
        // the evaluation uses.
        c.UpdateNameFilters();
        TTestTree tree(&c, TreePaths);
        tree.ApplyAll();
        EXPECT_EQ(tree.Visible(), row.shown);
    }
}

TEST_F(CriteriaFilterTest, ManyAnyLevelPartsOnADeepTreeStayFast) {
    // No folder is called e, so x.c can only be shown through the second mask. Placing the first
    // mask's four d parts in order on 200 levels can be done in about 65 million ways, and the
    // result is needed for every folder on the way down as well.
    TCompareCriteria c;
    // The first mask fails only after trying every way to place its parts.
    c.IncludeFiles = {"e/.../d/.../d/.../d/.../d/.../x.c", ".../d/.../d/.../x.c"};
    c.UpdateNameFilters();
    std::vector<std::string> paths;
    std::string folder;
    for (int i = 0; i < 200; ++i) {
        folder += "d/";
        paths.push_back(folder);
    }
    paths.push_back(folder + "x.c");
    paths.push_back(folder + "y.c");
    TTestTree tree(&c, paths);
    // Started after the tree is built, so the limit covers the evaluation and the checks, not the
    // setup.
    Watchdog watchdog(std::chrono::seconds(20));
    tree.ApplyAll();
    EXPECT_FALSE(tree.byPath[folder + "x.c"]->IsFiltered(3));
    EXPECT_TRUE(tree.byPath[folder + "y.c"]->IsFiltered(3));
}

// ---- Attributes, dates and sizes of each side ---------------------------------------------

TEST_F(CriteriaFilterTest, SideFiltersDecidePerSide) {
    constexpr uint32_t R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, A = FILE_ATTRIBUTE_ARCHIVE;
    SYSTEMTIME st;
    st.wYear = 2022;
    st.wMonth = 5;
    st.wDay = 4;
    st.wHour = 10;
    FILETIME cutoff;
    ASSERT_TRUE(SystemTimeToFileTime(st, cutoff));
    // A negative offset becomes a large unsigned number and the addition wraps round, so
    // at(-OneHour) still ends one hour before the cut-off.
    auto at = [&](int64_t offset) { return UInt64ToFileTime(FileTimeToUInt64(cutoff) + offset); };
    auto sized = [](int64_t size) { return TSideValues{0, size, {}}; };
    auto attrs = [](uint32_t a) { return TSideValues{a, 10, {}}; };
    auto timed = [](FILETIME t) { return TSideValues{0, 10, t}; };
    using Setup = std::function<void(TCompareCriteria&)>;
    // The returned function outlives this call, so it copies mode and limit. Mode 1 excludes sizes
    // below the limit and mode 2 sizes above it; the limit itself passes in both, so with 100 the
    // sizes 99 and 101 are excluded in turn and 100 is kept.
    auto sizeFilter = [](uint8_t mode, int64_t limit) -> Setup {
        return [=](TCompareCriteria& c) {
            c.SetSizeFilterMode(mode);
            c.SetSizeFilter(limit);
        };
    };
    // The inner lambda copies newer, which is gone by the time a row runs its setup.
    auto dateFilter = [&](bool newer) -> Setup {
        return [=](TCompareCriteria& c) {
            c.SetUseCutoff(true);
            c.SetCutoffNewer(newer);
            c.SetCutoffTime(cutoff);
        };
    };
    // True means excluded by that filter, not accepted by it.
    struct Expect {
        bool attributes, date, size;
    };
    struct Row {
        const char* what;
        Setup setup;
        std::optional<TSideValues> left, right;
        Expect l, r;
    };
    // A missing side is excluded by attributes even when no filter is set, and by size or date
    // only once that filter is on. The GiB and TiB rows need full 64-bit compares: cut to 32 bits,
    // 4 GiB would become 0 and no longer exceed the 3 GiB limit.
    const std::vector<Row> rows = {
        {"nothing set",
         [](TCompareCriteria&) {},
         sized(5),
         sized(5),
         {false, false, false},
         {false, false, false}},
        {"missing side",
         [](TCompareCriteria&) {},
         sized(5),
         std::nullopt,
         {false, false, false},
         {true, false, false}},
        {"smaller than 100",
         sizeFilter(1, 100),
         sized(99),
         sized(100),
         {false, false, true},
         {false, false, false}},
        {"larger than 100",
         sizeFilter(2, 100),
         sized(101),
         sized(100),
         {false, false, true},
         {false, false, false}},
        {"unknown size passes, missing fails",
         sizeFilter(1, 100),
         sized(SizeNotAvailable),
         std::nullopt,
         {false, false, false},
         {true, false, true}},
        {"larger than 3 GiB",
         sizeFilter(2, 3LL << 30),
         sized(4LL << 30),
         sized(2LL << 30),
         {false, false, true},
         {false, false, false}},
        {"smaller than 5 TiB",
         sizeFilter(1, 5LL << 40),
         sized(4LL << 40),
         sized(6LL << 40),
         {false, false, true},
         {false, false, false}},
        {"include read-only",
         [](TCompareCriteria& c) { c.SetIncludeAttributes(static_cast<int32_t>(R)); },
         attrs(R | A),
         attrs(A),
         {false, false, false},
         {true, false, false}},
        {"exclude hidden",
         [](TCompareCriteria& c) { c.SetExcludeAttributes(static_cast<int32_t>(H)); },
         attrs(H),
         attrs(R),
         {true, false, false},
         {false, false, false}},
        {"older excluded",
         dateFilter(false),
         timed(at(-OneHour)),
         timed(at(OneHour)),
         {false, true, false},
         {false, false, false}},
        {"at the cut-off excluded",
         dateFilter(false),
         timed(at(0)),
         timed(at(3 * OneSecond)),
         {false, true, false},
         {false, false, false}},
        {"newer excluded, missing side too",
         dateFilter(true),
         timed(at(OneHour)),
         std::nullopt,
         {false, true, false},
         {true, true, false}},
        {"date off: missing side passes the date",
         [](TCompareCriteria&) {},
         timed(at(0)),
         std::nullopt,
         {false, false, false},
         {true, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TCompareCriteria c;
        row.setup(c);
        // The file needs a parent here, since a pair without one is left unincluded and the name
        // check below would fail.
        TTestPair root(nullptr, "base", true, &c);
        root.isRoot = true;
        TTestPair pair(&root, "f.txt", false, &c, row.left, row.right);
        ApplySessionFilters(pair);
        EXPECT_TRUE(pair.NameIncluded);
        const Expect got[2] = {
            {pair.ExcludedByAttributes[0], pair.ExcludedByDate[0], pair.ExcludedBySize[0]},
            {pair.ExcludedByAttributes[1], pair.ExcludedByDate[1], pair.ExcludedBySize[1]}};
        const Expect want[2] = {row.l, row.r};
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(got[s].attributes, want[s].attributes) << "side " << s + 1;
            EXPECT_EQ(got[s].date, want[s].date) << "side " << s + 1;
            EXPECT_EQ(got[s].size, want[s].size) << "side " << s + 1;
        }
        // The name passes in every row, so the side flags alone decide. In the "missing side" row
        // only the right side is out, hence IsFiltered(3) has to be false.
        const bool leftOut = row.l.attributes || row.l.date || row.l.size;
        const bool rightOut = row.r.attributes || row.r.date || row.r.size;
        EXPECT_EQ(pair.IsFiltered(1), leftOut);
        EXPECT_EQ(pair.IsFiltered(2), rightOut);
        EXPECT_EQ(pair.IsFiltered(3), leftOut && rightOut);
    }
}

// ---- Changes of the filters ----------------------------------------------------------------

TEST_F(CriteriaFilterTest, PairsHearWhenTheFiltersChangeWhetherTheyAreShown) {
    TCompareCriteria c;
    TTestTree tree(&c, TreePaths);
    tree.ApplyAll();
    // Drops whatever the first evaluation reported, so that only later changes are counted.
    for (auto& p : tree.pairs)
        p->changes.clear();

    c.IncludeFiles = {"*.h"};
    c.UpdateNameFilters();
    // Set before the pass that hides top.c: its state still changes, but no call may reach it.
    tree.byPath["top.c"]->constructing = true;
    tree.ApplyAll();
    EXPECT_EQ(tree.byPath["src/a.c"]->changes, std::vector<bool>{true});
    EXPECT_EQ(tree.byPath["obj/x.o"]->changes, std::vector<bool>{true});
    EXPECT_TRUE(tree.byPath["src/b.h"]->changes.empty());
    EXPECT_TRUE(tree.byPath["src/"]->changes.empty());
    // Still being made: its creator counts it.
    EXPECT_TRUE(tree.byPath["top.c"]->changes.empty());
    EXPECT_TRUE(tree.byPath["top.c"]->IsFiltered(3));

    c.IncludeFiles = {"*.*"};
    c.UpdateNameFilters();
    tree.ApplyAll();
    // The earlier entry was not cleared, so the list shows both steps: hidden by "*.h", then shown
    // again by "*.*".
    EXPECT_EQ(tree.byPath["src/a.c"]->changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(tree.byPath["src/b.h"]->changes.empty());

    // Nothing changes: nobody hears anything.
    for (auto& p : tree.pairs)
        p->changes.clear();
    tree.ApplyAll();
    for (auto& p : tree.pairs)
        EXPECT_TRUE(p->changes.empty());
}

TEST_F(CriteriaFilterTest, PairsWithoutParentOrCriteriaAreLeftUnincluded) {
    TCompareCriteria c;
    TTestPair alone(nullptr, "a.c", false, &c);
    // Starts from values the evaluation has to reset, so a call that returned early without
    // touching the flags would fail. The right side counts as shown before the call and hidden
    // after it, yet no change is reported.
    alone.NameIncluded = true;
    alone.ExcludedBySize[0] = true;
    ApplySessionFilters(alone);
    EXPECT_FALSE(alone.NameIncluded);
    EXPECT_FALSE(alone.ExcludedBySize[0]);
    EXPECT_TRUE(alone.changes.empty());

    TTestPair root(nullptr, "base", true, nullptr);
    root.isRoot = true;
    // Has a proper parent but no criteria, which separates this case from the missing parent
    // above.
    TTestPair orphan(&root, "a.c", false, nullptr);
    ApplySessionFilters(orphan);
    EXPECT_FALSE(orphan.NameIncluded);
    EXPECT_FALSE(orphan.ExcludedByAttributes[0]);
}

// ---- Threads --------------------------------------------------------------------------------

TEST_F(CriteriaFilterTest, FiltersAreRebuiltWhileOtherThreadsEvaluateThem) {
    Watchdog watchdog(std::chrono::seconds(30));
    TCompareCriteria c;
    constexpr int Threads = 4;
    // Each worker gets a tree of its own, so a pair's flags are written by one thread at a time
    // and the criteria are what the threads share.
    std::vector<std::unique_ptr<TTestTree>> trees;
    for (int i = 0; i < Threads; ++i) {
        trees.push_back(std::make_unique<TTestTree>(&c, TreePaths));
        // Gives the folders their state before the workers start, because the workers evaluate
        // file pairs only and leave the folders as they are.
        trees.back()->ApplyAll();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < Threads; ++i) {
        // The index is captured by value, since the loop goes on changing i while the thread runs.
        workers.emplace_back([&, i] {
            // An exception leaving a thread function would end the whole process, so it is turned
            // into an ordinary test failure.
            try {
                while (!stop) {
                    for (auto& p : trees[static_cast<size_t>(i)]->pairs)
                        if (p->IsFilePair()) ApplySessionFilters(*p);
                    ++passes;
                }
            } catch (...) {
                ADD_FAILURE() << "evaluation raised";
            }
        });
    }
    // Each set swaps whole lists: many filters, then one, then none.
    const TStringList sets[][2] = {
        {{"*.c", "*.h", "src/*.c", ".../obj/*.o"}, {"*.o", "~*"}},
        {{"*.h"}, {}},
        {{}, {"*.c", "*.h", "*.o"}},
    };
    // Runs at least 300 rounds and goes on until the workers have finished 50 passes together, so
    // a slow start of the threads cannot end the test before rebuilding and evaluation have
    // overlapped.
    for (int round = 0; round < 300 || passes < 50; ++round) {
        const auto& set = sets[round % 3];
        c.IncludeFiles = set[0];
        c.ExcludeFiles = set[1];
        c.UpdateNameFilters();
        if (round % 16 == 0) std::this_thread::yield();
    }
    c.IncludeFiles = {"*.h"};
    c.ExcludeFiles.clear();
    c.UpdateNameFilters();
    // Workers may still be in the middle of a pass here. The trees are touched by this thread
    // again only after the joins.
    stop = true;
    for (auto& w : workers)
        w.join();

    // One more pass with the filters at rest: every tree agrees with them.
    for (auto& tree : trees) {
        // A worker's last pass may have mixed files judged by older and by newer filters, so the
        // trees are evaluated once more before comparing. The folder list is still the default,
        // which is why even obj/ is expected although no file in it matches.
        tree->ApplyAll();
        const std::set<std::string> shown = tree->Visible();
        EXPECT_EQ(shown, (std::set<std::string>{"src/", "src/b.h", "src/src/", "lib/", "lib/src/", "obj/"}));
    }
}

} // namespace
