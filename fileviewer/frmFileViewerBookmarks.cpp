// Moving within the text comparison window by bookmark and by in-line
// difference, with the horizontal scroll that brings a span of text into view.
#include "frmFileViewer.h"

#include "fvInlineDiffs.h"
#include "fvRowWidgets.h"
#include "zvPrefs.h"

#include <QMenu>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {

// A span this close to the list's right edge counts as out of view.
constexpr int32_t ScrollMargin = 15;

// Switches the block walk off for one step and puts it back on every path.
class TWalkSectionOff {
public:
    TWalkSectionOff() : saved_(Preferences.WalkSection) { Preferences.WalkSection = false; }
    ~TWalkSectionOff() { Preferences.WalkSection = saved_; }
    TWalkSectionOff(const TWalkSectionOff&) = delete;
    TWalkSectionOff& operator=(const TWalkSectionOff&) = delete;

private:
    bool saved_;
};

} // namespace

void TFileViewerForm::AddNavigationCommands(QMenu* search) {
    AddCommand(search, "NextDiffInLine", "Next Difference In Line",
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), [this] { DiffInLineClick(true); });
    AddCommand(search, "PrevDiffInLine", "Previous Difference In Line",
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), [this] { DiffInLineClick(false); });
    search->addSeparator();
    AddCommand(search, "SetBookmark", "Set Bookmark", QKeySequence(Qt::CTRL | Qt::Key_K),
               [this] { SetBookmarkClick(); });
    AddCommand(search, "GoToBookmark", "Go To Bookmark", QKeySequence(Qt::CTRL | Qt::Key_Q),
               [this] { GoToBookmarkClick(); });
}

// ---- Bookmark

void TFileViewerForm::SetBookmarkClick() {
    const int32_t old = bookmark_;
    const int32_t current = Side(1).List->CurrentItem();
    bookmark_ = current >= 0 && current < rows_.ItemCount() ? current : -1;
    for (int32_t s = 1; s <= 2; ++s)
        for (const int32_t item : {old, bookmark_})
            if (item >= 0) Side(s).List->RepaintItem(item);
}

void TFileViewerForm::GoToBookmarkClick() {
    if (bookmark_ < 0 || bookmark_ >= rows_.ItemCount()) return;
    EndLineEdit(true);
    GoToItem(bookmark_, false);
}

// ---- In-line differences

void TFileViewerForm::DiffInLineClick(bool next) {
    EndLineEdit(true);
    const int32_t side = focusedSide_;
    TRowList* list = Side(side).List;
    const auto segmentsOf = [this, side](int32_t item, TRowSidePaint& paint) {
        paint.Line.Clear();
        if (item < 0 || item >= rows_.ItemCount()) return lmSame;
        ReadRowSide(side, rows_.Items()[static_cast<size_t>(item)].Row, paint);
        return paint.Args.RowKind;
    };
    const auto firstRun = [next](const TSegmentedLine& line) {
        return next ? NextInlineRun(line, 0) : PrevInlineRun(line, std::numeric_limits<int32_t>::max());
    };

    int32_t item = list->CurrentItem();
    TRowSidePaint paint;
    const TSegmentedLine& line = paint.Line;
    if (!HasInlineDifferences(segmentsOf(item, paint))) {
        DifferenceClick(next);
        if (list->CurrentItem() == item) return;
        item = list->CurrentItem();
        segmentsOf(item, paint);
    }
    TTextRun run;
    if (inline_.Item == item && inline_.Side == side && inline_.Start >= 0)
        run = next ? NextInlineRun(line, inline_.Start + inline_.Length) : PrevInlineRun(line, inline_.Start);
    else
        run = firstRun(line);
    if (!run.Found()) {
        // On to the next differing row, even inside the same block.
        {
            TWalkSectionOff rowByRow;
            DifferenceClick(next);
        }
        if (list->CurrentItem() == item) return;
        item = list->CurrentItem();
        segmentsOf(item, paint);
        run = firstRun(line);
        if (!run.Found()) return;
    }

    search_.Clear();
    GoToItem(item, false);
    inline_ = {item, side, run.Start, run.Length};
    paint.Args.Anchor = side == alignAnchorSide_ && item == alignAnchorItem_;
    const TTextSpan span = TextSpanPixels(style_, font_, paint.Args, run.Start, run.Length);
    ScrollToShowText(side, span.X, span.Width);
    list->RepaintItem(item);
}

void TFileViewerForm::ScrollToMatch() {
    const int32_t side = search_.FoundSide();
    const int32_t item = search_.FoundItem();
    if (side == 0 || item < 0 || item >= rows_.ItemCount()) return;
    const TSideMatch& match = search_.Match(side);
    if (match.Start < 0) return;
    TRowSidePaint paint;
    ReadRowSide(side, rows_.Items()[static_cast<size_t>(item)].Row, paint);
    // Fill characters count: the span is measured as painted.
    const int32_t start = DisplayedPosition(paint.Line, match.Start);
    const int32_t length = DisplayedPosition(paint.Line, match.Start + std::max(0, match.Length)) - start;
    TPaintRowArgs& args = paint.Args;
    args.Anchor = side == alignAnchorSide_ && item == alignAnchorItem_;
    const TTextSpan span = TextSpanPixels(style_, font_, args, start, length);
    ScrollToShowText(side, span.X, span.Width);
}

void TFileViewerForm::ScrollToShowText(int32_t side, int32_t x, int32_t width) {
    const int32_t listWidth = Side(side).List->viewport()->width();
    const int32_t start = x + gutterWidth_;
    const int32_t position = horzOffset_;
    const int32_t room = listWidth - ScrollMargin;
    if (start >= position && start + width - position < room) return;
    int32_t target = 0;
    // Centred on the span, but the line's end no further left than the list's right edge.
    if (start + width >= room)
        target = std::min({start + width / 2 - listWidth / 2, DetailsPane()->Range() - horzScroll_->pageStep(),
                           start - ScrollMargin});
    SetHorzPosition(target);
}

void TFileViewerForm::SetHorzPosition(int32_t position) {
    // The range may not reach a line this far right yet.
    if (position > horzScroll_->maximum()) horzScroll_->setMaximum(position);
    horzScroll_->setValue(std::max(0, position));
}
