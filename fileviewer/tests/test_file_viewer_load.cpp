// The text comparison window loads and aligns a pair, shows rows while it
// aligns, reports the pair's result to its owner once, and notices files
// changed on disk when it is activated.
#include "test_file_viewer_support.h"

#include "dlgCommon.h"
#include "entLocal.h"
#include "opSnapshot.h"
#include "zvTestCodePage.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <thread>

using namespace viewertest;

// The cases differ in extension as well as text. The pair whose comments differ is a .cpp pair and
// counts as crSimilar, not crDifferent.
TEST_F(FileViewerTest, ReportsThePairsResultOnce) {
    struct TCase {
        const char* name;
        const char* ext;
        std::string left, right;
        int32_t result;
        std::string status;
    } cases[] = {
        {"equal", ".txt", "a\nb\n", "a\nb\n", crSame, "Exact"},
        {"comments only", ".cpp", "int a; // one\nint b;\n", "int a; // two\nint b;\n", crSimilar,
         "Unimportant Differences"},
        {"different", ".txt", "a\nb\nc\n", "a\nB\nc\n", crDifferent, "1 Section(s) Different"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The message list belongs to the fixture and outlives a case. Without clearing it, the
        // one-element check below would also count the results of earlier cases.
        messages.clear();
        const std::string left = Write(std::string("l") + c.ext, c.left);
        const std::string right = Write(std::string("r") + c.ext, c.right);
        TFileViewerForm& viewer = OpenAndWait(left, right);
        EXPECT_TRUE(viewer.IsLoaded());
        // Comparing the whole list catches a missing result as well as a second one. It is an
        // ASSERT because the next lines index messages[0].
        ASSERT_EQ(Results(), std::vector<int32_t>{c.result});
        EXPECT_EQ(messages[0].Left, left);
        EXPECT_EQ(messages[0].Right, right);
        EXPECT_EQ(viewer.ResultText(), c.status);
        EXPECT_NE(viewer.LoadTimeText().find("Load time:"), std::string::npos);
        EXPECT_EQ(viewer.windowTitle().toStdString(), std::string("l") + c.ext + "  [File Viewer]");
    }
}

// Four loads run one after another: a missing file, an entry without content, a snapshot member
// and a cancelled pair. The messages are not cleared between them, so the single check near the
// end covers all four.
TEST_F(FileViewerTest, NoResultWithoutBothFilesOrWhenCancelled) {
    const std::string left = Write("l.txt", "a\n");
    // A name that does not resolve: the side has no file, shown in red.
    TFileViewerForm& missing = OpenAndWait(left, (tmp.Path() / "absent.txt").string());
    EXPECT_EQ(missing.GetEntry(2), nullptr);
    // A header too narrow for the path shows a shortened text and keeps the full path in its hint.
    // An empty hint therefore means that the text itself is the whole path.
    EXPECT_EQ(missing.HeaderHint(2).empty() ? missing.HeaderText(2) : missing.HeaderHint(2),
              (tmp.Path() / "absent.txt").string());
    // A missing side still counts as a finished load, unlike the cancelled load further down,
    // where IsLoaded stays false.
    EXPECT_TRUE(missing.IsLoaded());

    // A side whose storage has no content (as a snapshot's entries).
    const std::string right = Write("r.txt", "a\n");
    auto* root = new TLocalDiskContainer(tmp.path(), ekRoot, nullptr);
    // The test keeps its own reference until the Release at the end, because noContent points to a
    // child of this container.
    root->AddRef();
    // The listing has to be read after r.txt was written and before FindExactName looks for it.
    root->Refresh();
    root->EnsureLoaded();
    int32_t index = 0;
    ASSERT_TRUE(root->FindExactName("r.txt", index));
    TEntry* noContent = root->GetChild(index);
    // Clears one bit and keeps the other capabilities, so the entry is still found and named while
    // its container no longer offers content.
    root->Capabilities = root->Capabilities.load() & ~capContent;
    TEntry* leftEntry = nullptr;
    ASSERT_TRUE(FactoryOpenPathEx(left, ekNone, efoNone, leftEntry));
    TFileViewerForm& snapshot = Open("", "");
    // The entries are handed over directly, so the side that loads is the very child whose
    // container lost capContent, not one looked up by name.
    snapshot.LoadEntries(leftEntry, noContent, false, nullptr);
    WaitDone(snapshot);
    EXPECT_TRUE(snapshot.IsLoaded());

    // A member of a real snapshot file, opened by its name.
    std::filesystem::create_directories(tmp.Path() / "tree");
    Write("tree/r.txt", "a\n");
    TEntry* tree = FactoryOpenPath((tmp.Path() / "tree").string());
    ASSERT_NE(tree, nullptr);
    const std::string snapshotFile = (tmp.Path() / "tree.zvss").string();
    ASSERT_TRUE(SaveSnapshotFile(snapshotFile, tree->AsContainer(), soSubfolders));
    // The snapshot file serves as a folder in the path: the member's name is appended to the
    // file's own.
    TFileViewerForm& member = OpenAndWait(left, snapshotFile + "/r.txt");
    // Unlike the missing file, this side does have an entry. It still yields no result, as the
    // check at the end shows.
    ASSERT_NE(member.GetEntry(2), nullptr);
    EXPECT_EQ(member.GetEntry(2)->GetFullPath(), snapshotFile + "/r.txt");

    // A load cancelled at once.
    const std::string bigLeft = Write("bl.txt", Numbered(200000, "a"));
    const std::string bigRight = Write("br.txt", Numbered(200000, "b"));
    TFileViewerForm& cancelled = Open(bigLeft, bigRight);
    cancelled.CancelClick();
    WaitDone(cancelled);
    EXPECT_FALSE(cancelled.IsLoaded());
    EXPECT_EQ(cancelled.ResultText(), "Terminated");

    EXPECT_TRUE(Results().empty());
    // The viewers go before the container is released, since one of them was loaded with an entry
    // of that container.
    viewers.clear();
    root->Release();
}

TEST_F(FileViewerTest, ANewPairWhileAligningReportsOnlyTheNewPair) {
    TFileViewerForm& viewer = Open(Write("bl.txt", Numbered(200000, "a")), Write("br.txt", Numbered(200000, "b")));
    // Guards the premise: had the first pair finished already, its own result would be legitimate
    // and the test would show nothing about replacing a running comparison.
    ASSERT_TRUE(viewer.IsComparing());
    const std::string left = Write("l.txt", "same\n");
    viewer.OpenFiles(left, Write("r.txt", "same\n"), false, nullptr);
    WaitDone(viewer);
    // The abandoned pair would have added crDifferent, so a lone crSame shows that its result
    // never reached the owner. The single row below likewise rules out leftover rows of the big
    // pair.
    EXPECT_EQ(Results(), std::vector<int32_t>{crSame});
    EXPECT_EQ(viewer.Rows().ItemCount(), 1);
    EXPECT_EQ(viewer.ResultText(), "Exact");
    EXPECT_EQ(messages[0].Left, left);
}

// The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the left side gets a
// load flag. The question appears while OpenAndWait runs, which is why its answer is arranged
// beforehand.
TEST_F(FileViewerTest, ASideWithLoadFlagsReportsUnknownAndOpensReadOnly) {
    // Bytes that are no UTF-8 in a file marked as UTF-8.
    const std::string left = Write("l.txt", "\xEF\xBB\xBF" "ok\nbad \xC3\x28 byte\n");
    const std::string right = Write("r.txt", "ok\n");
    // The question's default answer.
    WhenShownLater<TConvertErrorDlg>([](TConvertErrorDlg* d) { QTest::keyClick(d, Qt::Key_Return); });
    TFileViewerForm& viewer = OpenAndWait(left, right);
    ASSERT_TRUE(viewer.Comparison().HasLoadFlags(1));
    // The texts differ as well, yet the result is crUnknown and not crDifferent: a load flag on
    // one side outweighs what the alignment found.
    EXPECT_EQ(Results(), std::vector<int32_t>{crUnknown});
    EXPECT_TRUE(viewer.IsReadOnly(1));
    EXPECT_FALSE(viewer.IsReadOnly(2));
    // A later request to make a side editable does not undo an earlier read-only one.
    viewer.SetReadOnly(2, true);
    viewer.SetReadOnly(2, false);
    EXPECT_TRUE(viewer.IsReadOnly(2));
}

TEST_F(FileViewerTest, Utf8PastTheFirstBytesShowsAsItsCharacters) {
    TScopedAnsiCodePage utf8(65001); // as under a UTF-8 locale
    std::string ascii;
    for (int i = 0; ascii.size() < 16000; ++i)
        ascii += "line " + std::to_string(i) + "\n";
    ascii.resize(16000);
    const std::string left = Write("l.txt", ascii + "S\xC3\xB6kmen\nend\n");
    const std::string right = Write("r.txt", ascii + "S\xC3\xB6kmen\nthe end\n");
    TFileViewerForm& viewer = OpenAndWait(left, right);
    EXPECT_FALSE(viewer.Comparison().HasLoadFlags(3));
    EXPECT_FALSE(viewer.IsReadOnly(1));
    TFileComparison& c = viewer.Comparison();
    int32_t found = -1;
    std::u16string text;
    for (int32_t item = 0; item < viewer.Rows().ItemCount() && found < 0; ++item) {
        // GetRow returns a pointer into the comparison, so the lock is held until the text has
        // been copied into the local string. The comparison with the expected word needs no lock.
        c.Lock();
        c.GetLineText(*c.GetRow(viewer.Rows().Items()[static_cast<size_t>(item)].Row), 1, text);
        c.Unlock();
        if (text == u"S\u00F6kmen") found = item;
    }
    ASSERT_GE(found, 0);
    viewer.resize(700, 300);
    viewer.show();
    ASSERT_TRUE(viewer.GoToLine(found + 1, 1));
    QCoreApplication::processEvents();
    viewer.grab().save("/tmp/zv_utf8_past_sample.png");
}

// In Latin-1 the letter is the single byte F6, which cannot occur in valid UTF-8. The cases vary
// the two preferences and the answer, and check who may edit the side afterwards.
TEST_F(FileViewerTest, BytesTheCodePageCannotReadAskBeforeEdits) {
    TScopedAnsiCodePage utf8(65001); // as under a UTF-8 locale
    // Latin-1, where code page 0 reads UTF-8.
    const std::string left = Write("latin1.txt", "first\nS\xF6kmen\n");
    const std::string right = Write("r.txt", "first\nSokmen\n");
    struct TCase {
        const char* Name;
        bool Ignore, ReadonlyOnError; // the preferences
        const char* Answer;           // the button pressed; nullptr: no question
        bool ReadOnly;
    } cases[] = {
        {"the default answer", false, false, "", true},
        {"edits allowed", false, false, "AllowBtn", false},
        {"told to ignore, read-only", true, true, nullptr, true},
        {"told to ignore, editable", true, false, nullptr, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both preferences are set for each case before its load, so no case inherits the values
        // of the one before.
        Preferences.IgnoreUnicodeErrors = c.Ignore;
        Preferences.ReadonlyOnError = c.ReadonlyOnError;
        bool asked = false;
        if (c.Answer)
            WhenShownLater<TConvertErrorDlg>(
                [&asked, answer = std::string(c.Answer), left](TConvertErrorDlg* d) {
                    // The flag is captured by reference and the handler runs inside OpenAndWait,
                    // while this case's variable still exists. The answer and the path are copied
                    // into the handler.
                    asked = true;
                    EXPECT_EQ(d->windowTitle().toStdString(), "Conversion Error");
                    EXPECT_EQ(d->FileLabel->text().toStdString(), left);
                    if (answer.empty()) {
                        d->grab().save("/tmp/zv_conversion_error.png");
                        QTest::keyClick(d, Qt::Key_Return);
                    } else {
                        // Any named answer clicks AllowBtn; the name is not looked up, so a case
                        // for another button would need its own branch here.
                        QTest::mouseClick(d->AllowBtn, Qt::LeftButton);
                    }
                });
        TFileViewerForm& viewer = OpenAndWait(left, right);
        // Checks both directions: the question came in the first two cases and did not in the last
        // two, for which no handler is installed.
        EXPECT_EQ(asked, c.Answer != nullptr);
        // The flag is the same in every case, even when edits are allowed or nothing is asked.
        // Read-only is a separate decision, so the flag alone does not tell whether a side can be
        // edited.
        EXPECT_EQ(viewer.Comparison().GetLoadFlags(1), lfUnconvertibleChars);
        EXPECT_EQ(viewer.IsReadOnly(1), c.ReadOnly);
        EXPECT_FALSE(viewer.IsReadOnly(2));
        std::u16string text;
        TFileComparison& comparison = viewer.Comparison();
        comparison.Lock();
        // Item 1 is the second line, the one with the unreadable byte. That byte becomes one
        // replacement character and the letters around it stay.
        comparison.GetLineText(*comparison.GetRow(viewer.Rows().Items().at(1).Row), 1, text);
        comparison.Unlock();
        EXPECT_EQ(text, u"S\uFFFDkmen") << "shown replaced, never as other letters";
        viewers.clear();
    }
}

TEST_F(FileViewerTest, RowsAppearBeforeTheAlignmentEnds) {
    // A changed line every 5000 lines.
    std::string a, b;
    for (int i = 0; i < 200000; ++i) {
        a += "line " + std::to_string(i) + "\n";
        // The remainder is 5 for i = 5, 5005 and so on up to 195005, which makes 200000 / 5000 =
        // 40 single changed lines. They are the 40 sections expected at the end, and since each
        // one pairs with its original, both lists keep 200000 rows.
        b += (i % 5000 == 5 ? "changed " : "line ") + std::to_string(i) + "\n";
    }
    TFileViewerForm& viewer = Open(Write("l.txt", a), Write("r.txt", b));
    bool rowsWhileComparing = false;
    while (viewer.IsComparing()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The comparison may end while the events are processed, so its state is asked again. Rows
        // count as early only if it is still running now.
        if (viewer.IsComparing() && viewer.List(1)->Count() > 0) rowsWhileComparing = true;
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(rowsWhileComparing);
    EXPECT_EQ(viewer.List(1)->Count(), 200000);
    EXPECT_EQ(viewer.List(2)->Count(), 200000);
    EXPECT_EQ(Results(), std::vector<int32_t>{crDifferent});
    EXPECT_EQ(viewer.ResultText(), "40 Section(s) Different");
}

TEST_F(FileViewerTest, AFileTouchedOnDiskPromptsOnceOnActivation) {
    const std::string left = Write("l.txt", "a\nb\n");
    const std::string right = Write("r.txt", "a\nb\n");
    TFileViewerForm& viewer = OpenAndWait(left, right);
    QWidget other;
    viewer.show();
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    Write("r.txt", "a\nb\nc\n");
    // Moving the time 5 seconds ahead makes the change visible even if both writes fall within one
    // step of the file system's clock.
    std::filesystem::last_write_time(right, std::filesystem::last_write_time(right) + std::chrono::seconds(5));
    // The check finds the viewer inactive and must not ask yet; the question has to wait for the
    // activation below.
    viewer.CheckForChanges();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.shows.load(), 0) << "nothing while another window is active";

    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.shows.load(), 1);
    EXPECT_EQ(boxes.LastText(), "File(s) changed on disk.  Reload?");

    // Answered No: neither another activation nor another check asks again.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    viewer.CheckForChanges();
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.shows.load(), 1);
    // The file has three lines by now, so two rows prove that the old text is still shown.
    EXPECT_EQ(viewer.List(1)->Count(), 2) << "not reloaded";

    // Yes reloads the pair and reports its new result.
    Write("r.txt", "a\nx\n");
    // The earlier change was already answered with No and is not asked about again. A further
    // change with a new time is needed to bring the question back.
    std::filesystem::last_write_time(right, std::filesystem::last_write_time(right) + std::chrono::seconds(10));
    // The answer is queued before the check, because the box takes it as soon as it is shown.
    boxes.answers.push_back(mrYes);
    viewer.CheckForChanges();
    QCoreApplication::processEvents();
    WaitDone(viewer);
    EXPECT_EQ(boxes.shows.load(), 2);
    // The first load gave crSame and the reload crDifferent. The declined question added nothing
    // in between.
    EXPECT_EQ(Results(), (std::vector<int32_t>{crSame, crDifferent}));
}

