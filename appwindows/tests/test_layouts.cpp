// Toolbar positions, menu shortcuts, hidden toolbar items and the caption
// option, saved into a real settings file and restored into a new window.
#include "zvLayouts.h"
#include "zvSettings.h"
#include "zvWindowHelpers.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <sys/stat.h>

namespace {

// The C++ escape leaves one leading backslash. The tests append "\\Menu" and
// "\\Toolbars\\MainToolbar" to this key, while toolbar positions sit directly below it under the
// toolbar's object name.
const std::string kWindowKey = "\\FolderViewer";

// The name serves as both object name and visible text. The action is a child of its owner and is
// also added to it, so the owner shows it and deletes it.
QAction* AddItem(QWidget* owner, const char* name, int tag, const QKeySequence& keys = {}) {
    auto* a = new QAction(QString::fromLatin1(name), owner);
    a->setObjectName(QString::fromLatin1(name));
    // Tag 0 sets no property at all, so the action counts as untagged instead of carrying a zero.
    if (tag) a->setProperty(kTagProperty, tag);
    a->setShortcut(keys);
    owner->addAction(a);
    return a;
}

QToolBar* AddToolbar(QMainWindow* w, const char* name, int tag) {
    auto* tb = new QToolBar(QString::fromLatin1(name), w);
    tb->setObjectName(QString::fromLatin1(name));
    if (tag) tb->setProperty(kTagProperty, tag);
    // Toolbars join the top area in the order of the calls, so the five built by TestWindow start
    // out side by side without a break between them.
    w->addToolBar(Qt::TopToolBarArea, tb);
    return tb;
}

// A window as its constructor builds it: the designed layout and defaults.
struct TestWindow : QMainWindow {
    QToolBar *mainBar, *filterBar, *extraBar, *navBar, *lowBar;
    QAction *open, *save, *copyBtn, *openBtn, *saveBtn, *sameBtn;
    QComboBox* combo;
    QMenu* viewMenu;

