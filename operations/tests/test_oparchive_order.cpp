// Operations over many members of an archive read it once: a copy of every
// file row, a mirror into an empty folder and a comparison by content each
// take the members in the order the archive holds them, whatever the order
// of their names, and give the same bytes as the files it was made from;
// what the user is shown keeps the order of the rows.
#include "entAbArchiveContainer.h"
#include "op_fixture.h"
#include "opCompare.h"
#include "opCopy.h"
#include "opSync.h"
#include "sync_presets.h"
#include "zvProcess.h"

namespace {

using namespace optest;

class OpArchiveOrderTest : public TOpFixture {
protected:
    // src/ holds the files; the archives of it store them against the order
    // of their names, each folder in one run as the tools store them. The
    // left side is the gzipped tar, named "L"; R starts empty.
    void BuildTrees() override {
        SetEntryFactorySettingsSource([] {
            TEntryFactorySettings s;
            s.ArchiveMasks = "*.tgz;*.tar;*.zip;L";
            return s;
        });
        const fs::path src = dir_ / "src";
        TStringList stored;
        for (int d = 2; d >= 0; --d) {
            const std::string folder = "d" + std::to_string(d);
            stored.push_back(folder);
            for (int f = 3; f >= 0; --f) {
                const std::string file = folder + "/f" + std::to_string(f) + ".txt";
                WriteFile(src / file, 200 + 900 * f + 30 * d);
                stored.push_back(file);
            }
        }
        for (const char* top : {"z.txt", "a.txt"}) {
            WriteFile(src / top, 1234);
            stored.push_back(top);
        }
        TStringList files;
        for (const std::string& s : stored)
            if (s.find('.') != std::string::npos) files.push_back(s);
        auto make = [&](TStringList command, const TStringList& names) {
            for (const std::string& n : names)
                command.push_back(n);
            ASSERT_EQ(ExecuteProcess(command, src.string(), true, true), 0) << command[1];
        };
        make({"tar", "--no-recursion", "-czf", (dir_ / "t.tgz").string()}, stored);
        make({"tar", "--no-recursion", "-cf", (dir_ / "t.tar").string()}, stored);
        make({"zip", "-q", "-X", (dir_ / "t.zip").string()}, files);
        fs::copy_file(dir_ / "t.tgz", left());
        fs::create_directories(right());
    }
    bool ExpandOnSetUp() const override { return false; }
    void TearDown() override {
        ScriptConfirmMode = cmPrompt;
        TOpFixture::TearDown();
        SetEntryFactorySettingsSource(nullptr);
    }

