// The save-snapshot operation on a loaded comparison: one side written with
// the session's filters, read back and compared against the live folder.
#include "op_fixture.h"
#include "sync_presets.h"

#include "SynchedThreads.h"
#include "entSnapshot.h"
#include "opCompare.h"
#include "opSnapshot.h"
#include "opSnapshotOp.h"
#include "sesRoot.h"
#include "zvFileAPI.h"
#include "zvTestUnreadable.h"
#include "zvLog.h"
#include "zvWildcards.h"

#include <cstring>
#include <functional>

using namespace optest;

namespace {

// Every entry below c with the values a snapshot keeps, one line each.
std::string Describe(TContainer* c, const std::string& indent = "") {
    std::string out;
    c->EnsureLoaded();
    TEntryList children = c->ReferencedChildren();
    for (TEntry* e : children) {
        const bool folder = e->IsContainer() && !(e->GetKind() & ekFile);
        out += indent + e->Name + (folder ? "/" : "") +
               " t=" + std::to_string(FileTimeToUInt64(e->GetModifiedTime())) +
               " a=" + std::to_string(e->GetAttributes());
        if (!folder) out += " s=" + std::to_string(e->GetSize()) + " c=" + std::to_string(e->GetCRC());
        out += "\n";
        if (folder) out += Describe(e->AsContainer(), indent + "  ");
    }
    ReleaseEntries(children);
    return out;
}

std::string ReadAllBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t FilesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Forwards to a replacing file stream and fails once limit bytes went through.
class TFailingStream : public TStream, public ICommittableStream {
public:
    TFailingStream(std::unique_ptr<TStream> inner, int64_t limit) : inner_(std::move(inner)), limit_(limit) {}
    int32_t Read(void* b, int32_t n) override { return inner_->Read(b, n); }
    int32_t Write(const void* b, int32_t n) override {
        written_ += n;
        if (written_ > limit_) throw EWriteError("Stream write error");
        return inner_->Write(b, n);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_->Seek(offset, origin); }
    void Commit() override { CommitStream(*inner_); }

private:
    std::unique_ptr<TStream> inner_;
    int64_t limit_;
    int64_t written_ = 0;
};

class OpSnapshotTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "a.txt", 5);
        WriteFile(right() / "a.txt", 5);
        WriteFile(left() / "keep" / "b.txt", 40000, BaseTime - 1000);
        WriteFile(left() / "keep" / "deep" / "c.txt", 3, BaseTime - 2000);
        WriteFile(right() / "keep" / "b.txt", 7);
        WriteFile(left() / "skip.log", 9);
        WriteFile(right() / "r_only.txt", 11);
        WriteFile(right() / "rdir" / "x", 1);
        fs::create_directories(out());
    }
    void SetUp() override {
        TOpFixture::SetUp();
        if (TEntryFactory* factory = TEntryFactory::Instance())
            factory->RegisterClass(TSnapshotContainer::Class, fcFile);
        OperationCancelled = false;
    }
    fs::path out() const { return dir_ / "out"; }

    void ExcludeLogs() {
        session->CompareCriteria->ExcludeFiles = {"*.log"};
        session->CompareCriteria->UpdateNameFilters();
        session->Root->RefreshFilters(true);
        WaitIdle();
    }

    // The factory keeps what it listed: read the tree below folder again.
    static void RefreshLive(const fs::path& folder) {
        std::function<void(TContainer*)> refresh = [&](TContainer* c) {
            c->Refresh();
            c->EnsureLoaded();
            TEntryList children = c->ReferencedChildren();
            for (TEntry* e : children)
                if (e->IsContainer()) refresh(e->AsContainer());
            ReleaseEntries(children);
        };
        refresh(FactoryOpenPath(folder.string())->AsContainer());
    }

    // A snapshot of one side with its CRCs, written to file.
    void SaveSide(int32_t side, const fs::path& file) {
        auto op = TOpSnapshot::CreateForSide(session, ssoStoreCRCs, file.string(), side);
        op->RunAndWait();
        WaitIdle();
        ASSERT_EQ(op->GetItem(0)->Status, isDone) << op->GetItemProblem();
    }

    TSnapshotContainer* OpenSnapshot(const fs::path& p) {
        auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(p.string()));
        if (snap) snap->SetCacheFlags(cfChildren, false);
        return snap;
    }
};

