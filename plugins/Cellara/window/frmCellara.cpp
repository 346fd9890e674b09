/*
 * Drives the window that shows two delimited text files side by side. Loading, column menus and
 * rule changes alter the shared comparison object and end in CompareAndShow, which runs the
 * comparison on a worker thread while the window keeps handling events. ApplyFilter then lists the
 * result rows the display filter lets through, and the painting, searching, copying and walking
 * code maps a grid row back to its result row with GetRowValue. While busy_ is set the worker owns
 * the comparison, so painting and input handlers stay off it. Code that opens dialogs or waits
 * must expect the form to be deleted meanwhile.
 */
#include "frmCellara.h"

#include "DblLB.h"
#include "clCodePage.h"
#include "clCompare.h"
#include "clExport.h"
#include "clReader.h"
#include "clSettings.h"
#include "dlgConfig.h"
#include "dlgProgress.h"
#include "dlgReport.h"
#include "dlgRules.h"
#include "dlgSmall.h"
#include "plugWindowUtils.h"
#include "zvExceptions.h"
#include "zvPluginBase.h"
#include "zvReportPrint.h"
#include "zvWindowHelpers.h"
#include "zvWindowMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>

namespace {

// Serves as window title, suffix of the title once a file is named, and title of the message boxes
// raised here.
constexpr const char* Caption = "Cellara";
constexpr const char* RulesFilter = "Cellara Rules (*.zvcl);;All files (*)";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// What the worker and the window share for one comparison; it outlives either.
struct TCompareJob {
    // Set after error has been stored, so once the window reads true here the error slot is
    // settled and can be looked at without a lock.
    std::atomic<bool> done{false};
    std::exception_ptr error;
};

// The name with its extension (after the last "." of the name part) replaced.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    // Searching the name part alone keeps a dot in a folder name from being taken for the
    // extension. With ".zvcl", "my.data/list.2.csv" becomes "my.data/list.2.zvcl", and
    // "my.data/list", which has no dot in its name, becomes "my.data/list.zvcl".
    const std::string name = ExtractNamePart(path);
    const size_t dot = name.rfind('.');
    return path.substr(0, path.size() - name.size()) + (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

// Whole word: the value equals the text; otherwise it holds it.
bool CellMatches(const std::u16string& value, const std::u16string& text, bool ignoreCase, bool whole) {
    // The sizes are compared first, so values of different length are settled without a look at
    // their characters. The other branch accepts position 0 as a hit, hence the test for >= 0.
    if (whole) return value.size() == text.size() && CompareWideArrays(value, text, ignoreCase) == 0;
    return FindWideArray(text, value, ignoreCase) >= 0;
}

// Swaps the cursor for the busy one while it lives.
struct TBusyCursor {
    TBusyCursor() { PushCursor(Qt::WaitCursor); }
    ~TBusyCursor() { PopCursor(); }
    // A copy would pop the cursor a second time for a single push, so copying is ruled out.
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The two file names above the halves, the focused side's highlighted.
class TNameHeader final : public QWidget {
public:
    explicit TNameHeader(TCellaraForm* form) : QWidget(form), form_(form) {
        setFixedHeight(fontMetrics().height() + 6);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Uses the list's own splitter offset and viewport width, so the names stay lined up with
        // the halves below. Code that moves the splitter has to update this widget too, as it gets
        // no signal of its own.
        DrawSideHeaders(painter, rect(), form_->List->SplitterOffset, form_->List->viewport()->width(),
                        form_->FocusedSide, form_->LeftName, form_->RightName);
    }
    void mouseDoubleClickEvent(QMouseEvent*) override {
        form_->Guarded([this] { form_->OpenFile(); });
    }

private:
    TCellaraForm* form_;
};

} // namespace

// The comparison's progress while it runs on the worker: the worker writes,
// the window reads on a timer; the window's Cancel reaches the worker here.
class TWorkerProgress final : public TProgress {
public:
    // The percentage is a lone number and gets by with an atomic; the two texts are strings that
    // both threads touch, so they are read and written under the mutex.
    void SetPercent(int32_t percent) override { percent_ = percent; }
    void SetCaption(const std::string& text) override {
        std::lock_guard lock(mutex_);
        caption_ = text;
    }
    void SetDescription(const std::string& text) override {
        std::lock_guard lock(mutex_);
        description_ = text;
    }
    // Polled from the worker's side; the window raises the flag through Cancel, from the progress
    // view, CanClose or the destructor.
    bool IsCancelled() override { return cancelled_; }
    // Called before a new worker starts. A cancel flag left from the last run would otherwise stop
    // the next comparison at once.
    void Reset() {
        cancelled_ = false;
        percent_ = 0;
    }
    int32_t Percent() const { return percent_; }
    // Returns a copy made under the lock, since the worker may replace the strings straight
    // afterwards. The description stands in as long as no caption has been set.
    std::string Caption() {
        std::lock_guard lock(mutex_);
        return caption_.empty() ? description_ : caption_;
    }

private:
    std::atomic<int32_t> percent_{0};
    std::mutex mutex_;
    std::string caption_, description_;
};

// Column titles over the grid's two halves (both) or over the details pane
// (one); a click on a title opens the column menu.
class TGridHeader final : public QWidget {
public:
    TGridHeader(TCellaraForm* form, bool both) : QWidget(form), form_(form), both_(both) {
        // Leaves 8 pixels beyond the text height for the bevel lines and for the 8 pixel glyph
        // beside the title.
        setFixedHeight(fontMetrics().height() + 8);
    }
    // Pixels scrolled to the right. The scroll bar handlers set it together with the scroll of the
    // rows below; if the two differed, titles would stand over the wrong columns.
    int Scroll = 0;

    // The column under x, -1 none.
    int32_t ColumnAtX(int x) const {
        // Finds the half that holds x and lets the form's ColumnAt do the search relative to that
        // half. With halves 0 to 399 and 406 to 805, x = 420 is asked as 14 on the right, while x
        // = 402 lies in the splitter gap and gives -1.
        for (int side = 1; side <= (both_ ? 2 : 1); ++side) {
            const int left = both_ ? form_->HalfLeft(side) : 0;
            const int width = both_ ? form_->HalfWidth(side) : this->width();
            if (x >= left && x < left + width) return form_->ColumnAt(x - left, Scroll);
        }
        return -1;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Button));
        // While the worker runs, the column data may be changing, so the bar stays blank;
        // CompareAndShow repaints it through RebuildHeaders.
        if (form_->Busy()) return;
        const TComparison& cmp = form_->Comparison();
        for (int side = 1; side <= (both_ ? 2 : 1); ++side) {
            const int left = both_ ? form_->HalfLeft(side) : 0;
            const int width = both_ ? form_->HalfWidth(side) : this->width();
            painter.save();
            // Without the clip a wide column of the left half would be painted over the splitter
            // and the right half's titles.
            painter.setClipRect(QRect(left, 0, width, height()));
            int x = left - Scroll;
            for (int32_t c = 0; c < cmp.CompareCount(); ++c) {
                if (!cmp.ColumnVisible(c)) continue;
                const int w = cmp.ColumnWidth(c);
                const QRect cell(x, 0, w, height());
                // Advanced before the two visibility tests below, so that a column skipped for
                // lying left of the view still takes up its width.
                x += w;
                if (cell.right() < left) continue;
                if (cell.left() > left + width) break;
                painter.setPen(palette().color(QPalette::Light));
                painter.drawLine(cell.topLeft(), cell.topRight());
                painter.drawLine(cell.topLeft(), cell.bottomLeft());
                painter.setPen(palette().color(QPalette::Dark));
                painter.drawLine(cell.bottomLeft(), cell.bottomRight());
                painter.drawLine(cell.topRight(), cell.bottomRight());
                DrawGlyph(painter, cmp, c, QRect(cell.left() + 3, cell.top() + (cell.height() - 8) / 2, 8, 8));
                painter.setPen(palette().color(QPalette::ButtonText));
                painter.drawText(cell.adjusted(14, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                 QString::fromStdU16String(cmp.ColumnHeading(c)));
            }
            painter.restore();
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Hit testing works from widths held by the comparison, and a miss or a running comparison
        // ends the click here.
        const int32_t column = ColumnAtX(static_cast<int>(event->position().x()));
        if (column < 0 || form_->Busy()) return;
        // The position is copied out now because the mouse event no longer exists when the queued
        // call runs. The form is that call's context object, so Qt drops the call if the form is
        // destroyed first.
        const QPoint at = event->globalPosition().toPoint();
        // Opened once the click is over, as the window's own message would.
        QMetaObject::invokeMethod(
            form_, [form = form_, column, at] { form->Guarded([&] { form->ShowColumnMenu(column, at); }); },
            Qt::QueuedConnection);
    }

private:
    // A key column shows a key; any other a square in the colour of its summary.
    void DrawGlyph(QPainter& painter, const TComparison& cmp, int32_t c, const QRect& box) {
        // The glyph sits in an 8 by 8 box. Pen and brush are changed for it, so the painter's
        // state is saved here and put back at the end for the title text that follows.
        const TCellaraSettings& s = form_->Settings();
        painter.save();
        if (cmp.ColumnHandling(c) == chKey) {
            painter.setPen(QPen(palette().color(QPalette::ButtonText), 1.5));
            painter.drawEllipse(QRect(box.left(), box.top() + 2, 4, 4));
            painter.drawLine(box.left() + 4, box.top() + 4, box.right(), box.top() + 4);
            painter.drawLine(box.right(), box.top() + 4, box.right(), box.bottom());
        } else {
            // Summary 0 matching, 1 unimportant, 2 one side, 3 important: the swatch of that class.
            static const int swatchOf[4] = {0, 1, 2, 3};
            // Clamped because the value indexes a table of four; a summary outside 0 to 3 takes
            // the nearest end instead of reading past it.
            const int summary = std::clamp<int>(cmp.ColumnSummary(c), 0, 3);
            painter.setPen(palette().color(QPalette::Dark));
            painter.setBrush(ColorFromTColor(s.Colors[swatchOf[summary]].Text));
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
        painter.restore();
    }
    TCellaraForm* form_;
    bool both_;
};

// The caret row of both sides, the left above the right.
class TRowDetailsPane final : public QWidget {
public:
    explicit TRowDetailsPane(TCellaraForm* form) : QWidget(form), form_(form) {}
    // Follows the details scroll bar, which is separate from the grid's: one row here spans the
    // full width of the window, not half of it.
    int Scroll = 0;
    // Two rows, a line between them and slack. A row height of 20 gives 43 pixels; paintEvent then
    // computes h = (43 - 1) / 2 = 21, draws the left row at 0 to 20, the line at 21 and the right
    // row at 22 to 42.
    void Fit(int rowHeight) { setFixedHeight(rowHeight * 2 + 3); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Button));
        // Gives -1 with no caret row and also while busy, in which case just the background is
        // painted.
        const int32_t row = form_->CaretResultRow();
        if (row < 0 || form_->Busy()) return;
        const int h = (height() - 1) / 2;
        // Shares DrawSideRow with the grid so that colours and missing cells look alike. Stripe
        // and selection are switched off, and the last argument makes the space after the last
        // column take the button colour.
        form_->DrawSideRow(painter, 1, row, false, false, QRect(0, 0, width(), h), Scroll, false);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(0, h, width(), h);
        form_->DrawSideRow(painter, 2, row, false, false, QRect(0, h + 1, width(), h), Scroll, false);
    }

private:
    TCellaraForm* form_;
};

// ---- Creation --------------------------------------------------------------------

TCellaraForm::TCellaraForm()
    : settings_(CellaraSettings()), workerProgress_(std::make_unique<TWorkerProgress>()),
      comparison_(std::make_unique<TComparison>(workerProgress_.get())) {
    setWindowTitle(Caption);
    setMinimumSize(400, 300);
    progress_ = std::make_unique<TViewProgress>(this);
    // Both are told to stop: the progress object is what the worker polls through IsCancelled, and
    // RequestCancel goes to the comparison directly. The worker is not awaited here; the loop in
    // RunCompare notices its end.
    progress_->OnCancel = [this] {
        workerProgress_->Cancel();
        comparison_->RequestCancel();
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menu = new QMenuBar(this);
    layout->setMenuBar(menu);
    // Both helpers build slots that go through Guarded. They capture fn by value, because the
    // slots are called long after these locals of the constructor are gone.
    auto guarded = [this](void (TCellaraForm::*fn)()) { return [this, fn] { Guarded([this, fn] { (this->*fn)(); }); }; };
    auto run = [this](std::function<void()> fn) { return [this, fn] { Guarded(fn); }; };

    QMenu* file = menu->addMenu("&File");
    QAction* open = file->addAction("&Open", this, guarded(&TCellaraForm::OpenFile));
    QAction* reload = file->addAction("&Reload Files", QKeySequence(Qt::Key_F5), this, guarded(&TCellaraForm::ReloadFiles));
    file->addSeparator();
    QAction* report = file->addAction("Data Comparison Report...", this, guarded(&TCellaraForm::ShowReportDialog));
    file->addAction("Comparison &Info", QKeySequence("Ctrl+I"), this, guarded(&TCellaraForm::ShowComparisonInfo));
    file->addSeparator();
    file->addAction("E&xit", QKeySequence(Qt::Key_Escape), this, [this] { close(); });

    QMenu* edit = menu->addMenu("&Edit");
    CopyAction = edit->addAction("&Copy", QKeySequence("Ctrl+C"), this, guarded(&TCellaraForm::Copy));
    CopyBothAction = edit->addAction("Copy Both Sides to Clipboard", this, guarded(&TCellaraForm::CopyBoth));
    // Selects grid rows, thus the rows the filter shows; rows it hides are not in the list and are
    // not copied later.
    edit->addAction("Select All", QKeySequence("Ctrl+A"), this, [this] {
        for (int32_t r = 0; r < List->GetRowCount(); ++r)
            List->SetRowSelected(r, true);
    });

    QMenu* search = menu->addMenu("&Search");
    NextAction = search->addAction("&Next Difference", QKeySequence("Ctrl+N"), this, guarded(&TCellaraForm::NextDifference));
    PrevAction = search->addAction("&Previous Difference", QKeySequence("Ctrl+P"), this,
                                   guarded(&TCellaraForm::PreviousDifference));
    QAction* goTo = search->addAction("&Go To Row...", QKeySequence("Ctrl+G"), this, guarded(&TCellaraForm::ShowGoToDialog));
    // The second argument gives the direction, 1 for forwards and 2 for backwards;
    // EndOfDifferences passes the same values. The host may leave the function unset, hence the
    // test.
    NextFileAction = search->addAction("Go To Next Different File", QKeySequence("Ctrl+M"), this, [this] {
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), 1);
    });
    PrevFileAction = search->addAction("Go To Previous Different File", this, [this] {
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), 2);
    });
    search->addSeparator();
    QAction* find = search->addAction("&Find...", QKeySequence("Ctrl+F"), this, guarded(&TCellaraForm::ShowFindDialog));
    QAction* again = search->addAction("Find &Again", QKeySequence(Qt::Key_F3), this, guarded(&TCellaraForm::FindAgain));

    QMenu* view = menu->addMenu("&View");
    // The number is a set of bits, one for each row kind: 15 lets kinds 0 to 3 through, 14 leaves
    // out kind 0, the matching rows, and 1 keeps nothing but those.
    ShowAllAction = view->addAction("Show &All", this, run([this] { ApplyFilter(15); }));
    JustDiffAction = view->addAction("Just &Differences", this, run([this] { ApplyFilter(14); }));
    JustMatchAction = view->addAction("Just Matching", this, run([this] { ApplyFilter(1); }));
    for (QAction* a : {ShowAllAction, JustDiffAction, JustMatchAction})
        a->setCheckable(true);
    const char* components[4] = {"Show Match", "Show Diff", "Show Left", "Show Right"};
    for (int k = 0; k < 4; ++k) {
        ComponentActions[k] = new QAction(components[k], this);
        ComponentActions[k]->setCheckable(true);
        // The four buttons share one slot that reads them together, so the filter is built from
        // their joint state and not from the one that was clicked.
        connect(ComponentActions[k], &QAction::triggered, this, run([this] { SetComponentFilter(); }));
    }
    // No new comparison is needed. ChangeSettings hands the flag to the comparison, and
    // ApplyFilter then asks for the row kinds again, so the order of these steps matters.
    SimilarExactAction = view->addAction("Ignore Unimportant Differences", this, run([this] {
        ChangeSettings([this](TCellaraSettings& s) { s.SimilarAreExact = SimilarExactAction->isChecked(); });
        Headers->update();
        DetailsHeader->update();
        ApplyFilter(FilterBits());
    }));
    SimilarExactAction->setCheckable(true);
    view->addSeparator();
    view->addAction("Reset All Column Widths", this, run([this] {
        // Widths change nothing in the results; RebuildHeaders is enough to bring the scroll
        // ranges and the painting in line.
        comparison_->AutoSizeAll();
        RebuildHeaders();
    }));
    QMenu* firstLine = view->addMenu("First Line is Data");
    // A tick means that the first line is data, the opposite of the reader's HasHeading.
    // UpdateMenus sets the tick from the reader after a comparison.
    FirstLineLeft = firstLine->addAction("Left", this, run([this] { SetFirstLineIsData(1, FirstLineLeft->isChecked()); }));
    FirstLineRight = firstLine->addAction("Right", this, run([this] { SetFirstLineIsData(2, FirstLineRight->isChecked()); }));
    FirstLineLeft->setCheckable(true);
    FirstLineRight->setCheckable(true);
    view->addAction("Hide All Matching Columns", this, run([this] {
        for (int32_t c = 0; c < comparison_->CompareCount(); ++c)
            if (comparison_->ColumnVisible(c) && comparison_->ColumnHandling(c) != chKey &&
                (comparison_->ColumnSummary(c) == 0 || comparison_->ColumnSummary(c) == 2))
                comparison_->SetColumnVisible(c, false);
        RebuildHeaders();
    }));
    view->addAction("Unhide All Columns", this, run([this] {
        for (int32_t c = 0; c < comparison_->CompareCount(); ++c)
            comparison_->SetColumnVisible(c, true);
        RebuildHeaders();
    }));
    UnhideMenu = view->addMenu("Unhide Column");
    RestoreMenu = view->addMenu("Restore Column");
    // Filled at the moment of opening, since the set of hidden or removed columns changes with
    // menus, rules and reloads.
    connect(UnhideMenu, &QMenu::aboutToShow, this, [this] { FillUnhideMenu(); });
    connect(RestoreMenu, &QMenu::aboutToShow, this, [this] { FillRestoreMenu(); });
    view->addSeparator();
    WhitespaceAction = view->addAction("Show Whitespace", this, [this] {
        // Affects the painted text alone, so the grid and the details pane are redrawn with the
        // list and its selection left as they are.
        ChangeSettings([this](TCellaraSettings& s) { s.ShowWhitespace = WhitespaceAction->isChecked(); });
        List->viewport()->update();
        Details->update();
    });
    WhitespaceAction->setCheckable(true);
    DetailsAction = view->addAction("Row &Details", this, [this] {
        Details->setVisible(DetailsAction->isChecked());
        DetailsHeader->setVisible(DetailsAction->isChecked());
    });
    DetailsAction->setCheckable(true);

    QMenu* tools = menu->addMenu("&Tools");
    tools->addAction("Edit &Rules...", this, run([this] { EditRules(true); }));
    tools->addAction("Save Rules As Default", this, guarded(&TCellaraForm::SaveRulesAsDefault));
    tools->addAction("Save Rules As...", this, guarded(&TCellaraForm::SaveRulesAs));
    tools->addSeparator();
    QAction* options = tools->addAction("&Options...", this, guarded(&TCellaraForm::ShowOptions));

    // Takes the menu bar and adds the window menu at this point, between Tools and Help. The
    // object also tells showEvent, through UpdateVisibility, whether the commands for the next and
    // previous file apply.
    windowMenu_ = new TViewerWindowMenu(this, menu, {"Tile Viewers &Horizontally", "Tile Viewers &Vertically",
                                                     "&Cascade Viewers", "&Next Window", "&Previous Window"});
    WindowMenu = windowMenu_->Menu;
    QMenu* help = menu->addMenu("&Help");
    help->addAction("&About Cellara", this, [this] { ShowAboutBox(this); });

    auto* bars = new QHBoxLayout;
    bars->setSpacing(0);
    auto* filterBar = new QToolBar("Composite", this);
    for (QAction* a : {ShowAllAction, JustDiffAction, JustMatchAction})
        filterBar->addAction(a);
    auto* componentBar = new QToolBar("Component", this);
    for (QAction* a : ComponentActions)
        componentBar->addAction(a);
    auto* searchBar = new QToolBar("Search", this);
    for (QAction* a : {PrevAction, NextAction, find, again, goTo})
        searchBar->addAction(a);
    auto* viewBar = new QToolBar("View", this);
    for (QAction* a : {open, reload, report, options})
        viewBar->addAction(a);
    for (QToolBar* bar : {filterBar, componentBar, searchBar, viewBar})
        bars->addWidget(bar);
    bars->addStretch(1);
    layout->addLayout(bars);
    QMenu* toolbars = new QMenu("Toolbars", view);
    view->insertMenu(DetailsAction, toolbars);
    // The filter bar shows either the composite or the component buttons.
    QAction* composite = toolbars->addAction("Composite");
    QAction* component = toolbars->addAction("Component");
    for (QAction* a : {composite, component})
        a->setCheckable(true);
    // Makes the two actions behave as a pair. They listen to triggered, which setChecked does not
    // raise, so setting both ticks here causes no further calls; a click on the ticked action,
    // which Qt unticks, is put right the same way. Settings are stored on a real change, so the
    // call made during construction writes nothing.
    auto useComponent = [this, composite, component, filterBar, componentBar](bool on) {
        composite->setChecked(!on);
        component->setChecked(on);
        filterBar->setVisible(!on);
        componentBar->setVisible(on);
        if (settings_.UseComponent != on) ChangeSettings([on](TCellaraSettings& s) { s.UseComponent = on; });
    };
    connect(composite, &QAction::triggered, this, [useComponent] { useComponent(false); });
    connect(component, &QAction::triggered, this, [useComponent] { useComponent(true); });
    for (QToolBar* bar : {searchBar, viewBar}) {
        QAction* shown = toolbars->addAction(bar->windowTitle());
        shown->setCheckable(true);
        shown->setChecked(true);
        connect(shown, &QAction::toggled, bar, &QWidget::setVisible);
    }
    // Brings ticks and bars in line with the stored choice before the window is first seen.
    useComponent(settings_.UseComponent);

    nameHeader_ = new TNameHeader(this);
    layout->addWidget(nameHeader_);
    Headers = new TGridHeader(this, true);
    Headers->setObjectName("Headers");
    layout->addWidget(Headers);
    List = new TDblListBox(this);
    // Two filters are needed because Qt delivers mouse and resize events to the viewport but key
    // events to the list itself; eventFilter tells them apart by the watched object.
    List->viewport()->installEventFilter(this);
    List->installEventFilter(this);
    // Gives move events without a pressed button, which the split cursor near the splitter depends
    // on.
    List->viewport()->setMouseTracking(true);
    // Paints one grid row. The list knows nothing of tables: its row value is the result row, and
    // both halves are drawn from that. The stripe goes by grid row, so stripes keep alternating
    // when a filter leaves out result rows between two neighbours.
    List->OnDrawRow = [this](TDblListBox&, int32_t row, bool selected, const QRect& rect, QPainter& painter) {
        if (busy_) return;
        const int32_t result = static_cast<int32_t>(List->GetRowValue(row));
        for (int side = 1; side <= 2; ++side) {
            const QRect half(HalfLeft(side), rect.top(), HalfWidth(side), rect.height());
            DrawSideRow(painter, side, result, row % 2 == 1, selected, half, HorizontalScroll, true);
        }
        const TCellaraSettings& s = settings_;
        // The flag marks the first row of a run of matching or differing rows. Under a filter,
        // neighbouring grid rows may lie far apart in the tables, so the line is drawn then even
        // with the setting off.
        if (List->GetRowFlag(row) && (s.HorizLines || FilterBits() != 15)) {
            const QColor window = List->palette().color(QPalette::Base);
            painter.setPen(window == Qt::white ? QColor(Qt::lightGray) : QColor(Qt::gray));
            painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
        }
        // Drawn last so that the caret's lines lie over the section line and the cells.
        if (row == List->ItemIndex()) {
            painter.setPen(List->palette().color(QPalette::Highlight));
            painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
            painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
        }
    };
    // Scrolling by itself brings the status bar and the details pane up to date, as UpdateStatus
    // repaints both.
    List->OnTopRowChanged = [this](TDblListBox&) { UpdateStatus(); };
    layout->addWidget(List, 1);
    DetailsHeader = new TGridHeader(this, false);
    layout->addWidget(DetailsHeader);
    Details = new TRowDetailsPane(this);
    layout->addWidget(Details);
    auto* detailsScroll = new QScrollBar(Qt::Horizontal, this);
    connect(detailsScroll, &QScrollBar::valueChanged, this, [this](int v) {
        Details->Scroll = DetailsHeader->Scroll = v;
        Details->update();
        DetailsHeader->update();
    });
    // UpdateScrollRange and MoveCaret look the bar up by this name, as no member holds it; a
    // changed name would quietly stop the pane's scrolling.
    detailsScroll->setObjectName("DetailsScroll");
    layout->addWidget(detailsScroll);

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    SummaryPanel = new QLabel(status);
    LeftRowPanel = new QLabel(status);
    RightRowPanel = new QLabel(status);
    for (QLabel* panel : {LeftRowPanel, RightRowPanel})
        panel->setMinimumWidth(70);
    SummaryPanel->setMinimumWidth(220);
    status->addWidget(SummaryPanel);
    status->addWidget(LeftRowPanel);
    status->addWidget(RightRowPanel);
    HorzScrollBar = new QScrollBar(Qt::Horizontal, status);
    status->addWidget(HorzScrollBar, 1);
    // Keeps the grid's offset and the header's equal. Code that wants to scroll sideways sets the
    // bar's value and lets this handler do the rest.
    connect(HorzScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        HorizontalScroll = Headers->Scroll = value;
        List->viewport()->update();
        Headers->update();
    });
    layout->addWidget(status);
    setAcceptDrops(true);
    RestoreViewerWindow(PluginSettingsServices(), "\\Plugins\\Cellara", *this);
    // Needs the list, panes and menu actions built above, since it sets fonts, colours and ticks
    // on them. It also measures charWidth_, by which the Ctrl+arrow scrolling later divides.
    ApplySettings();
    UpdateMenus();
}

