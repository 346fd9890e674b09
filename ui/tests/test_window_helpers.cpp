// Fonts as text, window placement through a real settings file, texts to a
// width, separator items, the cursor stack, the default button and hooks.
#include "zvSettings.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>


#include <gtest/gtest.h>

namespace {

// ---- Fonts

TEST(FontText, WritesTheDesignedForm) {
    struct Row {
        const char* family;
        int points;
        bool bold, italic;
        TColor color;
        uint8_t charset;
        const char* text;
    };
    const Row rows[] = {
        {"Arial", 10, true, false, 0, 0, "Arial;10;B"},
        {"Arial", 10, true, false, 255, 0, "Arial;10;B;$00FF"},
        {"Arial", 10, true, true, 0xFF, 2, "Arial;10;BI;$00FF;2"},
        {"Courier New", 9, false, false, 0, 0, "Courier New;9"},
        {"Arial", 8, false, true, 0, 0, "Arial;8;I"},
        {"Arial", 8, false, false, 0, 2, "Arial;8;;;2"},
    };
    for (const Row& r : rows) {
        QFont f(QString::fromLatin1(r.family), r.points);
        f.setBold(r.bold);
        f.setItalic(r.italic);
        EXPECT_EQ(FontToText(f, r.color, r.charset), r.text) << r.text;
    }
}

TEST(FontText, ReadsIntoAFontAsFarAsItConverts) {
    struct Row {
        const char* text;
        const char* family;
        int points;
        bool bold, italic;
    };
    // Every row starts from Start 12 bold italic.
    const Row rows[] = {
        {"Tahoma;", "Tahoma", 8, false, false},
        {"Tahoma;11;B", "Tahoma", 11, true, false},
        {"Tahoma;11;xIx", "Tahoma", 11, false, true},
        {"Tahoma;big;B", "Tahoma", 12, true, true},       // size does not convert: stop there
        {"Tahoma;0", "Tahoma", 12, false, false},         // no usable size: the font keeps its own
        {"Tahoma;99999;B", "Tahoma", 12, true, false},    // absurd size: the font keeps its own
        {"Tahoma;10;B;$zz;2", "Tahoma", 10, true, false}, // bad colour ends the reading after the style
    };
    for (const Row& r : rows) {
        QFont f(QStringLiteral("Start"), 12);
        f.setBold(true);
        f.setItalic(true);
        TextToFont(r.text, f);
        EXPECT_EQ(f.family(), QString::fromLatin1(r.family)) << r.text;
        EXPECT_EQ(f.pointSize(), r.points) << r.text;
        EXPECT_EQ(f.bold(), r.bold) << r.text;
        EXPECT_EQ(f.italic(), r.italic) << r.text;
    }
}

TEST(FontText, SpecRoundTripsThroughQFont) {
    TFontSpec spec;
    spec.Name = "DejaVu Sans";
    spec.Size = 11;
    spec.Style = fsBold | fsItalic;
    spec.Color = 0x0000FF; // red
    spec.Charset = 2;
    QFont f = FontSpecToQFont(spec);
    EXPECT_EQ(f.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(f.pointSize(), 11);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_EQ(FontSpecColor(spec), QColor(255, 0, 0));
    EXPECT_EQ(QFontToFontSpec(f, spec.Color, spec.Charset), spec);
    EXPECT_EQ(FontToText(f, spec.Color, spec.Charset), FontSpecToText(spec));

    QFont back(QStringLiteral("Other"), 20);
    TextToFont(FontSpecToText(spec), back);
    EXPECT_EQ(QFontToFontSpec(back, spec.Color, spec.Charset), spec);
}

TEST(FontText, SystemSpecsGiveTheSystemFonts) {
    TFontSpec gui;
    gui.System = TSystemFont::Gui;
    TFontSpec icon;
    icon.System = TSystemFont::Icon;
    EXPECT_EQ(FontSpecToQFont(gui), SystemFont(TSystemFont::Gui));
    QFont i = FontSpecToQFont(icon);
    EXPECT_EQ(i.pointSize(), SystemFont(TSystemFont::Gui).pointSize());
}

TEST(FontLineHeight, EmHeightPlusAQuarterMadeEvenPlusTwo) {
    const int rows[][2] = {{-13, 18}, {-11, 16}, {13, 18}, {0, 2}, {16, 22}};
    for (const auto& r : rows)
        EXPECT_EQ(LineHeightForEmPixels(r[0]), r[1]) << r[0];
    QFont f;
    f.setPixelSize(13);
    EXPECT_EQ(FontLineHeight(f), LineHeightForEmPixels(QFontInfo(f).pixelSize()));
}

TEST(ProgramFont, AppliedToFormsOnceSet) {
    FreeProgramFont();
    QWidget form;
    QFont before = form.font();
    ApplyProgramFont(&form);
    EXPECT_EQ(form.font(), before);

    QFont f(QStringLiteral("DejaVu Serif"), 13);
    SetProgramFont(f);
    ASSERT_NE(ProgramFont(), nullptr);
    ApplyProgramFont(&form);
    EXPECT_EQ(form.font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(form.font().pointSize(), 13);
    FreeProgramFont();
    EXPECT_EQ(ProgramFont(), nullptr);
}

// ---- Placement

TEST(DelimitedField, CountsFromOne) {
    const struct {
        int n;
        const char* text;
        const char* field;
    } rows[] = {{1, "a,b,c", "a"}, {3, "a,b,c", "c"}, {4, "a,b,c", ""}, {2, "a,,c", ""},
                {0, "a,b", ""},    {1, "", ""},       {2, "a,b,", "b"}};
    for (const auto& r : rows)
        EXPECT_EQ(GetDelimitedField(r.n, r.text, ','), r.field) << r.n << " " << r.text;
}

class PlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath("ZV2.xml").toStdString();
    }
    // Writes through one store and reads through a second one on the same file.
    std::string StoreAndReload(const std::string& text) {
        {
            auto store = CreateSettingsStore(3, file_);
            TSettingsKeyGuard key(*store, "\\FolderViewer");
            store->WriteString("Placement", text);
            key.Close();
        }
        auto store = CreateSettingsStore(3, file_);
        TSettingsKeyGuard key(*store, "\\FolderViewer");
        std::string back = store->ReadString("Placement");
        key.Close();
        return back;
    }
    QTemporaryDir dir_;
    std::string file_;
};

TEST_F(PlacementTest, NormalWindowRestoresThroughTheStore) {
    QWidget a;
    a.setGeometry(110, 120, 400, 300);
    const std::string text = FormPlacementToText(&a);
    EXPECT_EQ(text, "110,120,510,420,1,0," + std::to_string(a.logicalDpiY()));

    QWidget b;
    b.setGeometry(0, 0, 200, 100);
    RestoreFormPlacement(&b, StoreAndReload(text));
    EXPECT_EQ(b.geometry(), QRect(110, 120, 400, 300));
    EXPECT_FALSE(b.windowState() & Qt::WindowMaximized);
}

TEST_F(PlacementTest, MaximisedWindowKeepsItsNormalRectangle) {
    QWidget a;
    a.setGeometry(50, 60, 300, 200);
    a.setWindowState(Qt::WindowMaximized);
    a.show();
    QCoreApplication::processEvents();
    const std::string text = FormPlacementToText(&a);
    EXPECT_EQ(GetDelimitedField(5, text, ','), "3");
    EXPECT_EQ(text.substr(0, text.find(",3,")), "50,60,350,260");

    QWidget b;
    RestoreFormPlacement(&b, StoreAndReload(text));
    EXPECT_TRUE(b.windowState() & Qt::WindowMaximized);
    b.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(b.normalGeometry(), QRect(50, 60, 300, 200));
    b.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_EQ(b.geometry(), QRect(50, 60, 300, 200));
}

TEST_F(PlacementTest, TextsThatMustNotMoveTheWindow) {
    const std::string dpi = std::to_string(QWidget().logicalDpiY());
    const std::string otherDpi = std::to_string(QWidget().logicalDpiY() + 24);
    const char* rows[] = {
        "",                     // absent
        "garbage",              // damaged: every field falls back to the window's own
        "x,y,z,w,1,0,",         // damaged numbers
        "300,100,200,400,1,0,", // left not before right
        "100,300,400,300,1,0,", // no height
    };
    for (const char* r : rows) {
        QWidget w;
        w.setGeometry(20, 30, 250, 150);
        std::string text = r;
        if (!text.empty() && text.back() == ',') text += dpi;
        RestoreFormPlacement(&w, text);
        EXPECT_EQ(w.geometry(), QRect(20, 30, 250, 150)) << r;
        EXPECT_EQ(w.windowState(), Qt::WindowNoState) << r;
    }
    // Saved at another resolution: ignored, also the maximised state.
    QWidget w;
    w.setGeometry(20, 30, 250, 150);
    RestoreFormPlacement(&w, "100,100,300,300,3,0," + otherDpi);
    EXPECT_EQ(w.geometry(), QRect(20, 30, 250, 150));
    EXPECT_EQ(w.windowState(), Qt::WindowNoState);
}

TEST_F(PlacementTest, OffScreenPlacementComesBackOntoAScreen) {
    const QRect screen = ScreenAvailableAreas().value(0);
    ASSERT_FALSE(screen.isEmpty());
    const std::string dpi = std::to_string(QWidget().logicalDpiY());
    // Far right of every screen, and far above.
    for (const std::string& text : {"5000,100,5300,300,1,0," + dpi, "100,-4000,400,-3800,1,0," + dpi}) {
        QWidget w;
        RestoreFormPlacement(&w, text);
        EXPECT_TRUE(screen.contains(w.geometry())) << text;
        EXPECT_EQ(w.geometry().size(), QSize(300, 200)) << text;
    }
}

TEST_F(PlacementTest, CentreMovesTheMiddle) {
    QWidget w;
    RestoreFormPlacement(&w, "100,100,300,200,1,0," + std::to_string(w.logicalDpiY()), 400);
    EXPECT_EQ(w.geometry(), QRect(300, 100, 200, 100));
    RestoreFormPlacement(&w, "100,100,300,200,1,0," + std::to_string(w.logicalDpiY()), 50);
    EXPECT_EQ(w.geometry().left(), 1); // never left of the first pixel
}

TEST_F(PlacementTest, APlacementPartlyOffTheScreenComesWhollyOnto) {
    const QRect screen = ScreenAvailableAreas().value(0);
    const std::string dpi = std::to_string(QWidget().logicalDpiY());
    // Enough of it shows to count as visible, yet its right part and its bottom are off the screen.
    const int left = screen.right() - 150, top = screen.bottom() - 150;
    QWidget w;
    RestoreFormPlacement(&w, std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(left + 300) +
                                 "," + std::to_string(top + 200) + ",1,0," + dpi);
    EXPECT_TRUE(screen.contains(w.frameGeometry())) << w.frameGeometry().x() << "," << w.frameGeometry().y();
    EXPECT_EQ(w.size(), QSize(300, 200));
}

TEST(WindowPlacement, KeptWhollyOnTheAvailableArea) {
    const QRect area = ScreenAvailableAreas().value(0);
    ASSERT_FALSE(area.isEmpty());
    const struct {
        QRect Placed;
        bool Moves;
    } rows[] = {
        {QRect(area.left() + 10, area.top() + 10, 200, 100), false},
        {QRect(area.right() - 50, area.top() + 10, 200, 100), true},
        {QRect(area.left() + 10, area.bottom() - 20, 200, 100), true},
        {QRect(area.left() - 500, area.top() - 500, 200, 100), true},
        {QRect(area.left(), area.top(), area.width() + 300, area.height() + 300), true},
    };
    for (const auto& r : rows) {
        QWidget w;
        w.setGeometry(r.Placed);
        KeepWindowOnScreen(&w);
        EXPECT_TRUE(area.contains(w.frameGeometry())) << r.Placed.x() << "," << r.Placed.y();
        EXPECT_EQ(w.geometry() != r.Placed, r.Moves) << r.Placed.x() << "," << r.Placed.y();
    }
}

TEST(WindowPlacement, CentredOnTheOwnerOrTheScreen) {
    const QRect area = ScreenAvailableAreas().value(0);
    QWidget owner;
    owner.setGeometry(area.left() + 40, area.top() + 40, 400, 300);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QDialog dlg(&owner);
    dlg.resize(200, 100);
    CentreWindow(&dlg, &owner);
    EXPECT_EQ(dlg.frameGeometry().center(), owner.frameGeometry().center());
    // An owner near the edge would push it off: it stays on the screen.
    owner.move(area.right() - 150, area.top() + 40);
    CentreWindow(&dlg, &owner);
    EXPECT_TRUE(area.contains(dlg.frameGeometry()));
    QWidget lone;
    lone.resize(300, 200);
    CentreWindow(&lone, nullptr);
    EXPECT_LE((lone.frameGeometry().center() - area.center()).manhattanLength(), 2);
}

TEST(WindowPlacement, EveryDialogShowsWhollyOnTheScreen) {
    InstallDialogPlacement();
    const QRect area = ScreenAvailableAreas().value(0);
    QDialog dlg;
    dlg.setGeometry(area.right() - 60, area.bottom() - 40, 320, 200);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(dlg.frameGeometry())) << dlg.frameGeometry().x() << "," << dlg.frameGeometry().y();
}

