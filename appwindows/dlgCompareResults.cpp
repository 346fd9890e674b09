/*
 * Shows the outcome of a compare operation as a two-level tree of groups and entries, in one
 * reusable window. ShowCompareResultsWindow creates or empties the window, sets the callback that
 * opens a pair, and has ShowResults fill Results. The list turns Results and the expansion flags
 * into flat rows, which painting, keys and mouse then address by index. Any change to the results
 * or to a flag must therefore be followed by Rebuild, or the rows would point at the wrong
 * entries. Closing stores the placement, empties the results and deletes the window later.
 */
#include "dlgCompareResults.h"

#include "dlgComparisonReport.h"
#include "dlgSessions.h"
#include "opCompare.h"
#include "rptCompareResults.h"
#include "zvGlyphs.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvSettings.h"
#include "zvUtils.h"
#include "zvToolGlyphs.h"
#include "zvWindowHelpers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const kPlacementKey = "\\CompareResults";
const char* const kReportsKey = "\\Reports";

// The window now open, or null. It is cleared on closing, ahead of the deferred deletion, so a new
// window can be made while the old one still waits to be deleted.
TCompareResultsDlg* gResultsDlg = nullptr;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The main window's image list is not there: the comparison glyphs and the
// style's icons stand in.
QIcon GroupIcon(int32_t group) {
    QStyle* style = QApplication::style();
    switch (group) {
    case rgSame:
        return QIcon(CompareGlyph(1));
    case rgSimilar:
        return QIcon(CompareGlyph(2));
    case rgDifferent:
        return QIcon(CompareGlyph(3));
    case rgLeftOnly:
        return style->standardIcon(QStyle::SP_ArrowLeft);
    case rgRightOnly:
        return style->standardIcon(QStyle::SP_ArrowRight);
    case rgUnknown:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    default:
        return QIcon(FolderGlyph(fgTeal));
    }
}

constexpr int kIconSize = 16;

// The report's fonts as the folder report keeps them under \Reports.
void LoadReportFonts(TXXReport& report) {
    // Defaults come first and stored values replace them one by one. The listing font serves for
    // the body only when it is a named font and not a system one; a failing read is logged and
    // leaves the fonts set so far.
    report.FooterFont = "Arial;6";
    const TFontSpec& listing = Preferences.ListingFont;
    if (listing.System == TSystemFont::None && !listing.Name.empty()) report.BodyFont = FontSpecToText(listing);
    if (!GlobalSettings) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, kReportsKey);
        if (GlobalSettings->ValueExists("ReportFont1")) report.HeaderFont = GlobalSettings->ReadString("ReportFont1");
        if (GlobalSettings->ValueExists("DCFont")) report.BodyFont = GlobalSettings->ReadString("DCFont");
        key.Close();
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
}

} // namespace

// ---- The list ---------------------------------------------------------------------------------

