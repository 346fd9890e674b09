// Nibblet.zvp loaded by the program's plug-in host and driven through the
// viewer manager as the program drives it.
#include "entFactory.h"
#include "zvColorButton.h"
#include "zvWindowHelpers.h"
#include "zvLocation.h"
#include "zvPlugin.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestCaptions.h"
#include "zvTestPluginProgram.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDialog>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// Looks up an exported function and casts it to the type F. dlsym gives null for an unknown name,
// so calling the result relies on the plug-in exporting it.
template <class F> F Sym(void* module, const char* name) {
    return reinterpret_cast<F>(::dlsym(module, name));
}

// Gives each test a freshly loaded plug-in with two out-of-range values in its store, so that the
// limits applied on loading are at work throughout.
class NibbletPlugin : public TPluginProgramTest {
protected:
    TPluginBoxes pluginBoxes;

    void SetUp() override {
        OpenProgram(ZV_NIBBLET_PLUGIN, "Nibblet.zvp");
        // Both values are stored before StartHost, since the plug-in reads its settings as the
        // host starts.
        Store("BytesPerLine", 0); // clamped to 1 on loading ...
        Store("AlignMode", 7);    // ... and to 2
        StartHost();
    }
    // Writes one number into the plug-in's section. A plug-in that is already running does not see
    // it until its settings load again.
    void Store(const std::string& name, int32_t value) {
        TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Nibblet");
        GlobalSettings->WriteInteger(name, value);
        key.Close();
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = temp / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<int> Results() const {
        std::vector<int> codes;
        // Collects the result codes in the order they came in, passing over the other messages. An
        // empty list means that no comparison was reported.
        for (const auto& m : owner.messages)
            if (m.Message == MsgComparisonResult) codes.push_back(static_cast<int>(m.LParam) + 1); // the host sends code - 1
        return codes;
    }
};

TEST_F(NibbletPlugin, TheRecordsCarryNibbletsValues) {
    EXPECT_STREQ(viewer->Name, "Nibblet");
    EXPECT_STREQ(viewer->RulesName, "Binary Files");
    EXPECT_STREQ(viewer->FileMasks, "*.bin");
    // The plug-in supplies no function for comparing files without a window.
    EXPECT_EQ(viewer->CompareFiles, nullptr);
    // The module holds one viewer, so index 1 is past the end and gives null, while index 0 gives
    // the record the host works with.
    EXPECT_EQ(Sym<TGetZVViewerInfo>(plugin->Module, "GetZVViewerInfo")(1), nullptr);
    EXPECT_EQ(Sym<TGetZVViewerInfo>(plugin->Module, "GetZVViewerInfo")(0), viewer);
}

TEST_F(NibbletPlugin, TheOptionPageClampsWhatItApplies) {
    TPropertiesInfoRec* props = plugin->Properties;
    // Stands in for the options dialog and is the parent of the page.
    QWidget sheet;
    sheet.resize(400, 300);
    auto* page = static_cast<QWidget*>(props->CreatePage(&sheet, 0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "Nibblet|Nibblet Settings");
    // Children come in the order they were created, so the first box is the bytes per line and the
    // second the memory limit.
    auto spins = page->findChildren<QSpinBox*>();
    ASSERT_EQ(spins.size(), 2);
    EXPECT_EQ(spins[0]->value(), 1); // the stored 0, clamped on loading
    // Each change tells the host's options dialog.
    static int changes = 0;
    changes = 0;
    props->PageChanged = [] () noexcept { ++changes; };
    // The box accepts 300 as it is. The limit comes into play when the page is applied, which the
    // stored 256 shows further down.
    spins[0]->setValue(300);
    EXPECT_EQ(changes, 1);
    page->findChildren<QCheckBox*>().front()->toggle();
    EXPECT_EQ(changes, 2);
    // Below the smallest memory limit, so applying turns it into 1.
    spins[1]->setValue(0);
    // Takes the page's values into the settings and saves them, which is why the store can be read
    // straight afterwards.
    props->ApplyPages();
    TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Nibblet");
    EXPECT_EQ(GlobalSettings->ReadInteger("BytesPerLine"), 256);
    EXPECT_EQ(GlobalSettings->ReadInteger("InMemoryLimit"), 1);
    // The stored 7 became 2 on loading and checked the third radio button, so applying writes 2.
    EXPECT_EQ(GlobalSettings->ReadInteger("AlignMode"), 2);
    key.Close();
    props->FreePage(0);
}

TEST_F(NibbletPlugin, AligningReportsSameOrDifferentToTheHost) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(1);
    std::string data(5000, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    std::string inserted = data;
    // Ten bytes put in at 2000 shift the remaining 3000, so the files differ in length and the
    // rest matches at another offset.
    inserted.insert(2000, "0123456789");
    const std::string a = File("a.bin", data), b = File("b.bin", data), c = File("c.bin", inserted);
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Nibblet");
    ASSERT_NE(w, nullptr);
    vm.ShowViewer(w);
    auto* form = static_cast<QWidget*>(w);
    vm.OpenFiles(w, {a, b}, true);
    // Lets the result message reach the owner before the same window is given its next pair.
    QCoreApplication::processEvents();
    vm.OpenFiles(w, {a, c}, true);
    QCoreApplication::processEvents();
    // One result for each opening, in order: the equal copies first, then the file with the
    // insertion.
    EXPECT_EQ(Results(), (std::vector<int>{ZV_PCR_SAME, ZV_PCR_DIFFERENT}));
    // The title names the first file of the pair.
    EXPECT_EQ(form->windowTitle(), "a.bin [Nibblet]");
    form->resize(900, 500);
    form->grab().save("/tmp/u2_nibblet.png");
    // The window has to agree to close before it is freed.
    EXPECT_TRUE(vm.CloseViewer(w));
    vm.FreeViewer(w);
}

TEST_F(NibbletPlugin, NoFurtherDifferenceAsksTheHostForTheNextFile) {
    {
        TSettingsKeyGuard key(*GlobalSettings, "\\Settings");
        // Mode 2 makes the search go on to the next file when no difference is left. With the
        // confirmation off, no question box holds the test up.
        GlobalSettings->WriteInteger("WalkMode", 2);
        GlobalSettings->WriteBool("WalkConfirm", false);
        key.Close();
    }
    // The walk settings are read when the plug-in's settings load.
    host.reset();
    host = std::make_unique<TTestViewerHost>();
    const std::string a = File("a.bin", "same bytes"), b = File("b.bin", "same bytes");
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Nibblet");
    vm.ShowViewer(w);
    vm.OpenFiles(w, {a, b}, true);
    // The files are equal, so the very first search for a difference finds none and turns to the
    // host.
    QTest::keyClick(static_cast<QWidget*>(w), Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::processEvents();
    bool asked = false;
    for (const auto& m : owner.messages)
        asked |= m.Message == MsgNextDifferentFile && m.WParam == reinterpret_cast<uintptr_t>(w) && m.LParam == 0;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(vm.CloseViewer(w));
    vm.FreeViewer(w);
}

TEST_F(NibbletPlugin, ACloseWhileOpeningOrAligningCancelsItFirst) {
    // Unrelated halves in complete mode: the alignment would run for long.
    std::mt19937 rng(2);
    // 2 << 20 is 2097152 bytes for each side. Complete mode is in force because SetUp's stored 7
    // was clamped to 2.
    std::string left(2 << 20, '\0'), right(2 << 20, '\0');
    for (char& c : left)
        c = static_cast<char>(rng());
    for (char& c : right)
        c = static_cast<char>(rng());
    const std::string a = File("a.bin", left), b = File("b.bin", right);
    TZVViewerManager& vm = *host->viewers;
    // At once: the first pass of the event loop, while the files are being
    // opened; later: while the worker aligns (or still opening, on a loaded machine).
    for (const int delay : {0, 50}) {
        SCOPED_TRACE(delay);
        // The owner outlives each round, so messages of the round before would otherwise be
        // counted again.
        owner.messages.clear();
        TViewerWindow w = vm.CreateViewer(&owner, "Nibblet");
        vm.ShowViewer(w);
        auto* form = static_cast<QWidget*>(w);
        // A number the test does not expect as an answer. If it is still there afterwards, the
        // close did not run while the files were being opened.
        int32_t answer = -5;
        // The timer is set before OpenFiles, which handles events while it works, so the close
        // arrives in the middle of that call. It goes straight to the plug-in's record and not
        // through the manager.
        QTimer::singleShot(delay, [&] { answer = viewer->CloseViewer(w); });
        vm.OpenFiles(w, {a, b}, true);
        EXPECT_EQ(answer, 0); // the window was still busy with the files
        // The cancelled work has ended by now, and this turn of the event loop carries out the
        // close that was put off.
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->isVisible());
        QCoreApplication::processEvents(); // the closed notice reaches the owner
        // A cancelled comparison must not be reported as same or different, because the host would
        // take it for a finished one.
        EXPECT_TRUE(Results().empty());
        bool closedNotice = false;
        for (const auto& m : owner.messages)
            closedNotice |= m.Message == MsgViewerClosed;
        EXPECT_TRUE(closedNotice);
        // Freed after the closed notice, when the window no longer has work running.
        vm.FreeViewer(w);
    }
}

TEST_F(NibbletPlugin, AFileThatCannotBeOpenedReportsNoResult) {
    const std::string a = File("a.bin", "abc");
    // A folder with a file's name exists, so it gets past a mere check for existence and fails
    // when it is opened.
    fs::create_directory(temp / "folder.bin");
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Nibblet");
    vm.ShowViewer(w);
    vm.OpenFiles(w, {a, temp / "folder.bin"}, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Results().empty());
    // Stops the test when no box was shown, since back() on an empty list is undefined.
    ASSERT_FALSE(pluginBoxes.texts.empty());
    EXPECT_NE(pluginBoxes.texts.back().find("folder.bin"), std::string::npos) << pluginBoxes.texts.back();

    // A file too large for the display is refused before anything is read.
    const std::string big = temp / "big.bin";
    {
        // Creates the empty file. The inner block closes the stream before the file is resized.
        std::ofstream touch(big);
    }
    // Two short of 2 to the power of 31, so the size itself still fits a signed 32-bit number. The
    // file takes up next to no disk space where holes are supported.
    fs::resize_file(big, 2147483646); // sparse
    vm.OpenFiles(w, {a, big}, true);
    QCoreApplication::processEvents();
    // The full text is compared, so the message must name the large file and not the small one
    // opened with it.
    EXPECT_EQ(pluginBoxes.texts.back(), "\"" + big + "\" is too large to compare");
    EXPECT_TRUE(Results().empty());
    EXPECT_TRUE(vm.CloseViewer(w));
    vm.FreeViewer(w);
}

// Runs answer on the dialog once it is shown modally.
void WhenDialogShows(const std::function<void(QDialog&)>& answer) {
    // Call this before the action that opens the dialog. The action blocks in the dialog's own
    // event loop, and the zero timer fires there. The callback is copied, but what it captures by
    // reference must live until then. It has to close the dialog, or the test hangs.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(*dialog);
    });
}

