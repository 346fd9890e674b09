// The picture viewer's menus, toolbars and pop-up as the user was promised
// them, each item running something and enabled by its rule: the plug-in as
// the host loads it.
#include "zvMenuTable.h"
#include "zvTestCaptions.h"
#include "zvTestPluginProgram.h"

#include <QMenuBar>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>

using namespace menutable;

namespace {

// Loads the plug-in and starts the host anew for each test, so no mode or window carries over from
// one test to the next. The helpers find menu items and bars by their exact captions, ampersands
// included, so a changed caption fails the lookup.
class LumettaMenuTable : public TPluginProgramTest {
protected:
    TPluginBoxes pluginBoxes;

    void SetUp() override {
        OpenProgram(ZV_LUMETTA_PLUGIN, "Lumetta.zvp");
        StartHost();
    }
    // The picture is the same for every name, so two files made here always match pixel for pixel.
    // Tests needing a difference must make their own.
    std::string Png(const std::string& name) {
        QImage image(40, 30, QImage::Format_RGB888);
        image.fill(QColor(90, 120, 150));
        const std::string path = temp / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }
    QWidget* Viewer(const std::vector<std::string>& names = {}) { return ShownViewer("Lumetta", names); }
    static QMenuBar* Bar(QWidget* form) { return form->findChild<QMenuBar*>(); }
    // A missing item is reported with the last caption of its path and null is returned, because
    // the ASSERT macros cannot be used in a function with a result. Callers use the pointer at
    // once, so the path must not be empty and must name an existing item.
    static QAction* Command(QWidget* form, std::initializer_list<std::string> path) {
        QAction* a = Find(Bar(form), path);
        EXPECT_NE(a, nullptr) << *(path.end() - 1);
        return a;
    }
    // Gives null when no bar has the title; callers assert on it before use.
    static QToolBar* Toolbar(QWidget* form, const char* title) {
        for (QToolBar* bar : form->findChildren<QToolBar*>())
            if (bar->windowTitle() == QLatin1String(title)) return bar;
        return nullptr;
    }
};

// The expected tree covers the whole menu bar, so a command that is added, renamed or moved must
// be changed here too. Compare returns its faults as a list, and one run prints them together.
TEST_F(LumettaMenuTable, TheMenuBarHoldsEveryCommandWithItsShortcut) {
    QWidget* form = Viewer();
    const std::vector<std::string> faults = Compare(
        Bar(form),
        {Sub("&File", {Item("&Open"), Item("&Reload Files", "F5"), Item("E&xit", "Esc")}),
         Sub("&Edit", {Item("&Copy", "Ctrl+C")}),
         Sub("&Search", {Item("Go To Next Different File", "Ctrl+M"), Item("Go To Previous Different File")}),
         Sub("&View", {Item("&Hide Differences Panel"), Item("&Tolerance Mode"), Item("&Mismatch Range Mode"),
                       Item("&Binary Operation Mode"), Item("&Ignore Unimportant Differences"),
                       Item("&Stretch to Match"), Item("&Reset Differences Offset"), Item("Side-by-side &Layout"),
                       Item("&Over-under Layout"), Item("&AutoSize Window"),
                       Sub("&Zoom", {Item("Zoom &In"), Item("Zoom &Out"), Item("&AutoZoom")}),
                       Sub("&Toolbars", {Item("Comparison"), Item("View")})}),
         Sub("&Tools", {Item("&Options...")}),
         Sub("&Window", {Item("Tile Viewers &Horizontally"), Item("Tile Viewers &Vertically"), Item("&Cascade Viewers"),
                         Item("&Next Window", "Ctrl+Tab"), Item("&Previous Window", "Ctrl+Shift+Tab"), Sep(),
                         RunTime(), Item("&More Windows...").hidden()}),
         Sub("&Help", {Item("Contents and Index"), Item("&About Lumetta")})},
        // Only the Window menu's separator is given; the others are the implementer's.
        {.Separators = false});
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // A caption can be right while the item does nothing; this second check catches that.
    EXPECT_TRUE(WithoutHandler(form).empty()) << Joined(WithoutHandler(form));
    KeepShot(form, "lumetta-window");
}

TEST_F(LumettaMenuTable, EveryMenuCommandWithAButtonHasItOnAToolbar) {
    QWidget* form = Viewer();
    QToolBar* comparison = Toolbar(form, "Comparison");
    QToolBar* view = Toolbar(form, "View");
    ASSERT_NE(comparison, nullptr);
    ASSERT_NE(view, nullptr);
    // The label and the spin box of the tolerance stand on the comparison bar, the zoom box begins the view bar.
    bool label = false, tolerance = false;
    // The flags are gathered with |=, so the place of the label and the spin box on the bar does
    // not matter. A widget on a bar is captioned by its object name in brackets, and the label's
    // trailing space is part of its text.
    for (QAction* a : comparison->actions()) {
        const std::string caption = CaptionOf(a, true);
        label |= caption == "Tolerance: ";
        tolerance |= caption == "[ToleranceEdit]";
    }
    EXPECT_TRUE(label && tolerance);
    // front() needs a list that is not empty, so this has to stop the test.
    ASSERT_FALSE(view->actions().isEmpty());
    EXPECT_EQ(CaptionOf(view->actions().front(), true), "[ZoomEdit]");
    // Which bar holds a button is the implementer's: each is on one, running its item.
    const std::pair<std::vector<std::string>, const char*> buttons[] = {
        {{"&File", "&Reload Files"}, "Reload"},
        {{"&View", "&Hide Differences Panel"}, "Hide Diff"},
        {{"&View", "&Tolerance Mode"}, "Tolerance"},
        {{"&View", "&Mismatch Range Mode"}, "Range"},
        {{"&View", "&Binary Operation Mode"}, "Binary"},
        {{"&View", "&Ignore Unimportant Differences"}, "Ignore Unimportant"},
        {{"&View", "&Stretch to Match"}, "Stretch"},
        {{"&View", "Side-by-side &Layout"}, "Normal"},
        {{"&View", "&Over-under Layout"}, "Stacked"},
        {{"&View", "&AutoSize Window"}, "AutoSize"},
        {{"&View", "&Zoom", "Zoom &In"}, "Zoom In"},
        {{"&View", "&Zoom", "Zoom &Out"}, "Zoom Out"},
        {{"&View", "&Zoom", "&AutoZoom"}, "AutoZoom"},
        {{"&Tools", "&Options..."}, "Options"},
    };
    for (const auto& [path, caption] : buttons) {
        SCOPED_TRACE(caption);
        // Find is given a braced list, which cannot be made from a vector, so paths of two and of
        // three captions are written out. Any other length would need a further branch.
        QAction* item = path.size() == 2 ? Find(Bar(form), {path[0], path[1]}) : Find(Bar(form), {path[0], path[1], path[2]});
        ASSERT_NE(item, nullptr);
        int found = 0;
        // Both bars are searched and the count must be exactly one, so a button missing or present
        // twice fails. Comparing pointers proves that button and menu item are one action, sharing
        // enabled and checked state.
        for (QToolBar* bar : {comparison, view})
            for (QAction* a : bar->actions())
                if (CaptionOf(a, true) == caption) {
                    ++found;
                    EXPECT_EQ(a, item) << "the button is its item";
                }
        EXPECT_EQ(found, 1);
    }
    // The Toolbars items show and hide their bars.
    Command(form, {"&View", "&Toolbars", "View"})->trigger();
    // isHidden tells the bar's own state, whatever its parents show. The second trigger must bring
    // the bar back.
    EXPECT_TRUE(view->isHidden());
    Command(form, {"&View", "&Toolbars", "View"})->trigger();
    EXPECT_FALSE(view->isHidden());
}

TEST_F(LumettaMenuTable, CommandsAreEnabledByTheFilesTheStyleAndTheWindowList) {
    QWidget* empty = Viewer();
    EXPECT_FALSE(Command(empty, {"&Edit", "&Copy"})->isEnabled()) << "no picture";
    EXPECT_TRUE(Command(empty, {"&Search", "Go To Next Different File"})->isEnabled()) << "the host lists windows";
    EXPECT_TRUE(Command(empty, {"&Search", "Go To Previous Different File"})->isEnabled());

    QWidget* form = Viewer({Png("l.png"), Png("r.png")});
    EXPECT_TRUE(Command(form, {"&Edit", "&Copy"})->isEnabled());
    struct TCase {
        const char* style;
        bool tolerance;
    };
    // The cases run on one window, each leaving its mode for the next. Only Tolerance Mode allows
    // the tolerance box and the ignore command. The last case hides the difference panel, which is
    // why Tolerance Mode is chosen again before the keys are sent.
    const TCase cases[] = {{"&Tolerance Mode", true},
                           {"&Mismatch Range Mode", false},
                           {"&Binary Operation Mode", false},
                           {"&Hide Differences Panel", false}};
    auto* toleranceEdit = form->findChild<QSpinBox*>("ToleranceEdit");
    ASSERT_NE(toleranceEdit, nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.style);
        Command(form, {"&View", c.style})->trigger();
        EXPECT_EQ(Command(form, {"&View", "&Ignore Unimportant Differences"})->isEnabled(), c.tolerance);
        EXPECT_EQ(toleranceEdit->isEnabled(), c.tolerance);
        EXPECT_FALSE(Command(form, {"&View", "&Reset Differences Offset"})->isEnabled()) << "no offset yet";
    }
    // An offset moved by the keys in the difference box enables the reset, which takes it back.
    Command(form, {"&View", "&Tolerance Mode"})->trigger();
    auto* differences = form->findChild<QScrollArea*>("ScrollBox0");
    ASSERT_NE(differences, nullptr);
    differences->setFocus();
    // One key press is enough: the loop above found the reset disabled at offset zero, so any move
    // must enable it.
    QTest::keyClick(differences, Qt::Key_Right);
    EXPECT_TRUE(Command(form, {"&View", "&Reset Differences Offset"})->isEnabled());
    Command(form, {"&View", "&Reset Differences Offset"})->trigger();
    EXPECT_FALSE(Command(form, {"&View", "&Reset Differences Offset"})->isEnabled());
}

