// Operations on compared trees that hold symbolic links: what a link points
// at outside the trees is never changed by any operation, the links
// themselves are copied, renamed, touched and deleted as links, and a tree
// with links back into itself is expanded and mirrored once.
#include "opAttrib.h"
#include "opCopy.h"
#include "opDelete.h"
#include "opRename.h"
#include "opSettings.h"
#include "opSync.h"
#include "op_fixture.h"
#include "zvTreeState.h"

#include <algorithm>
#include <functional>

namespace {

using namespace optest;

// The type indexes the SyncOps table directly, so it must be one of its rows. Defined is set by
// hand because the preset starts from its defaults.
TSyncPreset PresetOf(TSyncType type) {
    TSyncPreset p;
    p.Actions = SyncOps[type].Actions;
    p.Defined = 1;
    return p;
}

// Gives the stored target text without resolving it, so a relative link compares as it was
// written, such as "../outside". The error code overloads keep a path that does not exist from
// throwing; it reads as "(no link)", just like a plain file.
std::string LinkText(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(p, ec) ? fs::read_symlink(p, ec).string() : std::string("(no link)");
}

// is_directory follows links, so a link to a folder would pass as a folder if the link test did
// not come first.
bool IsRealFolder(const fs::path& p) {
    return !fs::is_symlink(p) && fs::is_directory(p);
}

// Right-side links lead into a third folder beside both trees. The cases run operations on rows at
// and below those links and compare that folder before and after.
class OpLinksTest : public TOpFixture {
protected:
    fs::path outside() const { return dir_ / "outside"; }