TCompareResultsList::TCompareResultsList(TCompareResultsDlg* dlg) : QAbstractScrollArea(dlg), dlg_(dlg) {
    setObjectName("ResultsList");
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

// At least 16 pixels, so the icon fits even with a small font. The result is used as a divisor for
// paging and hit testing.
int32_t TCompareResultsList::RowHeight() const {
    return std::max(FontLineHeight(font()), kIconSize);
}

// Flattens the groups into rows: Entry -1 marks a caption, 0 and up an index into the group. With
// group 0 expanded and holding two entries, and group 3 collapsed, the rows are {0,-1}, {0,0},
// {0,1}, {3,-1}. Empty groups get no caption.
void TCompareResultsList::Rebuild() {
    rows_.clear();
    const TCompareResults& results = dlg_->Results;
    for (int32_t g = 0; g < CompareResultGroupCount; ++g) {
        if (results.Empty(g)) continue;
        rows_.push_back({g, -1});
        if (!dlg_->Expanded(g)) continue;
        for (int32_t i = 0; i < static_cast<int32_t>(results.Groups[g].size()); ++i)
            rows_.push_back({g, i});
    }
    // The list may have shrunk, so the focus is pulled back onto the last row. With no rows it
    // becomes 0, which is no valid row; users of focus_ have to check for an empty list first.
    focus_ = std::clamp(focus_, 0, std::max(0, RowCount() - 1));
    UpdateScrollBar();
    viewport()->update();
}

// Clamps the row, which lets the key handler pass focus plus or minus a page without checking the
// ends.
void TCompareResultsList::SetFocusRow(int32_t row) {
    if (rows_.empty()) return;
    focus_ = std::clamp(row, 0, RowCount() - 1);
    // Keep the focused row in view.
    const int32_t visible = std::max(1, viewport()->height() / RowHeight());
    // Scrolls by the least amount needed. With 10 visible rows and the top at 0, focusing row 12
    // sets the bar to 12 - 10 + 1 = 3, so rows 3 to 12 show.
    QScrollBar* bar = verticalScrollBar();
    if (focus_ < bar->value())
        bar->setValue(focus_);
    else if (focus_ >= bar->value() + visible)
        bar->setValue(focus_ - visible + 1);
    viewport()->update();
}

// Takes a y within the viewport. The space below the last row gives -1, which the mouse handlers
// treat as no hit.
int32_t TCompareResultsList::RowAt(int y) const {
    const int32_t row = verticalScrollBar()->value() + y / RowHeight();
    return row >= 0 && row < RowCount() ? row : -1;
}

QString TCompareResultsList::RowText(int32_t row) const {
    const TListRow& r = Row(row);
    if (r.Entry < 0) return Q(dlg_->Results.GroupCaption(r.Group));
    return Q(dlg_->Results.Groups[r.Group][r.Entry].Text());
}

// The vertical bar counts whole rows, the horizontal one pixels. Both depend on the rows and the
// viewport size, so this runs after each rebuild and each resize.
void TCompareResultsList::UpdateScrollBar() {
    const int32_t visible = std::max(1, viewport()->height() / RowHeight());
    verticalScrollBar()->setRange(0, std::max(0, RowCount() - visible));
    verticalScrollBar()->setPageStep(visible);
    int widest = 0;
    const QFontMetrics fm(font());
    // Every row is measured with the 40-pixel indent of an entry; captions start at 20, so for
    // them the width is a little generous.
    for (int32_t row = 0; row < RowCount(); ++row)
        widest = std::max(widest, 40 + kIconSize + 4 + fm.horizontalAdvance(RowText(row)) + 4);
    horizontalScrollBar()->setRange(0, std::max(0, widest - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TCompareResultsList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

void TCompareResultsList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int32_t h = RowHeight();
    // Painting starts at the scrolled row and stops at the viewport's bottom edge, so long lists
    // cost no more than what is visible. Horizontal scrolling is done by shifting the row's
    // rectangle left.
    const int32_t first = verticalScrollBar()->value();
    for (int32_t row = first, y = 0; row < RowCount() && y < viewport()->height(); ++row, y += h)
        PaintRow(p, row, QRect(-horizontalScrollBar()->value(), y, viewport()->width() + 4000, h));
}

// Draws one row from left to right: tree lines, group icon, text. All x positions are offsets from
// r.left(), which already includes the horizontal scroll.
void TCompareResultsList::PaintRow(QPainter& p, int32_t row, const QRect& r) {
    const TCompareResults& results = dlg_->Results;
    const TListRow& lr = Row(row);
    const int32_t box = r.left() + BoxX();
    // Half the row, rounded down to an even number, so dots meet across rows.
    const int32_t half = (r.height() / 2) & ~1;
    const int32_t mid = r.top() + half;
    QPen dotted(Qt::gray, 1, Qt::DotLine);
    int32_t x = r.left() + (lr.Entry < 0 ? 20 : 40);
    // Results for a single pair have no tree to show, so the lines and the expansion box are left
    // out.
    if (!results.Single) {
        p.setPen(dotted);
        if (lr.Entry >= 0) {
            // The line joining the captions runs on through the entries, except below the last
            // group, where no further caption follows.
            if (lr.Group != results.LastGroup) p.drawLine(box, r.top(), box, r.bottom());
            const bool last = lr.Entry + 1 == static_cast<int32_t>(results.Groups[lr.Group].size());
            const int32_t cx = r.left() + 28;
            // The branch of the last entry stops at the middle of the row and so forms a corner;
            // the others run on to the next entry.
            p.drawLine(cx, r.top(), cx, last ? mid : r.bottom());
            p.drawLine(cx, mid, r.left() + 39, mid);
        } else {
            // The lines stop 5 pixels from the middle to leave room for the box, which reaches 4
            // pixels each way. The first and last groups have no neighbour to connect to on their
            // outer side.
            if (lr.Group != results.FirstGroup) p.drawLine(box, r.top(), box, mid - 5);
            if (lr.Group != results.LastGroup) p.drawLine(box, mid + 5, box, r.bottom());
            p.drawLine(r.left() + 12, mid, r.left() + 21, mid);
            p.setPen(Qt::gray);
            p.setBrush(palette().color(QPalette::Base));
            p.drawRect(box - 4, mid - 4, 8, 8);
            p.setPen(palette().color(QPalette::WindowText));
            p.drawLine(box - 2, mid, box + 2, mid);
            // The upright stroke turns the minus into a plus for a collapsed group.
            if (!dlg_->Expanded(lr.Group)) p.drawLine(box, mid - 2, box, mid + 2);
            p.setBrush(Qt::NoBrush);
        }
    }
    GroupIcon(lr.Group).paint(&p, QRect(x, r.top() + (r.height() - kIconSize) / 2, kIconSize, kIconSize));
    x += kIconSize + 4;
    const QString text = RowText(row);
    const QRect textRect(x, r.top(), p.fontMetrics().horizontalAdvance(text) + 4, r.height());
    const bool focused = row == focus_;
    // The focused row stays marked in the button colour when the list lacks keyboard focus, so the
    // user can still see where the keys will act.
    if (focused) p.fillRect(textRect, palette().color(hasFocus() ? QPalette::Highlight : QPalette::Button));
    p.setPen(palette().color(focused && hasFocus() ? QPalette::HighlightedText : QPalette::Text));
    p.drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    if (focused && hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        p.drawRect(textRect.adjusted(0, 0, -1, -1));
    }
}

void TCompareResultsList::keyPressEvent(QKeyEvent* event) {
    if (rows_.empty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // A copy and not a reference, because SetExpanded rebuilds rows_ and would leave a reference
    // dangling.
    const TListRow row = Row(focus_);
    const bool caption = row.Entry < 0;
    const bool expanded = dlg_->Expanded(row.Group);
    const int32_t page = std::max(1, viewport()->height() / RowHeight());
    switch (event->key()) {
    case Qt::Key_Plus:
        if (!expanded) dlg_->SetExpanded(row.Group, true);
        return;
    case Qt::Key_Minus:
        // This also works from an entry: its group collapses and SetExpanded moves the focus up to
        // the caption.
        if (expanded) dlg_->SetExpanded(row.Group, false);
        return;
    // Right opens a collapsed caption; on any other row it falls through to the base class and
    // scrolls sideways.
    case Qt::Key_Right:
        if (caption && !expanded) {
            dlg_->SetExpanded(row.Group, true);
            return;
        }
        break;
    case Qt::Key_Left:
        if (!caption) {
            // Rebuild puts a caption directly ahead of its entries, so the first caption met going
            // up is that of this entry's group.
            for (int32_t r = focus_; r >= 0; --r)
                if (Row(r).Entry < 0) {
                    SetFocusRow(r);
                    break;
                }
            return;
        }
        if (expanded) {
            dlg_->SetExpanded(row.Group, false);
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        dlg_->ActivateRow(focus_);
        return;
    case Qt::Key_Up:
        SetFocusRow(focus_ - 1);
        return;
    case Qt::Key_Down:
        SetFocusRow(focus_ + 1);
        return;
    case Qt::Key_PageUp:
        SetFocusRow(focus_ - page);
        return;
    case Qt::Key_PageDown:
        SetFocusRow(focus_ + page);
        return;
    case Qt::Key_Home:
        SetFocusRow(0);
        return;
    case Qt::Key_End:
        SetFocusRow(RowCount() - 1);
        return;
    default:
        break;
    }
    // Not consumed: the list scrolls as any list does.
    QAbstractScrollArea::keyPressEvent(event);
}

void TCompareResultsList::mousePressEvent(QMouseEvent* event) {
    const int32_t row = RowAt(event->position().toPoint().y());
    if (row < 0) return;
    SetFocusRow(row);
    // BoxX is measured in unscrolled content, so the scroll offset is added back to the click
    // position. Hits up to 5 pixels either side of the box centre count as on the box.
    const int x = event->position().toPoint().x() + horizontalScrollBar()->value();
    if (Row(row).Entry < 0 && std::abs(x - BoxX()) <= 5) dlg_->Toggle(Row(row).Group);
}

// On a caption outside the box the double click toggles the group through ActivateRow; the press
// before it only moved the focus.
void TCompareResultsList::mouseDoubleClickEvent(QMouseEvent* event) {
    const int32_t row = RowAt(event->position().toPoint().y());
    if (row < 0) return;
    const int x = event->position().toPoint().x() + horizontalScrollBar()->value();
    // The press of this double click already toggled at the box.
    if (Row(row).Entry < 0 && std::abs(x - BoxX()) <= 5) return;
    dlg_->ActivateRow(row);
}

// ---- The window -------------------------------------------------------------------------------

TCompareResultsDlg::TCompareResultsDlg(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("CompareResultsDlg");
    setWindowTitle(tr("Compare Results"));
    setMinimumSize(280, 140);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName("ToolBar1");
    CloseAction = ToolBar->addAction(tr("&Close"), this, [this] { close(); });
    CloseAction->setObjectName("CloseBtn");
    ToolBar->addSeparator();
    PrintAction = ToolBar->addAction(ToolGlyph(TToolGlyph::Print), tr("Print Results"), this, [this] { PrintClick(); });
    PrintAction->setObjectName("PrintBtn");
    CopyAction = ToolBar->addAction(ToolGlyph(TToolGlyph::CopyToClipboard), tr("Copy to Clipboard"), this,
                                    [this] { CopyClick(); });
    CopyAction->setObjectName("CopyBtn");
    SaveAction = ToolBar->addAction(ToolGlyph(TToolGlyph::SaveFile), tr("Save Results to File"), this,
                                    [this] { SaveResultsClick(); });
    SaveAction->setObjectName("SaveBtn");
    for (QAction* a : {PrintAction, CopyAction, SaveAction})
        a->setToolTip(a->text());
    layout->addWidget(ToolBar);

    // The framed white area with the header lines and the list.
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setBackgroundRole(QPalette::Base);
    frame->setAutoFillBackground(true);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(1, 8, 1, 1);
    inner->setSpacing(8);
    Label = new QLabel(frame);
    Label->setObjectName("Label1");
    Label->setTextFormat(Qt::PlainText);
    Label->setWordWrap(true);
    Label->setContentsMargins(8, 0, 8, 0);
    // QLabel has no double-click signal, so eventFilter picks the event up and opens the single
    // pair.
    Label->installEventFilter(this);
    inner->addWidget(Label);
    List = new TCompareResultsList(this);
    // The constructor needs the dialog itself to reach its results; only afterwards is the list
    // moved into the frame that displays it.
    List->setParent(frame);
    inner->addWidget(List, 1);
    layout->addWidget(frame, 1);

    StatusLine = new QLabel(tr("Double-click a file to open it in the associated viewer."), this);
    StatusLine->setObjectName("StatusBar1");
    StatusLine->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(StatusLine);

    ApplyProgramFont(this);
    resize(460, 340);
    bool restored = false;
    if (GlobalSettings) {
        try {
            TSettingsKeyGuard key(*GlobalSettings, kPlacementKey);
            if (GlobalSettings->ValueExists("FormPos")) {
                RestoreFormPlacement(this, GlobalSettings->ReadString("FormPos"),
                                     owner ? owner->frameGeometry().center().x() : 0);
                // Set only after the placement was applied, so a missing value or a failing read
                // falls back to centring.
                restored = true;
            }
            key.Close();
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    }
    // The first time it stands over the middle of its owner.
    if (!restored) CentreWindow(this, owner);
}

TCompareResultsDlg::~TCompareResultsDlg() {
    // By the time the deferred deletion runs, the pointer may already name a newer window, which
    // must not be forgotten.
    if (gResultsDlg == this) gResultsDlg = nullptr;
}

void TCompareResultsDlg::ShowResults(TOpCompare& op) {
    expanded_.fill(false);
    if (!Results.Fill(op)) {
        // The close is queued because ShowCompareResultsWindow still calls show after this
        // returns; closing at once would be undone by that. The guarded pointer covers a window
        // deleted before the call arrives.
        QPointer<TCompareResultsDlg> self = this;
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->close();
            },
            Qt::QueuedConnection);
        return;
    }
    Label->setText(Q(Results.LabelText()));
    List->Rebuild();
    List->SetFocusRow(0);
}

void TCompareResultsDlg::Reset() {
    // Results are emptied before the rebuild, since Rebuild reads them; the list then has no rows
    // left that index old entries.
    Results.Reset();
    expanded_.fill(false);
    List->Rebuild();
}

void TCompareResultsDlg::SetExpanded(int32_t group, bool expanded) {
    if (group < 0 || group >= CompareResultGroupCount) return;
    expanded_[static_cast<size_t>(group)] = expanded;
    // The focus stays on the group's caption when its entries go.
    int32_t caption = -1;
    // The caption's index is taken before the rebuild and still holds after it, because collapsing
    // removes only rows below the caption. With the caption at row 3 and the focus at row 7,
    // collapsing moves the focus to 3.
    for (int32_t r = 0; r < List->RowCount(); ++r)
        if (List->Row(r).Group == group && List->Row(r).Entry < 0) caption = r;
    const bool focusInGroup = List->RowCount() > 0 && List->Row(List->FocusRow()).Group == group;
    List->Rebuild();
    if (focusInGroup && caption >= 0 && !expanded) List->SetFocusRow(caption);
}

void TCompareResultsDlg::Toggle(int32_t group) {
    SetExpanded(group, !Expanded(group));
}

// Shared by Enter and the double click: captions toggle, entries open through the callback if they
// can be opened and a callback is set.
void TCompareResultsDlg::ActivateRow(int32_t row) {
    if (row < 0 || row >= List->RowCount()) return;
    const TCompareResultsList::TListRow r = List->Row(row);
    if (r.Entry < 0) {
        Toggle(r.Group);
        return;
    }
    const TCompareResultEntry& entry = Results.Groups[r.Group][r.Entry];
    if (entry.CanOpen() && OpenPair) OpenPair(entry.Left(), entry.Right());
}

void TCompareResultsDlg::OpenSinglePair() {
    if (!Results.Single || !OpenPair) return;
    // Either side may be absent and is then passed as null. A folder on either side cancels the
    // opening, and so does having no entry at all.
    TEntry* left = Results.SingleLeft ? Results.SingleLeft->get() : nullptr;
    TEntry* right = Results.SingleRight ? Results.SingleRight->get() : nullptr;
    for (TEntry* e : {left, right})
        if (e && IsListedAsFolder(e->GetKind())) return;
    if (left || right) OpenPair(left, right);
}

bool TCompareResultsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label && event->type() == QEvent::MouseButtonDblClick) {
        OpenSinglePair();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TCompareResultsDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TCompareResultsDlg::SaveResultsClick() {
    QFileDialog dialog(this, tr("Save Results to File"));
    dialog.setObjectName("SaveDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({tr("Text files (*.txt)"), tr("All files (*)")});
    dialog.setDefaultSuffix("txt");
    dialog.setDirectory(Q(ReadLastFolder(kReportsKey)));
    dialog.selectFile("Report.txt");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string path = dialog.selectedFiles().front().toStdString();
    // The folder is remembered before the file is written, so the next dialog starts there even if
    // this save fails.
    WriteLastFolder(kReportsKey, ExtractPathWithoutSeparator(path));
    try {
        Results.SaveToFile(path);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

void TCompareResultsDlg::CopyClick() {
    QGuiApplication::clipboard()->setText(QString::fromUtf8(ResultsText()));
}

void TCompareResultsDlg::PrintClick() {
    // Printing needs both hooks, one to prepare the report and one to print it; without them the
    // click does nothing.
    if (!ReportDlgPrinting.Prepare || !ReportDlgPrinting.Print) return;
    try {
        TCompareResultsReport report(Results);
        LoadReportFonts(report);
        report.OutputKind = okPrinter;
        {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            // The destructor brings the cursor back even when preparing throws, and the enclosing
            // block ends before printing starts, so the wait cursor does not cover that step.
            struct TRestore {
                ~TRestore() { QApplication::restoreOverrideCursor(); }
            } restore;
            ReportDlgPrinting.Prepare(report)();
        }
        ReportDlgPrinting.Print(report, this, false);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

void TCompareResultsDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The layout is settled first, so that the window's size is current when its position is
    // checked against the screen.
    if (layout()) layout()->activate();
    KeepWindowOnScreen(this);
}

void TCompareResultsDlg::SavePlacement() {
    // A minimized window has no useful position to store; the value saved earlier is kept.
    if (isMinimized()) return;
    const std::string pos = FormPlacementToText(this);
    WriteDialogValues(kPlacementKey, [&](TZVSettings& store) { store.WriteString("FormPos", pos); });
}

// The placement is taken first, while the window is still up. Emptying the results here drops the
// entries at once instead of at the deferred deletion, and clearing the pointer makes a following
// request build a new window.
void TCompareResultsDlg::closeEvent(QCloseEvent* event) {
    SavePlacement();
    Reset();
    if (gResultsDlg == this) gResultsDlg = nullptr;
    event->accept();
    deleteLater();
}

// ---- The program's window ---------------------------------------------------------------------

TCompareResultsDlg* CompareResultsDlg() {
    return gResultsDlg;
}

// The owner matters only when a window is created; a reused one keeps its old owner and place. The
// callback is replaced on each call, before the new results can be activated.
void ShowCompareResultsWindow(TOpCompare& op, QWidget* owner, std::function<void(TEntry*, TEntry*)> open) {
    if (gResultsDlg)
        gResultsDlg->Reset();
    else
        gResultsDlg = new TCompareResultsDlg(owner);
    TCompareResultsDlg* dlg = gResultsDlg;
    dlg->OpenPair = std::move(open);
    dlg->ShowResults(op);
    dlg->show();
    dlg->raise();
}

void CloseCompareResultsWindow() {
    // Goes through closeEvent, so the placement is stored here too; nothing happens when no window
    // is open.
    if (gResultsDlg) gResultsDlg->close();
}