TEST_F(FileViewerTest, ClosingPostsViewerClosedAndKeepsTheDisplayState) {
    const std::string left = Write("l.txt", "a\n");
    const std::string right = Write("r.txt", "b\n");
    Preferences.SaveState = true;
    {
        TFileViewerForm& first = OpenAndWait(left, right);
        first.ApplyPreset(dpDiffsWithContext);
        first.SetShowLineNumbers(true);
        EXPECT_TRUE(first.close());
        EXPECT_TRUE(first.IsClosed());
        // The closed notice is posted, not sent directly, so it arrives once the event loop has
        // run.
        QCoreApplication::processEvents();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().Message, MsgViewerClosed);
        // The mask picks out the two flags set above, so other display flags may have any value.
        EXPECT_EQ(Preferences.StateFlags & (vsDiffsWithContext | vsShowLineNumbers),
                  vsDiffsWithContext | vsShowLineNumbers);
    }
    // The stored value comes back from the settings store.
    Preferences.StateFlags = 0;
    // The flags in memory were zeroed just before, so whatever the second viewer shows must have
    // come from the store through Load.
    Preferences.Load();
    TFileViewerForm& second = OpenAndWait(left, right);
    EXPECT_EQ(second.State().Preset, dpDiffsWithContext);
    EXPECT_TRUE(second.Rows().Filter.Context);
    EXPECT_TRUE(second.State().ShowLineNumbers);

    // With saving off, a new window ignores the stored flags and starts from a default
    // TViewerState.
    Preferences.SaveState = false;
    TFileViewerForm& third = OpenAndWait(left, right);
    EXPECT_EQ(third.State(), TViewerState{});
}