TEST_F(OpSnapshotTest, ASideIsStoredWithTheSessionsFiltersAndReadsBackAsThatSide) {
    ExcludeLogs();
    const fs::path file = out() / "left.zvss";
    auto op = TOpSnapshot::CreateForSide(session, ssoStoreCRCs, file.string(), 1);
    op->RunAndWait();
    WaitIdle();
    ASSERT_EQ(op->GetItem(0)->Status, isDone) << op->GetItemProblem();
    EXPECT_FALSE(op->HadErrors);
    EXPECT_EQ(ReadAllBytes(file).substr(0, 4), "ZVSS");

    TSnapshotContainer* snap = OpenSnapshot(file);
    ASSERT_NE(snap, nullptr);
    TEntryRef hold(snap);
    // The live left side without what the filter excludes: names, times,
    // attributes, sizes and CRCs all as they are on disk.
    fs::remove(left() / "skip.log");
    TContainer* live = FactoryOpenPath(left().string())->AsContainer();
    live->Refresh();
    const std::string expected = Describe(live);
    EXPECT_EQ(Describe(snap), expected);
    EXPECT_EQ(snap->RootPath, left().string());
    EXPECT_EQ(expected.find("skip.log"), std::string::npos);
    EXPECT_NE(expected.find("c.txt"), std::string::npos);
    EXPECT_EQ(FilesIn(out()), 1u) << "no temporary file left";

    // Ignoring the filters writes the folder as it is, the excluded file too.
    WriteFile(left() / "skip.log", 9);
    live->Refresh();
    auto all = TOpSnapshot::CreateForSide(session, ssoIgnoreFilters, (out() / "all.zvss").string(), 1);
    all->RunAndWait();
    WaitIdle();
    ASSERT_EQ(all->GetItem(0)->Status, isDone) << all->GetItemProblem();
    TSnapshotContainer* snapAll = OpenSnapshot(out() / "all.zvss");
    ASSERT_NE(snapAll, nullptr);
    TEntryRef holdAll(snapAll);
    EXPECT_NE(Describe(snapAll).find("skip.log"), std::string::npos);
}

TEST_F(OpSnapshotTest, ASnapshotComparesAgainstTheLiveFolder) {
    const fs::path file = out() / "right.zvss";
    ASSERT_NO_FATAL_FAILURE(SaveSide(2, file));

    // The live right side moves on: one file changes, one is added.
    WriteFile(right() / "keep" / "b.txt", 8, BaseTime + 3600);
    WriteFile(right() / "new.txt", 1);
    RefreshLive(right());
    session->LoadFolders(file.string(), right().string());
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
    WaitIdle();
    session->ExpandAll();
    WaitIdle();
    // Every name of this tree is unique.
    std::map<std::string, int> states;
    ForEachBuilt(session->Root.get(), [&](TEntryCompare* p) {
        if (p != session->Root.get()) states[p->GetName()] = p->State;
    });
    auto stateOf = [&](const std::string& name) { return states.count(name) ? states[name] : -1; };
    EXPECT_EQ(stateOf("a.txt"), csExact);
    EXPECT_EQ(stateOf("r_only.txt"), csExact);
    EXPECT_EQ(stateOf("x"), csExact);
    EXPECT_EQ(stateOf("b.txt"), csLeftOlder);
    EXPECT_EQ(stateOf("new.txt"), csRightOnly);
}