TEST(ScreenHelpers, VisibleOnOneScreenWithTheMargin) {
    // Two screens of different heights side by side: a gap below the smaller one.
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)};
    const int caption = 20;
    const struct {
        QRect rect;
        bool visible;
    } rows[] = {
        {QRect(100, 100, 400, 300), true},   {QRect(1850, 100, 400, 300), true}, // spans both
        {QRect(1821, 10, 400, 300), true},   // 99 pixels left on the first, plenty on the second
        {QRect(2000, 800, 400, 200), false}, // in the gap under the second screen
        {QRect(3101, 100, 400, 300), false}, // less than the margin left on the right
        {QRect(-301, 100, 300, 300), false}, // right edge before the margin
        {QRect(100, -12, 400, 300), true},   // caption partly above the top is allowed
        {QRect(100, -13, 400, 300), false},  {QRect(100, 981, 400, 300), false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(PlacementIsOnScreens(r.rect, screens, caption), r.visible)
            << r.rect.x() << "," << r.rect.y();
}

TEST(ScreenHelpers, MovedOntoTheNearestScreenAndShrunk) {
    const QList<QRect> areas = {QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 690)};
    const struct {
        QRect rect, moved;
    } rows[] = {
        {QRect(2000, 800, 400, 200), QRect(2000, 490, 400, 200)},   // gap: up onto the second
        {QRect(-900, 100, 400, 300), QRect(0, 100, 400, 300)},      // left of all
        {QRect(9000, 9000, 3000, 3000), QRect(1920, 0, 1280, 690)}, // too big: shrunk to the screen
    };
    for (const auto& r : rows)
        EXPECT_EQ(MoveRectOntoScreens(r.rect, areas), r.moved) << r.rect.x();
}