// Next and previous are each tried by key and by menu item. The request's second value gives the
// direction: 0 is next, 1 is previous.
TEST_F(LumettaMenuTable, WindowCommandsAndTheirKeysGoToTheHost) {
    QWidget* form = Viewer({Png("l.png"), Png("r.png")});
    // Window shortcuts work only in the active window, so the form is activated and the events are
    // run before the first key.
    form->activateWindow();
    QCoreApplication::processEvents();
    // Qt reports Tab with Shift as Key_Backtab, so that key stands for the Ctrl+Shift+Tab of the
    // menu.
    const std::pair<std::function<void()>, intptr_t> cases[] = {
        {[form] { QTest::keyClick(form, Qt::Key_Tab, Qt::ControlModifier); }, 0},
        {[form] { QTest::keyClick(form, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }, 1},
        {[form] { Command(form, {"&Window", "&Next Window"})->trigger(); }, 0},
        {[form] { Command(form, {"&Window", "&Previous Window"})->trigger(); }, 1},
    };
    // The whole list of requests is compared, so a key that reached the host twice would fail as
    // surely as one that never did.
    for (const auto& [act, previous] : cases)
        EXPECT_EQ(WindowRequests(act), (std::vector<std::pair<int32_t, intptr_t>>{{MsgNextWindow, previous}}));
}

TEST_F(LumettaMenuTable, ThePanesPopupOffersOpenWithOnlyForAPicture) {
    QWidget* form = Viewer({Png("l.png"), Png("r.png")});
    QMenu* popup = nullptr;
    // The pop-up has no title, so it is known by its first item. Testing for an empty action list
    // must come before front().
    for (QMenu* m : form->findChildren<QMenu*>())
        if (m->title().isEmpty() && !m->actions().isEmpty() &&
            m->actions().front()->text() == QLatin1String("Open With Associated App"))
            popup = m;
    ASSERT_NE(popup, nullptr);
    for (const char* box : {"ScrollBox1", "ScrollBox0"}) {
        SCOPED_TRACE(box);
        auto* pane = form->findChild<QScrollArea*>(box);
        ASSERT_NE(pane, nullptr);
        // The pop-up follows the pane with the focus, so the focus is moved and the events run
        // before the items are compared. The picture pane comes first, so the difference pane must
        // then hide items that were just visible.
        pane->setFocus();
        QCoreApplication::processEvents();
        const bool picture = std::string(box) != "ScrollBox0";
        // The separator is hidden together with the item above it, otherwise the pop-up would
        // begin with a line.
        const std::vector<std::string> faults =
            Compare(popup, {picture ? Item("Open With Associated App") : Item("Open With Associated App").hidden(),
                            picture ? Sep() : Sep().hidden(), Item("&Copy", "Ctrl+C")});
        EXPECT_TRUE(faults.empty()) << Joined(faults);
    }
}

TEST_F(LumettaMenuTable, TheOptionPageShowsItsCaptions) {
    QWidget* form = Viewer();
    const captiontest::TDialogLook about =
        captiontest::LookAtDialog([form] { Command(form, {"&Help", "&About Lumetta"})->trigger(); });
    EXPECT_EQ(about.Title, "About Lumetta");
    EXPECT_TRUE(about.Faults.empty()) << Joined(about.Faults);
    TPropertiesInfoRec* props = host->plugins->GetPlugin(0).Properties;
    // FreePage is called before this widget leaves scope, so the plug-in gives up its page while
    // the widget it was created on still exists.
    QWidget sheet;
    sheet.show();
    auto* page = static_cast<QWidget*>(props->CreatePage(&sheet, 0));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(captiontest::ShownAmpersands(page).empty()) << Joined(captiontest::ShownAmpersands(page));
    props->FreePage(0);
}

} // namespace