    TestWindow() {
        // A fixed size makes toolbar geometry comparable between two windows, which the position
        // tests do with plain equality.
        resize(900, 500);
        setCentralWidget(new QWidget);
        auto* bar = new QMenuBar(this);
        bar->setObjectName(QString::fromLatin1(kMainMenuBarName));
        setMenuBar(bar);
        QMenu* file = bar->addMenu(QStringLiteral("File"));
        // The trailing digit matters: the defaults list this item as "Open", the same entry that
        // OpenBtn on the main toolbar falls under.
        open = AddItem(file, "Open1", 1, QKeySequence(Qt::CTRL | Qt::Key_O));
        save = AddItem(file, "Save", 1, QKeySequence(Qt::CTRL | Qt::Key_S));
        AddItem(file, "Untagged", 0, QKeySequence(Qt::CTRL | Qt::Key_U));
        AddItem(file, "Exit", 3); // no shortcut
        // The stop ends the walk of this menu alone. AfterStop is missing from the expected
        // defaults although it has a tag and a shortcut, while Refresh in the next menu is
        // present.
        AddItem(file, "StopHere", kMenuWalkStopTag);
        AddItem(file, "AfterStop", 1, QKeySequence(Qt::CTRL | Qt::Key_A));
        viewMenu = bar->addMenu(QStringLiteral("View"));
        AddItem(viewMenu, "Refresh", 5, QKeySequence(Qt::Key_F5));

        mainBar = AddToolbar(this, "MainToolbar", kCustomizableToolbarTag);
        openBtn = AddItem(mainBar, "OpenBtn", 0);
        saveBtn = AddItem(mainBar, "SaveBtn", 0);
        copyBtn = AddItem(mainBar, "CopyBtn", 0);
        // Hidden in the designed state, so Copy enters the defaults as kMenuHidden, and showing it
        // later is a change by the user.
        copyBtn->setVisible(false);
        QAction* viewBtn = AddItem(mainBar, "ViewBtn", 0);
        // A button with a menu needs more room under captions: the restore test expects a minimum
        // width of 55 here against 45 for SaveBtn.
        viewBtn->setMenu(viewMenu);
        combo = new QComboBox;
        combo->setObjectName(QStringLiteral("FilterCombo"));
        mainBar->addWidget(combo);

        filterBar = AddToolbar(this, "DisplayFilterBar", kCustomizableToolbarTag);
        sameBtn = AddItem(filterBar, "ShowSameBtn", kDisplayFilterItemTag);
        QAction* other = AddItem(filterBar, "OtherBtn", 0);
        other->setVisible(false); // not customisable on this bar

        extraBar = AddToolbar(this, "ExtraBar", 0);
        AddItem(extraBar, "ExtraBtn", 0)->setVisible(false); // bar not customisable
        navBar = AddToolbar(this, "NavBar", 0);
        AddItem(navBar, "BackBtn", 0);
        lowBar = AddToolbar(this, "LowBar", 0);
        AddItem(lowBar, "LowBtn", 0);
    }
    // Showing alone leaves layout work queued. Processing the events settles it, so geometry and
    // widths are to be read after this call.
    void ShowNow() {
        show();
        QCoreApplication::processEvents();
    }
};

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath("ZV2.xml").toStdString();
        store_ = CreateSettingsStore(3, file_);
        ResetSettingsErrorReport();
    }
    // A second store object on the same file: what a later run reads.
    std::unique_ptr<TZVSettings> Reopen() { return CreateSettingsStore(3, file_); }

    // A missing key and a key without values both give an empty list, so a test for "nothing
    // stored" accepts either. The key is checked first so that the guard is not opened on one that
    // is absent.
    TStringList ValueNames(TZVSettings& s, const std::string& key) {
        TStringList names;
        if (!s.KeyExists(key)) return names;
        TSettingsKeyGuard g(s, key);
        s.GetValueNames(names);
        g.Close();
        return names;
    }
    // Values go in as text even where a number is expected, which lets a test store something like
    // "x" in a numeric field.
    void WriteValue(const std::string& key, const std::string& name, const std::string& value) {
        TSettingsKeyGuard g(*store_, key);
        store_->WriteString(name, value);
        g.Close();
    }

    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // QTemporaryDir removes the folder in its destructor.
    QTemporaryDir dir_;
    std::string file_;
    std::unique_ptr<TZVSettings> store_;
};

// ---- Fonts

TEST(FontPreference, SystemNamesAndFontTexts) {
    const QFont gui = SystemFont(TSystemFont::Gui);
    QFont f;
    ApplyFontPreference("gui", f);
    EXPECT_EQ(f, gui);
    // An empty text means the icon font, just as "icon" does. Starting from 30 points shows that
    // the size is replaced and not merely left over.
    for (const char* text : {"", "icon"}) {
        QFont i(QStringLiteral("Start"), 30);
        ApplyFontPreference(text, i);
        EXPECT_EQ(i, SystemFont(TSystemFont::Icon)) << text;
        EXPECT_EQ(i.pointSize(), gui.pointSize()) << text;
    }
    // The names are case-sensitive: "GUI" is a font called GUI.
    QFont named(QStringLiteral("Start"), 30);
    ApplyFontPreference("GUI", named);
    EXPECT_EQ(named.family(), QStringLiteral("GUI"));
    // The text names no size, and the result is 8 points, not the 30 the font started with.
    EXPECT_EQ(named.pointSize(), 8);

    QFont t;
    // The parts between semicolons are family, point size and style, with B for bold.
    ApplyFontPreference("DejaVu Sans;12;B", t);
    EXPECT_EQ(t.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(t.pointSize(), 12);
    EXPECT_TRUE(t.bold());

    // Going through a spec must end in the same font as applying the text directly.
    TFontSpec spec = FontPreferenceToSpec("gui");
    QFont s;
    ApplyFontPreference(spec, s);
    EXPECT_EQ(s, gui);
}

// ---- Shortcut codes

TEST(ShortCutCodes, KeepTheirDesignedNumbers) {
    // The low byte is the key and the high bits are the modifiers: 0x4000 Ctrl, 0x2000 Shift,
    // 0x8000 Alt. Ctrl+Shift+S is thus 0x4000 + 0x2000 + 0x53 = 0x6053. These numbers are also
    // what a menu entry holds, so changing one would alter the meaning of stored settings.
    const struct {
        QKeySequence keys;
        uint16_t code;
    } rows[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_S), 0x4053},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), 0x6053},
        {QKeySequence(Qt::ALT | Qt::Key_F4), 0x8073},
        {QKeySequence(Qt::Key_F5), 0x0074},
        {QKeySequence(Qt::Key_Delete), 0x002E},
        {QKeySequence(Qt::CTRL | Qt::Key_1), 0x4031},
        {QKeySequence(Qt::Key_Return), 0x000D},
        {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), 0x40DB},
        {QKeySequence(), 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(KeySequenceToShortCut(r.keys), r.code) << r.keys.toString().toStdString();
        if (r.code) {
            EXPECT_EQ(ShortCutToKeySequence(r.code), r.keys) << r.code;
        }
    }
    // A key without a code gives 0, the same value as an empty sequence.
    EXPECT_EQ(KeySequenceToShortCut(QKeySequence(Qt::Key_Launch0)), 0); // no code: no shortcut
    // With an unknown key byte the whole sequence is empty; the Ctrl bit does not survive by
    // itself.
    EXPECT_TRUE(ShortCutToKeySequence(0x40FF).isEmpty());
}

