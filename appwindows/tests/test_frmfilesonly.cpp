// The files-only window offscreen with two fixture plug-ins as viewer types:
// the quick comparison's status, opening the pair in the picked type, the
// confirmation box saved at once, closing, and hand-overs from a second copy.
#include "frmFilesOnly.h"

#include "entEntries.h"
#include "entFactory.h"
#include "ruleBase.h"
#include "ruleManager.h"
#include "sesRulesCompare.h"
#include "viewManager.h"
#include "zvDispatcher.h"
#include "zvInstance.h"
#include "zvLocation.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestShots.h"
#include "zvTestViewerHost.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every test gets its own temporary folder with a program folder inside for the plug-ins. The
// form's constructor takes no arguments, so its input is global state: SetUp() brings that to a
// known start, a test may change it, and Make() then resolves the pair and builds the form.
// TearDown() puts the globals back, as they outlive the test.
class FilesOnly : public ::testing::Test {
protected:
    TTempFolder temp{"zv-filesonly"};
    std::unique_ptr<TTestViewerHost> host;
    TZVViewerManager* viewers = nullptr;
    std::unique_ptr<TFilesOnlyForm> form;
    // Counts the calls of OnClosed, the form's sign that the run is over. Make() does not reset
    // it, so a test that loops has to.
    int closed = 0;