TCellaraForm::~TCellaraForm() {
    // The worker reads the comparison: it stops before anything goes.
    if (worker_.joinable()) {
        // The flags only ask the worker to stop; the join waits until it has. If the form is
        // deleted from within RunCompare's event loop, this is what ends the run, and that loop
        // then sees its QPointer empty.
        workerProgress_->Cancel();
        comparison_->RequestCancel();
        worker_.join();
    }
}

const std::u16string& TCellaraForm::CellText(int side, int32_t row, int32_t column) const {
    // A static string, because the function returns a reference and a local one would be gone on
    // return. A side without a row at this result reads as empty text.
    static const std::u16string none;
    const TRow* r = comparison_->GetRow(side, row);
    return r ? r->GetField(column) : none;
}

int32_t TCellaraForm::RowIndex(int side, int32_t row) const {
    // Sides count from 1 and the array from 0. The result is the row's index within that side's
    // table, negative where the side has no row there, which callers test for.
    return comparison_->GetResult(row).Row[static_cast<size_t>(side - 1)];
}

void TCellaraForm::ChangeSettings(const std::function<void(TCellaraSettings&)>& change) {
    // Starts from the shared settings and not from settings_, so that a value changed elsewhere
    // since this window last read them is not put back to its old state. The window's copy is then
    // renewed from the result.
    TCellaraSettings s = CellaraSettings();
    change(s);
    SetCellaraSettings(s);
    settings_ = s;
    // The comparison belongs to the worker while busy_ is set, so the flag is not passed on then.
    if (!busy_) comparison_->SetSimilarAreExact(s.SimilarAreExact);
}