TEST_F(OpSnapshotTest, ASideWithOnlyOrphansOfTheOtherSideHasAnEmptyBody) {
    // Filtered so that only orphans of the right side are left.
    session->CompareCriteria->ExcludeFiles = {"a.txt", "b.txt", "c.txt", "*.log"};
    session->CompareCriteria->UpdateNameFilters();
    session->Root->RefreshFilters(true);
    WaitIdle();
    const fs::path file = out() / "empty.zvss";
    std::string bytes;
    {
        std::unique_ptr<TStream> stream = MakeReplacingFileStream(file.string());
        bool written = false;
        RunProcInThreadAndWait([&](void*) {
            written = WriteSnapshotOfSide(session->Root.get(), 1, std::move(stream), nullptr,
                                          soSubfolders | soDeflate);
        });
        ASSERT_TRUE(written);
    }
    bytes = ReadAllBytes(file);
    ASSERT_GE(bytes.size(), 18u);
    // The body inflates to nothing at all.
    std::unique_ptr<TStream> in = std::make_unique<THandleStream>(::open(file.c_str(), O_RDONLY));
    char header[18];
    ASSERT_EQ(in->Read(header, 18), 18);
    auto inflated = MakeSnapshotBodyStream(std::move(in), true);
    char c;
    EXPECT_EQ(inflated->Read(&c, 1), 0);
    EXPECT_FALSE(SnapshotBodyDamaged(*inflated));
    TSnapshotContainer* snap = OpenSnapshot(file);
    ASSERT_NE(snap, nullptr);
    TEntryRef hold(snap);
    EXPECT_EQ(Describe(snap), "");
}

TEST_F(OpSnapshotTest, WritingOverASnapshotReplacesItAndAFolderIsRefused) {
    const fs::path file = out() / "s.zvss";
    WriteFile(file, 3);
    auto op = TOpSnapshot::CreateForSide(session, 0, file.string(), 1);
    op->RunAndWait();
    WaitIdle();
    ASSERT_EQ(op->GetItem(0)->Status, isDone) << op->GetItemProblem();
    EXPECT_EQ(ReadAllBytes(file).substr(0, 4), "ZVSS");
    EXPECT_EQ(FilesIn(out()), 1u);

    // A folder in the way: refused, and the folder stays.
    fs::create_directories(out() / "dir.zvss" / "inner");
    // (A script's folder gets a dated file inside it; the dialog names the path as is.)
    auto refused = TOpSnapshot::CreateForSide(session, 0, (out() / "dir.zvss").string(), 1);
    EXPECT_EQ(fs::path(refused->OutputPath).parent_path(), out() / "dir.zvss");
    refused->OutputPath = (out() / "dir.zvss").string();
    refused->RunAndWait();
    WaitIdle();
    EXPECT_EQ(refused->GetItem(0)->Status, isFailed);
    EXPECT_TRUE(refused->GetItemProblem().starts_with("Snapshot filename is an existing directory"))
        << refused->GetItemProblem();
    EXPECT_TRUE(fs::is_directory(out() / "dir.zvss" / "inner"));
}