TEST_F(FileViewerTest, PlacementComesBackAndNarrowHeadersShortenThePath) {
    const std::string left = Write("a-rather-long-file-name-for-a-narrow-header.txt", "a\n");
    const std::string right = Write("r.txt", "a\n");
    {
        TFileViewerForm& first = OpenAndWait(left, right);
        first.resize(640, 430);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        // Closing is what records the size; the next viewer has it before it is even shown.
        EXPECT_TRUE(first.close());
    }
    TFileViewerForm& second = OpenAndWait(left, right);
    EXPECT_EQ(second.size(), QSize(640, 430));
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    second.resize(1200, 430);
    QCoreApplication::processEvents();
    EXPECT_EQ(second.HeaderText(2), right);
    EXPECT_EQ(second.HeaderHint(2), "");
    // At 1200 wide the whole path fitted and the hint was empty. At 400 the long left path must be
    // shortened, with its end kept so that the file name stays recognisable, and the hint takes
    // the full path.
    second.resize(400, 430);
    QCoreApplication::processEvents();
    EXPECT_NE(second.HeaderText(1), left);
    EXPECT_EQ(second.HeaderHint(1), left);
    EXPECT_NE(second.HeaderText(1).find("narrow-header.txt"), std::string::npos);
}

TEST_F(FileViewerTest, DroppedFilesReplaceTheSidesTheyFall) {
    const std::string a = Write("a.txt", "a\n"), b = Write("b.txt", "b\n"), c = Write("c.txt", "c\n");
    TFileViewerForm& viewer = OpenAndWait(a, b);
    viewer.resize(800, 400);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    auto drop = [&](const std::vector<std::string>& names, int32_t side) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& n : names)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(n)));
        data.setUrls(urls);
        // The events go to the viewer, not to the pane, so the pane's centre is converted to the
        // viewer's coordinates. That position decides which side the files fall on.
        const QPoint at = viewer.Pane(side)->mapTo(&viewer, viewer.Pane(side)->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&viewer, &enter);
        // Qt delivers a drop only to a widget that accepted the drag's entry, so a refusal here
        // would mean that a real drop never arrives.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&viewer, &event);
        WaitDone(viewer);
    };
    // One file on the right pane: only the right side changes.
    drop({c}, 2);
    EXPECT_EQ(viewer.GetEntry(1)->GetFullPath(), a);
    EXPECT_EQ(viewer.GetEntry(2)->GetFullPath(), c);
    // Three files on the left pane: the first two, the later one to the left.
    drop({c, b, a}, 1);
    // From {c, b, a} the names c and b are used and a is left out, although it was the left file
    // until now: b goes left, c goes right.
    EXPECT_EQ(viewer.GetEntry(1)->GetFullPath(), b);
    EXPECT_EQ(viewer.GetEntry(2)->GetFullPath(), c);
    EXPECT_EQ(viewer.FocusedSide(), 1);
}
