/*
 * Shows two files side by side as hex and characters, with commands to walk, search, report and
 * inspect their differences. LoadFiles passes names and settings to comparison_, RunAlignment
 * executes it on a worker thread while this thread keeps handling events, and RebuildDisplay turns
 * the result into list rows. A row is a position in the list and a line a position in the
 * comparison; display_ translates between them, since Just Differences leaves lines out. The
 * cursor is the list's item index plus CursorColumn, and ActiveSide is 1 for left and 2 for right.
 */
#include "frmNibblet.h"

#include "DblLB.h"
#include "dlgProgress.h"
#include "nibSettings.h"
#include "plugWindowUtils.h"
#include "uiThumb.h"
#include "zvExceptions.h"
#include "zvPluginBase.h"

#include "zvAtomicFile.h"
#include "zvReportPrint.h"
#include "zvWindowMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <atomic>

namespace {

constexpr const char* Caption = "Nibblet";
// Report files keep the designed line ends.
constexpr const char* ReportLineEnd = "\r\n";
// Files this large or larger are refused: the viewer shows one position per column.
constexpr int64_t TooLargeSize = 2147483646;

std::string Hex8(int64_t value) {
    // Eight digits are a minimum, not a limit: 255 gives 000000FF, and a value above 32 bits grows
    // to at most 16 digits, which the buffer holds.
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
    return text;
}

constexpr const char* RecentFind = "\\Plugins\\Nibblet\\Recent\\Find";
constexpr const char* RecentGoTo = "\\Plugins\\Nibblet\\Recent\\Goto";

void FillRecent(QComboBox& box, const char* section) {
    for (const std::string& entry : LoadRecentList(PluginSettingsServices(), section))
        box.addItem(QString::fromStdString(entry));
}

// The text goes to the top of the section's recent list, once.
void KeepRecent(const char* section, const std::string& text) {
    std::vector<std::string> list = LoadRecentList(PluginSettingsServices(), section);
    // Removing before inserting moves an old entry instead of repeating it: keeping c in the list
    // a, b, c gives c, a, b.
    list.erase(std::remove(list.begin(), list.end(), text), list.end());
    list.insert(list.begin(), text);
    SaveRecentList(PluginSettingsServices(), section, list);
}

// What the worker and the window share for one alignment; it outlives
// either of them.
struct TAlignJob {
    // done is set after result is written, so the window may read result once it has seen done.
    // posted is true while a progress message is waiting in the window's queue, and left and right
    // hold the newest counts for it.
    std::atomic<bool> done{false}, posted{false};
    std::atomic<int64_t> left{0}, right{0};
    THexComparison::TResult result = THexComparison::TResult::Done;
};

// The two file names above the halves, the active side's highlighted.
class TNameHeader final : public QWidget {
public:
    explicit TNameHeader(TNibbletForm* form) : QWidget(form), form_(form) {
        setFixedHeight(fontMetrics().height() + 6);
    }

protected:
    // Paints from the form's public state and keeps no copy, so code that changes the names, the
    // active side or the divider must also call update on this header.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        DrawSideHeaders(painter, rect(), form_->List->SplitterOffset, form_->List->viewport()->width(),
                        form_->ActiveSide, form_->LeftName, form_->RightName);
    }

private:
    TNibbletForm* form_;
};

} // namespace

// display_ is built from *comparison_, and members are initialised in the order of their
// declaration, so comparison_ has to be declared first in the class.
TNibbletForm::TNibbletForm()
    : comparison_(std::make_unique<THexComparison>()), display_(std::make_unique<THexDisplayList>(*comparison_)) {
    setWindowTitle(Caption);
    setMinimumSize(400, 400);
    progress_ = std::make_unique<TViewProgress>(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menu = new QMenuBar(this);
    layout->setMenuBar(menu);
    // Turns a member function into a slot that runs inside Guarded. Both lambdas copy this and fn,
    // because the slots are called long after the constructor has returned.
    auto guarded = [this](void (TNibbletForm::*fn)()) { return [this, fn] { Guarded([this, fn] { (this->*fn)(); }); }; };
    QMenu* file = menu->addMenu("&File");
    file->addAction("&Open", this, guarded(&TNibbletForm::OpenFile));
    file->addAction("&Reload Files", QKeySequence(Qt::Key_F5), this, guarded(&TNibbletForm::ReloadFiles));
    file->addAction("&Differences Report...", this, guarded(&TNibbletForm::ShowReportDialog));
    InfoAction = file->addAction("Comparison &Info", QKeySequence("Ctrl+I"), this, guarded(&TNibbletForm::ShowComparisonInfo));
    InfoAction->setEnabled(false);
    file->addSeparator();
    file->addAction("E&xit", QKeySequence(Qt::Key_Escape), this, [this] { close(); });
    QMenu* search = menu->addMenu("&Search");
    QAction* next = search->addAction("&Next Difference", QKeySequence("Ctrl+N"), this, guarded(&TNibbletForm::NextDifference));
    QAction* prev = search->addAction("&Previous Difference", QKeySequence("Ctrl+P"), this, guarded(&TNibbletForm::PreviousDifference));
    QAction* goTo = search->addAction("&Go To Offset...", QKeySequence("Ctrl+G"), this, guarded(&TNibbletForm::ShowGoToDialog));
    NextFileAction = search->addAction("Go To Next Different File", QKeySequence("Ctrl+M"), this, [this] {
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), 1);
    });
    PrevFileAction = search->addAction("Go To Previous Different File", this, [this] {
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), 2);
    });
    search->addSeparator();
    QAction* find = search->addAction("&Find...", QKeySequence("Ctrl+F"), this, guarded(&TNibbletForm::ShowFindDialog));
    QAction* again = search->addAction("Find &Again", QKeySequence(Qt::Key_F3), this, guarded(&TNibbletForm::FindAgain));
    QMenu* view = menu->addMenu("&View");
    ShowAllAction = view->addAction("Show &All", this, [this] { Guarded([this] { SetJustDifferences(false); }); });
    JustDiffAction = view->addAction("Just &Differences", this, [this] { Guarded([this] { SetJustDifferences(true); }); });
    ShowAllAction->setCheckable(true);
    JustDiffAction->setCheckable(true);
    ShowAllAction->setChecked(true);
    QMenu* tools = menu->addMenu("&Tools");
    QAction* options = tools->addAction("&Options...", this, guarded(&TNibbletForm::ShowOptions));
    windowMenu_ = new TViewerWindowMenu(this, menu, {"Tile Viewers Horizontally", "Tile Viewers Vertically",
                                                     "Cascade Viewers", "Next Window", "Previous Window"});
    WindowMenu = windowMenu_->Menu;
    QMenu* help = menu->addMenu("&Help");
    help->addAction("&About Nibblet", this, [this] { ShowAboutBox(this); });
    toolBar_ = new QToolBar("Display Filters", this);
    toolBar_->addAction(ShowAllAction);
    toolBar_->addAction(JustDiffAction);
    // Taken by position: Open is action 0 and Reload Files action 1. An action inserted above them
    // in the File menu would put the wrong one on the toolbar.
    QAction* reload = file->actions().at(1);
    // The Next and Prev buttons have states of their own: where the walk
    // stops at the ends, each works only while a difference lies its way.
    NextButton = new QAction("Next", toolBar_);
    PrevButton = new QAction("Prev", toolBar_);
    NextButton->setToolTip(QStringLiteral("Next Difference"));
    PrevButton->setToolTip(QStringLiteral("Previous Difference"));
    // The buttons pass the click on to the menu actions, so there is one slot for each command.
    // Disabling a button leaves the menu entry and its shortcut working, which is how Ctrl+N can
    // still reach EndOfDifferences when no difference follows.
    connect(NextButton, &QAction::triggered, next, &QAction::trigger);
    connect(PrevButton, &QAction::triggered, prev, &QAction::trigger);
    const std::pair<QAction*, const char*> buttons[] = {
        {NextButton, "Next"}, {PrevButton, "Prev"},     {find, "Find"},         {again, "Again"},
        {goTo, "Go To"},      {reload, "Reload"},       {options, "Options"}};
    JustDiffAction->setIconText("Just Diff");
    // The icon text is what the toolbar shows; the menus keep their longer texts. The order of the
    // array is the order of the buttons.
    for (const auto& [a, caption] : buttons) {
        a->setIconText(caption);
        toolBar_->addAction(a);
    }
    layout->addWidget(toolBar_);
    QAction* toolbarShown = view->addAction("&Toolbar");
    toolbarShown->setCheckable(true);
    toolbarShown->setChecked(true);
    connect(toolbarShown, &QAction::toggled, toolBar_, &QWidget::setVisible);

    header_ = new TNameHeader(this);
    layout->addWidget(header_);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    Strip = new TThumbnail(this);
    Strip->OnGetColors = [this](int64_t first, int64_t last, uint32_t& left, uint32_t& right) {
        StripColours(*comparison_, first, last, left, right);
    };
    Strip->OnSelectLine = [this](int64_t line) {
        // Just Differences: the first row at or after the line.
        int64_t row = display_->JustDifferences ? -1 : line;
        for (int64_t r = 0; row < 0 && r < display_->RowCount(); ++r)
            if (display_->RowToLine(r) >= line) row = r;
        if (row >= 0) MoveCursor(row, CursorColumn);
    };
    body->addWidget(Strip);
    List = new TDblListBox(this);
    List->OnTopRowChanged = [this](TDblListBox&) { UpdateStripRange(); };
    // Resizing, clicks and divider dragging arrive at the viewport rather than at this window, so
    // eventFilter handles them.
    List->viewport()->installEventFilter(this);
    // The split cursor shows over the divider without a button held.
    List->viewport()->setMouseTracking(true);
    List->OnDrawRow = [this](TDblListBox&, int32_t row, bool, const QRect& rect, QPainter& painter) {
        DrawRow(row, rect, painter);
    };
    body->addWidget(List, 1);
    layout->addLayout(body, 1);
    auto* status = new QStatusBar(this);
    LeftOffsetPanel = new QLabel(status);
    RightOffsetPanel = new QLabel(status);
    // Each side's offset under its half; the scroll bar takes what is left on the right.
    leftInfo_ = new QLabel(status);
    rightInfo_ = new QLabel(status);
    status->addWidget(LeftOffsetPanel);
    status->addWidget(leftInfo_);
    status->addWidget(RightOffsetPanel);
    status->addWidget(rightInfo_);
    rightInfo_->setFixedWidth(100);
    HorzScrollBar = new QScrollBar(Qt::Horizontal, status);
    HorzScrollBar->setPageStep(8);
    status->addWidget(HorzScrollBar, 1);
    // The value counts characters, not pixels; DrawRow and ClickInList multiply it by charWidth_.
    connect(HorzScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        HorizontalScroll = value;
        List->viewport()->update();
    });
    layout->addWidget(status);
    connect(List, &QObject::destroyed, this, [] {});
    setAcceptDrops(true);
    // Has to come last: it uses the list, the strip, the scroll bar, the status panels and the
    // buttons created above.
    ApplySettings();
}

