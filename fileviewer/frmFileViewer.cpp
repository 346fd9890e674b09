/*
 * Shows two files as aligned rows in a pair of lists and follows a comparison that runs while the
 * window stays usable. Names become entries, LoadEntries swaps them in and StartComparison starts
 * the run; a timer then carries finished rows through the display filter into the lists until
 * ComparisonDone settles the result. Both lists hold the same items and are kept at the same
 * current and top item, with syncingLists_ stopping the echo between them. Items are positions in
 * the filtered list, rows are positions in the comparison, and rows_ maps the first to the second.
 */
#include "frmFileViewer.h"

#include "dlgCommon.h"
#include "fvClipboardEntry.h"
#include "entEntries.h"
#include "fvRowWidgets.h"
#include "ruleManager.h"
#include "zvCmdLine.h"
#include "zvFileAPI.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTime.h"
#include "zvGlyphs.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Rows are polled from the sync thread's output this often.
constexpr int SyncInterval = 250;
// Clearing more rows than this shows the wait cursor.
constexpr int32_t ManyRows = 50000;
// The overview strip's own width and the margin of its panel.
constexpr int OverviewWidth = 30;
// Half of it goes on each side of the strip, 3 pixels left and right; SetOverviewWidth adds the
// whole 6 to the strip's width.
constexpr int OverviewPanelMargin = 6;
// Height of the ruler over the line details.
constexpr int RulerHeight = 14;
// The line details pane's border, as the lines are laid out inside it.
constexpr int DetailsBorder = 2;
// The splitter between the panes, and the least the right pane keeps.
constexpr int SplitterWidth = 3;
constexpr int SplitterMinSize = 50;
// Where the shared horizontal scroll bar starts after the right line number.
constexpr int HorzScrollIndent = 42;
// Names that stand for a side without a file.
const char* const ClipboardName = "<clipboard>";

// The colour of a row in the overview strip. Kinds not listed, lmSame among them, give an invalid
// QColor, the same answer the strip gets for a row past the end.
QColor KindColor(TLineMatchKind kind) {
    switch (kind) {
    case lmNone:
        return QApplication::palette().color(QPalette::Dark);
    case lmUnimportant:
        return QColor(0x40, 0x40, 0xFF);
    case lmDifferent:
    case lmOrphan:
        return QColor(0xFF, 0x40, 0x40);
    case lmEdited:
        return QColor(0xFA, 0xE7, 0x63);
    default:
        return QColor();
    }
}

// The program's wait cursor for a scope, when asked for.
class TWaitCursor {
public:
    explicit TWaitCursor(bool on) : on_(on) {
        if (on_) PushCursor(Qt::WaitCursor);
    }
    ~TWaitCursor() {
        if (on_) PopCursor();
    }
    // A copy would pop a second time a cursor that was pushed once.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool on_;
};

} // namespace

// ---- Creation and destruction

TFileViewerForm::TFileViewerForm(const std::string& leftName, const std::string& rightName, IViewerOwner* owner,
                                 QWidget* parent)
    : QMainWindow(parent), owner_(owner), comparison_(std::make_unique<TFileComparison>(true)) {
    // Style and state come before BuildWidgets, which takes the list background from style_ and
    // the layout switches from state_. The font comes after it, as it is applied to the finished
    // widgets.
    style_ = ViewerPaintStyleFromPreferences();
    state_ = RestoreViewerState(Preferences.SaveState, Preferences.StateFlags);
    rows_.Filter = state_.Filter;
    BuildWidgets();
    ApplyViewerFont();
    syncTimer_ = new QTimer(this);
    syncTimer_->setInterval(SyncInterval);
    connect(syncTimer_, &QTimer::timeout, this, [this] { PollTick(); });
    RestorePlacement();
    setAcceptDrops(true);
    // Ctrl+F4 asks the window to close, as the close box does.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4), this), &QShortcut::activated, this,
            [this] { QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection); });
    // Esc closes the window through "Exit"; the line editor takes it first while a line is edited.
    BuildMenus();
    BuildToolbars();
    AddApplicationKeys();
    BuildHeaderControls();
    BuildFunctionsPopup();
    // Taken after the menus and keys are built and before the stored customization is applied, so
    // it records the built-in arrangement.
    menuDefaults_ = CollectMenuDefaults(this);
    LoadMenuCustomization(this, menuDefaults_, FileViewerKey);
    LoadToolbarLayout();
    ApplyFirstRunStyle();
    UpdateCaption();
    // One name is enough to load; the other side then stays without an entry. With no name at all
    // the window opens empty.
    if (!leftName.empty() || !rightName.empty())
        OpenFiles(leftName, rightName, Preferences.OpenToFirstDiff, nullptr);
}

TFileViewerForm::~TFileViewerForm() {
    // Makes late calls of ComparisonDone, RestoreViewPosition, resizeEvent and FilePanelResize
    // return at once while the members go away.
    destroying_ = true;
    // The base class's close would move the focus out of an editor or header
    // and reach this form's handlers when it is gone.
    if (lineEditor_) lineEditor_->disconnect(this);
    if (QWidget* focus = focusWidget()) focus->clearFocus();
    // The run is stopped before the form gives up its references to the entries it was loaded
    // from.
    comparison_->Cancel();
    SetEntry(1, nullptr);
    SetEntry(2, nullptr);
}

// The window gets no parent widget, so Qt does not delete it with another window; the owner does
// that after the notice sent by closeEvent.
TFileViewerForm* CreateFileViewer(const std::string& leftName, const std::string& rightName, IViewerOwner* owner) {
    return new TFileViewerForm(leftName, rightName, owner);
}