    void Load(const fs::path& l, const fs::path& r) {
        session->LoadFolders(l.string(), r.string());
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
        WaitIdle();
        session->ExpandAll();
        WaitIdle();
    }
    // A new empty folder for each archive.
    fs::path EmptyFolder(const std::string& name) {
        const fs::path folder = dir_ / ("into-" + name);
        fs::create_directories(folder);
        return folder;
    }
    bool SameAsSource(const fs::path& copy) {
        return ExecuteProcess({"diff", "-r", (dir_ / "src").string(), copy.string()}, dir_.string(), true, true) == 0;
    }
};

TEST_F(OpArchiveOrderTest, CopyingEveryFileRowOutReadsTheArchiveOnce) {
    ScriptConfirmMode = cmYesToAll;
    for (const char* archive : {"t.tgz", "t.tar", "t.zip"}) {
        SCOPED_TRACE(archive);
        const fs::path into = EmptyFolder(archive);
        Load(dir_ / archive, into);
        TDisplayList& list = *session->DisplayList;
        for (int32_t r = 0; r < list.Count(); ++r)
            if (!list.GetNode(r)->IsFolderPair()) list.SetRowSides(r, SideLeft);
        const int64_t before = ArchiveContentPasses();
        TOpCopy op(session, 1);
        op.RunAndWait();
        WaitIdle();
        EXPECT_TRUE(op.GetProblems().empty()) << testing::PrintToString(op.GetProblems());
        EXPECT_EQ(ArchiveContentPasses() - before, 1);
        EXPECT_TRUE(SameAsSource(into));
    }
}

// Counts the items whose surroundings a run reads (each read is work on the
// main thread).
class TCountingCopy : public TOpCopy {
public:
    using TOpCopy::TOpCopy;
    int32_t TargetFolderSide(TOpItem* item) override {
        ++Asked;
        return TOpCopy::TargetFolderSide(item);
    }
    int32_t Asked = 0;
};

TEST_F(OpArchiveOrderTest, ItemsTakenInArchiveOrderAreReadAheadInThatOrder) {
    // The archive stores the files against the order of their rows, so each
    // item performed is not the row after the one before: the tree is still
    // read for the items ahead once, not again for each item. The folders
    // are there already, so each copy only adds a file.
    ScriptConfirmMode = cmYesToAll;
    const fs::path into = EmptyFolder("t.tgz");
    for (const char* folder : {"d0", "d1", "d2"})
        fs::create_directories(into / folder);
    Load(dir_ / "t.tgz", into);
    TDisplayList& list = *session->DisplayList;
    int32_t files = 0;
    for (int32_t r = 0; r < list.Count(); ++r)
        if (!list.GetNode(r)->IsFolderPair()) {
            list.SetRowSides(r, SideLeft);
            ++files;
        }
    ASSERT_EQ(files, 14);
    TCountingCopy op(session, 1);
    op.RunAndWait();
    WaitIdle();
    EXPECT_TRUE(op.GetProblems().empty()) << testing::PrintToString(op.GetProblems());
    EXPECT_TRUE(SameAsSource(into));
    EXPECT_LE(op.Asked, 2 * files) << "asked for " << op.Asked;
}

TEST_F(OpArchiveOrderTest, AMirrorIntoAnEmptyFolderReadsTheArchiveOnce) {
    ScriptConfirmMode = cmYesToAll;
    for (const char* archive : {"t.tgz", "t.zip"}) {
        SCOPED_TRACE(archive);
        const fs::path into = EmptyFolder(archive);
        Load(dir_ / archive, into);
        const int64_t before = ArchiveContentPasses();
        TSyncPreset preset = ScriptPreset(stMirrorToRight);
        TOpSync op(session, &preset);
        op.RunAndWait();
        WaitIdle();
        EXPECT_FALSE(op.HadErrors.load()) << testing::PrintToString(op.GetProblems());
        EXPECT_EQ(ArchiveContentPasses() - before, 1);
        EXPECT_TRUE(SameAsSource(into));
    }
}

TEST_F(OpArchiveOrderTest, AMirrorDeletesAFolderBeforeAFileOfItsNameComesOutOfTheArchive) {
    // The archive holds b/x as a file before a/y.txt; the other side has a
    // folder b/x and an older a/y.txt. The file b/x may only come once the
    // folder is deleted, however early the archive holds it.
    const fs::path from = dir_ / "from";
    WriteFile(from / "b" / "x", 6);
    WriteFile(from / "a" / "y.txt", 5);
    ASSERT_EQ(ExecuteProcess({"tar", "-cf", (dir_ / "conflict.tar").string(), "b", "a"}, from.string(), true, true), 0);
    const fs::path into = EmptyFolder("conflict");
    WriteFile(into / "a" / "y.txt", 9, BaseTime - 3600);
    WriteFile(into / "b" / "x" / "inner", 3);
    Load(dir_ / "conflict.tar", into);
    ScriptConfirmMode = cmYesToAll;
    TSyncPreset preset = ScriptPreset(stMirrorToRight);
    TOpSync op(session, &preset);
    op.RunAndWait();
    WaitIdle();
    EXPECT_FALSE(op.HadErrors.load()) << testing::PrintToString(op.GetProblems());
    EXPECT_TRUE(fs::is_regular_file(into / "b" / "x"));
    EXPECT_EQ(ExecuteProcess({"diff", "-r", from.string(), into.string()}, dir_.string(), true, true), 0);
}

TEST_F(OpArchiveOrderTest, ComparingByContentAgainstTheFolderReadsTheArchiveOnce) {
    // One file differs in content but not in size.
    fs::copy(dir_ / "src", dir_ / "copy", fs::copy_options::recursive);
    {
        std::fstream f(dir_ / "copy" / "d1" / "f2.txt", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put('#');
    }
    // Every file row, or the rows of the top folder (whose folders are
    // compared whole).
    for (const bool fileRows : {true, false})
        for (const char* archive : {"t.tgz", "t.zip"}) {
            SCOPED_TRACE(std::string(archive) + (fileRows ? " file rows" : " top rows"));
            Load(dir_ / archive, dir_ / "copy");
            TDisplayList& list = *session->DisplayList;
            for (int32_t r = 0; r < list.Count(); ++r) {
                TEntryCompare* pair = list.GetNode(r);
                const bool top = pair->Parent && !pair->Parent->Parent;
                if (fileRows ? !pair->IsFolderPair() : top) list.SetRowSides(r, SideBoth);
            }
            const int64_t before = ArchiveContentPasses();
            TOpCompare op(session, cmBinary);
            op.RunAndWait();
            WaitIdle();
            EXPECT_EQ(ArchiveContentPasses() - before, 1) << testing::PrintToString(ItemsOf(op));
            int same = 0, different = 0;
            for (int32_t r = 0; r < list.Count(); ++r) {
                TEntryCompare* pair = list.GetNode(r);
                if (pair->IsFolderPair()) continue;
                (pair->Content.load() == crSame ? same : different) += 1;
                if (pair->Content.load() != crSame) EXPECT_EQ(pair->GetName(), "f2.txt");
            }
            EXPECT_EQ(same, 13);
            EXPECT_EQ(different, 1);
            // The results come in the order of the rows, as the user sees
            // them, not in the order the archive gave the members.
            std::vector<std::string> rows, results;
            for (int32_t r = 0; r < list.Count(); ++r)
                if (!list.GetNode(r)->IsFolderPair()) rows.push_back(list.GetNode(r)->GetRelativePath(3));
            for (const auto& line : op.ComparedPairs())
                results.push_back(line.Path);
            EXPECT_EQ(results, rows);
        }
}

} // namespace