TEST_F(OpSnapshotTest, ACancelledOrFailingWriteLeavesTheOldFileAndNoPartialOne) {
    const fs::path file = out() / "s.zvss";
    WriteFile(file, 3);
    const std::string old = ReadAllBytes(file);

    // Cancelled as the item starts.
    auto op = TOpSnapshot::CreateForSide(session, ssoStoreCRCs, file.string(), 1);
    op->OnProgress = [](TOpList*, int32_t, int32_t itemPercent, int32_t) {
        if (itemPercent == 0) OperationCancelled = true;
    };
    op->RunAndWait();
    WaitIdle();
    EXPECT_NE(op->GetItem(0)->Status, isDone);
    EXPECT_EQ(ReadAllBytes(file), old);
    EXPECT_EQ(FilesIn(out()), 1u);
    op.reset();
    OperationCancelled = false;

    // The storage fails in the middle of the body: the error reaches the
    // caller (it is not a quiet end of a folder) and nothing is replaced.
    for (int i = 0; i < 3000; ++i)
        WriteFile(left() / "many" / ("a file with a rather long name number " + std::to_string(i)), 1);
    RefreshLive(left());
    session->LoadFolders(left().string(), right().string());
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
    WaitIdle();
    auto stream = std::make_unique<TFailingStream>(MakeReplacingFileStream(file.string()), 100000);
    std::string error;
    RunProcInThreadAndWait([&](void*) {
        try {
            WriteSnapshotOfSide(session->Root.get(), 1, std::move(stream), nullptr, soSubfolders);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(error, "Stream write error");
    EXPECT_EQ(ReadAllBytes(file), old);
    EXPECT_EQ(FilesIn(out()), 1u);
}

TEST_F(OpSnapshotTest, ScriptOutputNamesFollowTheSource) {
    const std::string dated = MakeSnapshotFileName("L", out().string());
    struct Case {
        std::string output, expected;
    } cases[] = {
        {out().string(), dated},
        {(out() / "named").string(), (out() / "named.zvss").string()},
        {(out() / "named.snap").string(), (out() / "named.snap").string()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TOpSnapshot::CreateForSide(session, 0, c.output, 1)->OutputPath, c.expected) << c.output;
    EXPECT_EQ(TOpSnapshot::CreateForPath(session, 0, out().string(), (left() / "keep/").string())->OutputPath,
              MakeSnapshotFileName("keep", out().string()));
    EXPECT_EQ(TOpSnapshot::BaseNameOf("/a/b//"), "b");
    EXPECT_EQ(TOpSnapshot::BaseNameOf("c:"), "c");
    // Without an output: the current folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(out());
    EXPECT_EQ(TOpSnapshot::CreateForSide(session, 0, "", 2)->OutputPath,
              MakeSnapshotFileName("R", out().string()));
    fs::current_path(cwd);
}

TEST_F(OpSnapshotTest, APathSourceIsWrittenAndAMissingOneFailsClearly) {
    // A file names its folder.
    const fs::path file = out() / "keep.zvss";
    auto op = TOpSnapshot::CreateForPath(session, ssoStoreCRCs, file.string(),
                                         (left() / "keep" / "b.txt").string());
    op->RunAndWait();
    WaitIdle();
    ASSERT_EQ(op->ItemCount(), 1);
    ASSERT_EQ(op->GetItem(0)->Status, isDone) << op->GetItemProblem();
    TSnapshotContainer* snap = OpenSnapshot(file);
    ASSERT_NE(snap, nullptr);
    TEntryRef hold(snap);
    EXPECT_EQ(Describe(snap), Describe(FactoryOpenPath((left() / "keep").string())->AsContainer()));

    const std::string missing = (dir_ / "nowhere" / "deeper").string();
    auto bad = TOpSnapshot::CreateForPath(session, 0, (out() / "x.zvss").string(), missing);
    bad->RunAndWait();
    WaitIdle();
    EXPECT_EQ(bad->ItemCount(), 0);
    ASSERT_FALSE(bad->GetProblems().empty());
    EXPECT_TRUE(bad->GetProblems()[0].starts_with("Unable to create " + missing)) << bad->GetProblems()[0];
    EXPECT_FALSE(fs::exists(out() / "x.zvss"));
}

TEST_F(OpSnapshotTest, ChangingTheSourceNeverChangesTheRootPair) {
    TBaseFolderCompare* root = session->Root.get();
    TEntry* leftBase = root->GetEntry(1);
    TEntry* rightBase = root->GetEntry(2);
    const uint8_t marks = root->SelectedSides;
    {
        TOpSnapshot op(session);
        op.Prepare();
        ASSERT_EQ(op.ItemCount(), 1);
        EXPECT_FALSE(op.HoldsRootPair());
        EXPECT_EQ(op.SourceEntry(), leftBase);
        // A side, then "Other:" after a cancelled save dialog, then a side again.
        op.UseSide(2);
        EXPECT_TRUE(op.HoldsRootPair());
        EXPECT_EQ(op.SourceEntry(), rightBase);
        op.UseSource(FactoryOpenPath((left() / "keep" / "b.txt").string()));
        EXPECT_FALSE(op.HoldsRootPair());
        EXPECT_EQ(op.SourceEntry()->Name, "keep");
        op.UseSide(1);
        EXPECT_EQ(op.SourceEntry(), leftBase);
    }
    EXPECT_EQ(session->Root.get(), root);
    EXPECT_EQ(root->GetEntry(1), leftBase);
    EXPECT_EQ(root->GetEntry(2), rightBase);
    EXPECT_EQ(root->SelectedSides, marks);
}

// A snapshot side can be compared but never copied from: a sync that would
// copy from it is refused whole, before any of its deletions; writes to it
// fail each with the entry and the snapshot named.
TEST_F(OpSnapshotTest, ASyncNeverCopiesFromASnapshotAndNamesWhatItCouldNotWrite) {
    const fs::path file = out() / "left.zvss";
    ASSERT_NO_FATAL_FAILURE(SaveSide(1, file));
    session->LoadFolders(file.string(), right().string());
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
    WaitIdle();
    session->ExpandAll();
    WaitIdle();

    // Mirror to the right would copy from the snapshot and delete right orphans.
    {
        TSyncPreset preset = ScriptPreset(stMirrorToRight);
        TOpSync op(session, &preset);
        op.RunAndWait();
        WaitIdle();
        EXPECT_EQ(op.ItemCount(), 0);
        EXPECT_EQ(
            op.GetProblems(),
            std::vector<std::string>{"A snapshot holds no file data: it can be compared, not copied from."});
        EXPECT_TRUE(fs::exists(right() / "r_only.txt")) << "nothing deleted";
        EXPECT_TRUE(fs::exists(right() / "rdir" / "x"));
        EXPECT_FALSE(fs::exists(right() / "skip.log"));
    }
    // Mirror to the left writes only to the snapshot: each write fails by name.
    {
        TSyncPreset preset = ScriptPreset(stMirrorToLeft);
        TOpSync op(session, &preset);
        op.RunAndWait();
        WaitIdle();
        ASSERT_GT(op.ItemCount(), 0);
        const std::vector<std::string> problems = op.GetProblems();
        ASSERT_EQ(problems.size(), static_cast<size_t>(op.ItemCount()));
        for (const std::string& p : problems)
            EXPECT_EQ(p.rfind("Writing to snapshots is not supported: " + file.string() + "/", 0), 0u) << p;
        for (int32_t i = 0; i < op.ItemCount(); ++i)
            EXPECT_EQ(op.GetItem(i)->Status, isFailed);
    }
}

// A snapshot keeps sizes, times and CRCs but no bytes: a content comparison
// with it goes by the CRCs it recorded, or leaves the pair unknown; a file
// of equal size and time whose bytes changed is never taken for a match.
TEST_F(OpSnapshotTest, ContentComparisonsWithASnapshotGoByItsCRCsOrStayUnknown) {
    const fs::path bare = out() / "bare.zvss";
    const fs::path withCRCs = out() / "crcs.zvss";
    {
        // Nothing has read a CRC yet: this one records none.
        auto op = TOpSnapshot::CreateForSide(session, 0, bare.string(), 2);
        op->RunAndWait();
        WaitIdle();
        ASSERT_EQ(op->GetItem(0)->Status, isDone) << op->GetItemProblem();
    }
    ASSERT_NO_FATAL_FAILURE(SaveSide(2, withCRCs));
    // The live file keeps its size and time; only its bytes change. The
    // comparison is opened afresh, so no CRC read before is reused.
    session->CloseComparison();
    TEntryFactory::Instance()->CloseAllRoots();
    WriteTextFile(right() / "a.txt", "yyyyy");
    {
        const timespec times[2] = {{BaseTime, 0}, {BaseTime, 0}};
        ::utimensat(AT_FDCWD, (right() / "a.txt").c_str(), times, 0);
    }

    SetLogMode(lmNormal);
    std::vector<std::string> logged;
    session->SetOnLog([&](TCurrentSession*, const std::string& text, uint8_t) { logged.push_back(text); });
    struct TCase {
        const char* what;
        fs::path snapshot;
        TContentCompareMode mode;
        std::map<std::string, std::string> results;
        std::string note;
    };
    const std::string noData = std::string(" (") + NoFileDataReason + ")";
    const std::map<std::string, std::string> byCRC = {
        {"a.txt", "Different"}, {"keep/b.txt", "Same"}, {"r_only.txt", "Same"}, {"rdir/x", "Same"}};
    const std::map<std::string, std::string> unknown = {{"a.txt", "Unknown" + noData},
                                                        {"keep/b.txt", "Unknown" + noData},
                                                        {"r_only.txt", "Unknown" + noData},
                                                        {"rdir/x", "Unknown" + noData}};
    const std::string byCRCNote =
        "Compared by CRC where a side is a snapshot (4 files): a snapshot holds no file data, only the CRCs it "
        "recorded";
    const std::string noDataNote = std::string("4 files not compared: ") + NoFileDataReason;
    const std::vector<TCase> cases = {
        {"binary, recorded CRCs", withCRCs, cmBinary, byCRC, byCRCNote},
        {"rules-based, recorded CRCs", withCRCs, cmRulesBased, byCRC, byCRCNote},
        {"CRC, recorded CRCs", withCRCs, cmCRC, byCRC, ""},
        {"binary, no CRCs", bare, cmBinary, unknown, noDataNote},
        {"CRC, no CRCs", bare, cmCRC, unknown, noDataNote},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        session->LoadFolders(c.snapshot.string(), right().string());
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
        WaitIdle();
        session->ExpandAll();
        WaitIdle();
        session->DisplayList->ClearSelection();
        for (int32_t r = 0; r < session->DisplayList->Count(); ++r)
            if (session->DisplayList->GetNode(r)->Parent == session->Root.get())
                session->DisplayList->SetRowSides(r, 3);
        TOpCompare op(session, c.mode);
        op.RunAndWait();
        WaitIdle();
        std::map<std::string, std::string> results;
        for (const auto& line : op.ComparedPairs())
            results[line.Path] = TOpCompare::ResultText(line.Result) +
                                 (line.Reason.empty() ? std::string() : " (" + line.Reason + ")");
        EXPECT_EQ(results, c.results);
        // The way the answers were reached is said once for the run.
        std::vector<std::string> notes;
        for (const std::string& line : logged)
            if (line.find("snapshot") != std::string::npos) notes.push_back(line);
        EXPECT_EQ(notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        logged.clear();
    }
    session->SetOnLog({});
    SetLogMode(lmOff);
}

// A folder that cannot be read is a problem of the run, which still writes
// every other folder of the side.
class OpSnapshotUnreadableTest : public OpSnapshotTest {
protected:
    bool ExpandOnSetUp() const override { return false; }
};

TEST_F(OpSnapshotUnreadableTest, AFolderThatCannotBeReadIsReportedAndTheRestWritten) {
    ReloadUnopened();
    const fs::path file = out() / "left.zvss";
    auto op = TOpSnapshot::CreateForSide(session, ssoStoreCRCs, file.string(), 1);
    {
        TUnreadableFolder keep(dir_, left() / "keep");
        op->RunAndWait();
        WaitIdle();
    }
    const std::vector<std::string> problems = op->GetProblems();
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].rfind("Unable to read " + (left() / "keep").string() + ": ", 0), 0u) << problems[0];
    TSnapshotContainer* snap = OpenSnapshot(file);
    ASSERT_NE(snap, nullptr);
    EXPECT_NE(Describe(snap).find("a.txt"), std::string::npos) << Describe(snap);
}

} // namespace