    // The sizes tell the copies apart: sub/a.txt has 7 bytes on the left and 5 behind the link,
    // deep/b.txt 6 and 3, f.txt 12 and 10. The left files are an hour newer, so an update to the
    // right has a reason to copy each of them.
    void BuildTrees() override {
        WriteFile(outside() / "secret.txt", 10);
        WriteFile(outside() / "a.txt", 5);
        WriteFile(outside() / "deep" / "b.txt", 3);
        // Creating a link does not create its parent folder, so the right side has to exist before
        // the first link is placed in it.
        fs::create_directories(right());
        fs::create_directory_symlink("../outside", right() / "sub");
        fs::create_symlink("../outside/secret.txt", right() / "f.txt");
        WriteFile(right() / "same.txt", 4);
        // A folder only the right holds, with a link inside.
        WriteFile(right() / "gone" / "g.txt", 2);
        // A relative target is resolved from the folder that holds the link. This one sits one
        // level deeper than sub, so it needs one more step up to reach the same place.
        fs::create_directory_symlink("../../outside", right() / "gone" / "lnk");
        WriteFile(left() / "same.txt", 4);
        WriteFile(left() / "sub" / "a.txt", 7, BaseTime + 3600);
        WriteFile(left() / "sub" / "new.txt", 4, BaseTime + 3600);
        WriteFile(left() / "sub" / "deep" / "b.txt", 6, BaseTime + 3600);
        WriteFile(left() / "f.txt", 12, BaseTime + 3600);
        // A link against a real folder, which no copy replaces.
        fs::create_directory_symlink("../outside/deep", left() / "lk");
        WriteFile(right() / "lk" / "r.txt", 2);
    }
    void SetUp() override {
        // Installed before the base set-up, so the setting is in force from the start of the
        // fixture. With Recycle off, a delete removes entries outright instead of moving them to a
        // recycle folder.
        SetEntryLayerSettingsSource([] {
            TEntryLayerSettings s;
            s.Recycle = false;
            return s;
        });
        TOpFixture::SetUp();
    }
    void TearDown() override {
        TOpFixture::TearDown();
        // The source is set through a free function and would outlast this test, so it is taken
        // away again, after the base class has shut down.
        SetEntryLayerSettingsSource(nullptr);
    }
    // Every tree as BuildTrees writes it, compared again and expanded.
    void Reset() {
        // remove_all deletes a link without following it, so the outside folder has to be removed
        // by name as well. Otherwise files from an earlier case could survive in it.
        for (const fs::path& p : {left(), right(), outside()})
            fs::remove_all(p);
        BuildTrees();
        session->ReloadComparison();
        // The root is tested for null before its Built flag is read, since this condition is
        // polled while the reload is under way.
        PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no reload");
        WaitIdle();
        // Cases select rows as deep as sub/deep/b.txt, and these have to be in the display list
        // before they can be selected.
        session->ExpandAll();
        WaitIdle();
        session->DisplayList->ClearSelection();
    }
    // Selects the rows, runs the operation and gives its problems.
    template <class TOp, class... TArgs>
    std::vector<std::string> RunOn(const std::vector<std::string>& rows, int32_t sides, TArgs&&... args) {
        // The operation takes its items from the selection, so that is settled before the
        // operation exists. The sides choose what is selected, while the further arguments go to
        // the constructor: {"sub"}, SideLeft, 1 selects the left side of sub and builds
        // TOpCopy(session, 1), a copy to the right.
        session->DisplayList->ClearSelection();
        Select(rows, sides);
        TOp op(session, std::forward<TArgs>(args)...);
        op.RunAndWait();
        return ProblemsOf(op);
    }
    std::vector<std::string> RunSync(TSyncType type) {
        // Declared before the operation that gets its address, so it is destroyed after it and the
        // pointer holds for the whole run.
        TSyncPreset preset = PresetOf(type);
        TOpSync op(session, &preset);
        op.RunAndWait();
        return ProblemsOf(op);
    }
    // The problems of a run, each with the test's folder taken off, sorted.
    std::vector<std::string> ProblemsOf(TOpList& op) {
        std::vector<std::string> out;
        for (std::string text : op.GetProblems()) {
            // Takes out every occurrence, since a message may name more than one path. What is
            // left begins at the side's folder, such as "/R/sub/a.txt".
            for (size_t at; (at = text.find(dir_.string())) != std::string::npos;)
                text.erase(at, dir_.string().size());
            out.push_back(text);
        }
        // Makes the result independent of the order in which problems were reported. Expected
        // lists must be in byte order too, which puts "/R/..." ahead of "Error...".
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(OpLinksTest, NoOperationChangesWhatALinkPointsAt) {
    FILETIME chosen{};
    // One day before the base time, so a touched link can be told from one left alone. The touch
    // operation is given local time, hence the conversion below; the check then compares against
    // the UTC value again.
    ASSERT_TRUE(UnixTimeToFileTime(BaseTime - 86400, 0, chosen));
    FILETIME chosenLocal{};
    FileTimeToLocalFileTime(chosen, chosenLocal);
    // A failed item's text ends with a stop; a problem the copy of a folder
    // reports for each entry it leaves out does not.
    const std::string below = " lies below a link: not changed.";
    const std::string leftOut = " lies below a link: not changed";
    const std::string isLink = " is a link: its attributes cannot be changed.";
    // A real folder is never deleted to make room for a link.
    const std::string notOverFolder = "Error copying lk: Is a directory.";

    // The lambdas capture the fixture and the strings above by reference and are called in the
    // loop at the end of this test, while all of these are still in scope.
    struct Row {
        const char* what;
        std::function<std::vector<std::string>()> run; // the run's problems
        std::vector<std::string> problems;
        std::function<void()> check; // the right side afterwards
    } rows[] = {
        {"mirror to the right",
         [&] { return RunSync(stMirrorToRight); },
         {notOverFolder},
         [&] {
             // The link alone went; the left folder took its place whole.
             EXPECT_TRUE(IsRealFolder(right() / "sub"));
             // Seven bytes is the left file; the one behind the former link has five.
             EXPECT_EQ(fs::file_size(right() / "sub" / "a.txt"), 7u);
             EXPECT_EQ(fs::file_size(right() / "sub" / "deep" / "b.txt"), 6u);
             EXPECT_TRUE(fs::exists(right() / "sub" / "new.txt"));
             EXPECT_FALSE(fs::exists(right() / "sub" / "secret.txt"));
             EXPECT_EQ(LinkText(right() / "f.txt"), "(no link)");
             EXPECT_EQ(fs::file_size(right() / "f.txt"), 12u);
             EXPECT_FALSE(fs::exists(right() / "gone"));
             EXPECT_TRUE(fs::exists(right() / "lk" / "r.txt"));
         }},
        {"update the right",
         [&] { return RunSync(stUpdateRight); },
         {"/R/sub/a.txt" + leftOut, "/R/sub/deep" + leftOut, "/R/sub/new.txt" + leftOut, notOverFolder},
         [&] {
             // The link stays, and deep is reported once as a folder, with no separate line for
             // the b.txt inside it.
             EXPECT_EQ(LinkText(right() / "sub"), "../outside");
             EXPECT_EQ(LinkText(right() / "f.txt"), "(no link)") << "the link itself is replaced";
             EXPECT_EQ(fs::file_size(right() / "f.txt"), 12u);
         }},
        {"delete rows below the link",
         [&] {
             // secret.txt shows up as a right-side row just because the link was expanded.
             // Deleting such a row would delete the file outside.
             return RunOn<TOpDelete>({"sub/a.txt", "sub/secret.txt", "sub/deep"}, SideRight);
         },
         {"/R/sub/a.txt" + below, "/R/sub/deep" + below, "/R/sub/secret.txt" + below},
         [&] { EXPECT_EQ(LinkText(right() / "sub"), "../outside"); }},
        {"copy into the link",
         [&] {
             // Here deep/b.txt is selected itself, so it fails as an item of its own and its
             // message ends with a stop.
             return RunOn<TOpCopy>({"sub/new.txt", "sub/a.txt", "sub/deep/b.txt"}, SideLeft, 1);
         },
         {"/R/sub/a.txt" + below, "/R/sub/deep/b.txt" + below, "/R/sub/new.txt" + below},
         [&] { EXPECT_EQ(LinkText(right() / "sub"), "../outside"); }},
        {"copy a folder onto the link",
         [&] { return RunOn<TOpCopy>({"sub"}, SideLeft, 1); },
         {"/R/sub/a.txt" + leftOut, "/R/sub/deep" + leftOut, "/R/sub/new.txt" + leftOut},
         [&] { EXPECT_EQ(LinkText(right() / "sub"), "../outside"); }},
        {"move out of the link and into it",
         [&] {
             // Direction 2 moves to the left and 1 to the right, so the link is once on the source
             // path and once on the target path. Both runs work on the same trees without a reset
             // between them.
             std::vector<std::string> problems = RunOn<TOpMove>({"sub/a.txt"}, SideRight, 2);
             for (const std::string& p : RunOn<TOpMove>({"sub/new.txt"}, SideLeft, 1))
                 problems.push_back(p);
             return problems;
         },
         {"/R/sub/a.txt" + below, "/R/sub/new.txt" + below},
         [&] {
             // Still the left's own seven bytes, so the refused move did not overwrite its target.
             // The next check shows that a refused move keeps its source.
             EXPECT_EQ(fs::file_size(left() / "sub" / "a.txt"), 7u);
             EXPECT_TRUE(fs::exists(left() / "sub" / "new.txt"));
         }},
        {"rename below the link and the link itself",
         [&] {
             return RunOn<TOpRename>({"sub/a.txt", "f.txt"}, SideRight, rmDosMask, std::nullopt, "*.bak");
         },
         {"/R/sub/a.txt" + below},
         [&] {
             // The link got the new name and still holds its old target text.
             EXPECT_EQ(LinkText(right() / "f.bak"), "../outside/secret.txt");
             EXPECT_FALSE(fs::exists(right() / "f.txt"));
         }},
        {"attributes",
         [&] {
             return RunOn<TOpAttrib>({"sub/a.txt", "f.txt"}, SideRight, acSet, acLeave, acLeave);
         },
         {"/R/f.txt" + isLink, "/R/sub/a.txt" + below},
         [&] { EXPECT_EQ(LinkText(right() / "f.txt"), "../outside/secret.txt"); }},
        {"touch",
         [&] {
             return RunOn<TOpTouch>({"sub/a.txt", "f.txt", "sub"}, SideRight, 0, chosenLocal, taSetTime);
         },
         {"/R/sub/a.txt" + below},
         [&] {
             // The links take the time themselves.
             for (const char* name : {"f.txt", "sub"}) {
                 // lstat reads the link itself; stat would return the time of the file or folder
                 // it points at.
                 struct stat st {};
                 ASSERT_EQ(::lstat((right() / name).c_str(), &st), 0);
                 EXPECT_EQ(st.st_mtime, BaseTime - 86400) << name;
             }
         }},
        {"delete the links and a folder holding one",
         [&] {
             return RunOn<TOpDelete>({"sub", "f.txt", "gone"}, SideRight);
         },
         {},
         [&] {
             // symlink_status looks at the link and not at its target, so this holds when the link
             // itself is gone, whatever became of the target.
             EXPECT_FALSE(fs::exists(fs::symlink_status(right() / "sub")));
             EXPECT_FALSE(fs::exists(fs::symlink_status(right() / "f.txt")));
             EXPECT_FALSE(fs::exists(right() / "gone"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The reset has to come before the snapshot, because it rewrites the outside folder too.
        Reset();
        const TTreeState before = TreeState(outside().string());
        // Without this, two empty snapshots would compare equal and the case would prove nothing.
        ASSERT_EQ(before.size(), 5u);
        EXPECT_EQ(row.run(), row.problems);
        WaitIdle();
        EXPECT_EQ(TreeState(outside().string()), before);
        row.check();
    }
}

// A left side whose links lead back to itself and to the folder above.
class OpLinkCyclesTest : public TOpFixture {
protected:
    // "loop" leads to the left root, "up" to the folder that holds the left tree, and a/b/top two
    // levels up to the left root again. Following any of them would come back to the same link
    // without end.
    void BuildTrees() override {
        WriteFile(left() / "top.txt", 3);
        WriteFile(left() / "a" / "x.txt", 4);
        WriteFile(left() / "a" / "b" / "y.txt", 5);
        fs::create_directory_symlink(".", left() / "loop");
        fs::create_directory_symlink("..", left() / "up");
        fs::create_directory_symlink("../..", left() / "a" / "b" / "top");
        fs::create_directories(right());
    }
};

TEST_F(OpLinkCyclesTest, ExpandAllComparesEveryRealFolderOnceAndAMirrorCopiesTheLinksAsLinks) {
    // The fixture expanded everything: it ended, and every real folder was
    // compared. The links show nothing below them (and, empty, no row).
    for (const char* folder : {"a", "a/b"}) {
        TEntryCompare* pair = session->DisplayList->GetNode(RowOf(folder));
        ASSERT_TRUE(pair && pair->IsTFolderCompare()) << folder;
        EXPECT_TRUE(static_cast<TFolderCompare*>(pair)->Built.load()) << folder;
    }
    std::vector<std::string> rows;
    for (int32_t r = 0; r < session->DisplayList->Count(); ++r) {
        TEntryCompare* pair = session->DisplayList->GetNode(r);
        std::string p = pair->GetName();
        // Stops at the root, which has no parent, so its name stays out of the path. For y.txt the
        // text grows from "y.txt" to "b/y.txt" to "a/b/y.txt".
        for (TFolderCompare* f = pair->Parent; f && f->Parent; f = f->Parent)
            p = f->GetName() + "/" + p;
        rows.push_back(p);
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"a", "a/b", "a/b/y.txt", "a/x.txt", "top.txt"}));

    // Taken before the mirror runs, to show afterwards that the source side was not altered. The
    // local name hides the fixture's left(), hence the this-> in the calls.
    const TTreeState left = TreeState(this->left().string());
    TSyncPreset preset = PresetOf(stMirrorToRight);
    TOpSync op(session, &preset);
    op.RunAndWait();
    WaitIdle();
    EXPECT_EQ(op.GetProblems(), std::vector<std::string>{});
    EXPECT_EQ(TreeState(this->left().string()), left);
    // The right side is the left again, entry for entry, links as links.
    TTreeState right = TreeState(this->right().string());
    // Equal sizes, together with every left path being found on the right, mean that both sides
    // hold the same set of paths.
    ASSERT_EQ(right.size(), left.size());
    for (const auto& [path, item] : left) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(right.count(path));
        // Compares the kind of entry, so a link that was copied as a folder would fail here.
        // Permission bits are left out.
        EXPECT_EQ(right[path].Mode & S_IFMT, item.Mode & S_IFMT);
        if (!S_ISDIR(item.Mode)) {
            EXPECT_EQ(right[path].Content, item.Content);
        }
    }
}

} // namespace