// Records the host's tiling of viewer windows.
struct TRecordingWindowSystem : IViewerWindowSystem {
    // How many windows were tiled and in which mode, one entry for each call.
    std::vector<std::pair<size_t, int32_t>> tiles;
    void Restore(TViewerWindow) override {}
    void Activate(TViewerWindow) override {}
    void Tile(const std::vector<TViewerWindow>& windows, int32_t mode) override { tiles.emplace_back(windows.size(), mode); }
};

// The text must match in full, with its ampersand and dots, and the first match wins. Null means
// that there is no such item.
QAction* MenuItem(QWidget* form, const QString& text) {
    for (QAction* a : form->findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

TEST_F(NibbletPlugin, TheWindowMenuListsTheViewersAndPassesWindowCommandsToTheHost) {
    TRecordingWindowSystem windowSystem;
    // The host keeps a pointer to this local object, so it is taken out again before the test
    // ends.
    SetViewerWindowSystem(&windowSystem);
    // The ampersand in the name is there on purpose: a menu would read it as a shortcut mark, so
    // the plug-in has to double it.
    const std::string a = File("a&b.bin", "first"), c = File("c.bin", "second");
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w1 = vm.CreateViewer(&owner, "Nibblet");
    vm.ShowViewer(w1);
    vm.OpenFiles(w1, {a, c}, true);
    TViewerWindow w2 = vm.CreateViewer(&owner, "Nibblet");
    vm.ShowViewer(w2);
    vm.OpenFiles(w2, {c, a}, true);
    // The second viewer's menu is the one examined, so the check mark must be on the second entry.
    auto* form = static_cast<QWidget*>(w2);

    QMenu* windowMenu = nullptr;
    for (QMenu* m : form->findChildren<QMenu*>())
        if (m->title() == "&Window") windowMenu = m;
    ASSERT_NE(windowMenu, nullptr);
    EXPECT_TRUE(windowMenu->menuAction()->isVisible());
    // Sends the signal that fills the list, without opening a menu that would block the test.
    emit windowMenu->aboutToShow();
    std::vector<std::string> items;
    // The window entries are the checkable ones, which sets them apart from the commands. A star
    // marks the checked one.
    for (QAction* item : windowMenu->actions())
        if (item->isCheckable()) items.push_back(item->text().toStdString() + (item->isChecked() ? " *" : ""));
    // The main window of this host is no window of the process: only the viewers.
    EXPECT_EQ(items, (std::vector<std::string>{"&1 a&&b.bin [Nibblet]", "&2 c.bin [Nibblet] *"}));
    EXPECT_FALSE(MenuItem(form, "&More Windows...")->isVisible());
    // Opened again, the items are made afresh.
    emit windowMenu->aboutToShow();
    // Nine entries, two of them viewers. If the entries of the first opening were left in place,
    // there would be eleven.
    EXPECT_EQ(windowMenu->actions().size(), 6 + 2 + 1);

    MenuItem(form, "Tile Viewers Vertically")->trigger();
    MenuItem(form, "Cascade Viewers")->trigger();
    // Both calls pass the two open viewers. Mode 2 is the vertical tiling and mode 3 the cascade.
    EXPECT_EQ(windowSystem.tiles, (std::vector<std::pair<size_t, int32_t>>{{2, 2}, {2, 3}}));
    // Drops what opening the files sent, so that the requests below stand alone.
    owner.messages.clear();
    MenuItem(form, "Next Window")->trigger();
    MenuItem(form, "Previous Window")->trigger();
    MenuItem(form, "Go To Next Different File")->trigger();
    MenuItem(form, "Go To Previous Different File")->trigger();
    // The requests are posted to the owner and arrive with this turn of the event loop.
    QCoreApplication::processEvents();
    std::vector<std::pair<int32_t, intptr_t>> calls;
    for (const auto& m : owner.messages)
        if (m.WParam == reinterpret_cast<uintptr_t>(w2)) calls.emplace_back(m.Message, m.LParam);
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, intptr_t>>{
                         {MsgNextWindow, 0}, {MsgNextWindow, 1}, {MsgNextDifferentFile, 0}, {MsgNextDifferentFile, 1}}));
    // Options goes to the host, which has no dialog for it yet.
    MenuItem(form, "&Options...")->trigger();
    std::string about;
    // Prepared before the trigger below, which does not return until the dialog has been accepted.
    WhenDialogShows([&](QDialog& dialog) {
        about = dialog.windowTitle().toStdString();
        dialog.accept();
    });
    MenuItem(form, "&About Nibblet")->trigger();
    EXPECT_EQ(about, "About Nibblet");
    // Has to happen before windowSystem goes out of scope, or the host would be left with a
    // dangling pointer.
    SetViewerWindowSystem(nullptr);
    for (TViewerWindow w : {w1, w2}) {
        EXPECT_TRUE(vm.CloseViewer(w));
        vm.FreeViewer(w);
    }
}