TNibbletForm::~TNibbletForm() {
    // The worker reads the comparison: it stops before anything goes.
    if (worker_.joinable()) {
        // This can run inside the event loop of RunAlignment, further up the same stack. That loop
        // still ends, because done lives in the shared job and not in this window, and its
        // QPointer then tells it that the window is gone.
        comparison_->Cancel();
        worker_.join();
    }
}

void TNibbletForm::ApplySettings() {
    if (PluginSettingsServices()) LoadWalkSettings(PluginSettingsServices());
    const TNibbletSettings& s = NibbletSettings();
    const QFont font = DescToFont(s.ViewerFont);
    List->setFont(font);
    const QFontMetrics metrics(font);
    // One width places every cell, so the columns line up only in a fixed-pitch font. At least 1,
    // because the scroll range and the hit test divide by it.
    charWidth_ = std::max(1, metrics.horizontalAdvance('F'));
    List->SetRowHeight(metrics.height() + 5);
    QPalette palette = List->palette();
    palette.setColor(QPalette::Base, StoredColour(s.ExactBG, List->palette()));
    List->setPalette(palette);
    // A new line width regroups the aligned bytes without aligning them again. Row numbers then
    // stand for other bytes, so the cursor goes back to the start. While the worker runs, the
    // comparison is left alone; LoadFiles sets the width again at the next load.
    if (s.BytesPerLine != comparison_->BytesPerLine() && !aligning_) {
        comparison_->SetBytesPerLine(s.BytesPerLine);
        RebuildDisplay();
        MoveCursor(0, 0);
    }
    UpdateScrollRange();
    // The walk settings may have changed how the ends are met.
    if (NextButton) UpdateNavigationButtons();
    List->viewport()->update();
}

void TNibbletForm::LayOutStatusBar() {
    const int offsetWidth = LeftOffsetPanel->fontMetrics().horizontalAdvance("00000000") + 8;
    // The middle of the list in window coordinates. The left info label takes what the left offset
    // leaves of that half, so the right offset starts near the middle; a window too narrow for
    // this gives it width zero. The divider's position plays no part here.
    const int half = List->mapTo(this, QPoint(List->viewport()->width() / 2, 0)).x();
    LeftOffsetPanel->setFixedWidth(offsetWidth);
    RightOffsetPanel->setFixedWidth(offsetWidth);
    leftInfo_->setFixedWidth(std::max(0, half - offsetWidth - 2));
}

int TNibbletForm::DividerOffset() const {
    return List->SplitterOffset;
}

// The offset is counted in pixels from the middle of the list, negative to the left. Moving the
// divider changes how many characters fit into the narrower half, so the scroll range is worked
// out again.
void TNibbletForm::SetDividerOffset(int offset) {
    // The divider stays inside the list.
    const int half = List->viewport()->width() / 2;
    List->SplitterOffset = std::clamp(offset, -half + TDblListBox::SplitterWidth, half - TDblListBox::SplitterWidth);
    UpdateScrollRange();
    List->viewport()->update();
    header_->update();
}

void TNibbletForm::UpdateScrollRange() {
    const int half = List->viewport()->width() / 2 - std::abs(List->SplitterOffset);
    // Each byte takes three characters in the hex area and one in the character area. With 32
    // bytes per line, a narrower half of 400 pixels, characters 8 wide and offsets shown, the
    // maximum is 128 - 50 + 14 = 92. With 16 bytes it would be 28 and is raised to 50.
    const int maximum = comparison_->BytesPerLine() * 4 - half / charWidth_ + (NibbletSettings().LineOffsets ? 14 : 4);
    HorzScrollBar->setMaximum(std::max(50, maximum));
}