// ---- Texts to a width

TEST(TextWidth, EllipsizeKeepsWhatFits) {
    QFontMetrics fm(QApplication::font());
    const QString text = QStringLiteral("A rather long caption for a narrow column");
    EXPECT_EQ(EllipsizeText(text, fm, fm.horizontalAdvance(text)), text);
    const int width = fm.horizontalAdvance(text) / 2;
    QString shown = EllipsizeText(text, fm, width);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("...")));
    EXPECT_LE(fm.horizontalAdvance(shown), width);
    EXPECT_TRUE(text.startsWith(shown.chopped(3)));
    EXPECT_EQ(EllipsizeText(text, fm, 0), QStringLiteral("..."));
}

TEST(TextWidth, ShortenedPathsKeepTheNameAndNeverShowAPassword) {
    QFontMetrics fm(QApplication::font());
    const QString url = QStringLiteral("ftp://joe:secret@ftp.example.org:2121/pub/very/deep/folder/file.txt");
    const QString full = ShortenPathToWidth(url, fm, 100000);
    EXPECT_EQ(full, QStringLiteral("ftp://joe@ftp.example.org:2121/pub/very/deep/folder/file.txt"));
    for (int width : {400, 250, 150, 60, 1}) {
        QString s = ShortenPathToWidth(url, fm, width);
        EXPECT_FALSE(s.contains(QStringLiteral("secret"))) << width;
        EXPECT_TRUE(s.endsWith(QStringLiteral("/file.txt"))) << width;
    }
    QString narrow =
        ShortenPathToWidth(url, fm, fm.horizontalAdvance(QStringLiteral("ftp://.../folder/file.txt")));
    EXPECT_FALSE(narrow.contains(QStringLiteral("joe")));
    EXPECT_FALSE(narrow.contains(QStringLiteral("example")));

    const QString local = QStringLiteral("/home/user/projects/zorvane/source/file.cpp");
    EXPECT_EQ(ShortenPathToWidth(local, fm, 100000), local);
    const int width = fm.horizontalAdvance(QStringLiteral(".../source/file.cpp")) + 2;
    QString s = ShortenPathToWidth(local, fm, width);
    EXPECT_TRUE(s.startsWith(QStringLiteral("...")));
    EXPECT_TRUE(s.endsWith(QStringLiteral("/file.cpp")));
    EXPECT_LE(fm.horizontalAdvance(s), width);
}