// ---- Menu customisation

TEST_F(LayoutTest, DefaultsCollectTaggedShortcutsAndHiddenItems) {
    TestWindow w;
    const TMenuCustomization defaults = CollectMenuDefaults(&w);
    // Entry names lose a trailing digit or "Btn": Open1 becomes Open, CopyBtn becomes Copy. The
    // hidden OtherBtn and ExtraBtn are absent, the first because it lacks the display filter tag,
    // the second because its bar is not customisable.
    const TMenuCustomization expected = {
        {"Open", 0x404F},  // "1" dropped
        {"Save", 0x4053},  // untagged, shortcut-less and after-stop items left out
        {"Refresh", 0x74}, // submenus walked
        {"Copy", kMenuHidden},
    };
    EXPECT_EQ(defaults, expected);
}

TEST_F(LayoutTest, SavingWithoutChangesStoresNothing) {
    TestWindow w;
    const TMenuCustomization defaults = CollectMenuDefaults(&w);
    // Planted so that an empty key afterwards proves the save clears old entries, not just that it
    // wrote nothing.
    WriteValue(kWindowKey + "\\Menu", "Stale", "1");
    SaveMenuCustomization(&w, defaults, kWindowKey, store_.get());
    // The first store object is still alive here, so the save must have reached the file by the
    // time it returns.
    auto again = Reopen();
    EXPECT_TRUE(ValueNames(*again, kWindowKey + "\\Menu").empty());
    EXPECT_TRUE(ValueNames(*again, kWindowKey + "\\Toolbars\\MainToolbar").empty());
}

TEST_F(LayoutTest, HidingOneButtonStoresOneValue) {
    TestWindow w;
    const TMenuCustomization defaults = CollectMenuDefaults(&w);
    w.saveBtn->setVisible(false);
    SaveMenuCustomization(&w, defaults, kWindowKey, store_.get());
    auto again = Reopen();
    ASSERT_EQ(ValueNames(*again, kWindowKey + "\\Menu"), (TStringList{"Save"}));
    TSettingsKeyGuard g(*again, kWindowKey + "\\Menu");
    // The shortcut was not touched, so the entry carries the built-in mark in place of 0x4053,
    // together with the hidden flag. A later change of the designed shortcut is therefore not
    // overridden by this value.
    EXPECT_EQ(again->ReadInteger("Save"), kMenuBuiltInShortcut | kMenuHidden);
    g.Close();
}