// The column for the End key. Similar marks a cell that is drawn on neither side, so the search
// skips such cells from the right: a last line with 8 filled cells of 16 gives column 7. An
// unreadable row gives 0, as does a negative one.
int32_t TNibbletForm::LastRealColumn(int64_t row) {
    TStuff s;
    if (row < 0 || !comparison_->GetLine(display_->RowToLine(row), s)) return 0;
    for (int32_t c = comparison_->BytesPerLine() - 1; c > 0; --c)
        if (s.Statuses[static_cast<size_t>(c)] != Similar) return c;
    return 0;
}

bool TNibbletForm::NearDivider(const QPoint& at) const {
    // Two pixels to each side of the divider, a grip five pixels wide.
    return std::abs(at.x() - (List->viewport()->width() / 2 + List->SplitterOffset)) <= 2;
}

// Empties the view, checks the sizes, hands names and settings to the comparison and aligns. A
// call during an alignment is ignored, since the worker is using the comparison. The names are
// stored before the size check, so a refused pair is still what ReloadFiles tries next.
void TNibbletForm::LoadFiles(const std::string& left, const std::string& right, uint16_t, bool localMode) {
    if (aligning_) return;
    loading_ = true;
    // The window may be freed while the alignment runs.
    struct TLoading {
        // Cleared by Qt when the window is destroyed, so leaving this function then restores the
        // mouse cursor without writing to a freed window.
        QPointer<TNibbletForm> form;
        ~TLoading() {
            PopCursor();
            if (form) form->loading_ = false;
        }
    } loadingGuard{this};
    PushCursor(Qt::WaitCursor);
    raise();
    comparison_->Clear();
    display_->Clear();
    // The list stays empty until RebuildDisplay fills it. RunAlignment handles events in between,
    // and painting rows then would read lines from a comparison the worker is still changing.
    List->Clear();
    Strip->SetLineCount(0);
    LeftName = left;
    RightName = right;
    const TFileServicesRec* services = PluginFileServices();
    for (const std::string* name : {&left, &right}) {
        if (name->empty() || !services || !services->GetFileInfo) continue;
        // The size starts at -1, so a record that the service leaves unfilled passes the check
        // below.
        TPluginFileInfoRec info{0x20004, sizeof(TPluginFileInfoRec), -1, 0, 0, 0, 0};
        services->GetFileInfo(name->c_str(), &info);
        if (info.FileSize >= TooLargeSize) throw EZVException("\"" + *name + "\" is too large to compare");
    }
    const std::string shown = !left.empty() ? left : right;
    setWindowTitle(shown.empty() ? QString(Caption)
                                 : QString::fromStdString(ExtractNamePart(shown) + " [" + Caption + "]"));
    const TNibbletSettings& s = NibbletSettings();
    // ApplySettings passes on the line width alone; a changed align mode or memory limit reaches
    // the comparison here, at the next load.
    comparison_->SetAlignMode(s.AlignMode);
    comparison_->SetBytesPerLine(s.BytesPerLine);
    comparison_->SetInMemoryLimit(s.InMemoryLimit);
    comparison_->SetFileServices(localMode ? nullptr : services);
    // Names the window already had may name changed files: always read again.
    comparison_->ReleaseFiles();
    comparison_->SetLeftFile(left);
    comparison_->SetRightFile(right);
    // False can mean that the window was freed, so code added below must stay behind this test.
    if (!RunAlignment()) return;
}

// Runs the comparison on a worker and handles events until it is done. True means that the window
// is still in use, also after a failed or cancelled alignment; false means that it is closing or
// already freed.
bool TNibbletForm::RunAlignment() {
    const QPointer<TNibbletForm> self(this);
    auto job = std::make_shared<TAlignJob>();
    THexComparison* cmp = comparison_.get();
    progress_->OnCancel = [cmp] { cmp->Cancel(); };
    // Progress is the mean of both sides. Files of 1000 and 3000 bytes give a total of 2000, which
    // is reached when both are read to the end.
    progress_->Start("Aligning Bytes", (cmp->Left().Size + cmp->Right().Size) / 2, 0);
    cmp->OnProgress = [this, job](int64_t l, int64_t r) {
        job->left = l;
        job->right = r;
        // One message at a time: the worker never waits for the window.
        if (!job->posted.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this, job] {
                    // Reset before the counts are read: an update that comes in after this point
                    // posts a new message, so the newest counts are not lost.
                    job->posted = false;
                    // A message still queued when the alignment ends finds aligning_ false and
                    // leaves the finished progress display alone.
                    if (aligning_) progress_->SetValue((std::max<int64_t>(job->left, 0) + std::max<int64_t>(job->right, 0)) / 2);
                },
                Qt::QueuedConnection);
    };
    if (closeRequested_) {
        // Closed while the files were being opened: nothing to align or report.
        cmp->OnProgress = nullptr;
        progress_->Finish();
        // Posted, not called: loading_ is still true until LoadFiles returns, and CanClose would
        // refuse.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return false;
    }
    aligning_ = true;
    InfoAction->setEnabled(false);
    // The thread body captures the comparison and the job but not the window; the window is
    // reached through OnProgress alone.
    worker_ = std::thread([cmp, job] {
        job->result = cmp->Execute();
        job->done = true;
        // Wakes the loop below. It sleeps until an event arrives, so setting done alone could
        // leave it waiting.
        QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
    });
    while (!job->done.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Freed while it ran: the destructor has stopped the worker.
    if (!self) return false;
    worker_.join();
    // The callback captures this window and the job, and neither is to be kept by the comparison
    // after the run.
    cmp->OnProgress = nullptr;
    aligning_ = false;
    progress_->Finish();
    if (closeRequested_) {
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return false;
    }
    // Done for a failed or cancelled run as well, so the view shows what the comparison holds at
    // that point. Comparison Info and the report to the host are kept for a complete run, since
    // totals from a partial one could call different files the same.
    RebuildDisplay();
    MoveCursor(0, 0);
    if (job->result == THexComparison::TResult::Failed) {
        ShowPluginBox(TPluginBox::Warning, std::string("The comparison stopped: ") + THexComparison::ChangedMessage);
        return true;
    }
    if (job->result == THexComparison::TResult::Cancelled) return true;
    InfoAction->setEnabled(true);
    header_->update();
    if (Host().ReportResult) {
        const bool differ = cmp->KindTotal(rkRightOnly) || cmp->KindTotal(rkLeftOnly) || cmp->KindTotal(rkMismatch);
        Host().ReportResult(static_cast<QWidget*>(this), differ ? ZV_PCR_DIFFERENT : ZV_PCR_SAME);
    }
    return true;
}

// False keeps the window open. During a load the request is remembered in closeRequested_ and the
// alignment cancelled; RunAlignment then posts the close again once the worker has ended.
bool TNibbletForm::CanClose() {
    if (aligning_ || loading_) {
        // The worker reads the files: it ends first, then the window closes.
        // While the files are still being opened the alignment never starts.
        closeRequested_ = true;
        comparison_->Cancel();
        return false;
    }
    Strip->SetLineCount(0);
    // Emptied from the outside in: the rows refer to display_, and display_ refers to the
    // comparison.
    List->Clear();
    display_->Clear();
    comparison_->Clear();
    comparison_->ReleaseFiles();
    try {
        SaveNibbletSettings(PluginSettingsServices());
    } catch (...) {
        // Settings that cannot be written do not keep the window open.
    }
    return true;
}