    void SetUp() override {
        const std::string program = temp / "program";
        fs::create_directories(program);
        for (const char* name : {"fixture_alpha", "fixture_beta"})
            fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/" + name + ".zvp",
                          program + "/" + name + ".zvp");
        // Points at the copies made above, which is why ReadOnlySides() can look for the loaded
        // plug-in under temp.
        SetProgramFolderForTesting(program);
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        Preferences.SetDefaults();
        CreateEntryFactory();
        // The rules are shared by the whole process; one left from another test could change which
        // viewer is picked.
        GlobalRulesManager().Clear();
        host = std::make_unique<TTestViewerHost>();
        // Borrowed from host, so it must not be used once host is reset.
        viewers = host->viewers.get();
        // The type asked for unless a test sets another one, which has to happen before Make().
        ViewerTypeName = "Alpha Viewer";
    }
    void TearDown() override {
        // The form goes first, while the viewers it works with still exist; the host and the
        // global state follow.
        form.reset();
        host.reset();
        ResetCommandLineState();
        FreeEntryFactory();
        FreeGlobalSettings();
        SetProgramFolderForTesting("");
        Preferences.SetDefaults();
    }

    // The stream is a temporary that closes at the end of its statement, so the text is in the
    // file before the path is returned. Binary mode keeps the bytes exactly as given, and an
    // existing file of that name is overwritten.
    std::string File(const std::string& name, const std::string& text) {
        std::ofstream(temp / name, std::ios::binary) << text;
        return temp / name;
    }
    // The form as start-up makes it for the command line's pair.
    void Make(const std::string& left, const std::string& right) {
        // The folder and the pair have to be set before the form is constructed, since that is
        // where it finds them.
        StartupFolder = temp.path();
        ResolveCommandLineArguments(left, right);
        form = std::make_unique<TFilesOnlyForm>();
        form->OnClosed = [this] { ++closed; };
    }
    // Runs the event loop by hand until the condition holds, giving up after 60000 rounds of at
    // least 1 ms, about a minute or more. The condition is asked again for the return value, so it
    // must be cheap and free of side effects.
    template <class F> bool PumpUntil(F done) {
        for (int i = 0; i < 60000 && !done(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // The status is empty before a comparison starts and begins with "Comparing" while it runs.
    // Any other text is a verdict, "Comparison unknown" included.
    bool WaitCompared() {
        return PumpUntil(
            [&] { return !form->Status->text().isEmpty() && !form->Status->text().startsWith("Comparing"); });
    }
    // The name is text such as #rrggbb, so a failed check prints readable colours. Color() brings
    // a preference into the same form.
    QString StatusColor() const { return form->Status->palette().color(QPalette::WindowText).name(); }
    static QString Color(TColor c) { return ColorToQColor(c).name(); }
    // What the viewer shows, as "left|right".
    std::string Opened() {
        // Looks at the first viewer only. The words in angle brackets equal no expected pair, so a
        // missing viewer or a wrong number of files shows up as a plain mismatch.
        TStringList files;
        if (viewers->GetViewerCount() == 0) return "<none>";
        viewers->GetFiles(viewers->GetViewerWindow(0), files);
        return files.size() == 2 ? files[0] + "|" + files[1] : "<bad>";
    }
    // The read-only sides the fixture plug-in was given last, as "LR".
    std::string ReadOnlySides() {
        // RTLD_NOLOAD gives a handle only if the plug-in is already loaded, so the question
        // reaches the very copy the viewer runs in. It also takes a reference, which dlclose gives
        // back.
        void* module = ::dlopen((temp / "program/fixture_alpha.zvp").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!module) return "<not loaded>";
        auto fn = reinterpret_cast<const char* (*)()>(::dlsym(module, "FixtureReadOnly"));
        // Copied into a string before the module is released, because the returned pointer belongs
        // to the plug-in.
        std::string sides = fn ? fn() : "<none>";
        ::dlclose(module);
        return sides;
    }
};

TEST_F(FilesOnly, ThePickerSelectsTheAskedTypeOrTheFirst) {
    const std::string a = File("a.txt", "a"), b = File("b.txt", "b");
    struct {
        const char* asked;
        const char* selected;
    } cases[] = {
        {"alpha viewer", "Alpha Viewer"}, // ignoring letter case
        {"Beta Viewer", "Beta Viewer"},
        {"No Such Viewer", "File Viewer"}, // the first type
        // No rules match: the text viewer's name, and of the types of that
        // name (ignoring case) the last one.
        {"", "file viewer"},
    };
    // The form is never shown here; the picker has its selection as soon as the constructor is
    // done.
    for (const auto& c : cases) {
        ViewerTypeName = c.asked;
        Make(a, b);
        EXPECT_EQ(form->ViewPicker->currentText().toStdString(), c.selected) << c.asked;
        EXPECT_EQ(form->windowTitle(), "Zorvane");
        EXPECT_EQ(form->ViewPicker->itemText(0), "File Viewer");
    }
}

TEST_F(FilesOnly, TheStatusShowsTheResultInThePreferenceColoursAndViewOpensThePair) {
    // The colour is a pointer to member, so a row names the preference and its value is read from
    // Preferences at the time of the check.
    struct {
        const char* what;
        std::string left, right;
        const char* status;
        TColor TZVPreferences::*color;
    } cases[] = {
        {"same", "same bytes", "same bytes", "Files match", &TZVPreferences::MatchingColor},
        {"different", "one", "two!", "Files don't match", &TZVPreferences::NewerColor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row's name goes into the file name, giving l-same and l-different, so the rows do
        // not share files.
        const std::string left = File(std::string("l-") + c.what, c.left);
        const std::string right = File(std::string("r-") + c.what, c.right);
        Make(left, right);
        form->show();
        ASSERT_TRUE(WaitCompared());
        EXPECT_EQ(form->Status->text(), c.status);
        EXPECT_EQ(StatusColor(), Color(Preferences.*c.color));
        EXPECT_TRUE(form->Status->font().bold());
        EXPECT_EQ(viewers->GetViewerCount(), 0); // the window waits for the user
        QTest::mouseClick(form->ViewBtn, Qt::LeftButton);
        ASSERT_EQ(viewers->GetViewerCount(), 1);
        EXPECT_EQ(viewers->GetViewerTypeName(0), "Alpha Viewer");
        EXPECT_EQ(Opened(), left + "|" + right);
        // Hidden but not destroyed: the form still has to receive the message that its viewer has
        // closed.
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(LeftEntry, nullptr); // the command line's entries are let go
        // The viewer closing ends the run.
        form->ViewerMessage(MsgViewerClosed, reinterpret_cast<uintptr_t>(viewers->GetViewerWindow(0)), 0);
        EXPECT_EQ(viewers->GetViewerCount(), 0);
        // With the form hidden and its viewer gone there is nothing left to show, so the run ends.
        // A form still on screen would stay, as the hand-over test shows.
        EXPECT_EQ(closed, 1);
        closed = 0;
        form.reset();
    }
    // A missing side gives no verdict.
    Make(File("only.txt", "x"), (temp / "missing.txt"));
    form->show();
    ASSERT_TRUE(WaitCompared());
    EXPECT_EQ(form->Status->text(), "Comparison unknown");
    EXPECT_EQ(StatusColor(), Color(Preferences.NewerColor));
}

TEST_F(FilesOnly, TheWindowStandsInTheMiddleOfTheScreen) {
    Make(File("a.txt", "a"), File("b.txt", "b"));
    // Puts the window into the corner first, so that only centring done on show can pass the
    // check.
    form->move(0, 0);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QRect area = ScreenAvailableAreas().value(0);
    // Allows for rounding when sizes are odd: one pixel off in both directions adds up to 2.
    EXPECT_LE((form->frameGeometry().center() - area.center()).manhattanLength(), 2)
        << form->frameGeometry().x() << "," << form->frameGeometry().y();
    EXPECT_TRUE(area.contains(form->frameGeometry()));
    ASSERT_TRUE(WaitCompared());
    KeepShot(form.get(), "files-only");
}

// Covers the two uses of a rule: its handler chooses the viewer, and its comparison gives a third
// verdict between match and mismatch.
TEST_F(FilesOnly, TheRulesPickTheViewerAndJudgeSimilarFiles) {
    InstallRulesFileComparer();
    auto rules = std::make_unique<TRegulor>();
    rules->SetName("Fixture files");
    rules->SetHandledBy("alpha viewer");
    rules->SetFileTypes("*.fix");
    GlobalRulesManager().Add(std::move(rules));
    Preferences.FileOnlyCompare = cmRulesBased;
    // Has to be empty, or the type asked for by name would be taken instead of the rule's. The
    // handler "alpha viewer" then finds "Alpha Viewer", ignoring letter case.
    ViewerTypeName.clear();
    // The bytes differ but the letters are the same apart from case, which the rules judge as
    // similar. The names end in .fix to match the rule's file type.
    Make(File("l.fix", "abc"), File("r.fix", "ABC"));
    EXPECT_EQ(form->ViewPicker->currentText(), "Alpha Viewer");
    form->show();
    ASSERT_TRUE(WaitCompared());
    EXPECT_EQ(form->Status->text(), "Files are similar");
    EXPECT_EQ(StatusColor(), Color(Preferences.OrphanColor));
    GlobalRulesManager().Clear();
}

// Both outcomes are needed: equal files leave the window waiting for the user, while a difference
// opens the viewer and hides the window without a click.
TEST_F(FilesOnly, SkipOnMismatchOpensAtOnceOnADifferenceOnly) {
    Preferences.FileOnlySkipOnMismatch = true;
    Make(File("a.txt", "same"), File("b.txt", "same"));
    form->show();
    ASSERT_TRUE(WaitCompared());
    EXPECT_EQ(viewers->GetViewerCount(), 0);
    EXPECT_TRUE(form->isVisible());
    form.reset();

    Make(File("c.txt", "one"), File("d.txt", "other"));
    form->show();
    ASSERT_TRUE(WaitCompared());
    EXPECT_EQ(form->Status->text(), "Files don't match");
    EXPECT_EQ(viewers->GetViewerCount(), 1);
    EXPECT_FALSE(form->isVisible());
}

// Two large identical files (sparse: they take no room), compared byte by byte.
class FilesOnlyLarge : public FilesOnly {
protected:
    std::string Large(const char* name) {
        const std::string path = File(name, "");
        // Extends the empty file to 8 * 2^30 = 8589934592 bytes that read as zeros, enough to keep
        // a comparison busy while the test acts. The cast comes before the shift because the
        // result does not fit a 32-bit int.
        EXPECT_EQ(::truncate(path.c_str(), off_t(8) << 30), 0);
        return path;
    }
};

TEST_F(FilesOnlyLarge, ViewWhileComparingStopsTheComparisonAndOpensTheViewerOnce) {
    Make(Large("l.bin"), Large("r.bin"));
    form->show();
    // The status animates while the comparison runs.
    ASSERT_TRUE(PumpUntil([&] { return form->Status->text() == "Comparing."; }));
    ASSERT_TRUE(form->Comparing());
    QTest::mouseClick(form->ViewBtn, Qt::LeftButton);
    // The click only asks the comparison to stop; the window is disabled until it has, and the
    // viewer opens after that.
    EXPECT_FALSE(form->isEnabled());
    QTest::mouseClick(form->ViewBtn, Qt::LeftButton); // disabled: nothing more
    ASSERT_TRUE(PumpUntil([&] { return viewers->GetViewerCount() > 0; }));
    EXPECT_EQ(form->Status->text(), "Comparison unknown");
    EXPECT_TRUE(form->isEnabled());
    // A second viewer, if one were queued, would need the event loop to appear, so some more
    // rounds run before the count is checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(viewers->GetViewerCount(), 1);
    // The request to cancel has been withdrawn once the comparison is over.
    EXPECT_EQ(ContentCompareCancel.load(), 0);
}

TEST_F(FilesOnlyLarge, EscapeWhileComparingClosesAndStops) {
    Make(Large("l.bin"), Large("r.bin"));
    form->show();
    ASSERT_TRUE(PumpUntil([&] { return form->Comparing(); }));
    QTest::keyClick(form.get(), Qt::Key_Escape);
    // Waits for both conditions, since the window closing and the comparison ending need not
    // happen in the same round.
    ASSERT_TRUE(PumpUntil([&] { return closed == 1 && !form->Comparing(); }));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(viewers->GetViewerCount(), 0);
}

TEST_F(FilesOnly, NotShownTheWindowOpensTheViewerAtOnce) {
    const std::string a = File("a.txt", "a"), b = File("b.txt", "b");
    LeftReadOnly = true;
    Make(a, b);
    // Called without show(), so the form is still hidden at this point and opens the viewer
    // instead of comparing.
    form->AfterShow();
    ASSERT_EQ(viewers->GetViewerCount(), 1);
    EXPECT_EQ(Opened(), a + "|" + b);
    // The first digit is the left side: "10" is a read-only left file and a writable right one.
    EXPECT_EQ(ReadOnlySides(), "10");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Status->text().isEmpty()); // nothing was compared
}

TEST_F(FilesOnly, UncheckingTheBoxIsSavedAtOnce) {
    Make(File("a.txt", "a"), File("b.txt", "a"));
    form->show();
    ASSERT_TRUE(form->ConfirmViewing->isChecked());
    QTest::mouseClick(form->ConfirmViewing, Qt::LeftButton);
    // A second preferences object is loaded from the settings, so the check sees what was stored
    // and not just what Preferences holds in memory. The box starts checked by default, so a false
    // can only come from the store.
    TZVPreferences stored;
    stored.SetDefaults();
    stored.Load(GlobalSettings);
    EXPECT_FALSE(stored.ConfirmFileCompare);
    EXPECT_FALSE(Preferences.ConfirmFileCompare);
}

TEST_F(FilesOnly, AHandOverOpensInTheViewerWithTheSecondCopysReadOnlySides) {
    const std::string a = File("a.txt", "a"), b = File("b.txt", "b");
    fs::create_directories(temp / "sender");
    const std::string c = File("sender/c.txt", "c"), d = File("sender/d.txt", "d");
    Make(a, b);
    form->show();
    ASSERT_TRUE(WaitCompared());

    // No viewer yet: a new one of the picked type takes the handed pair, and
    // this window stays with its own comparison.
    form->HandOver({temp / "sender", "--rro", "c.txt", "d.txt"});
    ASSERT_EQ(viewers->GetViewerCount(), 1);
    // The first item handed over is the sender's folder, and the relative names are resolved
    // against it: c.txt becomes sender/c.txt, not a file of this window's folder.
    EXPECT_EQ(Opened(), c + "|" + d);
    EXPECT_EQ(ReadOnlySides(), "01");
    EXPECT_TRUE(form->isVisible());

    // With a viewer open, the pair goes to it: absolute paths, "-fname" with its title.
    form->HandOver({"/", "-fname", "Title", a, b, "/lro"});
    // Still one viewer: the open one took the new pair.
    ASSERT_EQ(viewers->GetViewerCount(), 1);
    EXPECT_EQ(Opened(), a + "|" + b);
    // The sides follow the latest hand-over alone. Its /lro gives "10", and nothing is left of the
    // "01" from --rro before.
    EXPECT_EQ(ReadOnlySides(), "10");

    // A folder, or two paths of which neither exists, changes nothing.
    for (TStringList items : {TStringList{"/", temp.path(), temp.path()}, TStringList{"/", a, temp.path()},
                              TStringList{temp.path(), "no1.txt", "no2.txt"}}) {
        form->HandOver(items);
        EXPECT_EQ(viewers->GetViewerCount(), 1);
        EXPECT_EQ(Opened(), a + "|" + b);
    }
    // Closing the handed pair's viewer leaves this window, which is still shown, open.
    form->ViewerMessage(MsgViewerClosed, reinterpret_cast<uintptr_t>(viewers->GetViewerWindow(0)), 0);
    // Unlike after View, the form is visible here, so a closing viewer does not end the run.
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(FilesOnly, AHandOverArrivesOverTheSocket) {
    // A runtime folder of the test's own, open to its owner only, keeps the socket apart from any
    // copy of the program running on the machine.
    fs::create_directories(temp / "rt");
    fs::permissions(temp / "rt", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (temp / "rt").c_str(), 1);
    const std::string a = File("a.txt", "a"), b = File("b.txt", "b");
    Make(a, b);
    TFilesOnlyForm* window = form.get();
    std::unique_ptr<TInstanceEndpoint> endpoint, none;
    // The first call finds nobody to hand over to, so it returns false and fills endpoint, which
    // makes this side the receiver. The second call finds that endpoint, hands its items over and
    // returns true; it needs no handler of its own.
    ASSERT_FALSE(ActivatePreviousInstance(
        InstanceMappingName, rmFileCompare, {"/"},
        [window](const TStringList& items) { window->HandOver(items); }, endpoint));
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(ActivatePreviousInstance(InstanceMappingName, rmFileCompare,
                                         {temp.path(), "a.txt", "b.txt", "-ro"}, {}, none));
    // The items arrive through the event loop, so the viewer appears only after some rounds of it.
    ASSERT_TRUE(PumpUntil([&] { return viewers->GetViewerCount() == 1; }));
    EXPECT_EQ(Opened(), a + "|" + b);
    // The single switch -ro marks both sides as read-only.
    EXPECT_EQ(ReadOnlySides(), "11");
    // Dropped while the form still exists, because the handler holds a bare pointer to it.
    endpoint.reset();
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