void TCellaraForm::ApplySettings() {
    // Loads the host's values first and copies them into settings_ next; everything below works
    // from that copy.
    LoadHostSettings(PluginSettingsServices());
    settings_ = CellaraSettings();
    if (!busy_) comparison_->SetSimilarAreExact(settings_.SimilarAreExact);
    const TCellaraSettings& s = settings_;
    TFontDesc desc;
    TextToFont(s.ViewerFont, desc);
    const QFont font = DescToFont(desc);
    for (QWidget* w : {static_cast<QWidget*>(List), static_cast<QWidget*>(Details)})
        w->setFont(font);
    const QFontMetrics metrics(font);
    // The details pane takes its height from the list's row height, so the list has to be set
    // first.
    List->SetRowHeight(RowHeightForFont(metrics.height()));
    Details->Fit(List->GetRowHeight());
    const int oldWidth = charWidth_;
    // At least 1, because it serves as a divisor and as a scroll step even for a font that reports
    // no width.
    charWidth_ = std::max(1, metrics.horizontalAdvance('T'));
    if (!busy_) {
        // Column widths are measured in these units. The headers and ranges are rebuilt when the
        // unit has changed, since column positions can move then.
        comparison_->SetColumnMetrics(charWidth_, 2 * charWidth_ + 8);
        if (oldWidth != charWidth_) RebuildHeaders();
    }
    QPalette palette = List->palette();
    palette.setColor(QPalette::Base, ColorFromTColor(s.Colors[0].Background));
    List->setPalette(palette);
    SimilarExactAction->setChecked(s.SimilarAreExact);
    WhitespaceAction->setChecked(s.ShowWhitespace);
    List->viewport()->update();
    Headers->update();
    Details->update();
}

void TCellaraForm::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, for instance when a minimised window is
    // restored. They skip this block, so a details pane the user has toggled meanwhile keeps its
    // state.
    if (!event->spontaneous()) {
        LoadViewerSettings(PluginSettingsServices());
        settings_ = CellaraSettings();
        comparison_->SetSimilarAreExact(settings_.SimilarAreExact);
        const TCellaraSettings& s = settings_;
        DetailsAction->setChecked(s.ShowDetails);
        Details->setVisible(s.ShowDetails);
        DetailsHeader->setVisible(s.ShowDetails);
        SimilarExactAction->setChecked(s.SimilarAreExact);
        WhitespaceAction->setChecked(s.ShowWhitespace);
        // A stored filter the composite buttons cannot show becomes Show All.
        const uint8_t bits = FilterBits();
        // Compares with 1 and 14 alone: a stored 15 is simply written again. With the component
        // buttons in use any mix can be shown, so it is left as stored.
        if (bits != 1 && bits != 14 && !s.UseComponent) ChangeSettings([](TCellaraSettings& v) { v.DisplayFilter = 15; });
        // Buttons and bits run in different orders: Match is 1, Diff 8, Left 2 and Right 4. A
        // filter of 9 thus ticks Match and Diff. ApplyFilter and SetComponentFilter hold the same
        // mapping as a table, and the three must agree.
        for (int k = 0; k < 4; ++k)
            ComponentActions[k]->setChecked(FilterBits() & (k == 0 ? 1 : k == 1 ? 8 : k == 2 ? 2 : 4));
        ShowAllAction->setChecked(FilterBits() == 15);
        JustDiffAction->setChecked(FilterBits() == 14);
        JustMatchAction->setChecked(FilterBits() == 1);
    }
    const bool lists = windowMenu_->UpdateVisibility();
    NextFileAction->setEnabled(lists);
    PrevFileAction->setEnabled(lists);
    TViewerForm::showEvent(event);
}

int TCellaraForm::HalfLeft(int side) const {
    // The splitter's offset counts from the centre, so the split stays in proportion to the middle
    // when the window is resized. Three pixels on either side of it belong to neither half.
    const int middle = List->viewport()->width() / 2 + List->SplitterOffset;
    return side == 1 ? 0 : middle + 3;
}

int TCellaraForm::HalfWidth(int side) const {
    const int middle = List->viewport()->width() / 2 + List->SplitterOffset;
    // With a viewport of 806 and no offset the middle is 403: the left half covers 0 to 399 and
    // the right starts at 406, each 400 wide. A splitter pushed past an edge gives width 0, not a
    // negative one.
    return side == 1 ? std::max(0, middle - 3) : std::max(0, List->viewport()->width() - middle - 3);
}

int32_t TCellaraForm::ColumnLeft(int32_t column) const {
    // Distance from the unscrolled left edge; hidden columns take no room. With widths 50, 40
    // (hidden) and 60, column 3 starts at 110.
    int x = 0;
    for (int32_t c = 0; c < column; ++c)
        if (comparison_->ColumnVisible(c)) x += comparison_->ColumnWidth(c);
    return x;
}

int32_t TCellaraForm::ColumnAt(int x, int scroll) const {
    // Walks the visible columns from the scrolled origin. With widths 50 and 60 and a scroll of
    // 30, the first column spans -30 to 19 and the second 20 to 79, so x = 25 gives column 1. Past
    // the last column the answer is -1.
    int left = -scroll;
    for (int32_t c = 0; c < comparison_->CompareCount(); ++c) {
        if (!comparison_->ColumnVisible(c)) continue;
        const int w = comparison_->ColumnWidth(c);
        if (x >= left && x < left + w) return c;
        left += w;
    }
    return -1;
}

// ---- Loading -----------------------------------------------------------------------

void TCellaraForm::LoadFiles(const std::string& left, const std::string& right, uint16_t, bool localMode) {
    // A load during a running comparison is dropped, not queued. The unnamed parameter takes no
    // part in loading.
    if (busy_) return;
    raise();
    LeftName = left;
    RightName = right;
    LocalFiles = localMode;
    // Side 0 stands for both sides, and true for files that are opened anew with their dialogs, as
    // opposed to being read again.
    OpenSides(0, true);
}

void TCellaraForm::FileInfo(int side, int64_t& size, int64_t& time) const {
    // -1 in both means unknown or not there. CheckFiles compares these values with the stored
    // ones, so a file that disappears counts as changed.
    size = time = -1;
    const std::string& name = side == 1 ? LeftName : RightName;
    const TFileServicesRec* services = PluginFileServices();
    if (name.empty()) return;
    if (!services || !services->GetFileInfo) {
        // Without the host's services the names are local paths.
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(name, ec);
        if (ec) return;
        const auto when = std::filesystem::last_write_time(name, ec);
        if (ec) return;
        // Both values are assigned after both calls have worked, so a failure in the second does
        // not leave a size without its time. The time is a raw tick count, fit for testing
        // equality and nothing more.
        size = static_cast<int64_t>(bytes);
        time = static_cast<int64_t>(when.time_since_epoch().count());
        return;
    }
    TPluginFileInfoRec info{0x20004, sizeof(TPluginFileInfoRec), -1, 0, 0, 0, 0};
    if (services->GetFileInfo(name.c_str(), &info)) {
        size = info.FileSize;
        // Joins the two 32-bit halves of the time. The high part is widened before the shift, as
        // shifting a 32-bit value by 32 is undefined; high 1 and low 5 give 4294967301.
        time = static_cast<int64_t>((static_cast<uint64_t>(info.ModifiedHigh) << 32) | info.ModifiedLow);
    }
}