// Fills the list from the comparison after an alignment or a change of mode or line width.
// Clearing the list drops the selection, so the callers go on to MoveCursor or RestorePosition.
void TNibbletForm::RebuildDisplay() {
    List->Clear();
    display_->Build();
    // Set before RowCount, which depends on it: all lines, or just those in sections.
    display_->JustDifferences = JustDiffAction->isChecked();
    const int64_t rows = display_->RowCount();
    // List rows are 32-bit, so a larger count is cut to what the list can address.
    List->SetRowCount(static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)));
    List->SetTopRow(0);
    // The strip counts lines in both modes and keeps showing the whole comparison in Just
    // Differences.
    Strip->SetLineCount(comparison_->LineCount());
    UpdateStripRange();
}

void TNibbletForm::SetJustDifferences(bool on) {
    // The checks are set before the early return, because clicking the entry that is already
    // checked would otherwise leave both unchecked. RebuildDisplay reads the mode from
    // JustDiffAction, so they must also be right before it runs.
    ShowAllAction->setChecked(!on);
    JustDiffAction->setChecked(on);
    if (display_->JustDifferences == on) return;
    SavePosition();
    PushCursor(Qt::WaitCursor);
    RebuildDisplay();
    RestorePosition();
    PopCursor();
}

// Remembers the selected line by its file offsets, since its row number changes with the mode and
// after a reload. The distance from the top row lets the line reappear at the same height. Offsets
// of -1 mean that there is nothing to restore.
void TNibbletForm::SavePosition() {
    savedLeft_ = savedRight_ = -1;
    savedDistance_ = 0;
    const int32_t row = List->ItemIndex();
    if (row < 0 || row >= List->GetRowCount()) return;
    savedDistance_ = row - List->TopRow();
    TStuff s;
    if (!comparison_->GetLine(display_->RowToLine(row), s)) return;
    savedLeft_ = s.LeftOffset;
    savedRight_ = s.RightOffset;
}

// Looks from the top for a row that starts at either saved offset, and falls back to row 0. If row
// 40 was selected with 30 at the top, the distance is 10; found again at row 12, the line is shown
// with row 2 at the top. CursorColumn is not touched.
void TNibbletForm::RestorePosition() {
    int64_t found = 0;
    TStuff s;
    for (int64_t row = 0; row < display_->RowCount(); ++row) {
        if (!comparison_->GetLine(display_->RowToLine(row), s)) break;
        if ((savedLeft_ >= 0 && s.LeftOffset == savedLeft_) || (savedRight_ >= 0 && s.RightOffset == savedRight_)) {
            found = row;
            break;
        }
    }
    if (List->GetRowCount() == 0) return;
    List->SetItemIndex(static_cast<int32_t>(found));
    List->SetTopRow(static_cast<int32_t>(std::max<int64_t>(0, found - savedDistance_)));
    UpdateStatus();
}

void TNibbletForm::ReloadFiles() {
    SavePosition();
    // Copies, because LoadFiles takes references and assigns to these same members.
    const std::string left = LeftName, right = RightName;
    List->Clear();
    comparison_->ReleaseFiles();
    LoadFiles(left, right, 0, PluginFileServices() == nullptr);
    RestorePosition();
}

// Moves the cursor and brings the strip, the offsets and the buttons into line with it. Row and
// column are clamped, so callers may pass a position just outside. With an empty list it refreshes
// the panels and buttons and nothing more.
void TNibbletForm::MoveCursor(int64_t row, int32_t column) {
    if (List->GetRowCount() == 0) {
        UpdateStatus();
        UpdateNavigationButtons();
        return;
    }
    row = std::clamp<int64_t>(row, 0, List->GetRowCount() - 1);
    CursorColumn = std::clamp(column, 0, comparison_->BytesPerLine() - 1);
    List->SetItemIndex(static_cast<int32_t>(row));
    const int32_t visible = std::max(1, List->viewport()->height() / std::max(1, List->GetRowHeight()));
    const int32_t top = List->TopRow();
    // Keeps three rows visible above and below the cursor. With 20 visible rows and row 10 at the
    // top, rows 13 to 26 do not scroll; row 27 makes 24 the top row, so the cursor stands fourth
    // from the top.
    if (row < top + 3 || row > top + visible - 4) List->SetTopRow(static_cast<int32_t>(std::max<int64_t>(0, row - 3)));
    List->viewport()->update();
    UpdateStatus();
    UpdateNavigationButtons();
}

void TNibbletForm::UpdateNavigationButtons() {
    bool next = true, prev = true;
    // Only mode 0 stops at the ends and needs the two searches. In the other modes both buttons
    // stay enabled, so that a click at the end still reaches EndOfDifferences.
    if (NibbletSettings().WalkMode == 0) {
        const int64_t current = List->ItemIndex();
        const bool section = NibbletSettings().WalkSection;
        next = NextDifferenceRow(*comparison_, *display_, current, section) >= 0;
        prev = PreviousDifferenceRow(*comparison_, *display_, current, section) >= 0;
    }
    NextButton->setEnabled(next);
    PrevButton->setEnabled(prev);
}

void TNibbletForm::UpdateStripRange() {
    const int32_t rows = List->GetRowCount();
    if (rows == 0) return Strip->SetVisibleRange(-1, -1);
    const int32_t top = List->TopRow();
    const int32_t visible = std::max(1, List->viewport()->height() / std::max(1, List->GetRowHeight()));
    Strip->SetVisibleRange(display_->RowToLine(top), display_->RowToLine(std::min(rows - 1, top + visible - 1)));
}

void TNibbletForm::UpdateStatus() {
    const int32_t row = List->ItemIndex();
    TStuff s;
    if (row < 0 || row >= List->GetRowCount() || !comparison_->GetLine(display_->RowToLine(row), s)) {
        LeftOffsetPanel->clear();
        RightOffsetPanel->clear();
        return;
    }
    // A side without a byte at the cursor shows n/a, as when the column exists in the other file
    // alone.
    auto offsetText = [&](int side) -> QString {
        const int64_t offset = CursorOffset(side);
        return offset < 0 ? QString("n/a") : QString::fromStdString(Hex8(offset));
    };
    Strip->SetCurrentLine(display_->RowToLine(row));
    LeftOffsetPanel->setText(offsetText(1));
    RightOffsetPanel->setText(offsetText(2));
}