// ---- Separator items

TEST(SeparatorItem, BlankItemsAreDrawnAsTwoLines) {
    QPalette pal;
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    const QRect rect(0, 0, 40, 11); // middle row 5
    struct Row {
        QString text;
        bool comboEdit;
        bool lines;
    } rows[] = {
        {QStringLiteral(" "), false, true}, {QStringLiteral(" "), true, false}, {QString(), false, false}};
    for (const Row& r : rows) {
        QImage img(rect.size(), QImage::Format_RGB32);
        img.fill(Qt::red);
        QPainter p(&img);
        DrawSeparatorListItem(p, rect, r.text, false, pal, r.comboEdit);
        p.end();
        EXPECT_EQ(img.pixelColor(20, 4) == QColor(Qt::black), r.lines);
        EXPECT_EQ(img.pixelColor(20, 6) == QColor(Qt::black), r.lines);
        EXPECT_EQ(img.pixelColor(20, 5), QColor(Qt::white)); // between the lines, filled
    }
}

// ---- Cursor stack

TEST(CursorStack, PopsBackToTheDefault) {
    PopCursor(); // empty stack: the default cursor
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    PushCursor(QCursor(Qt::WaitCursor));
    PushCursor(QCursor(Qt::BusyCursor));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    PopCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    PopCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    PopCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---- Default button

struct DialogWithButtons {
    QWidget dialog;
    QPushButton* cancel;
    QPushButton* ok;
    DialogWithButtons() {
        dialog.setGeometry(100, 100, 300, 200);
        auto* outer = new QVBoxLayout(&dialog);
        cancel = new QPushButton(QStringLiteral("Cancel"));
        auto* panel = new QWidget;
        auto* inner = new QVBoxLayout(panel);
        ok = new QPushButton(QStringLiteral("OK"));
        inner->addWidget(ok);
        outer->addWidget(cancel);
        outer->addWidget(panel);
        ok->setDefault(true);
        dialog.show();
        QCoreApplication::processEvents();
    }
};

TEST(DefaultButton, PointerMovesToTheNestedDefaultButton) {
    DialogWithButtons d;
    QCursor::setPos(0, 0);
    ASSERT_TRUE(MoveCursorToDefaultButton(&d.dialog));
    EXPECT_EQ(QCursor::pos(), d.ok->mapToGlobal(d.ok->rect().center()));

    d.ok->setDefault(false);
    QCursor::setPos(0, 0);
    EXPECT_FALSE(MoveCursorToDefaultButton(&d.dialog));
    EXPECT_EQ(QCursor::pos(), QPoint(0, 0));
}

TEST(DefaultButton, SnapDoesNothingWhileTheSystemSettingIsOff) {
    DialogWithButtons d;
    const bool saved = SnapToDefaultButton;
    for (bool on : {false, true}) {
        SnapToDefaultButton = on;
        QCursor::setPos(0, 0);
        SnapCursorToDefaultButton(&d.dialog);
        QCoreApplication::processEvents();
        EXPECT_EQ(QCursor::pos() != QPoint(0, 0), on);
    }
    SnapToDefaultButton = saved;
}

// ---- Hooks

struct HookLog {
    std::vector<int> calls;
    int handleAt = -1;
};

void HookA(QObject*, QEvent* e, bool& handled, void* data) {
    if (e->type() != QEvent::User) return;
    auto* log = static_cast<HookLog*>(data);
    log->calls.push_back(1);
    handled = log->handleAt == 1;
}

void HookB(QObject*, QEvent* e, bool& handled, void* data) {
    if (e->type() != QEvent::User) return;
    auto* log = static_cast<HookLog*>(data);
    log->calls.push_back(2);
    handled = log->handleAt == 2;
}

TEST(AppHooks, CalledInOrderUntilOneHandles) {
    QObject target;
    HookLog log;
    AddAppMessageHook(HookA, &log);
    AddAppMessageHook(HookB, &log);
    EXPECT_EQ(AppMessageHookCount(), 2);

    QEvent e1(QEvent::User);
    QCoreApplication::sendEvent(&target, &e1);
    EXPECT_EQ(log.calls, (std::vector<int>{1, 2}));

    log.calls.clear();
    log.handleAt = 1;
    QEvent e2(QEvent::User);
    QCoreApplication::sendEvent(&target, &e2);
    EXPECT_EQ(log.calls, (std::vector<int>{1}));

    RemoveAppMessageHook(HookA, &log);
    RemoveAppMessageHook(HookA, &log); // not there any more: no effect
    EXPECT_EQ(AppMessageHookCount(), 1);
    RemoveAppMessageHook(HookB, &log);
    EXPECT_EQ(AppMessageHookCount(), 0);
    log.calls.clear();
    QEvent e3(QEvent::User);
    QCoreApplication::sendEvent(&target, &e3);
    EXPECT_TRUE(log.calls.empty());
}

// ---- Controls

TEST(Controls, DisabledEditsShowTheButtonColour) {
    QLineEdit edit;
    QComboBox combo;
    const QPalette app = QApplication::palette();
    SetEditEnabled(&edit, false);
    SetComboEnabled(&combo, false);
    EXPECT_FALSE(edit.isEnabled());
    EXPECT_FALSE(combo.isEnabled());
    EXPECT_EQ(edit.palette().color(QPalette::Disabled, QPalette::Base), app.color(QPalette::Button));
    EXPECT_EQ(combo.palette().color(QPalette::Disabled, QPalette::Base), app.color(QPalette::Button));
    SetEditEnabled(&edit, true);
    EXPECT_TRUE(edit.isEnabled());
    EXPECT_EQ(edit.palette().color(QPalette::Active, QPalette::Base), app.color(QPalette::Base));
}

TEST(Controls, FilterIndexFollowsTheFileName) {
    const QStringList filters = {QStringLiteral("Sessions (*.xml *.zvse)"),
                                 QStringLiteral("Snapshots (*.zvs *.zvss)"), QStringLiteral("All files (*)")};
    const struct {
        const char* file;
        int index;
    } rows[] = {{"/tmp/a.zvss", 2}, {"b.xml", 1}, {"/x/readme.txt", 3}, {"", 1}};
    for (const auto& r : rows)
        EXPECT_EQ(FilterIndexForFile(filters, r.file), r.index) << r.file;

    QTemporaryDir dir;
    QFileDialog dialog(nullptr, QString(), dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(filters);
    dialog.selectFile(dir.filePath(QStringLiteral("state.zvs")));
    SelectDialogFilterIndex(&dialog);
    EXPECT_EQ(dialog.selectedNameFilter(), filters.at(1));
}

} // namespace
