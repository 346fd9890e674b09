// Requests that reach the folder window from outside its menus.
#include "folder_window_fixture.h"

#include "sesBackground.h"
#include "zvInstance.h"

#include <QDialog>
#include <unistd.h>
#include <QTimer>

namespace foldertest {
namespace {

class OutsideRequestsTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        WriteFile(tmp_.Path() / "other" / "a.txt", "other");
    }
    // What a drop from the file manager hands the window: the names and where the mouse is.
    void Drop(const QStringList& paths, QWidget* target, const QPoint& at) {
        form->DropNames(paths, target->mapToGlobal(at));
    }
};

TEST_F(OutsideRequestsTest, AFolderDroppedOnTheRightHalfBecomesTheRightBase) {
    const std::string other = (tmp_.Path() / "other").string();
    QWidget* vp = form->Listing->viewport();
    Drop({QString::fromStdString(other)}, vp, QPoint(vp->width() * 3 / 4, 10));
    WaitLoaded();
    EXPECT_EQ(CurrentSession->RightFolder, other);
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    // A file dropped on the left half makes its folder the left base.
    Drop({QString::fromStdString((right() / "a.txt").string())}, vp, QPoint(10, 10));
    WaitLoaded();
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    EXPECT_EQ(CurrentSession->RightFolder, other);
}

TEST_F(OutsideRequestsTest, AHandOverNamingASavedSessionOpensItUnlessADialogIsUp) {
    CurrentSession->SetName("saved");
    CurrentSession->Save(true);
    form->LoadFolderPair(left().string(), (tmp_.Path() / "other").string());
    WaitLoaded();
    ASSERT_NE(CurrentSession->Name, "saved");

    // While a modal dialog is up the hand-over is ignored.
    bool handedOver = false;
    QTimer::singleShot(0, [&] {
        form->HandOver({"/", "saved"});
        handedOver = true;
        if (QWidget* modal = QApplication::activeModalWidget()) static_cast<QDialog*>(modal)->reject();
    });
    QDialog modal(form.get());
    modal.exec();
    ASSERT_TRUE(handedOver);
    WaitIdle();
    EXPECT_NE(CurrentSession->Name, "saved");

    form->HandOver({"/", "saved"});
    ASSERT_TRUE(PumpUntil([] { return CurrentSession->Name == "saved"; }));
    WaitLoaded();
    EXPECT_EQ(CurrentSession->RightFolder, right().string());
    // Two folders relative to the sender's folder load as a pair.
    form->HandOver({tmp_.path(), "L", "other"});
    WaitLoaded();
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    EXPECT_EQ(CurrentSession->RightFolder, (tmp_.Path() / "other").string());
}

TEST_F(OutsideRequestsTest, AHandOverArrivesOverTheSocketAsTheCommandLineWalksIt) {
    const fs::path runtime = tmp_.Path() / "rt";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    TDirectoryViewerForm* window = form.get();
    std::unique_ptr<TInstanceEndpoint> endpoint, none;
    ASSERT_FALSE(ActivatePreviousInstance(
        InstanceMappingName, rmFolderCompare, {"/"},
        [window](const TStringList& items) { window->HandOver(ParseForwardedCommandLine(items)); }, endpoint));
    ASSERT_TRUE(endpoint);
    // A second copy in the temporary folder, with a switch before its relative folders.
    EXPECT_TRUE(ActivatePreviousInstance(InstanceMappingName, rmFolderCompare,
                                         {tmp_.path(), "--expandall", "L", "other"}, {}, none));
    ASSERT_TRUE(PumpUntil([&] { return CurrentSession->RightFolder == (tmp_.Path() / "other").string(); }));
    WaitLoaded();
    EXPECT_EQ(CurrentSession->LeftFolder, left().string());
    endpoint.reset();
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace foldertest

namespace foldertest {
namespace {

// Two large identical files (sparse, so they take no room) compared byte by byte.
class CancelTest : public TComparingWindowFixture {
protected:
    static constexpr off_t kLarge = off_t(8) << 30;
    void BuildTrees() override {
        for (const fs::path& side : {left(), right()}) {
            WriteFile(side / "big.bin", "");
            ASSERT_EQ(::truncate((side / "big.bin").c_str(), kLarge), 0);
            WriteFile(side / "small.txt", "s");
            timespec times[2] = {{BaseTime, 0}, {BaseTime, 0}};
            ::utimensat(AT_FDCWD, (side / "big.bin").c_str(), times, 0);
            // Queued behind big.bin; the left copy is an hour newer.
            WriteFile(side / "later.bin", "");
            ASSERT_EQ(::truncate((side / "later.bin").c_str(), kLarge), 0);
            const int64_t t = side == left() ? BaseTime + 3600 : BaseTime;
            timespec later[2] = {{t, 0}, {t, 0}};
            ::utimensat(AT_FDCWD, (side / "later.bin").c_str(), later, 0);
        }
    }
};

TEST_F(CancelTest, CancelIsOfferedDuringALongBinaryComparisonStopsItAndDecidesPairsByTheOtherCriteria) {
    CurrentSession->CompareCriteria->SetCriterion(ccBinary, true);
    CurrentSession->CompareCriteria->SetCriterion(ccTimestamp, true);
    CurrentSession->SetExpandOnLoad(true);
    CurrentSession->ReloadComparison();
    QAction* cancel = form->Action("CancelBtn");
    ASSERT_TRUE(PumpUntil([&] {
        TEntryCompare* big = RowOf("big.bin") >= 0 ? PairOf("big.bin") : nullptr;
        return big && big->Content.load() == crComparing && cancel->isEnabled();
    })) << "the comparison did not start";
    cancel->trigger();
    // The comparison stopped without a result; nothing runs any more.
    TEntryCompare* big = PairOf("big.bin");
    EXPECT_EQ(big->Content.load(), crUnknown);
    EXPECT_FALSE(CompareThread()->IsBusy());
    EXPECT_EQ(CurrentSession->Operations->GetCount(), 0);
    ASSERT_TRUE(PumpUntil([&] { return !cancel->isEnabled(); }));
    // Without a content result the times and sizes decide.
    EXPECT_EQ(big->State.load(), csExact);
    EXPECT_EQ(PairOf("later.bin")->Content.load(), crUnknown);
    EXPECT_EQ(PairOf("later.bin")->State.load(), csLeftNewer);
    EXPECT_EQ(CurrentSession->Root->State.load() & csPending, 0);
    // Once content comparison is wanted again, an undecided pair is pending.
    ContentCompareWanted = true;
    PairOf("later.bin")->Recompare();
    EXPECT_EQ(PairOf("later.bin")->State.load(), csPending);
    ContentCompareWanted = false;
}

} // namespace
} // namespace foldertest