void TNibbletForm::keyPressEvent(QKeyEvent* event) {
    const int32_t last = comparison_->BytesPerLine() - 1;
    const int64_t row = std::max(0, List->ItemIndex());
    switch (event->key()) {
    case Qt::Key_Home:
        if (event->modifiers() == Qt::ControlModifier) return MoveCursor(0, 0);
        return MoveCursor(row, 0);
    case Qt::Key_End: {
        // An empty list gives row -1 here, for which LastRealColumn returns 0 and MoveCursor
        // selects nothing.
        const int64_t to = event->modifiers() == Qt::ControlModifier ? List->GetRowCount() - 1 : row;
        return MoveCursor(to, LastRealColumn(to));
    }
    case Qt::Key_Left:
        if (event->modifiers() == Qt::ShiftModifier) {
            ActiveSide = 1;
            return header_->update();
        }
        if (event->modifiers() == Qt::AltModifier) return SetDividerOffset(List->SplitterOffset - 50);
        // From column 0 the cursor goes to the last column of the row above: with 16 bytes per
        // line, row 5 column 0 leads to row 4 column 15. On the first row it stays at column 0.
        return CursorColumn > 0 ? MoveCursor(row, CursorColumn - 1) : MoveCursor(row - 1, row > 0 ? last : 0);
    case Qt::Key_Right:
        if (event->modifiers() == Qt::ShiftModifier) {
            ActiveSide = 2;
            return header_->update();
        }
        if (event->modifiers() == Qt::AltModifier) return SetDividerOffset(List->SplitterOffset + 50);
        return CursorColumn < last ? MoveCursor(row, CursorColumn + 1) : MoveCursor(row + 1, 0);
    case Qt::Key_F4:
        if (event->modifiers() == Qt::ControlModifier) {
            // Posted, so that the window closes after this key handler has returned.
            QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
            return;
        }
        break;
    default: break;
    }
    TViewerForm::keyPressEvent(event);
}

// Paints one row in both halves from a single aligned line. Positions are counted in characters
// from the start of a half. ClickInList does the same arithmetic backwards and UpdateScrollRange
// relies on the same widths, so the three have to change together.
void TNibbletForm::DrawRow(int32_t row, const QRect& rect, QPainter& painter) {
    const TNibbletSettings& s = NibbletSettings();
    const QPalette& pal = List->palette();
    const int divider = List->viewport()->width() / 2 + List->SplitterOffset;
    // The two fills leave a band of three pixels on each side of the divider unpainted.
    painter.fillRect(QRect(rect.left(), rect.top(), divider - 3 - rect.left(), rect.height()), pal.color(QPalette::Base));
    painter.fillRect(QRect(divider + 3, rect.top(), rect.right() - divider - 2, rect.height()), pal.color(QPalette::Base));
    const int64_t line = display_->RowToLine(row);
    if (!comparison_->GetLine(line, stuff_)) return;
    const bool current = row == List->ItemIndex();
    const int width = comparison_->BytesPerLine();
    const QFontMetrics metrics(List->font());
    const int baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
    for (int side = 1; side <= 2; ++side) {
        const int start = side == 1 ? rect.left() + 6 : divider + 6;
        const int x1 = side == 1 ? divider - 3 : rect.right();
        painter.save();
        // Without the clip, long or scrolled text would run over the divider into the other half.
        painter.setClipRect(QRect(start, rect.top(), x1 - start, rect.height()));
        const int x0 = start - HorizontalScroll * charWidth_;
        // The status that means this side has no byte in a column: a byte found on the right alone
        // leaves a gap on the left, and the reverse.
        const TStatus none = side == 1 ? RightOnly : LeftOnly;
        const std::vector<uint8_t>& bytes = side == 1 ? stuff_.LeftBytes : stuff_.RightBytes;
        int chars = 0;
        auto cell = [&](int at, const QString& text, const QColor& fg, const QColor* bg) {
            const QRect box(x0 + at * charWidth_, rect.top(), charWidth_ * text.size(), rect.height());
            if (bg) painter.fillRect(box, *bg);
            painter.setPen(fg);
            painter.drawText(box.left(), baseline, text);
        };
        // Whether this side has a byte anywhere on the line. If not, its offset would refer to
        // nothing and is left out.
        bool any = false;
        for (int c = 0; c < width; ++c)
            any |= stuff_.Statuses[static_cast<size_t>(c)] != none && stuff_.Statuses[static_cast<size_t>(c)] != Similar;
        if (s.LineOffsets) {
            if (any) cell(0, QString::fromStdString(Hex8(side == 1 ? stuff_.LeftOffset : stuff_.RightOffset) + ": "),
                          StoredColour(s.ExactFG, pal), nullptr);
            // Eight digits, a colon and a space. Reserved even when the offset is not drawn, so
            // that the columns stay in line from row to row.
            chars = 10;
        }
        // The character area follows the hex area after a gap of two. With offsets and 16 bytes
        // per line it starts at 10 + 48 + 2 = 60, so byte 5 has its hex digits at 25 and its
        // character at 65.
        const int charStart = chars + 3 * width + 2;
        for (int c = 0; c < width; ++c) {
            const TStatus st = stuff_.Statuses[static_cast<size_t>(c)];
            if (st == none || st == Similar) continue;
            const bool selected = current && c == CursorColumn;
            const bool match = st == Match;
            const QColor fg = StoredColour(selected ? (match ? s.SelFG : s.SelDiffFG) : (match ? s.ExactFG : s.DiffFG), pal);
            const QColor bg = StoredColour(selected ? (match ? s.SelBG : s.SelDiffBG) : (match ? s.ExactBG : s.DiffBG), pal);
            const uint8_t b = bytes[static_cast<size_t>(c)];
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            cell(chars + 3 * c, QString::fromLatin1(hex), fg, &bg);
            cell(charStart + c, QString(QChar(b < 32 || b == 255 ? '.' : QChar::fromLatin1(static_cast<char>(b)))), fg, &bg);
        }
        // Ends the clip of this half; the separator line below crosses the whole row.
        painter.restore();
    }
    if (s.HorizLines || (display_->JustDifferences && display_->IsBoundary(row))) {
        const QColor window = pal.color(QPalette::Base);
        painter.setPen(window == Qt::white || window == pal.color(QPalette::Window) ? QColor(Qt::lightGray) : QColor(Qt::gray));
        painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    }
}

// ---- Commands -------------------------------------------------------------------

void TNibbletForm::CursorToDifference(int64_t row) {
    MoveCursor(row, FirstDifferentColumn(*comparison_, *display_, row));
}