bool TCellaraForm::OpenSide(int side, bool interactive) {
    const std::string& name = side == 1 ? LeftName : RightName;
    // The side counts as unloaded until a step below succeeds, so an error leaves the flag false.
    loaded_[side] = false;
    opened_[side].reset();
    try {
        if (!interactive) {
            // The reader already held reads its file again.
            if (comparison_->GetReader(side)) comparison_->ReloadReader(side);
            // A side that holds no reader has nothing to read again and stays unloaded.
            loaded_[side] = comparison_->GetReader(side) != nullptr;
        } else if (!name.empty()) {
            // Set on the comparison once its format is settled.
            opened_[side] = std::make_unique<TCLReader>(name, LocalFiles, LocalFiles ? nullptr : PluginFileServices(),
                                                        settings_.OtherDelimiter, settings_.OtherEscape);
            loaded_[side] = true;
        }
        // Records the state of the file as it was loaded; CheckFiles measures later changes
        // against it.
        FileInfo(side, fileSize_[side], fileTime_[side]);
    } catch (const std::exception& e) {
        opened_[side].reset();
        loaded_[side] = false;
        // After a failed reload the old reader is dropped, so the grid does not go on showing rows
        // of a file that could not be read. In the interactive case the empty opened_ slot does
        // the same once OpenSides hands it over.
        if (!interactive) comparison_->SetReader(side, nullptr);
        ShowPluginBox(TPluginBox::Error, "Error loading " + name + "\n\n" + e.what());
    }
    return loaded_[side];
}

TCLReader* TCellaraForm::SideReader(int side) const {
    // Between opening and hand-over the new reader sits in opened_, and that is the one to
    // configure; afterwards the slot is empty and the comparison's reader is given.
    return opened_[side] ? opened_[side].get() : comparison_->GetReader(side);
}

std::string TCellaraForm::AskRulesFile() {
    QFileDialog dialog(this, "Select Rules File", Q(ExtractFolderPart(!LeftName.empty() ? LeftName : RightName)),
                       RulesFilter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // An empty result means no rules file was picked, which OpenSides takes as the request to set
    // up files and columns by hand.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

void TCellaraForm::OpenSides(int side, bool interactive) {
    if (busy_) return;
    // The dialogs below and the wait in CompareAndShow run event loops in which the form can be
    // deleted. The pointer turns null then, and each return on !self keeps the code from touching
    // members of a dead object.
    const QPointer<TCellaraForm> self(this);
    loading_ = true;
    // Ends the loading state on each way out, errors included. A change check that arrived
    // meanwhile was put off by CheckFiles through CheckPending and is made here, unless the window
    // is about to close.
    struct TLoading {
        QPointer<TCellaraForm> form;
        ~TLoading() {
            if (!form) return;
            form->loading_ = false;
            if (form->CheckPending && !form->closeRequested_) {
                form->CheckPending = false;
                form->Guarded([f = form.data()] { f->CheckFiles(); });
            }
        }
    } guard{this};
    SavePosition();
    // The rows listed refer to results that the new readers will invalidate, so they go before the
    // dialogs let the window repaint.
    List->Clear();
    if (interactive) {
        const std::string shown = !LeftName.empty() ? LeftName : RightName;
        setWindowTitle(shown.empty() ? QString(Caption) : Q(ExtractNamePart(shown) + " [" + Caption + "]"));
    }
    UpdateMenus();
    if (side < 1) {
        OpenSide(1, interactive);
        OpenSide(2, interactive);
        std::string rulesFile;
        if (interactive) {
            HorizontalScroll = 0;
            savedCaret_ = false;
            HorzScrollBar->setValue(0);
            rulesFile = AskRulesFile();
            if (!self) return;
            // The readers are configured while still held in opened_, before the comparison sees
            // them. A chosen rules file takes the place of these dialogs, so they are shown just
            // when none was picked.
            if (rulesFile.empty())
                for (int s = 1; s <= 2 && self; ++s)
                    if (opened_[s]) ConfigureSide(s);
            if (!self) return;
            // A side that failed to open, or has no name, has an empty slot here; moving it over
            // clears that side, so no reader of an earlier file remains.
            for (int s = 1; s <= 2; ++s)
                comparison_->SetReader(s, std::move(opened_[s]));
            if (comparison_->GetReader(1) || comparison_->GetReader(2)) {
                if (!rulesFile.empty()) {
                    TRules rules;
                    rules.LoadFromFile(rulesFile, LocalFiles ? nullptr : PluginFileServices());
                    comparison_->ApplyRules(rules);
                } else {
                    // False keeps EditRules from starting a comparison of its own, as one follows
                    // below anyway. Cancelling that dialog leaves the comparison's present rules
                    // in force, and the files are still compared.
                    EditRules(false);
                    if (!self) return;
                }
            }
        }
    } else {
        OpenSide(side, interactive);
        if (interactive) {
            if (opened_[side]) ConfigureSide(side);
            if (!self) return;
            // One side is replaced and the other keeps its reader and the rules, so neither a
            // rules file nor the rules dialog is offered here.
            comparison_->SetReader(side, std::move(opened_[side]));
        }
    }
    UpdateMenus();
    CompareAndShow();
}

void TCellaraForm::OpenFile() {
    // A reference to the member, so the assignment below renames the focused side directly. Side 1
    // also serves for a focus value other than 2.
    std::string& name = FocusedSide == 2 ? RightName : LeftName;
    QFileDialog dialog(this, FocusedSide == 2 ? "Open File - Right Side" : "Open File - Left Side", Q(name),
                       "Delimited Text Files (*.csv);;All files (*)");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    name = dialog.selectedFiles().front().toStdString();
    OpenSides(FocusedSide, true);
}

void TCellaraForm::ReloadFiles() {
    OpenSides(0, false);
}

void TCellaraForm::ConfigureSide(int side) {
    // Works on the reader in place; whatever the dialog changes is seen by the hand-over or
    // comparison that comes next.
    TCLReader* reader = SideReader(side);
    if (!reader) return;
    TConfigDlg dialog(this, *reader);
    dialog.setWindowTitle(side == 1 ? "Configure Left File" : "Configure Right File");
    dialog.exec();
}

void TCellaraForm::DropFiles(const std::vector<std::string>& files, const QPoint& at) {
    // Checked again although dragEnterEvent has done so, because the call is queued and a
    // comparison may have begun in between.
    if (files.empty() || busy_) return;
    int side = FocusedSide;
    const QPoint inList = List->viewport()->mapFrom(this, at);
    // A drop on the names or the grid goes to the half under the pointer, measured in the list's
    // coordinates for both. Dropped elsewhere, on the status bar for example, the file goes to the
    // focused side.
    if (nameHeader_->geometry().contains(at) || List->viewport()->rect().contains(inList))
        side = inList.x() < List->viewport()->width() / 2 + List->SplitterOffset ? 1 : 2;
    FocusedSide = side;
    nameHeader_->update();
    (side == 2 ? RightName : LeftName) = files[0];
    // A second file takes the other side and both are opened. Dropped on the right half, the first
    // becomes the right file and the second the left one.
    if (files.size() > 1) (side == 2 ? LeftName : RightName) = files[1];
    OpenSides(files.size() > 1 ? 0 : side, true);
}

void TCellaraForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !busy_) event->acceptProposedAction();
}

void TCellaraForm::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    // Links that are no local file are passed over, and files beyond the second are ignored.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile() && files.size() < 2) files.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    const QPoint at = event->position().toPoint();
    // Not inside the drag's own event handling: the load shows dialogs.
    QMetaObject::invokeMethod(this, [this, files, at] { Guarded([&] { DropFiles(files, at); }); }, Qt::QueuedConnection);
}