// Builds both panes in one loop, then the overview strip, the line details and the status bar. The
// callbacks set here are the only link from the widgets back to the form, and they pass the side
// on through the list's Tag.
void TFileViewerForm::BuildWidgets() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    outer->addLayout(top, 1);

    panes_ = new TPanesSplitter(Qt::Horizontal, central);
    panes_->OnResized = [this] { PanesResize(); };
    panes_->setHandleWidth(SplitterWidth);
    panes_->setChildrenCollapsible(true);
    connect(panes_, &QSplitter::splitterMoved, this, [this] { Splitter1CanResize(); });
    top->addWidget(panes_, 1);
    for (int32_t s = 1; s <= 2; ++s) {
        TSide& side = Side(s);
        auto* pane = new TFilePane(panes_);
        side.Pane = pane;
        auto* v = new QVBoxLayout(pane);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        // The pane may be smaller than its parts; the list gives way first.
        v->setSizeConstraint(QLayout::SetNoConstraint);
        auto* head = new QHBoxLayout;
        head->setContentsMargins(0, 0, 0, 1);
        side.Header = new QComboBox(pane);
        side.Header->setEditable(true);
        side.Header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        side.Timestamp = new QLabel(pane);
        side.WebButton = new QToolButton(pane);
        side.WebButton->setObjectName(QStringLiteral("AsWebPage%1Btn").arg(s));
        side.WebButton->setText(QStringLiteral("Web"));
        side.WebButton->setToolTip(QStringLiteral("View as Web Page"));
        side.WebButton->setVisible(false);
        connect(side.WebButton, &QToolButton::clicked, this, [this, s] { AsWebPageClick(s); });
        head->addWidget(side.Header, 1);
        head->addWidget(side.WebButton);
        head->addWidget(side.Timestamp);
        v->addLayout(head);
        side.List = new TRowList(s, pane);
        // The height is fixed because LayoutStatusBars sets it to a whole number of rows; the
        // stretch below the status bar takes the rest.
        side.List->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        v->addWidget(side.List);
        side.StatusBar = new QWidget(pane);
        side.StatusBar->setObjectName(QStringLiteral("StatusBar%1").arg(s));
        side.StatusBar->setFixedHeight(VScrollWidth() + 2);
        auto* status = new QHBoxLayout(side.StatusBar);
        status->setContentsMargins(0, 0, 0, 0);
        side.LineNumber = new QLabel(side.StatusBar);
        side.LineNumber->setMinimumWidth(40);
        side.FileStatus = new QLabel(side.StatusBar);
        side.FileStatus->setMinimumWidth(85);
        status->addWidget(side.LineNumber);
        status->addWidget(side.FileStatus);
        status->addStretch(1);
        if (s == 2) {
            // Placed by LayoutStatusBars, under the right list's text.
            horzScroll_ = new QScrollBar(Qt::Horizontal, side.StatusBar);
            // One bar scrolls both sides. DrawRow reads horzOffset_ as it paints, so repainting
            // the two viewports is all a move needs.
            connect(horzScroll_, &QScrollBar::valueChanged, this, [this](int v) {
                horzOffset_ = v;
                Side(1).List->viewport()->update();
                Side(2).List->viewport()->update();
            });
        }
        v->addWidget(side.StatusBar);
        // The room under the status bar that no whole row fills.
        v->addStretch(0);
        pane->OnResized = [this, s] { FilePanelResize(s); };
        panes_->addWidget(pane);

        TRowList* list = side.List;
        list->OnDrawItem = [this, list](QPainter& p, int32_t item, const QRect& r) { DrawRow(*list, p, item, r); };
        list->OnCurrentChanged = [this, list] { ListCurrentChanged(*list); };
        list->OnTopChanged = [this, list] { ListTopChanged(*list); };
        list->OnKey = [this, list](QKeyEvent* event) { return ListKeyDown(*list, event); };
        list->OnDoubleClick = [this, list](bool control) {
            SetFocusedSide(list->Tag());
            SelectDifference(list->Tag(), control);
        };
        // Taking the focus makes this the active side, which clears the other list's selection,
        // and then shows the current item as selected here.
        list->OnFocused = [this, list] {
            SetFocusedSide(list->Tag());
            if (list->CurrentItem() >= 0) list->SetSelected(list->CurrentItem(), true);
        };
        QPalette pal = list->viewport()->palette();
        pal.setColor(QPalette::Base, style_.Text[0].Background);
        list->viewport()->setPalette(pal);
    }
    panes_->setStretchFactor(0, 1);
    panes_->setStretchFactor(1, 1);

    overviewPanel_ = new QWidget(central);
    auto* ov = new QHBoxLayout(overviewPanel_);
    ov->setContentsMargins(OverviewPanelMargin / 2, 0, OverviewPanelMargin / 2, 0);
    overview_ = new TOverviewStrip(overviewPanel_);
    overview_->setObjectName(QStringLiteral("OverviewStrip"));
    // With HideVScroll the strip starts at its bare 30 pixels, and UpdateThumbnailRange widens it
    // later if the rows outgrow it.
    SetOverviewWidth(OverviewWidth + (Preferences.HideVScroll ? 0 : VScrollWidth()));
    ov->addWidget(overview_);
    top->addWidget(overviewPanel_);
    // The strip's range reaches a few rows past the last one, so a row beyond the count is
    // answered here without asking the comparison.
    overview_->LineColor = [this](int32_t row, int32_t side) {
        if (row >= comparison_->GetRowCount()) return QColor();
        return KindColor(side == 1 ? comparison_->GetLeftLineKind(row) : comparison_->GetRightLineKind(row));
    };
    overview_->OnRowClicked = [this](int32_t row) {
        // The first item at or after the row; below the last row the last item.
        const auto& items = rows_.Items();
        // Items are in ascending row order, which the binary search relies on. With items at rows
        // 3, 7 and 12, a click on row 8 gives index 2; a click on row 20 gives 3, which GoToItem
        // brings back to 2.
        auto it = std::lower_bound(items.begin(), items.end(), row,
                                   [](const TRowItem& item, int32_t r) { return item.Row < r; });
        GoToItem(static_cast<int32_t>(it - items.begin()), false);
    };

    details_ = new TDetailsPane(central);
    details_->setObjectName(QStringLiteral("LineDetails"));
    details_->OnPaint = [this](QPainter& p) { PaintDetails(p); };
    details_->OnPress = [this](QPoint point) {
        // Each line takes rowHeight_ + 2 pixels. With a row height of 16, a y below 18 means the
        // left side and 18 or more the right; with the ruler shown, a click at 30 counts as 16 and
        // is still left. Focusing the list then changes the active side through OnFocused.
        const int y = point.y() - (state_.Ruler ? RulerHeight : 0);
        const int32_t side = y >= rowHeight_ + 2 ? 2 : 1;
        Side(side).List->setFocus(Qt::MouseFocusReason);
    };
    if (Preferences.DetailsOnTop)
        outer->insertWidget(0, details_);
    else
        outer->addWidget(details_);
    setCentralWidget(central);

    // The status picture sits at the panel's top left corner.
    resultPicture_ = new QLabel(this);
    resultPicture_->setObjectName(QStringLiteral("StatusPicture"));
    resultPicture_->setFixedWidth(20);
    resultPicture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    resultLabel_ = new QLabel(this);
    resultLabel_->setMinimumWidth(160);
    loadTimeLabel_ = new QLabel(this);
    loadTimeLabel_->setMinimumWidth(140);
    lineStatusLabel_ = new QLabel(this);
    statusBar()->addWidget(resultPicture_);
    statusBar()->addWidget(resultLabel_);
    statusBar()->addWidget(loadTimeLabel_);
    statusBar()->addWidget(lineStatusLabel_, 1);
    caretHexLabel_ = new QLabel(this);
    caretHexLabel_->setMinimumWidth(60);
    statusBar()->addWidget(caretHexLabel_);

    // These come last because they show, hide and lay out widgets made above.
    SetLineDetails(state_.LineDetails);
    SetThumbnail(state_.Thumbnail);
    SetOverUnder(state_.OverUnder);
    resize(900, 600);
}

// The viewer font, the row height and the gutter.
void TFileViewerForm::ApplyViewerFont() {
    font_ = FontSpecToQFont(Preferences.ViewerFont);
    rowHeight_ = RowHeightForLineHeight(FontLineHeight(font_));
    for (int32_t s = 1; s <= 2; ++s) {
        Side(s).List->setFont(font_);
        Side(s).List->SetRowHeight(rowHeight_);
    }
    const QFontMetrics metrics(font_);
    // Kept at 1 or more, since UpdateHorzScrollRange divides by the step.
    smallStep_ = std::max(1, metrics.averageCharWidth());
    maxCharWidth_ = std::max(1, metrics.maxWidth());
    horzScroll_->setSingleStep(smallStep_);
    UpdateLineNumberGutter();
    // Whole rows of the new height.
    LayoutStatusBars();
    UpdateLineDetails();
}