// Called when no further difference lies in the chosen direction. Mode 1 wraps around within the
// files, mode 2 goes on to another pair of files through the host, and any other mode does no more
// than the optional beep.
void TNibbletForm::EndOfDifferences(bool next) {
    const TNibbletSettings& s = NibbletSettings();
    if (s.WalkBeep) QApplication::beep();
    const int64_t current = List->ItemIndex();
    if (s.WalkMode == 1) {
        if (current < 0) return;
        // The search starts outside the rows, at -1 or at the row count, so the first or last row
        // can be found too.
        const int64_t row = next ? NextDifferenceRow(*comparison_, *display_, -1, true)
                                 : PreviousDifferenceRow(*comparison_, *display_, display_->RowCount(), true);
        // Moves only if the row found lies on the other side of the cursor. With differences at
        // rows 3 and 40, Next from 40 goes to 3; with a single difference under the cursor nothing
        // moves.
        if (row >= 0 && (next ? row < current : row > current) && row != 0) CursorToDifference(row);
        else if (row == 0 && next && current > 0) CursorToDifference(row);
        return;
    }
    if (s.WalkMode != 2) return;
    const std::string notFound = next ? "Next difference not found." : "Prev difference not found.";
    if (HostListsWindows()) {
        if (s.WalkConfirm &&
            QMessageBox::question(this, Caption, QString::fromStdString(notFound + "\n\nOpen next file with difference?"),
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        if (Host().NextDifferentFile) Host().NextDifferentFile(static_cast<QWidget*>(this), next ? 1 : 2);
    } else if (!s.WalkBeep) {
        ShowPluginBox(TPluginBox::Warning, notFound);
    }
}

void TNibbletForm::NextDifference() {
    const int64_t row = NextDifferenceRow(*comparison_, *display_, List->ItemIndex(), NibbletSettings().WalkSection);
    if (row < 0) return EndOfDifferences(true);
    CursorToDifference(row);
}

void TNibbletForm::PreviousDifference() {
    const int64_t row = PreviousDifferenceRow(*comparison_, *display_, List->ItemIndex(), NibbletSettings().WalkSection);
    if (row < 0) return EndOfDifferences(false);
    CursorToDifference(row);
}

bool TNibbletForm::GoToOffset(const std::string& text, int side) {
    const int64_t offset = ParseGoToOffset(text);
    int64_t line = 0;
    int32_t column = 0;
    if (offset >= 0 && comparison_->OffsetToLine(offset, side, line, column)) {
        // In Just Differences a line outside the sections has no row, so an offset that exists in
        // the file can still be reported as not found.
        const int64_t row = display_->LineToRow(line);
        if (row >= 0) {
            MoveCursor(row, column);
            return true;
        }
    }
    ShowPluginBox(TPluginBox::Warning, "Offset not found");
    return false;
}

// Searches from the top, or from just behind the cursor when FindAgain has set the list's
// property. Text and options are stored before they are checked, so the dialog offers them again
// even after a search that failed.
void TNibbletForm::Find(const std::string& text, uint8_t options) {
    findText_ = text;
    findOptions_ = options;
    if (text.empty()) return ShowPluginBox(TPluginBox::Information, "Nothing to search for");
    std::vector<uint8_t> pattern;
    try {
        pattern = ParseFindPattern(text, options & foAscii, options & foMatchCase);
    } catch (const EZVException& e) {
        return ShowPluginBox(TPluginBox::Information, e.what());
    }
    const int64_t row = List->ItemIndex() < 0 ? 0 : List->ItemIndex();
    const bool again = List->property("findFromCursor").toBool();
    // Find Again starts one column further on; starting at the cursor itself would return the same
    // match.
    const TFindResult r = FindBytes(*comparison_, *display_, pattern, options, again ? row : 0, again ? CursorColumn + 1 : 0);
    if (!r.Found) return ShowPluginBox(TPluginBox::Information, "Match not found");
    ActiveSide = r.Side;
    header_->update();
    MoveCursor(r.Row, r.Column);
}

void TNibbletForm::FindAgain() {
    // Lasts for this one call. Left set, it would make the next search from the dialog start at
    // the cursor instead of at the top.
    List->setProperty("findFromCursor", true);
    Find(findText_, findOptions_);
    List->setProperty("findFromCursor", false);
}

std::vector<TReportLine> TNibbletForm::MakeReport() {
    progress_->Start("Generating Report", comparison_->LineCount(), 0);
    const std::string now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString();
    // Called with each line reached: it shows the progress and handles events so that Cancel can
    // be clicked, and returning false stops the report.
    auto lines = MakeDifferencesReport(*comparison_, LeftName, RightName, now, [this](int64_t line) {
        progress_->SetValue(line);
        QCoreApplication::processEvents();
        return !progress_->IsCancelled();
    });
    progress_->Finish();
    return lines;
}

// Destination 1 prints, 2 writes to path and 3 copies to the clipboard. The path is used for 2
// alone.
void TNibbletForm::Report(int destination, const std::string& path) {
    const std::vector<TReportLine> lines = MakeReport();
    // A cancelled report has no lines: nothing is written and the clipboard keeps what it held.
    if (lines.empty()) return;
    std::string text;
    for (const TReportLine& l : lines)
        text += l.Text + ReportLineEnd;
    if (destination == 1) {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted) PrintLines(lines, printer);
    } else if (destination == 2) {
        WriteFileAtomically(path, text, 0644);
    } else if (destination == 3) {
        // Plain line feeds between the lines and none after the last, unlike the text built for
        // the file.
        std::string joined;
        for (size_t k = 0; k < lines.size(); ++k)
            joined += (k ? "\n" : "") + lines[k].Text;
        QApplication::clipboard()->setText(QString::fromStdString(joined));
    }
}

void TNibbletForm::PrintLines(const std::vector<TReportLine>& lines, QPrinter& printer) {
    TZVReport report;
    report.LeftMargin = report.RightMargin = 75;
    report.TildeForTab = false;
    auto font = [](const char* text) {
        TFontDesc desc;
        TextToFont(text, desc);
        TReportFont f;
        f.Name = desc.Name;
        f.Height = -desc.Size;
        return f;
    };
    report.Fonts = {font("Arial;10"), font("Arial;6"), font("Courier New;9")};
    const std::string now = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString();
    const std::string names = LeftName + "\t" + RightName;
    // Captures copies of the time and the names, so each page carries the same time however long
    // printing takes.
    report.OnHeading = [now, names](TZVReport& r) {
        r.WriteRow(4, now + "\tHEX COMPARISON\tPage " + std::to_string(r.CurrentPage()));
        r.WriteRow(1, "");
        r.WriteRow(1, names);
        r.WriteUnderline(2, 1, -1);
    };
    report.BeginReport();
    // The layout numbers are what WriteRow refers to: 4 and 1 in the heading, 2 for the report
    // lines and 3 for the closing line.
    report.DefineLayout(1, "F1L*S30R*");
    report.DefineLayout(2, "W8F1|L50|F3L*|");
    report.DefineLayout(3, "F2R*");
    report.DefineLayout(4, "F1L*C250R*");
    report.DefineLayout(5, "W4F3S50L*");
    // The first three report lines are skipped; the time, the title and the names on the page come
    // from OnHeading.
    for (size_t k = 3; k < lines.size(); ++k) {
        // A line with marker 2 becomes a rule across the columns, and its text is not printed.
        // With no more than one row of height left, EnsureRoom is called in place of drawing it.
        if (lines[k].Marker == 2) {
            if (report.RemainingHeight() > report.Layout(2).RowHeight)
                report.WriteUnderline(2, 1, -1);
            else
                report.EnsureRoom(2, 1);
        } else {
            report.WriteRow(2, lines[k].Text);
        }
    }
    report.WriteUnderline(2, 1, -1);
    report.WriteRow(3, "Zorvane");
    report.EndReport();
    PrintReport(report, printer, false, this);
}

// Prints to a printer that is already set up, without asking. False means that the report was
// cancelled and nothing was printed.
bool TNibbletForm::PrintReportTo(QPrinter& printer) {
    const std::vector<TReportLine> lines = MakeReport();
    if (lines.empty()) return false;
    PrintLines(lines, printer);
    return true;
}

std::vector<std::string> TNibbletForm::ComparisonInfo() {
    // The order has to match the captions in ShowComparisonInfo, which pairs the two by index.
    return {std::to_string(comparison_->KindTotal(rkSame)), std::to_string(comparison_->KindTotal(rkMismatch)),
            std::to_string(comparison_->KindTotal(rkLeftOnly)), std::to_string(comparison_->KindTotal(rkRightOnly))};
}

void TNibbletForm::ShowComparisonInfo() {
    QDialog dlg(this);
    dlg.setWindowTitle("Comparison Info");
    auto* grid = new QGridLayout(&dlg);
    const char* captions[] = {"Matching Bytes:", "Mismatching Bytes:", "Left Side Only:", "Right Side Only:"};
    const std::vector<std::string> counts = ComparisonInfo();
    for (int k = 0; k < 4; ++k) {
        grid->addWidget(new QLabel(captions[k], &dlg), k, 0);
        grid->addWidget(new QLabel(QString::fromStdString(counts[static_cast<size_t>(k)]), &dlg), k, 1, Qt::AlignRight);
    }
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
    connect(ok, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    grid->addWidget(ok, 4, 0, 1, 2);
    dlg.exec();
}

void TNibbletForm::ShowGoToDialog() {
    QDialog dlg(this);
    dlg.setWindowTitle("Go To Byte Offset");
    auto* form = new QVBoxLayout(&dlg);
    auto* prompt = new QLabel("&Byte Offset:", &dlg);
    form->addWidget(prompt);
    auto* edit = new QComboBox(&dlg);
    prompt->setBuddy(edit);
    edit->setEditable(true);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-fXx]*"), edit));
    FillRecent(*edit, RecentGoTo);
    edit->setCurrentIndex(edit->count() ? 0 : -1);
    form->addWidget(edit);
    form->addWidget(new QLabel("For Hex addresses use 0x????", &dlg));
    auto* left = new QRadioButton("At &Left", &dlg);
    auto* right = new QRadioButton("At &Right", &dlg);
    (ActiveSide == 2 ? right : left)->setChecked(true);
    form->addWidget(left);
    form->addWidget(right);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // The validator limits the characters but still lets through text such as xx, so OK also
    // depends on whether the text parses to an offset. Called once by hand for the text that is
    // there at the start.
    auto enable = [edit, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(ParseGoToOffset(edit->currentText().toStdString()) >= 0);
    };
    connect(edit, &QComboBox::editTextChanged, &dlg, enable);
    enable();
    form->addWidget(buttons);
    if (dlg.exec() != QDialog::Accepted) return;
    // Kept before the jump, so an offset that turns out not to exist is in the list as well.
    KeepRecent(RecentGoTo, edit->currentText().toStdString());
    GoToOffset(edit->currentText().toStdString(), right->isChecked() ? 2 : 1);
}

void TNibbletForm::ShowFindDialog() {
    QDialog dlg(this);
    dlg.setWindowTitle("Find Text");
    auto* form = new QVBoxLayout(&dlg);
    auto* prompt = new QLabel("&Text:", &dlg);
    form->addWidget(prompt);
    auto* text = new QComboBox(&dlg);
    text->setEditable(true);
    prompt->setBuddy(text);
    FillRecent(*text, RecentFind);
    if (!findText_.empty()) text->setEditText(QString::fromStdString(findText_));
    else if (text->count()) text->setCurrentIndex(0);
    form->addWidget(text);
    auto* groups = new QHBoxLayout;
    auto* optionsGroup = new QGroupBox("Options", &dlg);
    auto* sideGroup = new QGroupBox("Side", &dlg);
    groups->addWidget(optionsGroup);
    groups->addWidget(sideGroup);
    form->addLayout(groups);
    auto* ascii = new QCheckBox("Find &ASCII", optionsGroup);
    auto* matchCase = new QCheckBox("Match &Case", optionsGroup);
    auto* left = new QCheckBox("&Left", sideGroup);
    auto* right = new QCheckBox("&Right", sideGroup);
    auto* optionsLayout = new QVBoxLayout(optionsGroup);
    optionsLayout->addWidget(ascii);
    optionsLayout->addWidget(matchCase);
    auto* sideLayout = new QVBoxLayout(sideGroup);
    sideLayout->addWidget(left);
    sideLayout->addWidget(right);
    // Without a stored side, as before the first search, both sides are offered.
    uint8_t options = findOptions_ & (foLeft | foRight) ? findOptions_ : uint8_t(findOptions_ | foLeft | foRight);
    // Neither ASCII nor case is set before the first search or after a hex search. The stored
    // options are then read, with ASCII as the default when there are none.
    if (!(options & ~(foLeft | foRight))) {
        TPluginSettingsKey key(PluginSettingsServices(), RecentFind);
        options |= static_cast<uint8_t>(key.ReadInteger("Options", foAscii) & (foAscii | foMatchCase));
    }
    ascii->setChecked(options & foAscii);
    matchCase->setChecked((options & foAscii) && (options & foMatchCase));
    // Hex digits have no case.
    matchCase->setEnabled(ascii->isChecked());
    connect(ascii, &QCheckBox::toggled, matchCase, &QWidget::setEnabled);
    left->setChecked(options & foLeft);
    right->setChecked(options & foRight);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addWidget(buttons);
    if (dlg.exec() != QDialog::Accepted) return;
    // Switching ASCII off disables the case box but does not uncheck it, so its state counts only
    // together with ASCII.
    const uint8_t chosen = static_cast<uint8_t>((ascii->isChecked() ? foAscii : 0) |
                                                (ascii->isChecked() && matchCase->isChecked() ? foMatchCase : 0) |
                                                (left->isChecked() ? foLeft : 0) | (right->isChecked() ? foRight : 0));
    const std::string searched = text->currentText().toStdString();
    KeepRecent(RecentFind, searched);
    try {
        TPluginSettingsKey key(PluginSettingsServices(), RecentFind);
        // The sides are not stored; they are remembered in findOptions_ while this window lives.
        key.WriteInteger("Options", chosen & (foAscii | foMatchCase));
    } catch (...) {
        // The options are a convenience: a store that fails does not stop the search.
    }
    Find(searched, chosen);
}

void TNibbletForm::ShowReportDialog() {
    QDialog dlg(this);
    dlg.setWindowTitle("Differences Report");
    auto* form = new QVBoxLayout(&dlg);
    int choice = 0;
    const char* captions[] = {"Send to &Printer...", "Save As &File...", "&Copy to Clipboard"};
    for (int k = 0; k < 3; ++k) {
        auto* b = new QPushButton(captions[k], &dlg);
        connect(b, &QPushButton::clicked, &dlg, [&dlg, &choice, k] {
            // Numbers the buttons as Report numbers its destinations, so the order of the captions
            // matters.
            choice = k + 1;
            dlg.accept();
        });
        form->addWidget(b);
    }
    auto* cancel = new QDialogButtonBox(QDialogButtonBox::Cancel, &dlg);
    connect(cancel, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addWidget(cancel);
    if (dlg.exec() != QDialog::Accepted) return;
    if (choice == 1) {
        Report(1);
    } else if (choice == 2) {
        const QString path = QFileDialog::getSaveFileName(this, QString(), "Report.txt",
                                                          "Text Files (*.txt);;All files (*.*)");
        if (path.isEmpty()) return;
        Report(2, path.toStdString());
    } else {
        Report(3);
    }
}

void TNibbletForm::ShowOptions() {
    if (Host().ShowOptions) Host().ShowOptions(PluginModuleHandle());
}

void TNibbletForm::showEvent(QShowEvent* event) {
    // The Window menu and the different-file commands need the host's window list.
    const bool lists = windowMenu_->UpdateVisibility();
    NextFileAction->setEnabled(lists);
    PrevFileAction->setEnabled(lists);
    TViewerForm::showEvent(event);
}

// ---- Mouse and values -------------------------------------------------------------

bool TNibbletForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == List->viewport() && event->type() == QEvent::Resize) {
        UpdateScrollRange();
        LayOutStatusBar();
    }
    if (watched == List->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        // With a viewport 800 wide, a pointer at 450 gives an offset of 50.
        if (dragging_) SetDividerOffset(at.x() - List->viewport()->width() / 2);
        List->viewport()->setCursor(dragging_ || NearDivider(at) ? Qt::SplitHCursor : Qt::ArrowCursor);
        // Moves are swallowed during a drag; otherwise the list gets them too.
        return dragging_;
    }
    if (watched == List->viewport() && event->type() == QEvent::MouseButtonRelease && dragging_) {
        dragging_ = false;
        return true;
    }
    if (watched == List->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && NearDivider(mouse->position().toPoint())) {
            dragging_ = true;
            return true;
        }
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
            Guarded([&] { ClickInList(mouse->position().toPoint(), mouse->button() == Qt::RightButton); });
            // The click ends here and does not reach the list, so the selection is set through
            // MoveCursor with its column.
            return true;
        }
    }
    return TViewerForm::eventFilter(watched, event);
}