void TCellaraForm::CheckFiles() {
    // Asking for a reload in the middle of a load or comparison would start a second one over it.
    // The request is remembered and made up for when OpenSides ends.
    if (loading_ || busy_) {
        CheckPending = true;
        return;
    }
    // Three entries so that the sides 1 and 2 can index it directly; entry 0 is unused.
    bool changed[3] = {};
    for (int side = 1; side <= 2; ++side) {
        if ((side == 1 ? LeftName : RightName).empty()) continue;
        int64_t size, time;
        FileInfo(side, size, time);
        if (size != fileSize_[side] || time != fileTime_[side]) changed[side] = true;
        // Stored before the question is put, so a user who answers No is not asked again until the
        // file changes once more.
        fileSize_[side] = size;
        fileTime_[side] = time;
    }
    if (!changed[1] && !changed[2]) return;
    if (QMessageBox::question(this, Caption, "File(s) changed on disk.  Reload?", QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    // Reloads what has changed and no more: side 0 for both, else the one side. False keeps the
    // configuration dialogs away.
    OpenSides(changed[1] && changed[2] ? 0 : changed[1] ? 1 : 2, false);
}

// ---- Comparing and showing -----------------------------------------------------------

bool TCellaraForm::RunCompare() {
    // The loop below handles events, and one of them may delete this form; the pointer tells
    // afterwards whether that has happened.
    const QPointer<TCellaraForm> self(this);
    // Shared ownership, because the thread's function and this call both hold it and neither can
    // rely on the other ending last.
    auto job = std::make_shared<TCompareJob>();
    TComparison* cmp = comparison_.get();
    lastPending_ = cmp->Pending();
    workerProgress_->Reset();
    // Set before the thread starts and cleared after it is joined. In between, paint and input
    // code must not read the comparison, as nothing else guards it.
    busy_ = true;
    progress_->Start("Cellara", 100, 0);
    // Every 50 ms the window fetches caption and percentage. The worker never calls the progress
    // view itself, since Qt widgets may be used from the main thread alone.
    QTimer poll;
    TWorkerProgress* wp = workerProgress_.get();
    connect(&poll, &QTimer::timeout, this, [this, wp] {
        progress_->SetCaption(wp->Caption());
        progress_->SetPercent(wp->Percent());
    });
    poll.start(50);
    // The thread captures the comparison's address and the job but not the form. An exception must
    // not leave a thread's function, which would end the process, so it is carried over in the
    // job.
    worker_ = std::thread([cmp, job] {
        try {
            cmp->Compare();
        } catch (...) {
            job->error = std::current_exception();
        }
        job->done = true;
        // Wakes the window's loop with an event of Qt's own: no code of this
        // library is left queued behind once it is unloaded.
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::None));
    });
    // Sleeps until an event comes, then tests the flag. The event posted after done is set makes
    // sure that the loop wakes when the worker has finished while nothing else is going on.
    while (!job->done.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Freed while it ran: the destructor has stopped the worker.
    if (!self) return false;
    // The flag is raised shortly before the thread ends, so the join is brief. It has to come
    // before busy_ is cleared, and a joinable thread left in worker_ would end the process at the
    // next assignment.
    worker_.join();
    poll.stop();
    busy_ = false;
    progress_->Finish();
    // CanClose refused to close while the worker ran and left this note. The close is queued so
    // that the callers on the stack can return first, and an error of the stopped run is not
    // reported.
    if (closeRequested_) {
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return false;
    }
    // Raised again on the window's thread, after busy_ is cleared and the progress view finished,
    // so that the handler in CompareAndShow finds a usable state.
    if (job->error) std::rethrow_exception(job->error);
    return true;
}

void TCellaraForm::CompareAndShow() {
    TBusyCursor busy;
    // Reads the caret row through the list, so it has to run before the clear. RestorePosition,
    // called from ApplyFilter, looks that row up again in the new results.
    SavePosition();
    List->Clear();
    Headers->update();
    const bool ran = [&] {
        // An error of the readers still leaves a consistent grid behind.
        try {
            return RunCompare();
        } catch (...) {
            // With busy_ still set the comparison may not be read. Otherwise the grid is filled
            // from whatever rows there are and finished_ is false, which the status text shows;
            // the error then goes on to the caller.
            if (!busy_) {
                finished_ = false;
                RebuildHeaders();
                ApplyFilter(FilterBits());
            }
            throw;
        }
    }();
    // False means that the form is gone or about to close. No member may be touched after this
    // point, so the function just leaves.
    if (!ran) return;
    // A comparison that was cancelled still has work pending. Its rows are shown, but no result
    // goes to the host below.
    finished_ = comparison_->Pending() == plNone;
    if (finished_ && comparison_->NewColumns())
        ShowPluginBox(TPluginBox::Information, "Additional field found beyond last column");
    // The scroll range must be set before ApplyFilter restores the horizontal position, because a
    // Qt scroll bar cuts values down to its range.
    RebuildHeaders();
    ApplyFilter(FilterBits());
    UpdateMenus();
    // Only a comparison of every file the window names says anything about them.
    bool named = false, allLoaded = true;
    for (int side = 1; side <= 2; ++side) {
        if ((side == 1 ? LeftName : RightName).empty()) continue;
        named = true;
        // Having been loaded is not enough: the comparison must still hold the reader. If one of
        // two named files failed, the result would rest on the other alone, so nothing is
        // reported.
        allLoaded = allLoaded && loaded_[side] && comparison_->GetReader(side);
    }
    if (finished_ && named && allLoaded && Host().ReportResult) {
        switch (comparison_->Result()) {
        case drSame: Host().ReportResult(static_cast<QWidget*>(this), ZV_PCR_SAME); break;
        case drSimilar: Host().ReportResult(static_cast<QWidget*>(this), ZV_PCR_SIMILAR); break;
        case drDifferent: Host().ReportResult(static_cast<QWidget*>(this), ZV_PCR_DIFFERENT); break;
        default: break;
        }
    }
}

uint8_t TCellaraForm::FilterBits() const {
    return settings_.DisplayFilter;
}

void TCellaraForm::ApplyFilter(uint8_t bits) {
    // Stores the filter first, as painting asks FilterBits whether to draw the section lines. The
    // buttons are then set from the bits; their slots hang on triggered, so this does not call
    // back.
    ChangeSettings([bits](TCellaraSettings& v) { v.DisplayFilter = bits; });
    ShowAllAction->setChecked(bits == 15);
    JustDiffAction->setChecked(bits == 14);
    JustMatchAction->setChecked(bits == 1);
    // In the order of the buttons, each value being 1 shifted by the row kind: Match is kind 0,
    // Diff kind 3, Left kind 1 and Right kind 2.
    static const uint8_t componentBits[4] = {1, 8, 2, 4};
    for (int k = 0; k < 4; ++k)
        ComponentActions[k]->setChecked(bits & componentBits[k]);
    // After CompareAndShow the list is already empty, and saving now would overwrite the place
    // noted before the clear.
    if (List->GetRowCount() > 0) SavePosition();
    List->Clear();
    diffRows_ = diffSections_ = 0;
    const int32_t rows = comparison_->RowCount();
    // The number of result rows is the upper limit for the list, reached when nothing is filtered
    // out.
    List->SetRowCapacity(static_cast<size_t>(rows));
    List->BeginAddRows();
    bool previousDiffers = false;
    for (int32_t r = 0; r < rows; ++r) {
        const int kind = comparison_->RowKind(r);
        const bool differs = kind != 0;
        // A section starts at row 0 and wherever matching turns to differing or back. Kinds 0, 0,
        // 3, 1, 0 give starts at rows 0, 2 and 4, with two differing rows in one section. The
        // counts cover hidden rows as well, so the status text does not depend on the filter.
        const bool start = r == 0 || differs != previousDiffers;
        if (differs) {
            ++diffRows_;
            if (start) ++diffSections_;
        }
        previousDiffers = differs;
        // Bit k of the filter admits rows of kind k. The list keeps the result row as its value,
        // the link by which the rest of the window finds its data, and the section start as its
        // flag.
        if (bits & (1u << kind)) List->AddRow(start, static_cast<uint32_t>(r));
    }
    List->EndAddRows();
    RestorePosition();
    UpdateStatus();
}

void TCellaraForm::SetComponentFilter() {
    static const uint8_t componentBits[4] = {1, 8, 2, 4};
    // No button ticked gives 0, an empty grid. Match and Left give 1 | 2 = 3.
    uint8_t bits = 0;
    for (int k = 0; k < 4; ++k)
        if (ComponentActions[k]->isChecked()) bits |= componentBits[k];
    ApplyFilter(bits);
}

void TCellaraForm::SavePosition() {
    savedScroll_ = HorizontalScroll;
    const int32_t row = List->ItemIndex();
    // The caret is noted just when it lies on a listed row and the comparison may be read;
    // RestorePosition otherwise restores the horizontal scroll alone.
    savedCaret_ = row >= 0 && row < List->GetRowCount() && !busy_;
    if (!savedCaret_) return;
    savedDistance_ = row - List->TopRow();
    const int32_t result = static_cast<int32_t>(List->GetRowValue(row));
    // The row numbers within each file are kept, because the grid row and the result row can both
    // change with a filter or a new comparison. A side without a row here gives a negative number,
    // which is not searched for.
    savedLeft_ = RowIndex(1, result);
    savedRight_ = RowIndex(2, result);
}

void TCellaraForm::RestorePosition() {
    // Done even without a caret. A range that shrank meanwhile, as it does if the window is
    // resized while busy, may have moved the bar.
    HorzScrollBar->setValue(savedScroll_);
    if (!savedCaret_ || List->GetRowCount() == 0) return;
    for (int32_t g = 0; g < List->GetRowCount(); ++g) {
        const int32_t result = static_cast<int32_t>(List->GetRowValue(g));
        // The first row that carries either of the two old numbers wins, so a pair that has since
        // been split up is still found. If the filter hides the row, the caret is not restored.
        if ((savedLeft_ >= 0 && RowIndex(1, result) == savedLeft_) ||
            (savedRight_ >= 0 && RowIndex(2, result) == savedRight_)) {
            List->SetItemIndex(g);
            // Puts the row at its old height in the view. A caret at 12 with the top at 10 has
            // distance 2; found again at 7, it gives a top row of 5, and near the start the top
            // stops at 0.
            List->SetTopRow(std::max(0, g - savedDistance_));
            return;
        }
    }
}

void TCellaraForm::RebuildHeaders() {
    // Column order, visibility or width may have changed, so the ranges are worked out again
    // before the four areas that draw columns are repainted.
    UpdateScrollRange();
    Headers->update();
    DetailsHeader->update();
    List->viewport()->update();
    Details->update();
}

void TCellaraForm::UpdateScrollRange() {
    int total = 0;
    // The widths belong to the worker while busy, so the total stays 0 until the comparison is
    // back.
    if (!busy_)
        for (int32_t c = 0; c < comparison_->CompareCount(); ++c)
            if (comparison_->ColumnVisible(c)) total += comparison_->ColumnWidth(c);
    const int page = std::max(1, HalfWidth(1));
    // The range is what does not fit in one half. A total of 500 in a half of 300 scrolls from 0
    // to 200; a total of 200 gives 0 to 0. The page is measured on the left half, though both
    // halves scroll together.
    HorzScrollBar->setRange(0, std::max(10, total) - std::min(page, std::max(10, total)));
    HorzScrollBar->setPageStep(page);
    HorzScrollBar->setSingleStep(std::max(1, charWidth_));
    if (auto* detailsScroll = findChild<QScrollBar*>("DetailsScroll")) {
        // The pane shows one side over its whole width, so its range is counted against that width
        // and not against a half.
        detailsScroll->setRange(0, std::max(0, total - Details->width()));
        detailsScroll->setPageStep(std::max(1, Details->width()));
    }
}

int32_t TCellaraForm::CaretResultRow() const {
    const int32_t row = List->ItemIndex();
    // Translates the caret to a result row. -1 covers no caret, an emptied list and a running
    // comparison, so callers need a single test.
    if (busy_ || row < 0 || row >= List->GetRowCount()) return -1;
    return static_cast<int32_t>(List->GetRowValue(row));
}

std::string TCellaraForm::StatusText() const {
    return SummaryPanel->text().toStdString();
}

std::string TCellaraForm::RowNumberText(int side) const {
    return (side == 1 ? LeftRowPanel : RightRowPanel)->text().toStdString();
}

void TCellaraForm::UpdateStatus() {
    QString summary;
    // An unfinished run comes first, as its counts cover part of the files at best; an error leads
    // here as well. With one file there is nothing to compare and the text stays empty. Five rows
    // in two sections read "5 line(s) different, in 2 section(s)"; when each section has one row,
    // the second number is left out.
    if (!finished_ && (comparison_->GetReader(1) || comparison_->GetReader(2)))
        summary = "Load Cancelled";
    else if (comparison_->GetReader(1) && comparison_->GetReader(2))
        summary = diffRows_ == 0              ? QString("Files match")
                  : diffRows_ == diffSections_ ? QString::asprintf("%d line(s) different", diffRows_)
                                               : QString::asprintf("%d line(s) different, in %d section(s)", diffRows_,
                                                                   diffSections_);
    SummaryPanel->setText(summary);
    const int32_t result = CaretResultRow();
    for (int side = 1; side <= 2; ++side) {
        // Shown counting from 1, the way GoToRow takes its number; a side without a row at the
        // caret shows nothing.
        const int32_t index = result < 0 ? -1 : RowIndex(side, result);
        (side == 1 ? LeftRowPanel : RightRowPanel)->setText(index < 0 ? QString() : QString::number(index + 1));
    }
    Details->update();
    UpdateWalkButtons();
}

void TCellaraForm::UpdateMenus() {
    const bool any = !LeftName.empty() || !RightName.empty();
    CopyAction->setEnabled(any);
    CopyBothAction->setEnabled(any);
    for (int side = 1; side <= 2; ++side) {
        QAction* a = side == 1 ? FirstLineLeft : FirstLineRight;
        // A running comparison leaves the item disabled, as the reader is then in the worker's
        // hands.
        const TCLReader* reader = busy_ ? nullptr : comparison_->GetReader(side);
        a->setEnabled(reader != nullptr);
        a->setChecked(reader && !reader->HasHeading);
    }
}

// ---- Drawing ------------------------------------------------------------------------

void TCellaraForm::DrawSideRow(QPainter& painter, int side, int32_t row, bool stripe, bool selected, const QRect& rect,
                               int scroll, bool grid) {
    // Paints the visible columns of one side of a result row into rect, starting scroll pixels to
    // the left. With one file loaded nothing can differ, so the plain colours of class 0 are used
    // throughout.
    const TCellaraSettings& s = settings_;
    const QPalette& pal = List->palette();
    const bool oneFile = !(comparison_->GetReader(1) && comparison_->GetReader(2));
    QColor background;
    if (selected && side == FocusedSide && List->hasFocus())
        background = ColorFromTColor(s.SelectedBG);
    else if (s.UseStripes)
        background = ColorFromTColor(stripe ? s.StripeColor : s.Colors[0].Background);
    else
        background = ColorFromTColor(oneFile ? s.Colors[0].Background : s.Colors[comparison_->RowClass(row)].Background);
    painter.save();
    // Cells are placed by their full width, and this clip keeps those that are partly scrolled out
    // from reaching the other half.
    painter.setClipRect(rect);
    const bool missingRow = comparison_->IsMissing(side, row);
    const bool rowEqual = comparison_->RowShowsEqual(row);
    const QFontMetrics metrics(painter.font());
    // Centres the text between ascent and descent. In a row 20 high with ascent 12 and descent 4,
    // the baseline lies at (20 + 12 - 4) / 2 = 14, so the glyphs span 2 to 18.
    const int baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
    int x = rect.left() - scroll;
    for (int32_t c = 0; c < comparison_->CompareCount(); ++c) {
        if (!comparison_->ColumnVisible(c)) continue;
        const int w = comparison_->ColumnWidth(c);
        const QRect cell(x, rect.top(), w, rect.height());
        x += w;
        if (cell.right() < rect.left()) continue;
        if (cell.left() > rect.right()) break;
        // Covers two cases: the side has no row here, or the row exists but the side has no such
        // column. Neither has a text to draw.
        if (missingRow || comparison_->ColumnMissing(side, c)) {
            if (s.Crosshatch) {
                painter.fillRect(cell, background);
                painter.fillRect(cell, QBrush(QColor(Qt::lightGray), Qt::BDiagPattern));
            } else {
                painter.fillRect(cell, ColorFromTColor(selected ? s.SelectedBG : s.MissingColor));
            }
        } else {
            painter.fillRect(cell, background);
            const TColorPair& swatch = s.Colors[oneFile ? 0 : comparison_->CellClass(row, c)];
            QColor text = ColorFromTColor(swatch.Text);
            // In a row that differs, the cells that agree get their own text colour, which makes
            // the differing ones stand out; in a row shown as equal the class colour stays.
            if (!oneFile && comparison_->CellShowsEqual(row, c) && !rowEqual) text = ColorFromTColor(s.NotDifferentFG);
            QFont font = painter.font();
            // Bold and italic are both set for each cell, on or off, because the painter's font
            // carries over from the cell before.
            font.setBold(swatch.Bold);
            font.setItalic(swatch.Italic);
            painter.setFont(font);
            painter.setPen(text);
            QString value = QString::fromStdU16String(CellText(side, row, c));
            if (s.ShowWhitespace) {
                // Replaces the characters in the copy to be painted; searching and copying still
                // work on the cell's real text.
                value.replace(QChar('\t'), QChar(static_cast<char16_t>(s.VisTab)));
                value.replace(QChar(' '), QChar(static_cast<char16_t>(s.VisSpace)));
            } else {
                value.replace(QChar('\t'), QChar(' '));
            }
            painter.save();
            // Stops a long value one pixel short of the cell's right edge, where the column line
            // goes, and also keeps it inside the half.
            painter.setClipRect(cell.adjusted(0, 0, -1, 0).intersected(rect));
            if (comparison_->ColumnNumeric(c))
                painter.drawText(cell.right() - 4 - QFontMetrics(font).horizontalAdvance(value), baseline, value);
            else
                painter.drawText(cell.left() + 4, baseline, value);
            painter.restore();
        }
        // Drawn after the fills, which would cover the line otherwise.
        painter.setPen(QColor(Qt::gray));
        painter.drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
    }
    // Fills what is left beyond the last column, since the loop paints just the cells.
    if (x < rect.right())
        painter.fillRect(QRect(x, rect.top(), rect.right() - x + 1, rect.height()),
                         grid ? pal.color(QPalette::Base) : palette().color(QPalette::Button));
    painter.restore();
}

// ---- Moving between differences, go to, find ------------------------------------------

int32_t TCellaraForm::FindNext(int32_t from) const {
    const bool section = settings_.WalkSection;
    // Returns the next row after from that shows a difference, or -1. When walking by section it
    // first moves on to the next section start: with starts at 0, 2, 4 and 6, and rows 2, 3, 6 and
    // 7 differing, FindNext(2) gives 6, while walking by row gives 3. Passing -1 searches from the
    // top.
    int32_t g = from + 1;
    if (section)
        while (g < List->GetRowCount() && !List->GetRowFlag(g))
            ++g;
    for (; g < List->GetRowCount(); ++g)
        if (!comparison_->RowShowsEqual(static_cast<int32_t>(List->GetRowValue(g)))) return g;
    return -1;
}

int32_t TCellaraForm::FindPrevious(int32_t from) const {
    const bool section = settings_.WalkSection;
    // A start at or beyond the row count means from the end; the list's size is used so that no
    // row past the last is read.
    int32_t g = std::min(from, List->GetRowCount());
    if (section) {
        // Goes back to the start of the section from lies in, so that this section is not found
        // again. With starts at 0, 2, 4 and 6, and rows 2, 3, 6 and 7 differing, FindPrevious(7)
        // goes to 6 and then finds 2, the first row of the section before.
        while (g > 0 && g < List->GetRowCount() && !List->GetRowFlag(g))
            --g;
        for (--g; g >= 0; --g)
            if (List->GetRowFlag(g) && !comparison_->RowShowsEqual(static_cast<int32_t>(List->GetRowValue(g)))) return g;
        return -1;
    }
    for (--g; g >= 0; --g)
        if (!comparison_->RowShowsEqual(static_cast<int32_t>(List->GetRowValue(g)))) return g;
    return -1;
}

void TCellaraForm::UpdateWalkButtons() {
    // In the other modes the end of the list still leads somewhere, to a wrap or to the next file.
    // A disabled action would not react to its key, so both stay enabled.
    if (settings_.WalkMode != 0) {
        NextAction->setEnabled(true);
        PrevAction->setEnabled(true);
        return;
    }
    const int32_t caret = List->ItemIndex();
    NextAction->setEnabled(FindNext(caret) >= 0);
    PrevAction->setEnabled(caret > 0 && FindPrevious(caret) >= 0);
}

void TCellaraForm::MoveCaret(int32_t g, bool forward) {
    // Callers may pass the -1 of a failed search; nothing moves then.
    if (g < 0 || g >= List->GetRowCount()) return;
    const TCellaraSettings& s = settings_;
    const int32_t visible = std::max(1, List->viewport()->height() / std::max(1, List->GetRowHeight()));
    List->SetItemIndex(g);
    const int32_t top = List->TopRow();
    // Keeps three rows in view on each side of the target. With 20 visible rows and the top at
    // 100, rows 103 to 116 need no scrolling; row 117 makes 114 the top row.
    if (g < top + 3 || g > top + visible - 4) List->SetTopRow(std::max(0, g - 3));
    // Runs to the last row before the next section start, or to the end of the list.
    int32_t end = g;
    while (end + 1 < List->GetRowCount() && !List->GetRowFlag(end + 1))
        ++end;
    // Scrolls on so that a section going forward is seen to its end, if it fits. With 20 visible
    // rows, the target at 110 and the end at 125, min(107, 106) makes 106 the top and 125 the last
    // row. With the end at 140, min(107, 121) keeps the start in view instead.
    if (s.WalkSection && forward && end >= List->TopRow() + visible)
        List->SetTopRow(std::max(0, std::min(g - 3, end - visible + 1)));
    if (s.WalkSection && s.WalkSelect)
        for (int32_t r = g; r <= end; ++r)
            List->SetRowSelected(r, true);
    // The details pane shows the first differing cell.
    const int32_t result = static_cast<int32_t>(List->GetRowValue(g));
    for (int32_t c = 0; c < comparison_->CompareCount(); ++c) {
        if (!comparison_->ColumnVisible(c) || comparison_->CellShowsEqual(result, c)) continue;
        // Scrolls the pane just when the column starts outside it or within its last 100 pixels,
        // and then leaves 100 pixels to its left. In a pane 600 wide at scroll 0, a column at 550
        // sets the bar to 450.
        const int left = ColumnLeft(c);
        auto* bar = findChild<QScrollBar*>("DetailsScroll");
        if (bar && (left < Details->Scroll || left > Details->Scroll + Details->width() - 100))
            bar->setValue(std::max(0, left - 100));
        break;
    }
    UpdateStatus();
}

void TCellaraForm::EndOfDifferences(bool next) {
    const TCellaraSettings& s = settings_;
    const uint8_t bits = FilterBits();
    // The counts include rows the filter hides, so differences can exist with none listed; the
    // message then names the filter as the cause.
    const std::string message = diffRows_ > 0 && (bits == 0 || bits == 1) ? "Differences hidden by display filter"
                                : next                                   ? "Next difference not found."
                                                                         : "Prev difference not found.";
    if (s.WalkBeep) QApplication::beep();
    // Mode 1 goes round to the other end. Mode 2, further down, offers the next file; with
    // neither, the beep is the whole reaction.
    if (s.WalkMode == 1) {
        const int32_t caret = List->ItemIndex();
        const int32_t g = next ? FindNext(-1) : FindPrevious(List->GetRowCount());
        // The hit has to lie on the far side of the caret. If the sole difference is the one the
        // caret is on, the search comes back to it and the message is shown instead of a move.
        if (g >= 0 && (next ? g < caret : g > caret)) return MoveCaret(g, next);
        if (!s.WalkBeep) ShowPluginBox(TPluginBox::Information, message);
        return;
    }
    if (s.WalkMode != 2) return;
    if (HostListsWindows()) {
        if (s.WalkConfirm &&
            QMessageBox::question(this, Caption, Q(message + "\n\nOpen next file with difference?"),
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), next ? 1 : 2);
    } else if (!s.WalkBeep) {
        ShowPluginBox(TPluginBox::Warning, message);
    }
}

void TCellaraForm::NextDifference() {
    const int32_t g = FindNext(List->ItemIndex());
    if (g < 0) return EndOfDifferences(true);
    // Cleared before the move, because MoveCaret may select the whole section it arrives at and a
    // later clear would undo that.
    List->ClearSelection();
    MoveCaret(g, true);
}

void TCellaraForm::PreviousDifference() {
    // With no caret the search starts past the last row, so the last difference is found first.
    const int32_t caret = List->ItemIndex() < 0 ? List->GetRowCount() : List->ItemIndex();
    const int32_t g = FindPrevious(caret);
    if (g < 0) return EndOfDifferences(false);
    List->ClearSelection();
    MoveCaret(g, false);
}

bool TCellaraForm::GoToRow(int side, int32_t number) {
    FocusedSide = side;
    nameHeader_->update();
    // The user counts rows from 1, the tables from 0: number 5 looks for index 4.
    const int32_t wanted = number - 1;
    auto indexAt = [&](int32_t g) { return RowIndex(side, static_cast<int32_t>(List->GetRowValue(g))); };
    int32_t lo = 0, hi = List->GetRowCount() - 1, found = -1;
    // A binary search over the listed rows, which rests on this side's indices rising down the
    // grid. A row hidden by the filter is not listed and so is reported as not found.
    while (lo <= hi && found < 0) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t at = indexAt(mid);
        // The search has already narrowed the range to lo to hi, so the row-by-row scan covers
        // just that part.
        if (at < 0) {
            // A row without this side: the order cannot be read here.
            for (int32_t g = lo; g <= hi && found < 0; ++g)
                if (indexAt(g) == wanted) found = g;
            break;
        }
        if (at == wanted) found = mid;
        else if (at < wanted) lo = mid + 1;
        else hi = mid - 1;
    }
    if (found < 0) {
        ShowPluginBox(TPluginBox::Information, "Row number not found");
        return false;
    }
    List->ClearSelection();
    MoveCaret(found);
    return true;
}