TEST_F(LayoutTest, CustomisationRestoresIntoANewWindow) {
    {
        TestWindow w;
        // The defaults must be taken before the changes. The save compares the window with them,
        // and defaults collected afterwards would show no difference.
        const TMenuCustomization defaults = CollectMenuDefaults(&w);
        w.save->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
        w.openBtn->setVisible(false); // shares the entry of the menu item Open1
        w.copyBtn->setVisible(true);
        w.sameBtn->setVisible(false);
        w.mainBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        SaveMenuCustomization(&w, defaults, kWindowKey, store_.get());
    }
    auto again = Reopen();
    TestWindow b;
    const TMenuCustomization defaults = CollectMenuDefaults(&b);
    LoadMenuCustomization(&b, defaults, kWindowKey, again.get());
    EXPECT_EQ(b.save->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    // The Open entry was stored because its button was hidden, yet the menu item keeps its
    // designed shortcut.
    EXPECT_EQ(b.open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    // QAction keeps its own visibility flag, so these checks are valid although the window has not
    // been shown yet.
    EXPECT_FALSE(b.openBtn->isVisible());
    EXPECT_TRUE(b.copyBtn->isVisible());
    EXPECT_TRUE(b.saveBtn->isVisible());
    EXPECT_FALSE(b.sameBtn->isVisible());
    EXPECT_EQ(b.mainBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // The caption option is kept per toolbar; the filter bar was not changed and stays on Qt's
    // default style.
    EXPECT_EQ(b.filterBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    b.ShowNow();
    EXPECT_EQ(b.mainBar->widgetForAction(b.saveBtn)->minimumWidth(), 45);
    // Index 3 is ViewBtn, after OpenBtn, SaveBtn and CopyBtn.
    auto* viewButton = b.mainBar->widgetForAction(b.mainBar->actions().at(3));
    EXPECT_EQ(viewButton->minimumWidth(), 55);
    EXPECT_EQ(b.filterBar->widgetForAction(b.sameBtn)->minimumWidth(), 0);

    // Back to the defaults: the caption option goes too.
    b.mainBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b.save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    b.openBtn->setVisible(true);
    b.copyBtn->setVisible(false);
    b.sameBtn->setVisible(true);
    SaveMenuCustomization(&b, defaults, kWindowKey, again.get());
    auto third = Reopen();
    EXPECT_TRUE(ValueNames(*third, kWindowKey + "\\Menu").empty());
    EXPECT_TRUE(ValueNames(*third, kWindowKey + "\\Toolbars\\MainToolbar").empty());
}

TEST_F(LayoutTest, BuiltInMarksAndDamagedValuesKeepTheDefaults) {
    // Copy: visibility marked built-in, so the stored "shown" byte is not used.
    {
        TSettingsKeyGuard g(*store_, kWindowKey + "\\Menu");
        store_->WriteInteger("Copy", kMenuBuiltInVisibility | 0x4043);
        // One value, two effects: the button is hidden, while the shortcut part is marked built-in
        // and Ctrl+O stays.
        store_->WriteInteger("Open", kMenuBuiltInShortcut | kMenuHidden);
        // Text that is not a number is ignored for this entry alone; the Open entry beside it
        // still takes effect.
        store_->WriteString("Save", "not a number");
        g.Close();
    }
    TestWindow w;
    const TMenuCustomization defaults = CollectMenuDefaults(&w);
    // The temporary store lives until the end of this full expression, so the raw pointer stays
    // valid during the call.
    LoadMenuCustomization(&w, defaults, kWindowKey, Reopen().get());
    EXPECT_FALSE(w.copyBtn->isVisible());
    EXPECT_FALSE(w.openBtn->isVisible());
    EXPECT_EQ(w.open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(w.save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_TRUE(w.saveBtn->isVisible());
}

// ---- Toolbar positions

// Visible toolbars of a window with their area and geometry.
std::map<std::string, std::pair<Qt::ToolBarArea, QRect>> Layout(QMainWindow& w) {
    // Keyed by object name, so layouts of two different windows compare by content. Hidden
    // toolbars are left out, and a test interested in one has to ask for it separately.
    std::map<std::string, std::pair<Qt::ToolBarArea, QRect>> m;
    for (QToolBar* tb : w.findChildren<QToolBar*>())
        if (!tb->isHidden()) m[tb->objectName().toStdString()] = {w.toolBarArea(tb), tb->geometry()};
    return m;
}

// Lines of toolbars per area, as the user left them; filterBar ends hidden.
using TArrangement = std::vector<std::pair<Qt::ToolBarArea, std::vector<std::vector<QToolBar*>>>>;

void Arrange(TestWindow& a, const TArrangement& arrangement) {
    // Emptying the areas first makes the order below depend on the arrangement alone.
    // removeToolBar also hides the bar, hence the show calls further down.
    for (QToolBar* tb : {a.mainBar, a.filterBar, a.extraBar, a.navBar, a.lowBar})
        a.removeToolBar(tb);
    for (const auto& [area, lines] : arrangement) {
        for (size_t i = 0; i < lines.size(); ++i) {
            // A break goes in before the second and later lines. {{navBar, mainBar}, {filterBar}}
            // becomes navBar, mainBar, break, filterBar.
            if (i > 0) a.addToolBarBreak(area);
            for (QToolBar* tb : lines[i])
                a.addToolBar(area, tb);
        }
    }
    for (QToolBar* tb : {a.mainBar, a.filterBar, a.extraBar, a.navBar, a.lowBar})
        tb->show();
    // Hidden after being placed, so it still has an area and a line to be saved.
    a.filterBar->hide();
}

// Joins area, row, position and visibility into one comparable text such as "Top/0/1/1". A toolbar
// with nothing stored reads as "/-1/-1/-1".
std::string ReadPosition(TZVSettings& s, const char* bar) {
    TToolbarPositionStore p(s, kWindowKey);
    std::string r = p.ReadString(bar, "DockedTo", "") + "/" + std::to_string(p.ReadInt(bar, "DockRow", -1)) +
                    "/" + std::to_string(p.ReadInt(bar, "DockPos", -1)) + "/" +
                    std::to_string(p.ReadInt(bar, "Visible", -1));
    p.Close();
    return r;
}

TEST_F(LayoutTest, ToolbarPositionsRestoreIntoANewWindow) {
    // Functions instead of finished arrangements, because the toolbar pointers belong to a window
    // that is made anew in each round.
    const std::vector<std::function<TArrangement(TestWindow&)>> arrangements = {
        [](TestWindow& a) {
            return TArrangement{{Qt::TopToolBarArea, {{a.navBar, a.mainBar}, {a.filterBar}}},
                                {Qt::BottomToolBarArea, {{a.extraBar}, {a.lowBar}}}};
        },
        [](TestWindow& a) {
            return TArrangement{{Qt::LeftToolBarArea, {{a.navBar}, {a.filterBar, a.mainBar}}},
                                {Qt::RightToolBarArea, {{a.lowBar, a.extraBar}}}};
        },
        [](TestWindow& a) {
            return TArrangement{{Qt::RightToolBarArea, {{a.mainBar}, {a.extraBar}}},
                                {Qt::TopToolBarArea, {{a.filterBar, a.lowBar, a.navBar}}}};
        },
    };
    for (size_t n = 0; n < arrangements.size(); ++n) {
        SCOPED_TRACE(n);
        std::map<std::string, std::pair<Qt::ToolBarArea, QRect>> saved;
        Qt::ToolBarArea hiddenArea;
        {
            TestWindow a;
            Arrange(a, arrangements[n](a));
            a.ShowNow();
            saved = Layout(a);
            // Taken separately, since Layout leaves the hidden filter bar out.
            hiddenArea = a.toolBarArea(a.filterBar);
            // Five toolbars less the hidden one.
            ASSERT_EQ(saved.size(), 4u);
            SaveToolbarPositions(kWindowKey, &a, store_.get());
        }
        auto again = Reopen();
        TestWindow b;
        // Loaded before the window is shown, so the first layout already uses the restored places.
        LoadToolbarPositions(kWindowKey, &b, again.get());
        b.ShowNow();
        EXPECT_EQ(Layout(b), saved);
        EXPECT_TRUE(b.filterBar->isHidden());
        EXPECT_EQ(b.toolBarArea(b.filterBar), hiddenArea);
        // The extension button is Qt's own child widget and can be reached through its internal
        // object name only.
        EXPECT_EQ(b.mainBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))->toolTip(),
                  QStringLiteral("More Buttons"));

        // Saved again unchanged, the stored values stay the same, the hidden toolbar's too.
        SaveToolbarPositions(kWindowKey, &b, again.get());
        auto third = Reopen();
        for (const char* bar : {"MainToolbar", "DisplayFilterBar", "ExtraBar", "NavBar", "LowBar"})
            EXPECT_EQ(ReadPosition(*third, bar), ReadPosition(*again, bar)) << bar;
    }
    EXPECT_EQ(ReadPosition(*store_, "MainToolbar"), "Right/0/0/1");
    EXPECT_EQ(ReadPosition(*store_, "ExtraBar"), "Right/1/0/1");
    // The top line was filterBar, lowBar, navBar. The hidden filterBar does not count, so lowBar
    // has position 0 and navBar 1.
    EXPECT_EQ(ReadPosition(*store_, "NavBar"), "Top/0/1/1");
}

TEST_F(LayoutTest, AbsentOrDamagedPositionsLeaveTheBuiltLayout) {
    TestWindow built;
    built.ShowNow();
    const auto defaults = Layout(built);

    {
        TestWindow w; // nothing stored
        LoadToolbarPositions(kWindowKey, &w, store_.get());
        w.ShowNow();
        EXPECT_EQ(Layout(w), defaults);
    }
    // Every toolbar's values damaged in one way or another.
    const struct {
        // Each row spoils one value of one toolbar: an unknown area, a non-number, a negative
        // position, a visibility other than 0 or 1, and a number too large for 32 bits.
        const char* bar;
        const char* name;
        const char* value;
    } damage[] = {
        {"MainToolbar", "DockedTo", "Middle"},   {"DisplayFilterBar", "DockRow", "x"},
        {"ExtraBar", "DockPos", "-1"},           {"NavBar", "Visible", "7"},
        {"LowBar", "DockRow", "99999999999999"},
    };
    for (const auto& d : damage) {
        const std::string key = kWindowKey + "\\" + d.bar;
        // These four are valid and would move the toolbar to the bottom and hide it. As the built
        // layout is expected to survive, one damaged value must discard the toolbar's whole
        // position, not just that field.
        WriteValue(key, "DockedTo", "Bottom");
        WriteValue(key, "DockRow", "0");
        WriteValue(key, "DockPos", "0");
        WriteValue(key, "Visible", "0");
        // Written last so that it replaces the valid value of the same name.
        WriteValue(key, d.name, d.value);
    }
    TestWindow w;
    LoadToolbarPositions(kWindowKey, &w, Reopen().get());
    w.ShowNow();
    EXPECT_EQ(Layout(w), defaults);
}

TEST_F(LayoutTest, ReadOnlyStoreIsLeftAlone) {
    // Gives the file some content, so that it exists for the mode change and the byte comparison.
    WriteValue(kWindowKey, "Marker", "1");
    QFile f(QString::fromStdString(file_));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // The mode has to change before the reopening, since the new store object is the one expected
    // to report itself read-only.
    ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
    auto readOnly = Reopen();
    ASSERT_TRUE(readOnly->IsReadOnly());
    TestWindow w;
    w.ShowNow();
    SaveToolbarPositions(kWindowKey, &w, readOnly.get());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    chmod(file_.c_str(), 0644);
}

TEST_F(LayoutTest, WindowNeverShownSavesItsLayoutToo) {
    std::map<std::string, std::pair<Qt::ToolBarArea, QRect>> shown;
    {
        TestWindow a;
        Arrange(a, {{Qt::TopToolBarArea, {{a.lowBar}, {a.navBar, a.mainBar}}},
                    {Qt::BottomToolBarArea, {{a.extraBar, a.filterBar}}}});
        // Saved before the first layout, so rows and positions cannot come from on-screen
        // geometry. The window is shown afterwards just to record what the restored one should
        // look like.
        SaveToolbarPositions(kWindowKey, &a, store_.get());
        a.ShowNow();
        shown = Layout(a);
    }
    TestWindow b;
    LoadToolbarPositions(kWindowKey, &b, Reopen().get());
    b.ShowNow();
    EXPECT_EQ(Layout(b), shown);
}

} // namespace