// Makes the clicked side active, moves the cursor to the byte under the pointer and, for the right
// button, shows its values. A left click below the last row changes the active side at most.
void TNibbletForm::ClickInList(const QPoint& at, bool rightButton) {
    const int divider = List->viewport()->width() / 2 + List->SplitterOffset;
    const int side = at.x() < divider ? 1 : 2;
    if (side != ActiveSide) {
        ActiveSide = side;
        header_->update();
    }
    const int width = comparison_->BytesPerLine();
    // Pixels from the start of the text, with the scrolling added back and the margin of 6 from
    // DrawRow taken off. With characters 8 wide, offsets shown and no scrolling, a click at 210 on
    // the left leaves 124, and 124 / 24 is byte 5. A click on the offset gives a negative number
    // and ends up at column 0.
    int x = at.x() - (side == 1 ? 0 : divider) + HorizontalScroll * charWidth_ - 6;
    if (NibbletSettings().LineOffsets) x -= 10 * charWidth_;
    int column;
    if (x >= 3 * width * charWidth_) {
        // The character area starts two characters after the hex area.
        column = (x - (3 * width + 2) * charWidth_) / charWidth_;
    } else {
        column = std::max(0, x) / (3 * charWidth_);
    }
    column = std::clamp(column, 0, width - 1);
    const int32_t row = List->TopRow() + at.y() / std::max(1, List->GetRowHeight());
    if (row >= List->GetRowCount()) {
        if (!rightButton) return;
        MoveCursor(0, column);
    } else {
        MoveCursor(row, column);
    }
    if (rightButton && CursorOffset(ActiveSide) >= 0) ShowValues(List->viewport()->mapToGlobal(at));
}