void TCellaraForm::ShowGoToDialog() {
    TGoToDlg dialog(this, FocusedSide, GoToRowNumber);
    // The dialog points out that the numbers are then positions in the sorted tables, not lines of
    // the files.
    dialog.SetSorted(comparison_->Sort());
    if (dialog.exec() != QDialog::Accepted) return;
    // Kept even when the row is not found, so the dialog offers the same number next time.
    GoToRowNumber = dialog.RowNumber();
    GoToRow(dialog.Side(), GoToRowNumber);
}

void TCellaraForm::Find(const std::string& text, bool matchCase, bool wholeWord) {
    findText_ = text;
    findCase_ = matchCase;
    findWhole_ = wholeWord;
    FindAgain();
}

void TCellaraForm::FindAgain() {
    if (findText_.empty()) return ShowPluginBox(TPluginBox::Information, "Nothing to search for");
    const std::u16string needle = QString::fromStdString(findText_).toStdU16String();
    // Starts below the caret, so a repeated search moves on even if the caret's row holds further
    // hits. It stops at the last row and does not start over at the top.
    for (int32_t g = List->ItemIndex() + 1; g < List->GetRowCount(); ++g) {
        const int32_t result = static_cast<int32_t>(List->GetRowValue(g));
        for (int side = 1; side <= 2; ++side)
            for (int32_t c = 0; c < comparison_->CompareCount(); ++c) {
                // Hidden columns are left out, as a hit in them could not be seen.
                if (!comparison_->ColumnVisible(c) || comparison_->IsMissing(side, result)) continue;
                // The dialog asks for matching case while the comparison takes a flag for ignoring
                // it, hence the negation.
                if (CellMatches(CellText(side, result, c), needle, !findCase_, findWhole_)) {
                    List->ClearSelection();
                    MoveCaret(g);
                    return;
                }
            }
    }
    ShowPluginBox(TPluginBox::Information, "Match not found");
}