// Gives the entries in the order the box lists them, the most recent first for the boxes used
// here.
std::vector<std::string> Items(const QComboBox& box) {
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back(box.itemText(i).toStdString());
    return items;
}

TEST_F(NibbletPlugin, FindAndGoToKeepTheirRecentListsInTheStore) {
    // Writes named texts into one section. The recent lists are kept under the names "1", "2" and
    // so on.
    auto write = [](const char* section, const std::vector<std::pair<std::string, std::string>>& values) {
        TSettingsKeyGuard key(*GlobalSettings, section);
        for (const auto& [name, value] : values)
            GlobalSettings->WriteString(name, value);
        key.Close();
    };
    auto read = [](const char* section) {
        TSettingsKeyGuard key(*GlobalSettings, section);
        std::vector<std::string> list;
        // Counts up from 1 and stops at the first number missing, so a gap would end the list.
        for (int i = 1; GlobalSettings->ValueExists(std::to_string(i)); ++i)
            list.push_back(GlobalSettings->ReadString(std::to_string(i)));
        // -1 stands for a missing value, which keeps it apart from a stored 0.
        const int32_t options = GlobalSettings->ValueExists("Options") ? GlobalSettings->ReadInteger("Options") : -1;
        key.Close();
        return std::make_pair(list, options);
    };
    write("\\Plugins\\Nibblet\\Recent\\Find", {{"1", "zz"}, {"2", "41 42"}});
    {
        TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Nibblet\\Recent\\Find");
        GlobalSettings->WriteInteger("Options", 1); // Find ASCII
        key.Close();
    }
    write("\\Plugins\\Nibblet\\Recent\\Goto", {{"1", "0x2"}});
    // "AB" stands at offset 2 in both files, and they differ in their last byte, at offset 5.
    const std::string a = File("a.bin", "xxABxx"), b = File("b.bin", "xxABxy");
    TZVViewerManager& vm = *host->viewers;
    TViewerWindow w = vm.CreateViewer(&owner, "Nibblet");
    vm.ShowViewer(w);
    vm.OpenFiles(w, {a, b}, true);
    auto* form = static_cast<QWidget*>(w);

    std::vector<std::string> shown;
    // Both start as the opposite of what is expected, so the test fails if the callback does not
    // get to set them.
    bool asciiChecked = false, caseEnabledAfter = true;
    WhenDialogShows([&](QDialog& dialog) {
        auto* text = dialog.findChild<QComboBox*>();
        shown = Items(*text);
        QCheckBox *ascii = nullptr, *matchCase = nullptr;
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
            if (box->text() == "Find &ASCII") ascii = box;
            if (box->text() == "Match &Case") matchCase = box;
        }
        asciiChecked = ascii->isChecked();
        // A click instead of setChecked, so the dialog reacts as it does for a user. Case has no
        // meaning in a search for hex bytes, so the Match Case box must turn off.
        ascii->click(); // back to hex
        caseEnabledAfter = matchCase->isEnabled();
        // As hex this is 'A' and 'B', which the files contain. Read as text, the same five
        // characters would not be found.
        text->setEditText("41 42");
        dialog.accept();
    });
    QTest::keyClick(form, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(shown, (std::vector<std::string>{"zz", "41 42"}));
    EXPECT_TRUE(asciiChecked);
    EXPECT_FALSE(caseEnabledAfter);
    // The entry searched for moves from second to first place and is not added twice. The options
    // are back to 0 because the ASCII box was cleared.
    EXPECT_EQ(read("\\Plugins\\Nibblet\\Recent\\Find"), std::make_pair(std::vector<std::string>{"41 42", "zz"}, 0));
    EXPECT_TRUE(pluginBoxes.texts.empty()); // found

    WhenDialogShows([&](QDialog& dialog) {
        auto* offset = dialog.findChild<QComboBox*>();
        shown = Items(*offset);
        // The text in the edit field is added behind the list, so one comparison covers both: the
        // list holds "0x2", and the field starts with that same most recent entry.
        shown.push_back(offset->currentText().toStdString());
        offset->setEditText("0x5");
        dialog.accept();
    });
    MenuItem(form, "&Go To Offset...")->trigger();
    EXPECT_EQ(shown, (std::vector<std::string>{"0x2", "0x2"}));
    // "0x5" is new, so it goes in front and the older entry moves down.
    EXPECT_EQ(read("\\Plugins\\Nibblet\\Recent\\Goto").first, (std::vector<std::string>{"0x5", "0x2"}));
    bool landed = false;
    for (QLabel* panel : form->findChildren<QLabel*>())
        landed |= panel->text() == "00000005";
    EXPECT_TRUE(landed);
    EXPECT_TRUE(vm.CloseViewer(w));
    vm.FreeViewer(w);
}