// The file offset of the byte under the cursor on one side, or -1 where that side has none.
int64_t TNibbletForm::CursorOffset(int side) {
    const int32_t row = List->ItemIndex();
    TStuff s;
    if (row < 0 || !comparison_->GetLine(display_->RowToLine(row), s)) return -1;
    const TStatus none = side == 1 ? RightOnly : LeftOnly;
    const TStatus at = s.Statuses[static_cast<size_t>(CursorColumn)];
    if (at == none || at == Similar) return -1;
    // Starts one below the line's offset and counts the real bytes up to the cursor. With a left
    // offset of 32 and a right-only byte in column 1, the cursor in column 2 gives 33: columns 0
    // and 2 count, column 1 does not.
    int64_t offset = (side == 1 ? s.LeftOffset : s.RightOffset) - 1;
    for (int32_t c = 0; c <= CursorColumn; ++c)
        if (s.Statuses[static_cast<size_t>(c)] != none && s.Statuses[static_cast<size_t>(c)] != Similar) ++offset;
    return offset;
}

// Shows the bytes at the cursor as numbers in a menu. The result of ReadValues decides which sizes
// are listed, so near the end of a file the larger ones are missing.
void TNibbletForm::ShowValues(const QPoint& at) {
    TValues v;
    const int32_t n = comparison_->ReadValues(CursorOffset(ActiveSide), ActiveSide, v, BigEndian);
    if (n <= 0) return;
    QMenu menu(this);
    const int8_t signedByte = static_cast<int8_t>(v.Byte);
    // The signed reading is added only when it differs: 200 is shown as 200 (or -56).
    menu.addAction(signedByte < 0 ? QString::asprintf("1 byte = %d (or %d)", v.Byte, signedByte)
                                  : QString::asprintf("1 byte = %d", v.Byte));
    if (n > 1) {
        const int16_t signedWord = static_cast<int16_t>(v.Word);
        menu.addAction(signedWord < 0 ? QString::asprintf("2 byte = %d (or %d)", v.Word, signedWord)
                                      : QString::asprintf("2 byte = %d", v.Word));
    }
    if (n > 3) {
        menu.addAction(QString::asprintf("4 byte = %d", v.Integer));
        menu.addAction(QString::asprintf("floating single = %g", static_cast<double>(v.Single)));
    }
    if (n > 7) menu.addAction(QString::asprintf("floating double = %g", v.Double));
    menu.addSeparator();
    QAction* little = menu.addAction("Little Endian");
    QAction* big = menu.addAction("Big Endian");
    little->setCheckable(true);
    big->setCheckable(true);
    (BigEndian ? big : little)->setChecked(true);
    QAction* chosen = menu.exec(at);
    // The texts above are already made, so a new byte order shows from the next menu on.
    // Dismissing the menu matches neither action and keeps the order.
    if (chosen == little) BigEndian = false;
    if (chosen == big) BigEndian = true;
}

// ---- Opening and dropping files -------------------------------------------------------

void TNibbletForm::OpenFile() {
    // A reference, so the chosen path replaces the name of the active side and ReloadFiles loads
    // it together with the unchanged other one.
    std::string& name = ActiveSide == 2 ? RightName : LeftName;
    const QString chosen = QFileDialog::getOpenFileName(
        this, ActiveSide == 2 ? "Open File - Right Side" : "Open File - Left Side", QString::fromStdString(name),
        "All files (*.*)");
    if (chosen.isEmpty()) return;
    name = chosen.toStdString();
    ReloadFiles();
}

void TNibbletForm::DropFiles(const std::vector<std::string>& files, const QPoint& at) {
    if (files.empty()) return;
    const QPoint inList = List->viewport()->mapFrom(this, at);
    // A drop on the names or the list makes the half under the pointer active; elsewhere the
    // active side stays. The first file goes to that side and a second one to the other: two files
    // dropped on the right half load the first right and the second left.
    if (header_->geometry().contains(at) || List->viewport()->rect().contains(inList)) {
        ActiveSide = inList.x() < List->viewport()->width() / 2 + List->SplitterOffset ? 1 : 2;
        header_->update();
    }
    (ActiveSide == 2 ? RightName : LeftName) = files[0];
    if (files.size() > 1) (ActiveSide == 2 ? LeftName : RightName) = files[1];
    ReloadFiles();
}

void TNibbletForm::dragEnterEvent(QDragEnterEvent* event) {
    // Not accepted during an alignment, when LoadFiles would ignore the files.
    if (event->mimeData()->hasUrls() && !aligning_) event->acceptProposedAction();
}

void TNibbletForm::dropEvent(QDropEvent* event) {
    const std::vector<std::string> files = DroppedFiles(*event->mimeData(), 2);
    event->acceptProposedAction();
    // Names and position are taken from the event first; DropFiles then runs the whole load, with
    // its own event loop, before this handler returns.
    const QPoint at = event->position().toPoint();
    Guarded([&] { DropFiles(files, at); });
}