void TCellaraForm::ShowFindDialog() {
    QDialog dialog(this);
    dialog.setWindowTitle("Find");
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    auto* prompt = new QLabel("Fi&nd what:", &dialog);
    row->addWidget(prompt);
    // Filled with the last text, which is selected further down, so typing replaces it and Enter
    // repeats it.
    auto* text = new QLineEdit(Q(findText_), &dialog);
    prompt->setBuddy(text);
    row->addWidget(text);
    layout->addLayout(row);
    auto* whole = new QCheckBox("Match &whole word only", &dialog);
    auto* matchCase = new QCheckBox("Match &case", &dialog);
    whole->setChecked(findWhole_);
    matchCase->setChecked(findCase_);
    layout->addWidget(whole);
    layout->addWidget(matchCase);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("&Find Next");
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    text->selectAll();
    if (dialog.exec() != QDialog::Accepted) return;
    Find(text->text().toStdString(), matchCase->isChecked(), whole->isChecked());
}

// ---- Columns --------------------------------------------------------------------------

void TCellaraForm::SetHandling(int32_t column, uint8_t handling) {
    // How a column takes part decides which rows pair up and differ, so a full comparison follows,
    // unlike in HideColumn.
    comparison_->SetColumnHandling(column, static_cast<TColumnHandling>(handling));
    CompareAndShow();
}

void TCellaraForm::ToggleNumeric(int32_t column) {
    comparison_->SetColumnNumeric(column, !comparison_->ColumnNumeric(column));
    CompareAndShow();
}

void TCellaraForm::HideColumn(int32_t column) {
    comparison_->SetColumnVisible(column, false);
    RebuildHeaders();
}

void TCellaraForm::SetFirstLineIsData(int side, bool isData) {
    // Turns the first line from heading into data or back, which adds or takes away a row; the
    // tables are therefore compared again.
    comparison_->SetFirstLineIsData(side, isData);
    CompareAndShow();
}

void TCellaraForm::FillUnhideMenu() {
    UnhideMenu->clear();
    const int32_t hidden = comparison_->HiddenColumnCount();
    for (int32_t n = 0; n < hidden; ++n)
        UnhideMenu->addAction(QString::fromStdU16String(comparison_->HiddenColumnTitle(n)).replace("&", "&&"), this,
                              [this, n] {
                                  int32_t seen = 0;
                                  for (int32_t c = 0; c < comparison_->CompareCount(); ++c)
                                      if (!comparison_->ColumnVisible(c) && seen++ == n) {
                                          comparison_->SetColumnVisible(c, true);
                                          break;
                                      }
                                  RebuildHeaders();
                              });
    if (hidden >= 2)
        UnhideMenu->addAction("Choose...", this, [this] {
            Guarded([this] {
                std::vector<TColumnDlg::TItem> items;
                // Runs parallel to items: entry k names the column whose tick is in items[k].
                std::vector<int32_t> columns;
                for (int32_t c = 0; c < comparison_->CompareCount(); ++c)
                    if (!comparison_->ColumnVisible(c)) {
                        items.push_back({QString::fromStdU16String(comparison_->ColumnTitle(c)).toStdString(), false});
                        columns.push_back(c);
                    }
                TColumnDlg dialog(this, "Unhide Columns", items);
                if (dialog.exec() != QDialog::Accepted) return;
                for (size_t k = 0; k < items.size(); ++k)
                    if (items[k].Ticked) comparison_->SetColumnVisible(columns[k], true);
                RebuildHeaders();
            });
        });
}

void TCellaraForm::FillRestoreMenu() {
    RestoreMenu->clear();
    const int32_t removed = comparison_->RemovedColumnCount();
    for (int32_t n = 0; n < removed; ++n)
        RestoreMenu->addAction(QString::fromStdU16String(comparison_->RemovedColumnTitle(n)).replace("&", "&&"), this,
                               [this, n] {
                                   Guarded([this, n] {
                                       comparison_->RestoreColumn(n);
                                       // A restored column takes part in the comparison again, so
                                       // the rows are compared anew and not just redrawn.
                                       CompareAndShow();
                                   });
                               });
    if (removed >= 1)
        RestoreMenu->addAction("Choose...", this, [this] {
            Guarded([this] {
                std::vector<TColumnDlg::TItem> items;
                for (int32_t n = 0; n < comparison_->RemovedColumnCount(); ++n)
                    items.push_back({QString::fromStdU16String(comparison_->RemovedColumnTitle(n)).toStdString(), false});
                TColumnDlg dialog(this, "Restore Columns", items);
                if (dialog.exec() != QDialog::Accepted) return;
                // From the last: each restored column leaves the removed list.
                for (size_t k = items.size(); k-- > 0;)
                    if (items[k].Ticked) comparison_->RestoreColumn(static_cast<int32_t>(k));
                CompareAndShow();
            });
        });
}

QMenu* TCellaraForm::BuildColumnMenu(int32_t column) {
    auto* menu = new QMenu(this);
    // popup returns at once, so nobody is left to delete the menu; it goes when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto run = [this](std::function<void()> fn) { return [this, fn] { Guarded(fn); }; };
    menu->addAction("Hide This Column", this, run([this, column] { HideColumn(column); }));
    if (comparison_->HiddenColumnCount() > 0) {
        FillUnhideMenu();
        // The submenu is the one from the menu bar. addMenu does not take ownership of a menu
        // passed in, so it survives the deletion of this one.
        menu->addMenu(UnhideMenu);
    }
    menu->addAction("Remove This Column", this, run([this, column] { SetHandling(column, chRemoved); }));
    if (comparison_->RemovedColumnCount() > 0) {
        FillRestoreMenu();
        menu->addMenu(RestoreMenu);
    }
    menu->addSeparator();
    const char* captions[3] = {"Standard Column", "Key Column", "Unimportant Column"};
    const uint8_t handlings[3] = {chStandard, chKey, chUnimportant};
    for (int k = 0; k < 3; ++k) {
        // The handling is captured by value, as the array is a local that is gone by the time the
        // item is chosen.
        QAction* a = menu->addAction(captions[k], this, run([this, column, h = handlings[k]] { SetHandling(column, h); }));
        a->setCheckable(true);
        a->setChecked(comparison_->ColumnHandling(column) == handlings[k]);
    }
    QAction* numeric = menu->addAction("Numeric Column", this, run([this, column] { ToggleNumeric(column); }));
    numeric->setCheckable(true);
    numeric->setChecked(comparison_->ColumnNumeric(column));
    menu->addSeparator();
    menu->addAction("Reset Width", this, run([this, column] {
        comparison_->AutoSizeColumn(column);
        RebuildHeaders();
    }));
    return menu;
}

void TCellaraForm::ShowColumnMenu(int32_t column, const QPoint& global) {
    // The click was queued, and since then a comparison may have started or columns gone, so the
    // column is checked again.
    if (busy_ || column < 0 || column >= comparison_->CompareCount()) return;
    BuildColumnMenu(column)->popup(global);
}

// ---- Rules ----------------------------------------------------------------------------

void TCellaraForm::EditRules(bool fromMenu) {
    // The dialog works on a copy of the rules. Until it is accepted the comparison is not touched,
    // so Cancel has nothing to undo.
    TRules rules;
    comparison_->SaveToRules(rules);
    std::vector<std::string> fields[2];
    const int32_t columns = comparison_->ColumnCount();
    for (int side = 1; side <= 2; ++side) {
        TCLReader* reader = comparison_->GetReader(side);
        if (!reader) continue;
        std::vector<std::string>& list = fields[side - 1];
        for (int32_t f = 0; f < reader->FieldCount(); ++f)
            list.push_back(WideToUtf8(ColumnLetters(f)) + ": " + WideToUtf8(reader->GetColumn(f).Heading));
        // Fills the list up to the common number of columns with letters that have no heading. A
        // file with 3 fields among 5 columns gets two such entries, so both lists can be chosen
        // from by position.
        while (static_cast<int32_t>(list.size()) < columns)
            list.push_back(WideToUtf8(ColumnLetters(static_cast<int32_t>(list.size()))) + ":");
    }
    TRulesDlg dialog(this, rules, fields[0], fields[1]);
    if (dialog.exec() != QDialog::Accepted) return;
    if (fromMenu) {
        SavePosition();
        List->Clear();
    }
    comparison_->ApplyRules(rules);
    // A rules file that cannot be written still leaves the grid compared.
    std::exception_ptr saveError;
    if (dialog.SaveConfiguration()) {
        // The rules go next to the left file, or the right one if there is no left name;
        // "list.csv" gives "list.zvcl". WriteRules takes them from the comparison, so they must
        // have been applied before.
        const std::string& file = !LeftName.empty() ? LeftName : RightName;
        try {
            if (!file.empty()) WriteRules(ChangeFileExt(file, ".zvcl"));
        } catch (...) {
            saveError = std::current_exception();
        }
    }
    if (fromMenu) CompareAndShow();
    // Raised after the comparison, so the user sees the new result as well as the error.
    if (saveError) std::rethrow_exception(saveError);
}

void TCellaraForm::WriteRules(const std::string& path) {
    TRules rules;
    comparison_->SaveToRules(rules);
    // A compared table may carry the rules file's name.
    if (LocalFiles && IsComparedFile(path, LeftName, RightName))
        throw EZVException("The rules file would replace a compared file: " + path);
    rules.SaveToFile(path, LocalFiles ? nullptr : PluginFileServices());
}

void TCellaraForm::SaveRulesAsDefault() {
    const std::string& file = !LeftName.empty() ? LeftName : RightName;
    if (file.empty()) return;
    // Takes the left file's folder, or the right one's when no left name is set; without either
    // there is no folder to write to.
    WriteRules(ExtractFolderPart(file) + "Default.zvcl");
}