int TFileViewerForm::VScrollWidth() const {
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// ---- Opening and loading

void TFileViewerForm::OpenFiles(const std::string& leftName, const std::string& rightName, bool openToFirstDiff,
                                std::shared_ptr<const TRules> rules) {
    // A position remembered for other files must not be applied to these. A reload skips this
    // method and goes straight to LoadEntries, so its saved position survives.
    savedPosition_.Clear();
    std::array<TEntry*, 2> entries{};
    const std::array<const std::string*, 2> names{&leftName, &rightName};
    for (int32_t s = 1; s <= 2; ++s) {
        const std::string& name = *names[static_cast<size_t>(s - 1)];
        Side(s).RequestedName = name;
        // A clipboard side named again keeps its text.
        if (name == ClipboardName && Side(s).Entry && dynamic_cast<TClipboardEntry*>(Side(s).Entry))
            entries[static_cast<size_t>(s - 1)] = Side(s).Entry;
        // Neither an empty name nor the clipboard name is opened as a path; the side keeps the
        // clipboard entry picked above, or has none.
        if (name.empty() || name == ClipboardName) continue;
        try {
            // A path that cannot be opened is logged and does not stop the load: a side without an
            // entry shows its requested name in red.
            FactoryOpenPathEx(name, ekFile, efoNone, entries[static_cast<size_t>(s - 1)]);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
    }
    // Held across the load: the factory's result carries no reference.
    TEntryRef holdLeft(entries[0]), holdRight(entries[1]);
    LoadEntries(entries[0], entries[1], openToFirstDiff, std::move(rules));
}

// The new entry gains its reference before the old one loses its own, and SccEntryChanged runs
// while the old entry is still held and still set in the side. Setting the same entry again
// changes no count.
void TFileViewerForm::SetEntry(int32_t side, TEntry* entry) {
    TSide& s = Side(side);
    if (s.Entry == entry) return;
    if (entry) entry->AddRef();
    SccEntryChanged(side, entry);
    if (s.Entry) s.Entry->Release();
    s.Entry = entry;
}

void TFileViewerForm::LoadEntries(TEntry* left, TEntry* right, bool openToFirstDiff,
                                  std::shared_ptr<const TRules> rules) {
    // Everything that depends on the old rows is stopped and emptied before the entries are
    // swapped. Callers must hold references to both entries across the call: SetEntry for the left
    // side releases the entry shown there, which can be the very one passed as right.
    EndLineEdit(true);
    CloseWebViews();
    comparison_->Cancel();
    checkPending_ = false;
    loaded_ = false;
    {
        // Asked before Clear, while the old row count is still known.
        TWaitCursor wait(comparison_->GetRowCount() > ManyRows);
        ResetView();
        comparison_->Clear();
    }
    horzOffset_ = 0;
    horzScroll_->setValue(0);
    std::array<TEntry*, 2> entries{left, right};
    for (TEntry*& e : entries) {
        // An entry that is not a file is treated like one that was not found.
        if (e && !(e->GetKind() & ekFile)) e = nullptr;
        // Refreshed before LoadedTime and LoadedSize are taken from it, because CheckChangedFiles
        // later compares a fresh time and size with those.
        if (e) RefreshEntry(e);
    }
    // Set after ResetView has reset rows_ and before the first rows are appended, when the item to
    // jump to is chosen.
    rows_.OpenToFirstDiff = openToFirstDiff;
    SetEntry(1, entries[0]);
    SetEntry(2, entries[1]);
    for (int32_t s = 1; s <= 2; ++s) {
        TSide& side = Side(s);
        QPalette pal = side.Header->palette();
        if (side.Entry) {
            side.LoadedTime = side.Entry->GetModifiedTime();
            side.LoadedSize = side.Entry->GetSize();
            side.PathText = side.Entry->GetFullPath();
            // A side without a path (clipboard text) shows the name it was asked by.
            if (side.PathText.empty()) side.PathText = side.RequestedName;
            pal.setColor(QPalette::Text, QApplication::palette().color(QPalette::Text));
        } else {
            // A zero time and a size of -1 stand for no file; LayoutHeaders shows no timestamp for
            // a zero time.
            side.LoadedTime = FILETIME{};
            side.LoadedSize = -1;
            side.PathText = side.RequestedName;
            pal.setColor(QPalette::Text, Qt::red);
        }
        side.Header->setPalette(pal);
        side.Header->setEditText(QString::fromStdString(side.PathText));
        // Shows the start of a long path and not its end.
        side.Header->lineEdit()->setCursorPosition(0);
    }
    LoadHeaderState();
    PanesResize();
    LayoutHeaders();
    UpdateWebButtons();
    // Rules picked by the two names when none were given.
    if (!dynamic_cast<const TTextRules*>(rules.get())) {
        try {
            rules = FindRulesForFiles({Side(1).Entry ? Side(1).Entry->GetFullPath() : std::string(),
                                       Side(2).Entry ? Side(2).Entry->GetFullPath() : std::string()});
        } catch (const std::exception& e) {
            LogException(e, llInfo);
            rules = nullptr;
        }
    }
    // What the lookup found is checked again, as it too may be no TTextRules; rules_ is then null,
    // and so is the pointer passed to Load.
    rules_ = dynamic_cast<const TTextRules*>(rules.get()) ? std::move(rules) : nullptr;
    RefreshSccStatus();
    Side(1).UndoingCheckOut = Side(2).UndoingCheckOut = false;
    UpdateCaption();
    StartComparison();
    UpdateControls();
}

// ---- Driving the comparison

void TFileViewerForm::StartComparison() {
    // Turns on the busy state: the flag, the polling timer and the cursors. ComparisonDone ends
    // it, or the handler below if the start fails.
    comparing_ = true;
    syncTimer_->start();
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->viewport()->setCursor(Qt::BusyCursor);
    startTime_.start();
    try {
        comparison_->Load(Side(1).Entry, Side(2).Entry, dynamic_cast<const TTextRules*>(rules_.get()));
        // Rebuilt at each load from the request, the comparison and the two arguments, so a lock
        // that came from the conversion question of an earlier load is not carried over.
        for (int32_t s = 1; s <= 2; ++s)
            Side(s).EffectiveReadOnly = Side(s).RequestedReadOnly || comparison_->IsReadOnly(s) || NoEditArgument ||
                                        RestrictedViewerArgument;
        // Bytes the code page cannot read are asked about once the whole side is read.
        conversionAsked_[0] = conversionAsked_[1] = false;
        // Numbers the runs. If run 4 has posted its end and a reload then makes run_ 5, the late
        // call finds 4 against 5 and is dropped; otherwise it would stop the timer of the run
        // still going.
        const uint32_t run = ++run_;
        comparison_->Start(true, [this, run](TFileComparison*) {
            // Only posts: the completion runs from the event loop once the aligner let go.
            QMetaObject::invokeMethod(
                this,
                [this, run] {
                    // The end of a run that a new load replaced is not this load's end.
                    if (run == run_) ComparisonDone();
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception& e) {
        // No normal end can be counted on after a failed start, so the busy state is undone here.
        comparing_ = false;
        syncTimer_->stop();
        for (int32_t s = 1; s <= 2; ++s)
            Side(s).List->viewport()->unsetCursor();
        ShowExceptionMessage(e);
    }
}

void TFileViewerForm::CancelClick() {
    comparison_->Cancel();
}

void TFileViewerForm::PollTick() {
    // Alternates the two busy pictures while the run lasts, then takes over the rows finished
    // since the last tick.
    busyFrame_ ^= 1;
    resultPicture_->setPixmap(StatusGlyph(busyFrame_ ? sgBusy2 : sgBusy1));
    RefreshFromComparison();
}

void TFileViewerForm::RefreshFromComparison() {
    // The rows are read under the comparison's lock, as the run may be adding more. An exception
    // gives the lock back before it goes on up.
    comparison_->Lock();
    try {
        AppendNewRows();
        // Shows the count so far. Nothing is shown for zero, since differences may still come;
        // ShowResultStatus writes the verdict at the end.
        resultLabel_->setText(rows_.SectionCount() != 0
                                  ? QString::fromStdString(SectionsDifferentText(rows_.SectionCount()))
                                  : QString());
        UpdateLineNumberGutter();
    } catch (...) {
        comparison_->Unlock();
        throw;
    }
    comparison_->Unlock();
    UpdateOverview();
}

void TFileViewerForm::ComparisonDone() {
    if (destroying_) return;
    // Rows finished after the last tick are not in the lists yet. They are taken first, because
    // the view position is then looked up among the items.
    RefreshFromComparison();
    char text[64];
    // The timer counts milliseconds: 1530 is shown as 1.53 sec.
    std::snprintf(text, sizeof text, "Load time: %6.2f sec", static_cast<double>(startTime_.elapsed()) * 0.001);
    loadTimeLabel_->setText(QString::fromLatin1(text));
    RestoreViewPosition();
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->viewport()->unsetCursor();
    syncTimer_->stop();
    comparing_ = false;
    // A cancelled run does not count as loaded: no result is sent to the owner, no conversion
    // question is asked, and CheckChangedFiles does nothing.
    loaded_ = !comparison_->IsCancelled();
    ShowResultStatus();
    // The range comes before the value, because a scroll bar cuts its value to its range.
    UpdateHorzScrollRange();
    horzScroll_->setValue(horzOffset_);
    UpdateOverview();
    if (loaded_) {
        // Load flags found by this test make the owner hear tcrCancelled in place of the
        // comparison's own result.
        ReportResult(comparison_->HasLoadFlags(3) ? tcrCancelled : comparison_->GetResult(), false);
        // A save would write the replaced characters in place of those bytes:
        // the user decides, and the side stays read-only unless allowed.
        for (int32_t s = 1; s <= 2; ++s) {
            if (!(comparison_->GetLoadFlags(s) & lfUnconvertibleChars) || conversionAsked_[s - 1]) continue;
            // Marked before the question is shown, so a side is asked about once per load;
            // StartComparison clears the mark. A side that is already read-only is marked without
            // a question.
            conversionAsked_[s - 1] = true;
            if (!Side(s).EffectiveReadOnly)
                Side(s).EffectiveReadOnly = ConfirmConversionError(Side(s).PathText, this);
        }
    }
    for (int32_t s = 1; s <= 2; ++s)
        UpdateFileStatus(s);
    UpdateControls();
}

// An entry without a parent counts as having no content. PanesResize gives such a side the smaller
// share, and ReportResult sends nothing if either side fails the test.
bool TFileViewerForm::SideHasContent(int32_t side) const {
    const TEntry* e = Side(side).Entry;
    return e && e->Parent && (e->Parent->GetCapabilities() & capContent);
}

void TFileViewerForm::ReportResult(TTextCompareResult result, bool saved) {
    if (!SideHasContent(1) || !SideHasContent(2) || !owner_) return;
    int32_t value = ContentResultOf(result);
    // The sign tells the owner where the result comes from: a value of 2 goes out as 2 after a
    // comparison and as -2 after a save.
    if (saved) value = -value;
    // The array lives in this call's frame, so the owner must read the two entries before
    // ViewerMessage returns.
    TEntry* pair[2] = {Side(1).Entry, Side(2).Entry};
    owner_->ViewerMessage(MsgComparisonResult, reinterpret_cast<uintptr_t>(pair), value);
}

// ---- Files changed on disk

void TFileViewerForm::CheckForChanges() {
    if (checkRunning_) return;
    // The request is remembered first. An active window checks as soon as the event loop runs; an
    // inactive one keeps the flag until FormActivate sees it, so no question pops up behind other
    // windows.
    checkPending_ = true;
    if (isActiveWindow())
        QMetaObject::invokeMethod(this, [this] { CheckChangedFiles(); }, Qt::QueuedConnection);
}

// Called by event() after the base class has handled the activation. The check is posted because
// it can open a message box, which would otherwise run inside the activation event.
void TFileViewerForm::FormActivate() {
    if (checkPending_ && !checkRunning_)
        QMetaObject::invokeMethod(this, [this] { CheckChangedFiles(); }, Qt::QueuedConnection);
}

// Refreshes both entries and compares their time and size with those taken at load. checkRunning_
// stays on while the question is open: closing the message box activates this window again, and
// FormActivate would start another check.
void TFileViewerForm::CheckChangedFiles() {
    // Our own save is no change to ask about.
    if (checkRunning_ || closing_ || saving_) return;
    checkPending_ = false;
    if (!loaded_) return;
    checkRunning_ = true;
    bool changed = false;
    for (int32_t s = 1; s <= 2; ++s) {
        TSide& side = Side(s);
        if (!side.Entry) continue;
        RefreshEntry(side.Entry);
        // One side differing in either value is enough, and both sides are then reloaded together.
        if (!(side.Entry->GetModifiedTime() == side.LoadedTime) || side.Entry->GetSize() != side.LoadedSize)
            changed = true;
    }
    RefreshSccStatus();
    if (changed) {
        raise();
        int answer;
        if (comparison_->HasEdits(3)) {
            QApplication::beep();
            answer = ShowMessageDlg("File(s) changed on disk.  Reloading will discard all edits.\r\rReload anyway?",
                                    mtWarning, mbYes | mbNo);
        } else {
            answer = ShowMessageDlg("File(s) changed on disk.  Reload?", mtConfirmation, mbYes | mbNo);
        }
        if (answer == mrYes) {
            SaveViewPosition();
            comparison_->Cancel();
            // The two references keep the entries alive while LoadEntries replaces them. Passing
            // rules_ keeps the rules in use; only without any are they looked up by name again.
            TEntryRef l(Side(1).Entry), r(Side(2).Entry);
            LoadEntries(l.get(), r.get(), false, rules_);
        } else {
            // After a refusal the new time and size become the known ones, so the same change is
            // not asked about again, while a later one is.
            for (int32_t s = 1; s <= 2; ++s)
                if (TSide& side = Side(s); side.Entry) {
                    side.LoadedTime = side.Entry->GetModifiedTime();
                    side.LoadedSize = side.Entry->GetSize();
                }
        }
    }
    checkRunning_ = false;
}

void TFileViewerForm::ReloadFiles(bool offerSave) {
    // The run is cancelled at once, but the rest is posted and happens after the caller has
    // returned.
    comparison_->Cancel();
    QMetaObject::invokeMethod(
        this,
        [this, offerSave] {
            // Cancel keeps the edits and loads nothing.
            if (offerSave) {
                // Ends the line edit first, so that text still in the editor is among the edits
                // offered for saving.
                EndLineEdit(true);
                if (!OfferEditsBeforeReload()) return;
            }
            // Drops cached streams of both entries, so the load does not take old content from
            // there.
            for (int32_t s = 1; s <= 2; ++s)
                if (Side(s).Entry) StreamCacheRemove(Side(s).Entry);
            SaveViewPosition();
            TEntryRef l(Side(1).Entry), r(Side(2).Entry);
            LoadEntries(l.get(), r.get(), false, rules_);
        },
        Qt::QueuedConnection);
}

void TFileViewerForm::SetReadOnly(int32_t side, bool readOnly) {
    Side(side).RequestedReadOnly = readOnly;
    // Locking works at once. Unlocking only changes the request: a side that is read-only now
    // stays so until StartComparison works the value out again.
    Side(side).EffectiveReadOnly = Side(side).EffectiveReadOnly || readOnly;
    UpdateFileStatus(side);
}

// ---- Dropped files

void TFileViewerForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFileViewerForm::dropEvent(QDropEvent* event) {
    std::vector<std::string> names;
    // Links to anything but local files are passed over; if nothing remains, the shown files are
    // left open.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    activateWindow();
    if (names.empty() || !CloseFiles()) return;
    // CloseFiles has just saved the position of the files it closed, which means nothing for the
    // dropped ones.
    savedPosition_.Clear();
    // The pane under the pointer gets the focus and the last of the names taken.
    const QPoint at = Side(2).Pane->mapFrom(this, event->position().toPoint());
    // A drop anywhere outside the right pane counts as one on the left.
    const int32_t focused = Side(2).Pane->rect().contains(at) ? 2 : 1;
    SetFocusedSide(focused);
    Side(focused).List->setFocus(Qt::OtherFocusReason);
    const size_t taken = std::min<size_t>(names.size(), 2);
    // Starts from the entries shown now, so a single dropped name replaces the focused side and
    // leaves the other.
    std::array<TEntry*, 2> entries{Side(1).Entry, Side(2).Entry};
    for (size_t k = 0; k < taken; ++k) {
        const int32_t side = k == 0 ? focused : 3 - focused;
        // Names are handed out backwards. If a, b and c are dropped on the right pane, two are
        // taken: the right side gets b, the left gets a, and c is ignored.
        const std::string& name = names[taken - 1 - k];
        Side(side).RequestedName = name;
        TEntry* entry = nullptr;
        try {
            entry = FactoryOpenPath(name);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
        entries[static_cast<size_t>(side - 1)] = entry;
    }
    TEntryRef holdLeft(entries[0]), holdRight(entries[1]);
    LoadEntries(entries[0], entries[1], Preferences.OpenToFirstDiff, nullptr);
}

// ---- Closing

bool TFileViewerForm::CloseFiles() {
    // Before any question: its event loop must not run a Replace All on.
    StopReplaceAll();
    comparison_->Cancel();
    EndLineEdit(true);
    bool result = true;
    try {
        result = DoSave(ssClose) != mrCancel;
    } catch (const std::exception& e) {
        // An exception leaves DoSave before its normal end, so the flag is cleared here; while
        // set, it keeps CheckChangedFiles from working.
        saving_ = false;
        result = ShowMessageDlg(std::string(e.what()) + "\r\r" + "Exit viewer anyway?", mtConfirmation,
                                mbYes | mbNo) != mrNo;
    }
    // Must come before ResetView, which empties the items the position is taken from.
    SaveViewPosition();
    if (!result) return false;
    TWaitCursor wait(comparison_->GetRowCount() > ManyRows);
    ResetView();
    comparison_->Clear();
    return true;
}

void TFileViewerForm::closeEvent(QCloseEvent* event) {
    // Closed once already: the owner has its notice and frees the window.
    if (closed_) {
        event->accept();
        return;
    }
    // A search handles events as it goes: the window it runs in must stay
    // until it returns (its "Cancel" ends it).
    if (closing_ || searching_ || QWidget::mouseGrabber()) {
        event->ignore();
        return;
    }
    // The save questions run an event loop. While this is set, a second close is ignored and
    // CheckChangedFiles returns; a refused close clears it again.
    closing_ = true;
    if (!CloseFiles()) {
        closing_ = false;
        event->ignore();
        return;
    }
    // The entries and rules are let go only after CloseFiles has cleared the comparison that was
    // loaded with them.
    SetEntry(1, nullptr);
    SetEntry(2, nullptr);
    rules_ = nullptr;
    SaveState();
    hide();
    if (owner_) {
        IViewerOwner* owner = owner_;
        const auto handle = reinterpret_cast<uintptr_t>(ViewerWindowOf(this));
        // Posted: the owner frees the window, which must not happen inside its
        // own close. A window freed meanwhile is no viewer the owner could free.
        QTimer::singleShot(0, qApp, [owner, handle, self = QPointer<TFileViewerForm>(this)] {
            if (self) owner->ViewerMessage(MsgViewerClosed, handle, 0);
        });
    }
    // From now on a further close request is accepted at the top without a second notice to the
    // owner.
    closed_ = true;
    event->accept();
}

void TFileViewerForm::SaveState() {
    SaveToolbarLayout();
    Preferences.StateFlags = ComposeStateFlags(state_);
    Preferences.SaveFileViewer();
    // A minimized window writes no placement, so the one stored before remains. The preferences
    // above are saved in either case.
    if (isMinimized() || !GlobalSettings) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, FileViewerKey);
        GlobalSettings->WriteString("FormPos", FormPlacementToText(this));
        key.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

void TFileViewerForm::RestorePlacement() {
    if (!GlobalSettings) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, FileViewerKey);
        // Without a stored value the window keeps the size BuildWidgets gave it.
        if (GlobalSettings->ValueExists("FormPos")) RestoreFormPlacement(this, GlobalSettings->ReadString("FormPos"));
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

bool TFileViewerForm::event(QEvent* event) {
    const bool result = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return result;
}

// ---- Rows and display filter

void TFileViewerForm::AppendNewRows() {
    // Takes over what the comparison has added since the last call, RowsShown being how far rows_
    // has got. It returns at once when nothing is new, which is common on a timer tick.
    // RebuildRows uses it after a reset to fill the lists from the first row again.
    const int32_t count = comparison_->GetRowCount();
    if (count <= rows_.RowsShown()) return;
    // Set before Append, which asks GetRowChange about the rows through the callback.
    comparison_->IgnoreUnimportant = state_.IgnoreUnimportant;
    const int32_t context = rows_.Filter.Context ? Preferences.ContextLines : 0;
    const int32_t target =
        rows_.Append(count, [this](int32_t row) { return comparison_->GetRowChange(row); }, context);
    // Both lists learn the new count before the jump below, because GoToItem limits its target to
    // the list's count. A negative target means there is nowhere to go.
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->SetCount(rows_.ItemCount());
    if (target >= 0) {
        GoToItem(target, false);
        ScrollDetailsToDifference();
    }
    UpdateHorzScrollRange();
}

// Forgets all that is tied to item positions: the align anchor, the found match, the bookmark and
// the inline highlight. The same numbers would point at other lines once the lists are filled
// again.
void TFileViewerForm::ResetView() {
    StopReplaceAll();
    widestText_ = 0;
    alignAnchorSide_ = 0;
    alignAnchorItem_ = -1;
    search_.Clear();
    bookmark_ = -1;
    inline_ = {};
    loadTimeLabel_->clear();
    // Keeps the list handlers quiet during Clear. They would otherwise count the change as a move
    // by the user and read items about to vanish.
    syncingLists_ = true;
    for (int32_t s = 1; s <= 2; ++s) {
        Side(s).List->Clear();
        Side(s).LineNumber->clear();
        Side(s).FileStatus->clear();
    }
    syncingLists_ = false;
    lineStatusLabel_->clear();
    resultLabel_->clear();
    rows_.Reset();
    UpdateLineDetails();
}

void TFileViewerForm::RebuildRows() {
    // Item positions change with the filter, so the place is remembered before the lists are
    // emptied and searched for among the new items afterwards.
    SaveViewPosition();
    ResetView();
    rows_.Filter = state_.Filter;
    // Painting is held back so the emptied lists do not flash; it is turned on again on the error
    // path too.
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->setUpdatesEnabled(false);
    try {
        comparison_->Lock();
        try {
            AppendNewRows();
        } catch (...) {
            comparison_->Unlock();
            throw;
        }
        comparison_->Unlock();
        // During a run there is no verdict yet, and the next timer tick updates the count instead.
        if (!comparing_) ShowResultStatus();
        RestoreViewPosition();
    } catch (...) {
        for (int32_t s = 1; s <= 2; ++s)
            Side(s).List->setUpdatesEnabled(true);
        throw;
    }
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->setUpdatesEnabled(true);
    UpdateOverview();
}

void TFileViewerForm::ApplyPreset(TDisplayPreset preset) {
    // Skips the rebuild only if the remembered preset matches and the filter really is that
    // preset's filter.
    if (state_.Preset == preset && ClassifyDisplayFilter(state_.Filter) == preset) return;
    state_.Preset = preset;
    state_.Filter = PresetFilter(preset);
    RebuildRows();
}

// Shows the kind if it was hidden and hides it if it was shown. Context lines are switched off
// with it, and the preset is worked out anew from the resulting filter.
void TFileViewerForm::ToggleKind(TRowKinds kind) {
    state_.Filter.Kinds ^= kind;
    state_.Filter.Context = false;
    state_.Preset = ClassifyDisplayFilter(state_.Filter);
    RebuildRows();
}

void TFileViewerForm::SetIgnoreUnimportant(bool on) {
    if (state_.IgnoreUnimportant == on) return;
    // The setting reaches the comparison in AppendNewRows and can change which rows count as
    // changed, so the items are built again from the start.
    state_.IgnoreUnimportant = on;
    RebuildRows();
}

void TFileViewerForm::ShowResultStatus() {
    // A cancelled run is shown as such, whatever result the comparison holds for the rows it got
    // to.
    const bool cancelled = comparison_->IsCancelled();
    const TTextCompareResult result = cancelled ? tcrCancelled : comparison_->GetResult();
    resultLabel_->setText(QString::fromStdString(ResultStatusText(cancelled, result, rows_.SectionCount())));
    resultPicture_->setPixmap(cancelled              ? StatusGlyph(sgTerminated)
                              : result == tcrSame    ? CompareGlyph(1)
                              : result == tcrSimilar ? CompareGlyph(2)
                                                     : CompareGlyph(3));
}

std::string TFileViewerForm::ResultText() const {
    return resultLabel_->text().toStdString();
}

std::string TFileViewerForm::LoadTimeText() const {
    return loadTimeLabel_->text().toStdString();
}

std::string TFileViewerForm::LineStatusText() const {
    return lineStatusLabel_->text().toStdString();
}

std::string TFileViewerForm::CaretHexText() const {
    return caretHexLabel_->text().toStdString();
}

std::string TFileViewerForm::LineNumberText(int32_t side) const {
    return Side(side).LineNumber->text().toStdString();
}

std::string TFileViewerForm::HeaderText(int32_t side) const {
    return Side(side).Header->currentText().toStdString();
}

std::string TFileViewerForm::HeaderHint(int32_t side) const {
    return Side(side).Header->toolTip().toStdString();
}

void TFileViewerForm::UpdateLineStatus() {
    // The left list speaks for both, as their current items are kept equal.
    const int32_t item = Side(1).List->CurrentItem();
    if (item < 0 || item >= rows_.ItemCount()) return;
    const int32_t row = rows_.Items()[static_cast<size_t>(item)].Row;
    for (int32_t s = 1; s <= 2; ++s) {
        const bool empty = s == 1 ? comparison_->IsLeftEmpty(row) : comparison_->IsRightEmpty(row);
        const int32_t line = LineNumberOf(row, s);
        QString text;
        // A side with no line here, or with line number 0, shows nothing. A negative number shows
        // as a star, and 37 shows as "37" with a blank after it.
        if (!empty && line != 0) text = (line < 0 ? QStringLiteral("*") : QString::number(line)) + ' ';
        Side(s).LineNumber->setText(text);
    }
    if (!comparison_->IsAnyMissing())
        lineStatusLabel_->setText(QString::fromStdString(::LineStatusText(comparison_->GetRowKind(row))));
    UpdateOverview();
    UpdateLineDetails();
}

void TFileViewerForm::UpdateFileStatus(int32_t side) {
    const TSide& s = Side(side);
    std::string text;
    // Unsaved edits win over the read-only note. The version control text may then replace or
    // extend the choice.
    if (comparison_->HasEdits(side))
        text = "Modified";
    else if (s.Entry && (s.EffectiveReadOnly || (s.Entry->GetAttributes() & FILE_ATTRIBUTE_READONLY)))
        text = "Read-only";
    text = SccStatusText(side, text);
    s.FileStatus->setText(QString::fromStdString(text));
    // The label never gets narrower than 85 pixels and otherwise leaves 10 past its text.
    s.FileStatus->setMinimumWidth(std::max(85, s.FileStatus->fontMetrics().horizontalAdvance(s.FileStatus->text()) + 10));
    // The shared scroll bar starts after the right side's file status.
    if (side == 2) LayoutStatusBars();
}

// ---- Focus, moving and the view position

void TFileViewerForm::SetFocusedSide(int32_t side) {
    if (side == focusedSide_) return;
    focusedSide_ = side;
    // 3 - side is the other side: 1 gives 2 and 2 gives 1. Clearing it there leaves the selection
    // on the focused side alone.
    Side(3 - side).List->ClearSelection();
    ShowFocusedHeader();
    UpdateControls();
}

void TFileViewerForm::ListCurrentChanged(TRowList& list) {
    if (syncingLists_) return;
    // A move by hand drops the found match. While a search is running the moves are its own, and
    // the match must stay.
    if (!searching_) search_.Clear();
    inline_ = {};
    savedPosition_.UserMoved = true;
    // Setting the other list's item calls this handler again for that list; the flag makes that
    // call return, so the two do not answer each other.
    syncingLists_ = true;
    Side(3 - list.Tag()).List->SetCurrentItem(list.CurrentItem());
    syncingLists_ = false;
    UpdateLineStatus();
    UpdateControls();
}

void TFileViewerForm::ListTopChanged(TRowList& list) {
    // The same guard as for the current item, here for scrolling: the list that moved takes the
    // other one along, and the echo is ignored.
    if (syncingLists_) return;
    syncingLists_ = true;
    Side(3 - list.Tag()).List->SetTopItem(list.TopItem());
    syncingLists_ = false;
    UpdateOverview();
}

void TFileViewerForm::GoToItem(int32_t item, bool keepSelection) {
    inline_ = {};
    TRowList* list = Side(focusedSide_).List;
    if (list->Count() == 0) return;
    item = std::clamp(item, 0, list->Count() - 1);
    const int32_t visible = std::max(1, list->VisibleRows());
    // Keeps three rows visible around the item. With 20 visible rows from item 100, items 103 to
    // 116 do not scroll; item 117 makes 114 the top item. This is done before syncingLists_ is
    // set, so ListTopChanged can carry the new top over to the other list.
    if (item < list->TopItem() + 3 || item > list->TopItem() + visible - 4) list->SetTopItem(item - 3);
    if (!keepSelection) list->ClearSelection();
    // A move like the user's: a position saved before it is not restored over it.
    savedPosition_.UserMoved = true;
    // Both lists are set with their handlers quiet, so the status is updated once below and not
    // once per list.
    syncingLists_ = true;
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->SetCurrentItem(item);
    syncingLists_ = false;
    list->SetSelected(item, true);
    UpdateLineStatus();
    UpdateControls();
}

void TFileViewerForm::SelectDifference(int32_t side, bool keepSelection) {
    TRowList* list = Side(side).List;
    const int32_t item = list->CurrentItem();
    if (item < 0 || item >= rows_.ItemCount()) return;
    // On an equal row there is no difference to select, and the present selection is left alone.
    if (comparison_->GetRowKind(rows_.Items()[static_cast<size_t>(item)].Row) == lmSame) return;
    // The block includes both of its ends. With keepSelection it is added to what is already
    // selected.
    const auto [first, last] = rows_.SectionBlock(item);
    if (!keepSelection) list->ClearSelection();
    for (int32_t i = first; i <= last; ++i)
        list->SetSelected(i, true);
}

int32_t TFileViewerForm::LineNumberOf(int32_t row, int32_t side) {
    return side == 1 ? comparison_->GetLeftLineNumber(row) : comparison_->GetRightLineNumber(row);
}

void TFileViewerForm::SaveViewPosition() {
    const TRowList* left = Side(1).List;
    // Line numbers are passed along with the items because item positions do not last through a
    // new filter or a reload.
    savedPosition_.Save(rows_.Items(), focusedSide_, left->CurrentItem(), left->TopItem(),
                        [this](int32_t row, int32_t side) { return LineNumberOf(row, side); });
}

void TFileViewerForm::RestoreViewPosition() {
    if (destroying_) return;
    const int32_t item = savedPosition_.Find(rows_.Items(),
                                             [this](int32_t row, int32_t side) { return LineNumberOf(row, side); });
    // Nothing is restored when Find has no item to offer.
    if (item < 0) return;
    // Set with the handlers quiet, so a restore does not count as a move by the user.
    syncingLists_ = true;
    for (int32_t s = 1; s <= 2; ++s) {
        // Puts the item back at its old distance from the top: item 40 with an offset of 5 makes
        // 35 the top item.
        Side(s).List->SetTopItem(item - savedPosition_.Offset);
        Side(s).List->SetCurrentItem(item);
    }
    syncingLists_ = false;
}

// ---- Layout

void TFileViewerForm::PanesResize() {
    const bool left = SideHasContent(1), right = SideHasContent(2);
    const int total = panes_->orientation() == Qt::Horizontal ? panes_->width() : panes_->height();
    const int room = std::max(0, total - panes_->handleWidth());
    // A side with content gets three quarters when the other has none. With a room of 900, only
    // the left having content gives 675 and 225, only the right gives 225 and 675, and otherwise
    // each gets 450.
    const int first = left && !right ? room * 3 / 4 : right && !left ? room / 4 : room / 2;
    panes_->setSizes({first, room - first});
    LayoutHeaders();
}

void TFileViewerForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (destroying_ || closed_) return;
    LayoutHeaders();
    UpdateLineDetails();
    UpdateOverview();
}

void TFileViewerForm::LayoutHeaders() {
    for (int32_t s = 1; s <= 2; ++s) {
        TSide& side = Side(s);
        QString stamp;
        if (side.Entry && !(side.LoadedTime == FILETIME{})) {
            stamp = QString::fromStdString(FileTimeToText(side.LoadedTime));
            // The stamp may take less than half of this width. In a pane of 402 pixels the width
            // is 300: a stamp of 140 pixels is shown in full, one of 150 gives way to the date
            // alone, and if that is still too wide nothing is shown.
            const int headerWidth = side.Pane->width() - 102;
            if (2 * side.Timestamp->fontMetrics().horizontalAdvance(stamp) >= headerWidth) {
                stamp = QString::fromStdString(FileTimeToDateText(side.LoadedTime));
                if (2 * side.Timestamp->fontMetrics().horizontalAdvance(stamp) >= headerWidth) stamp.clear();
            }
        }
        side.Timestamp->setText(stamp);
        SetHeaderText(s);
    }
}

void TFileViewerForm::UpdateWebButtons() {
    for (int32_t s = 1; s <= 2; ++s) {
        const TEntry* entry = Side(s).Entry;
        Side(s).WebButton->setVisible(entry && Preferences.AsWebPageMasks.Matches(entry->Name) &&
                                      !IsInsideFileContainer(const_cast<TEntry*>(entry)));
    }
}

void TFileViewerForm::SetHeaderText(int32_t side) {
    QComboBox* header = Side(side).Header;
    // The user may be typing a path, which must not be overwritten by a resize.
    if (header->hasFocus()) return;
    const QString full = QString::fromStdString(Side(side).PathText);
    if (!Title(side).empty()) {
        header->setEditText(QString::fromStdString(Title(side)));
        header->setToolTip(full);
        header->lineEdit()->setCursorPosition(0);
        return;
    }
    // The path is measured against the box less 12 pixels and a scroll bar's width. Only a path
    // that does not fit is shortened, and it then appears in full as the tooltip; a title always
    // has the path as its tooltip.
    const int room = header->width() - 12 - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QFontMetrics metrics(header->font());
    if (metrics.horizontalAdvance(full) < room) {
        header->setEditText(full);
        header->setToolTip(QString());
    } else {
        header->setEditText(ShortenPathToWidth(full, metrics, room));
        header->setToolTip(full);
    }
    header->lineEdit()->setCursorPosition(0);
}

void TFileViewerForm::SetOverUnder(bool on) {
    state_.OverUnder = on;
    panes_->setOrientation(on ? Qt::Vertical : Qt::Horizontal);
    // The left list can do without its bar only when the panes are side by side. One above the
    // other, both show theirs.
    Side(1).List->setVerticalScrollBarPolicy(!on && Preferences.HideVScroll ? Qt::ScrollBarAlwaysOff
                                                                            : Qt::ScrollBarAlwaysOn);
    PanesResize();
    LayoutStatusBars();
    UpdateOverview();
}

void TFileViewerForm::SetShowWhitespace(bool on) {
    state_.ShowWhitespace = on;
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->viewport()->update();
    UpdateLineDetails();
}

void TFileViewerForm::SetShowLineNumbers(bool on) {
    state_.ShowLineNumbers = on;
    UpdateLineNumberGutter();
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->viewport()->update();
}

void TFileViewerForm::SetLineDetails(bool on) {
    state_.LineDetails = on;
    details_->setVisible(on);
    UpdateLineDetails();
}

void TFileViewerForm::SetRuler(bool on) {
    state_.Ruler = on;
    UpdateLineDetails();
}

void TFileViewerForm::SetThumbnail(bool on) {
    state_.Thumbnail = on;
    overviewPanel_->setVisible(on);
}

void TFileViewerForm::UpdateLineNumberGutter() {
    int32_t largest = 0;
    // Searches upwards from the last row for one with a positive line number, since rows without a
    // line on that side give none. Numbers grow down the file, so the first hit is the largest: a
    // left side ending at 998 and a right one at 1004 size the gutter for 1004.
    for (int32_t row = comparison_->GetRowCount() - 1; row >= 0; --row)
        if (const int32_t line = comparison_->GetLeftLineNumber(row); line > 0) {
            largest = line;
            break;
        }
    for (int32_t row = comparison_->GetRowCount() - 1; row >= 0; --row)
        if (const int32_t line = comparison_->GetRightLineNumber(row); line > 0) {
            largest = std::max(largest, line);
            break;
        }
    const int32_t width =
        LineNumberWidth(state_.ShowLineNumbers, QFontMetrics(font_).horizontalAdvance(QLatin1Char('1')), largest);
    // This runs on each timer tick, so an unchanged width must not repaint the lists.
    if (width == lineNumberWidth_) return;
    lineNumberWidth_ = width;
    gutterWidth_ = width + GutterMargin;
    for (int32_t s = 1; s <= 2; ++s)
        Side(s).List->viewport()->update();
}

void TFileViewerForm::LayoutLineDetails() {
    // Room for the pane's scroll bar as soon as some line could need it.
    const int bar = widestText_ >= details_->width() ? VScrollWidth() + 2 : 0;
    // Two lines, the borders, 4 pixels of spacing and whatever is switched on. A row height of 16
    // with the ruler and no scroll bar gives 32 + 4 + 4 + 14 = 54.
    details_->setFixedHeight(2 * rowHeight_ + 2 * DetailsBorder + 4 + (state_.Ruler ? RulerHeight : 0) + bar);
}

void TFileViewerForm::UpdateLineDetails() {
    if (!details_ || !comparison_) return;
    const int32_t item = Side(1).List->CurrentItem();
    if (item >= 0 && item < rows_.ItemCount()) {
        const int32_t row = rows_.Items()[static_cast<size_t>(item)].Row;
        std::array<int32_t, 2> widths{};
        for (int32_t s = 1; s <= 2; ++s) {
            TRowSidePaint paint;
            ReadRowSide(s, row, paint);
            widths[static_cast<size_t>(s - 1)] = SegmentedLineWidth(style_, font_, paint.Args);
        }
        const bool differs = comparison_->GetLeftLineKind(row) != lmSame || comparison_->GetRightLineKind(row) != lmSame;
        // Equal rows are as wide on either side, so the left one is enough. Otherwise the wider
        // line counts: widths of 300 and 420 give 436.
        const int32_t range = (differs ? std::max(widths[0], widths[1]) : widths[0]) + 16;
        // Only grows until ResetView sets it back to 0, so the height of the pane does not jump as
        // the current line changes.
        widestText_ = std::max(widestText_, range);
        detailsRow_ = row;
        details_->SetRange(range);
    } else if (detailsRow_ >= 0) {
        // With no current item the pane is emptied once; later calls find the row already at -1
        // and leave the range alone.
        detailsRow_ = -1;
        details_->SetRange(0);
    }
    LayoutLineDetails();
    details_->update();
}

void TFileViewerForm::ScrollDetailsToDifference() {
    if (!details_->isVisible()) return;
    UpdateLineDetails();
    details_->SetPosition(0);
    // With one side empty there is no common start to skip, and the pane stays at its left end.
    if (detailsRow_ < 0 || comparison_->IsLeftEmpty(detailsRow_) || comparison_->IsRightEmpty(detailsRow_)) return;
    int32_t same = std::numeric_limits<int32_t>::max();
    for (int32_t s = 1; s <= 2; ++s) {
        TRowSidePaint paint;
        ReadRowSide(s, detailsRow_, paint);
        same = std::min(same, LeadingSameWidth(style_, font_, paint.Line));
    }
    // Brings the first difference to 100 pixels from the left edge when it would lie too far
    // right. In a pane 600 wide, a common start of 900 scrolls to 800, while one of 450 needs no
    // scrolling.
    if (same > details_->width() - 100) details_->SetPosition(same - 100);
}

void TFileViewerForm::UpdateHorzScrollRange() {
    // An upper estimate: the longest line taken as if each character had the font's greatest
    // width.
    widestText_ = std::max(widestText_, comparison_->GetMaxLineWidth() * maxCharWidth_ + 50);
    const int left = Side(1).List->width(), right = Side(2).List->width();
    // A collapsed side has width 0 and is left out; otherwise the narrower list decides, so its
    // text can be scrolled to the end as well.
    const int narrower = left == 0 ? right : right == 0 ? left : std::min(left, right);
    int page = std::max(50, narrower - VScrollWidth() - gutterWidth_ - 4);
    // Rounded down to whole steps: 503 with a step of 8 becomes 496.
    page = page / smallStep_ * smallStep_;
    // Leaves 100 pixels past the end. A text width of 1200 and a page of 496 give a range up to
    // 804, and text narrower than the page still gives 100.
    horzScroll_->setRange(0, std::max(widestText_, page) - page + 100);
    horzScroll_->setPageStep(page);
}

void TFileViewerForm::LayoutStatusBars() {
    for (int32_t s = 1; s <= 2; ++s) {
        TSide& side = Side(s);
        auto* column = static_cast<QVBoxLayout*>(side.Pane->layout());
        // Header, list and status bar; the list keeps whole rows and the
        // spacer under the status bar takes what is left.
        const int header = column->itemAt(0)->sizeHint().height();
        const int borders = 2 * side.List->frameWidth();
        const int room = side.Pane->height() - header - side.StatusBar->height() - borders - 1;
        // The division comes first and drops the part of a row: a room of 505 with rows of 16
        // gives 31 rows, 496 pixels plus the borders. A negative room gives a list of borders
        // only.
        side.List->setFixedHeight(std::max(0, room) / rowHeight_ * rowHeight_ + borders);
        // Applies the new height now, because the scroll bar below is placed by the list's actual
        // geometry.
        column->activate();
    }
    // From past the right line number (and its file status) to just past the right list's text.
    const TSide& right = Side(2);
    right.StatusBar->layout()->activate();
    const int from = std::max(right.LineNumber->geometry().right() + 1 + HorzScrollIndent,
                              right.FileStatus->geometry().right() + 1);
    const QPoint client = right.StatusBar->mapFrom(
        right.Pane, right.List->viewport()->mapTo(right.Pane, QPoint(right.List->viewport()->width(), 0)));
    const int to = client.x() + 2;
    horzScroll_->setGeometry(from, 1, std::max(0, to - from), right.StatusBar->height() - 2);
}

void TFileViewerForm::FilePanelResize(int32_t side) {
    if (destroying_) return;
    LayoutStatusBars();
    if (side == 2) UpdateHorzScrollRange();
    LayoutHeaders();
}

void TFileViewerForm::StepSplitter(bool larger) {
    const QList<int> sizes = panes_->sizes();
    if (sizes.size() != 2) return;
    const int total = panes_->orientation() == Qt::Horizontal ? panes_->width() : panes_->height();
    const int room = std::max(0, total - panes_->handleWidth());
    // Moves the edge by 100 pixels. Going smaller, a width of 151 leaves 51, but 140 would leave
    // 40, which is below the minimum, so the left pane closes. Going larger ends where the right
    // pane has no room left.
    int first = sizes[0];
    if (larger)
        first = std::min(first + 100, room);
    else
        first = first - 100 > SplitterMinSize ? first - 100 : 0;
    panes_->setSizes({first, room - first});
    LayoutHeaders();
}

void TFileViewerForm::Splitter1CanResize() {
    const QList<int> sizes = panes_->sizes();
    // A drag that leaves the right pane between 1 and 49 pixels closes it and gives its width to
    // the left one. A pane that is already closed, or has 50 or more, is left as dragged.
    if (sizes.size() != 2 || sizes[1] <= 0 || sizes[1] >= SplitterMinSize) return;
    panes_->setSizes({sizes[0] + sizes[1], 0});
}

int32_t TFileViewerForm::ThumbnailRange() const {
    return comparison_->GetRowCount() + 4;
}

void TFileViewerForm::SetOverviewWidth(int width) {
    overview_->setFixedWidth(width);
    overviewPanel_->setFixedWidth(width + OverviewPanelMargin);
}

void TFileViewerForm::UpdateThumbnailRange() {
    overview_->SetRange(ThumbnailRange());
    // Without the lists' scroll bars the strip makes room for its own once the rows outgrow it.
    if (!Preferences.HideVScroll) return;
    // Compares the panel's height with the number of rows to show. With 1000 rows the range is
    // 1004: a panel 800 high gets the strip plus a scroll bar, and one 1004 high gets the strip
    // alone.
    const int width = OverviewWidth + (overviewPanel_->height() < ThumbnailRange() ? VScrollWidth() : 0);
    if (overview_->width() != width) SetOverviewWidth(width);
}

void TFileViewerForm::UpdateOverview() {
    if (!overview_ || !comparison_) return;
    UpdateThumbnailRange();
    overview_->SetRows(comparison_->GetRowCount());
    const TRowList* list = Side(1).List;
    const auto& items = rows_.Items();
    if (items.empty()) {
        overview_->SetFrame(-1, -1, -1);
        return;
    }
    // The strip works in comparison rows, so the items at the top, at the bottom and at the
    // current place are turned into rows. They are limited to the last item first: top item 10
    // with 20 visible rows but only 25 items gives 24 as the bottom. Without a current item -1 is
    // passed.
    const int32_t top = std::min(list->TopItem(), static_cast<int32_t>(items.size()) - 1);
    const int32_t bottom = std::min(top + std::max(1, list->VisibleRows()) - 1, static_cast<int32_t>(items.size()) - 1);
    const int32_t current = list->CurrentItem();
    overview_->SetFrame(items[static_cast<size_t>(top)].Row, items[static_cast<size_t>(bottom)].Row,
                        current >= 0 && current < static_cast<int32_t>(items.size())
                            ? items[static_cast<size_t>(current)].Row
                            : -1);
}

void TFileViewerForm::UpdateCaption() {
    std::string name;
    // The left side names the window, and the right one only when there is no left entry. An
    // edited a.txt in the plain viewer reads "a.txt *  [File Viewer]".
    if (Side(1).Entry)
        name = Title(1).empty() ? Side(1).Entry->GetName() : Title(1);
    else if (Side(2).Entry)
        name = Title(2).empty() ? Side(2).Entry->GetName() : Title(2);
    const bool fileCompare = RunMode == rmFileCompare;
    const std::string suffix = fileCompare ? "Zorvane" : "File Viewer";
    std::string caption = suffix;
    if (!name.empty()) caption = name + (comparison_->HasEdits(3) ? " *  [" : "  [") + suffix + "]";
    // The desktop adds the application's name to a title that does not end
    // with it: the name changes first, so the title is shown alone.
    if (fileCompare) QApplication::setApplicationDisplayName(QString::fromStdString(caption));
    setWindowTitle(QString::fromStdString(caption));
}

// ---- Painting

void TFileViewerForm::ReadRowSide(int32_t side, int32_t row, TRowSidePaint& out) {
    // Set before GetSegments, which receives out.Line and fills it. Painting and width measuring
    // both read their rows here, so they work on the same segments.
    out.Line.ShowWhitespace = state_.ShowWhitespace;
    comparison_->GetSegments(side, row, out.Line, out.Args.LineEnd);
    out.Args.RowKind = comparison_->GetRowKind(row);
    out.Args.OneSided = comparison_->IsAnyMissing();
}

void TFileViewerForm::DrawRow(TRowList& list, QPainter& painter, int32_t item, const QRect& rect) {
    // The list may ask for an item that rows_ no longer has.
    if (item < 0 || item >= rows_.ItemCount()) return;
    const TRowItem& shown = rows_.Items()[static_cast<size_t>(item)];
    const int32_t side = list.Tag();
    TRowSidePaint paint;
    ReadRowSide(side, shown.Row, paint);
    const TSegmentedLine& line = paint.Line;
    TPaintRowArgs& args = paint.Args;
    args.Missing = (side == 1 ? comparison_->IsLeftEmpty(shown.Row) : comparison_->IsRightEmpty(shown.Row)) ||
                   line.Deleted;
    args.LineNumber = LineNumberOf(shown.Row, side);
    // The selection is drawn on the focused side only.
    args.Selected = list.IsSelected(item) && side == focusedSide_;
    args.Anchor = side == alignAnchorSide_ && item == alignAnchorItem_;
    // The frame marks the current item in a list without the focus, so the matching line can be
    // seen on the other side too.
    args.FocusFrame = item == list.CurrentItem() && !list.hasFocus();
    args.GapAbove = shown.GapBefore;
    args.Odd = (item & 1) != 0;
    args.OneSided = comparison_->IsAnyMissing();
    args.HorzOffset = horzOffset_;
    args.NumberWidth = lineNumberWidth_;
    args.GutterWidth = gutterWidth_;
    // The match just found, on its side of the current item.
    if (search_.ShowsMatch() && item == search_.FoundItem() && item == list.CurrentItem() &&
        side == search_.FoundSide()) {
        const TSideMatch& match = search_.Match(side);
        if (match.Start >= 0 && match.Length > 0) {
            // The match is given in positions of the text and painted in displayed positions. Both
            // ends are converted, since a match can take up more room on screen than it has
            // characters.
            args.HighlightStart = DisplayedPosition(line, match.Start);
            args.HighlightLength = DisplayedPosition(line, match.Start + match.Length) - args.HighlightStart;
        }
    }
    args.Bookmark = item == bookmark_;
    // The inline highlight is used only if no search match has claimed the place, and only on the
    // current item.
    if (args.HighlightStart < 0 && item == inline_.Item && side == inline_.Side && item == list.CurrentItem()) {
        args.HighlightStart = inline_.Start;
        args.HighlightLength = inline_.Length;
    }
    PaintRow(painter, rect, font_, style_, args);
}

void TFileViewerForm::PaintDetails(QPainter& painter) {
    painter.fillRect(details_->rect(), style_.Text[0].Background);
    const int position = details_->Position();
    int y = 0;
    if (state_.Ruler) {
        const QColor shadow = QApplication::palette().color(QPalette::Shadow);
        painter.setPen(shadow);
        const int base = RulerHeight - 2;
        // The width of one letter stands for all columns, so the ruler fits the text when the font
        // has a fixed pitch.
        const int column = std::max(1, QFontMetrics(font_).horizontalAdvance(QLatin1Char('T')));
        const int right = std::max(widestText_, details_->width()) - position + 3;
        painter.drawLine(3 - position, base, right, base);
        QFont small = details_->font();
        painter.setFont(small);
        for (int c = 1; 3 + c * column - position <= right; ++c) {
            // Column c ends at this x: with columns 8 wide and no scrolling, column 10 is at 82.
            // Columns scrolled out to the left are skipped. Each tenth tick is the tallest and
            // carries its number, and each fifth is of middle height.
            const int x = 2 + c * column - position;
            if (x < -column) continue;
            const int tick = c % 10 == 0 ? RulerHeight : c % 5 == 0 ? 9 : 5;
            painter.drawLine(x, base - tick + 1, x, base);
            if (c % 10 == 0)
                painter.drawText(QRect(x - 40, 0, 38, RulerHeight), Qt::AlignRight | Qt::AlignTop, QString::number(c));
        }
        y = RulerHeight;
    }
    const int32_t item = Side(1).List->CurrentItem();
    const int lineHeight = rowHeight_ + 2;
    if (item >= 0 && item < rows_.ItemCount()) {
        const int32_t row = rows_.Items()[static_cast<size_t>(item)].Row;
        for (int32_t s = 1; s <= 2; ++s) {
            const bool missing = s == 1 ? comparison_->IsLeftEmpty(row) : comparison_->IsRightEmpty(row);
            // A missing side leaves its line blank. The other line keeps its place, so left is
            // always above right.
            if (missing) continue;
            TRowSidePaint paint;
            ReadRowSide(s, row, paint);
            TPaintRowArgs& args = paint.Args;
            // Paints the row without the list's extras: no line number, text from pixel 2, and the
            // pane's own scroll position in place of horzOffset_.
            args.FillTextOnly = true;
            args.LineNumber = -1;
            args.TextStart = 2;
            args.HorzOffset = position;
            PaintRow(painter, QRect(0, y + (s - 1) * lineHeight, details_->width(), lineHeight - 2), font_, style_,
                     args);
        }
    }
    painter.setPen(QApplication::palette().color(QPalette::Mid));
    // The rule between the two lines is drawn even with no current item. With the ruler on and a
    // row height of 16 it lies at 14 + 18 - 1 = 31.
    painter.drawLine(0, y + lineHeight - 1, details_->width(), y + lineHeight - 1);
}