// Finds a push button by its exact text, ampersand included, and gives null when there is none.
QPushButton* Button(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST_F(NibbletPlugin, TheOptionPageSetsColoursAndFontAndResetsThem) {
    // Stored while a host is already running, so the host is made anew to have the plug-in load
    // the colour.
    Store("DiffFGColor", 0x123456);
    host.reset();
    host = std::make_unique<TTestViewerHost>();
    TPropertiesInfoRec* props = host->plugins->GetPlugin(0).Properties;
    QWidget sheet;
    sheet.resize(500, 500);
    // The page has to be on screen for the mouse clicks and the colour pop-up further down.
    sheet.show();
    auto* page = static_cast<QWidget*>(props->CreatePage(&sheet, 0));
    ASSERT_NE(page, nullptr);
    // An ampersand meant as a shortcut mark must not show up in a caption as a character.
    EXPECT_TRUE(captiontest::ShownAmpersands(page).empty());
    // The plug-in carries its own copy of the button's class: found by name.
    std::vector<TWin95ColorButton*> buttons;
    // Searching by the button's own type would compare class records, and those differ between the
    // test and the plug-in. Going by the base class and the class name avoids that, and the cast
    // relies on both being built from the same source.
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (std::string(b->metaObject()->className()) == "TWin95ColorButton")
            buttons.push_back(static_cast<TWin95ColorButton*>(b));
    ASSERT_EQ(buttons.size(), 8u);
    // The buttons come in the page's order, four for matching and four for different bytes, so
    // index 4 is the text colour of differences.
    EXPECT_EQ(buttons[4]->Color(), 0x123456); // Different: Text Color
    EXPECT_EQ(buttons[2]->Color(), QColorToColor(page->palette().color(QPalette::Text))); // the system colour as drawn
    // The matching background picked from the palette: its second cell.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_NE(buttons[1]->PopUp(), nullptr);
    QTest::mouseClick(buttons[1]->PopUp(), Qt::LeftButton, Qt::NoModifier, TPopUpColorBox::CellRect(1).center());
    // Red is the low byte of a stored colour, so 0x0000FF is pure red.
    EXPECT_EQ(buttons[1]->Color(), 0x0000FF);
    WhenDialogShows([](QDialog& dialog) {
        auto* fonts = qobject_cast<QFontDialog*>(&dialog);
        ASSERT_NE(fonts, nullptr);
        // Starts from the font the dialog shows and changes its size alone, so the stored text can
        // be checked for the new size.
        QFont font = fonts->currentFont();
        font.setPointSize(14);
        fonts->setCurrentFont(font);
        dialog.accept();
    });
    // Returns once the callback above has accepted the dialog, so the new font is on the page when
    // it is applied.
    QTest::mouseClick(Button(page, "Font..."), Qt::LeftButton);
    props->ApplyPages();
    {
        TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Nibblet");
        EXPECT_EQ(GlobalSettings->ReadInteger("ExactBGColor"), 0x0000FF);
        // This button was left alone, so the value must come through loading, showing and applying
        // unchanged.
        EXPECT_EQ(GlobalSettings->ReadInteger("DiffFGColor"), 0x123456);
        EXPECT_NE(GlobalSettings->ReadString("ViewerFont").find(";14"), std::string::npos)
            << GlobalSettings->ReadString("ViewerFont");
        key.Close();
    }

    // Moves the box away from the default, so the 16 seen after the reset can be told from a value
    // that was there before.
    page->findChildren<QSpinBox*>()[0]->setValue(32);
    QTest::mouseClick(Button(page, "&Reset Defaults"), Qt::LeftButton);
    EXPECT_EQ(page->findChildren<QSpinBox*>()[0]->value(), 16);
    // The reset changes the page alone, so the store has to be read after another apply.
    props->ApplyPages();
    TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Nibblet");
    // The store gets the system colour's code and not the colour it is drawn in, so the background
    // follows the palette again after a reset.
    EXPECT_EQ(static_cast<uint32_t>(GlobalSettings->ReadInteger("ExactBGColor")), 0xFF000005u); // the window colour
    EXPECT_EQ(GlobalSettings->ReadInteger("DiffFGColor"), 0x0000FF);
    // rfind with position 0 tests for a beginning: the text must start with the default name and
    // size, and what follows is left open.
    EXPECT_EQ(GlobalSettings->ReadString("ViewerFont").rfind("Courier New;9", 0), 0u) << GlobalSettings->ReadString("ViewerFont");
    EXPECT_EQ(GlobalSettings->ReadInteger("BytesPerLine"), 16);
    key.Close();
    // Frees the page while the sheet, its parent, still exists.
    props->FreePage(0);
}

} // namespace