void TCellaraForm::SaveRulesAs() {
    const std::string& file = !LeftName.empty() ? LeftName : RightName;
    QFileDialog dialog(this, "Save Rules As", QString(), RulesFilter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("zvcl");
    // Proposes the name EditRules would use, provided that the compared file exists on disk;
    // otherwise the dialog opens without a name.
    if (!file.empty() && QFileInfo::exists(Q(file))) dialog.selectFile(Q(ChangeFileExt(file, ".zvcl")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    WriteRules(dialog.selectedFiles().front().toStdString());
}

// ---- Copy, export, report ---------------------------------------------------------------

namespace {

void ToClipboard(const std::u16string& text) {
    // An empty text clears the clipboard.
    if (text.empty()) QApplication::clipboard()->clear();
    else QApplication::clipboard()->setText(QString::fromStdU16String(text));
}

} // namespace

void TCellaraForm::Copy() {
    if (List->ItemIndex() < 0) return;
    // Collects result rows from grid rows, so the copy follows the grid's order and leaves out
    // what the filter hides.
    std::vector<int32_t> rows;
    for (int32_t g = 0; g < List->GetRowCount(); ++g)
        if (List->IsRowSelected(g)) rows.push_back(static_cast<int32_t>(List->GetRowValue(g)));
    ToClipboard(JoinLines(CopyLines(*comparison_, rows, FocusedSide), u"\n"));
}

void TCellaraForm::CopyBoth() {
    if (List->ItemIndex() < 0) return;
    std::vector<int32_t> rows;
    for (int32_t g = 0; g < List->GetRowCount(); ++g)
        if (List->IsRowSelected(g)) rows.push_back(static_cast<int32_t>(List->GetRowValue(g)));
    // Side 0 asks CopyLines for both sides, where Copy passes the focused one.
    ToClipboard(JoinLines(CopyLines(*comparison_, rows, 0), u"\n"));
}

void TCellaraForm::ExportToFile(const std::string& path) {
    // Works from the comparison itself and not from the list, so the selection plays no part.
    // ExportToClipboard uses the same lines.
    WriteExportFile(path, ExportLines(*comparison_, LeftName, RightName));
}

void TCellaraForm::ExportToClipboard() {
    ToClipboard(JoinLines(ExportLines(*comparison_, LeftName, RightName), u"\r\n", true));
}

bool TCellaraForm::PrintReportTo(QPrinter& printer, bool useColor) {
    TZVReport report;
    const TCellaraSettings& s = settings_;
    const std::string when = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
    BuildDataReport(report, *comparison_, LeftName, RightName, useColor, when, s.ReportFont1, s.ReportFont2);
    // Set before printing starts, as the page layout has to be known when the report is laid out.
    printer.setPageOrientation(QPageLayout::Landscape);
    return PrintReport(report, printer, false, this);
}

void TCellaraForm::ShowReportDialog() {
    std::string headerFont = settings_.ReportFont1, bodyFont = settings_.ReportFont2;
    TReportDlg dialog(this, headerFont, bodyFont);
    if (dialog.exec() != QDialog::Accepted) return;
    // Stored as soon as the dialog is accepted, so the chosen fonts are kept even if the file
    // dialog that follows is cancelled.
    ChangeSettings([&](TCellaraSettings& v) {
        v.ReportFont1 = headerFont;
        v.ReportFont2 = bodyFont;
    });
    TBusyCursor busy;
    switch (dialog.GetDestination()) {
    case TReportDlg::rdFile: {
        QFileDialog save(this, "Save Report", "Output.csv", "Text Files (*.csv *.prn *.txt);;All files (*)");
        save.setOption(QFileDialog::DontUseNativeDialog);
        save.setAcceptMode(QFileDialog::AcceptSave);
        save.setDefaultSuffix("csv");
        if (save.exec() != QDialog::Accepted || save.selectedFiles().isEmpty()) return;
        ExportToFile(save.selectedFiles().front().toStdString());
        break;
    }
    case TReportDlg::rdClipboard: ExportToClipboard(); break;
    default: {
        QPrinter printer(QPrinter::HighResolution);
        PrintReportTo(printer, dialog.GetUseColor());
    }
    }
}

TCompareStats TCellaraForm::ComparisonStats() const {
    TCompareStats stats;
    const TDataCounts counts = CountRows(*comparison_);
    stats.Matching = counts.Matching;
    stats.LeftOnly = counts.LeftOnly;
    stats.RightOnly = counts.RightOnly;
    stats.Important = counts.Important;
    stats.Unimportant = counts.Unimportant;
    stats.Sections = counts.Sections;
    return stats;
}

void TCellaraForm::ShowComparisonInfo() {
    TCompareStatsDlg dialog(this, ComparisonStats(), settings_.SimilarAreExact);
    dialog.exec();
}

void TCellaraForm::ShowOptions() {
    if (Host().ShowOptions) Host().ShowOptions(PluginModuleHandle());
}

// ---- Keys, mouse, closing -----------------------------------------------------

void TCellaraForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::ControlModifier) {
        // Queued so that the key event is finished before closing can take the window apart.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    TViewerForm::keyPressEvent(event);
}

bool TCellaraForm::eventFilter(QObject* watched, QEvent* event) {
    // Keys are taken here before the list handles them. Returning true keeps a key from the list;
    // a break lets it go on there.
    if (watched == List && event->type() == QEvent::KeyPress && !busy_) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers();
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const bool right = key->key() == Qt::Key_Right;
            if (mods == Qt::AltModifier) {
                // Moving the splitter changes both halves, so the scroll range, headers and names
                // have to follow the new widths.
                List->SplitterOffset += right ? 100 : -100;
                RebuildHeaders();
                nameHeader_->update();
            } else if (mods == Qt::ControlModifier) {
                // Scrolls by one half less four characters, so some text stays in view as a guide.
                // A viewport of 800 with characters of 8 gives (800 / 2 / 8 - 4) * 8 = 368 pixels;
                // a very narrow one still moves by one character.
                const int step = std::max(1, (List->viewport()->width() / 2 / charWidth_) - 4) * charWidth_;
                HorzScrollBar->setValue(HorzScrollBar->value() + (right ? step : -step));
            } else {
                FocusedSide = right ? 2 : 1;
                nameHeader_->update();
                List->viewport()->update();
            }
            return true;
        }
        case Qt::Key_Menu: {
            // On the caret row.
            const int32_t g = std::max(0, List->ItemIndex() - List->TopRow());
            ShowGridMenu(List->viewport()->mapToGlobal(
                QPoint(HalfLeft(FocusedSide) + 20, g * List->GetRowHeight() + List->GetRowHeight() / 2)));
            return true;
        }
        case Qt::Key_Insert:
            if (mods == Qt::ControlModifier) {
                Guarded([this] { Copy(); });
                return true;
            }
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // The list moves its caret after this filter returns, so the status is read once
            // control is back in the event loop.
            QTimer::singleShot(0, this, [this] { UpdateStatus(); });
            break;
        default: break;
        }
    }
    if (watched == List->viewport() && !busy_) {
        if (event->type() == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const int x = static_cast<int>(mouse->position().x());
            const int middle = List->viewport()->width() / 2 + List->SplitterOffset;
            if (dragging_) {
                // Stored as a distance from the centre, as HalfLeft and HalfWidth expect: x = 450
                // in a viewport 800 wide gives 50.
                List->SplitterOffset = x - List->viewport()->width() / 2;
                RebuildHeaders();
                nameHeader_->update();
                return true;
            }
            List->viewport()->setCursor(std::abs(x - middle) <= 2 ? Qt::SplitHCursor : Qt::ArrowCursor);
        }
        if (event->type() == QEvent::MouseButtonRelease && dragging_) {
            // Ends the drag that ClickInGrid began; moves after this just change the cursor again.
            dragging_ = false;
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            Guarded([&] { ClickInGrid(static_cast<QMouseEvent*>(event)); });
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            // The press that comes before a double click has already put the caret on the row, so
            // the caret tells which section is meant.
            const int32_t g = List->ItemIndex();
            if (g >= 0 && !comparison_->RowShowsEqual(static_cast<int32_t>(List->GetRowValue(g)))) {
                int32_t first = g, last = g;
                // Widens the selection to the whole section: back to its flagged first row and on
                // to the row before the next flag. With flags at 2 and 6, a double click on row 4
                // selects 2 to 5.
                while (first > 0 && !List->GetRowFlag(first))
                    --first;
                while (last + 1 < List->GetRowCount() && !List->GetRowFlag(last + 1))
                    ++last;
                for (int32_t r = first; r <= last; ++r)
                    List->SetRowSelected(r, true);
            }
            return true;
        }
    }
    // Also runs while busy, where UpdateScrollRange does without the widths.
    if (watched == List->viewport() && event->type() == QEvent::Resize) UpdateScrollRange();
    return TViewerForm::eventFilter(watched, event);
}

void TCellaraForm::ClickInGrid(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int middle = List->viewport()->width() / 2 + List->SplitterOffset;
    List->setFocus();
    // Two pixels either way count as the splitter, matching the cursor shown in eventFilter. A
    // press there starts a drag and changes neither focus nor caret.
    if (event->button() == Qt::LeftButton && std::abs(at.x() - middle) <= 2) {
        dragging_ = true;
        return;
    }
    FocusedSide = at.x() < middle ? 1 : 2;
    nameHeader_->update();
    const int32_t g = List->TopRow() + at.y() / std::max(1, List->GetRowHeight());
    // The space below the last row still sets the focused side but leaves caret and selection
    // alone.
    if (g >= List->GetRowCount()) return;
    // Read before SetItemIndex moves the caret, as a Shift click selects from the old caret to the
    // clicked row in either direction.
    const int32_t anchor = List->ItemIndex();
    const bool wasSelected = List->IsRowSelected(g);
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        List->SetItemIndex(g);
        // SetItemIndex selects only the caret row: keep the others.
        for (int32_t r = 0; r < List->GetRowCount(); ++r)
            if (r != g && List->IsRowSelected(r)) List->SetRowSelected(r, true);
        List->SetRowSelected(g, !wasSelected);
    } else if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) && anchor >= 0) {
        List->SetItemIndex(g);
        for (int32_t r = std::min(anchor, g); r <= std::max(anchor, g); ++r)
            List->SetRowSelected(r, true);
    } else if (event->button() != Qt::RightButton || !wasSelected) {
        List->SetItemIndex(g);
    }
    UpdateStatus();
    if (event->button() == Qt::RightButton) ShowGridMenu(List->viewport()->mapToGlobal(at));
}

void TCellaraForm::ShowGridMenu(const QPoint& global) {
    if (LeftName.empty() && RightName.empty()) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* firstLine = menu->addAction("First Line is Data");
    firstLine->setCheckable(true);
    const TCLReader* reader = comparison_->GetReader(FocusedSide);
    firstLine->setEnabled(reader != nullptr);
    firstLine->setChecked(reader && !reader->HasHeading);
    // Held by value, because popup returns at once and FocusedSide may have changed by the time
    // the item is chosen.
    const int side = FocusedSide;
    connect(firstLine, &QAction::triggered, this, [this, side](bool on) { Guarded([&] { SetFirstLineIsData(side, on); }); });
    // The same action as in the Edit menu, owned by the form, so it outlives this menu, which
    // deletes itself on closing.
    menu->addAction(CopyAction);
    menu->popup(global);
}

bool TCellaraForm::CanClose() {
    if (busy_) {
        // The worker reads the files: it ends first, then the window closes.
        closeRequested_ = true;
        workerProgress_->Cancel();
        comparison_->RequestCancel();
        return false;
    }
    // From here on the window is going; a drop would start loading files into it.
    setAcceptDrops(false);
    // The details choice is put into the settings just here, so it has to happen before they are
    // saved below.
    ChangeSettings([this](TCellaraSettings& v) { v.ShowDetails = DetailsAction->isChecked(); });
    try {
        SaveViewerSettings(PluginSettingsServices());
        SaveViewerWindow(PluginSettingsServices(), "\\Plugins\\Cellara", *this);
    } catch (...) {
        // Settings that cannot be written do not keep the window open.
    }
    return true;
}
