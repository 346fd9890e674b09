/*
 * Draws and runs a pair of column headers that share one set of column widths and one sort value.
 * SetColumns turns a table of widths by kind into an ordered column list, FitColumns stretches or
 * squeezes that list to the room in one pane, and PushWidthsToSections copies the result to both
 * header controls. Signals from the controls come back through SectionClicked and SectionTrack,
 * which change the sort value or the widths and then refresh both sides. The pushing_ flag
 * separates resizes made by this code from drags by the user.
 */
#include "uiDblHeader.h"

#include "sesDisplay.h"
#include "zvTime.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>

namespace {

// Largest and smallest widths of the kinds with fixed limits (index = kind).
constexpr std::array<int32_t, 9> kFixedMax{0, 300, 40, 0, 80, 0, 0, 0, 60};
// A 0 means the kind has no fixed limit. The constructor raises it to kSectionMinWidth, and
// MeasureColumnLimits then sets the limit from sample text.
constexpr std::array<int32_t, 9> kFixedMin{0, 100, 35, 0, 20, 0, 0, 0, 20};
// Measured cells keep this much room beside their text.
constexpr int kMeasureSlack = 4;
// Units of 100 ns in an hour and a half hour.
constexpr int64_t kHour = 36000000000LL;
constexpr int64_t kHalfHour = 18000000000LL;

} // namespace

QString ColumnCaption(int32_t kind) {
    static const char* const captions[] = {"",     "Name", "Ext",      "Status",
                                           "Version", "Size", "CRC", "Modified", "Attributes"};
    return kind >= 1 && kind <= 8 ? QString::fromLatin1(captions[kind]) : QString();
}

// The minutes show as 00 or 30: a remainder of half an hour or more gives 30. An offset of
// 198000000000 is 5 hours with 18000000000 left over, so the caption ends in "+5:30".
QString ModifiedCaption(int64_t offset) {
    QString caption = QStringLiteral("Modified");
    if (offset == 0) return caption;
    const int64_t magnitude = offset < 0 ? -offset : offset;
    caption += QStringLiteral(" %1%2:%3")
                   .arg(offset > 0 ? '+' : '-')
                   .arg(magnitude / kHour)
                   .arg(magnitude % kHour >= kHalfHour ? QStringLiteral("30") : QStringLiteral("00"));
    return caption;
}

// ---- TSortHeader

TSortHeader::TSortHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent), model_(new QStandardItemModel(this)) {
    // The sections come from the model's columns, so changing its column count adds or removes
    // sections.
    setModel(model_);
    setSectionsClickable(true);
    // With fixed section order a section index is also the column index in TDblHeader's kinds_ and
    // widths_.
    setSectionsMovable(false);
    // A stretched last section would override the width that TDblHeader computes for it.
    setStretchLastSection(false);
    setMinimumSectionSize(TDblHeader::kSectionMinWidth);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
}

// An index outside the 8 slots is ignored, and an unchanged style returns before any repaint.
void TSortHeader::SetSorted(int section, THeaderSortStyle style) {
    if (section < 0 || section >= static_cast<int>(sorted_.size())) return;
    if (sorted_[static_cast<size_t>(section)] == style) return;
    sorted_[static_cast<size_t>(section)] = style;
    headerDataChanged(Qt::Horizontal, section, section);
    viewport()->update();
}

THeaderSortStyle TSortHeader::Sorted(int section) const {
    return section >= 0 && section < static_cast<int>(sorted_.size()) ? sorted_[static_cast<size_t>(section)]
                                                                        : hsUnsorted;
}

// Going through SetSorted limits repaints to sections that had an arrow.
void TSortHeader::ClearSorted() {
    for (size_t i = 0; i < sorted_.size(); ++i) SetSorted(static_cast<int>(i), hsUnsorted);
}

// Replaces the base painting so that the arrow comes from sorted_ and not from QHeaderView's own
// single sort indicator. initStyleOption fills in the state of the whole widget; caption, section
// and arrow have to be set here.
void TSortHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.text = model()->headerData(logicalIndex, Qt::Horizontal).toString();
    opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.position = QStyleOptionHeader::Middle;
    const THeaderSortStyle s = Sorted(logicalIndex);
    opt.sortIndicator = s == hsDescending  ? QStyleOptionHeader::SortDown
                        : s == hsAscending ? QStyleOptionHeader::SortUp
                                           : QStyleOptionHeader::None;
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
}

// ---- TDblHeader

TDblHeader::TDblHeader(QWidget* parent) : QWidget(parent) {
    scrollBarWidth_ = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (int32_t side = 1; side <= 2; ++side) {
        auto* h = new TSortHeader(this);
        headers_[static_cast<size_t>(side - 1)] = h;
        connect(h, &QHeaderView::sectionClicked, this, [this, side](int index) { SectionClicked(side, index); });
        // sectionResized also fires when PushWidthsToSections sets a width. Without the pushing_
        // test such a change would count as a drag and start another fit.
        connect(h, &QHeaderView::sectionResized, this, [this, side](int index, int, int width) {
            if (!pushing_) SectionTrack(side, index, width);
        });
    }
    for (int32_t k = 1; k <= 8; ++k) {
        maxWidth_[static_cast<size_t>(k)] = std::max(kFixedMax[static_cast<size_t>(k)], kSectionMinWidth);
        minWidth_[static_cast<size_t>(k)] = std::max(kFixedMin[static_cast<size_t>(k)], kSectionMinWidth);
    }
    // Must come after the loops above: it reads the style and font of headers_[0] and raises the
    // limits just stored.
    MeasureColumnLimits(fontMetrics());
}

// Takes off the scroll bar and the middle band, then halves the rest: width 1047 with a 17 pixel
// scroll bar gives (1047 - 17 - 30) / 2 = 500. The result is negative when the widget is narrower
// than those two.
int32_t TDblHeader::PaneWidth() const {
    return (width() - scrollBarWidth_ - 30) / 2;
}

void TDblHeader::ArrangeHeaders() {
    const int h = FontLineHeight(font()) + 2;
    setFixedHeight(h);
    const int share = PaneWidth();
    headers_[0]->setGeometry(0, 0, std::max(0, share), h);
    // The right header gets the odd pixel: width 1048 with a 17 pixel scroll bar gives 500 on the
    // left and 501 here.
    headers_[1]->setGeometry(share + kGap, 0, std::max(0, width() - share - scrollBarWidth_ - 30), h);
}

// Sets limits only; the columns keep their widths until the next fit. Cell text is measured with
// the metrics passed in, captions with the header's own font.
void TDblHeader::MeasureColumnLimits(const QFontMetrics& metrics) {
    auto text = [&](const QString& s) { return metrics.horizontalAdvance(s) + kMeasureSlack; };
    maxWidth_[lcStatus] = minWidth_[lcStatus] = text(QStringLiteral("checked out"));
    maxWidth_[lcSize] = text(QStringLiteral("123,456,789"));
    minWidth_[lcSize] = text(QStringLiteral("456,789"));
    maxWidth_[lcCRC] = minWidth_[lcCRC] = text(QStringLiteral("00000000"));
    maxWidth_[lcTime] = minWidth_[lcTime] = text(QString::fromStdString(GetSampleDateTimeText()));
    // A column fitted to its largest width shows its whole caption, with
    // the header's margins and the sort arrow beside it.
    const QStyle* style = headers_[0]->style();
    const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, headers_[0]);
    const int arrow = style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, headers_[0]);
    const QFontMetrics captions = headers_[0]->fontMetrics();
    for (int32_t k = 1; k <= 8; ++k) {
        // A caption of 60 pixels with margin 4 and arrow 16 needs 60 + 12 + 16 = 88, so a largest
        // width of 40 becomes 88. The smallest width is not raised, so a squeezed column may cut
        // its caption.
        const int caption = captions.horizontalAdvance(ColumnCaption(k)) + 3 * margin + arrow;
        maxWidth_[static_cast<size_t>(k)] = std::max(maxWidth_[static_cast<size_t>(k)], caption);
    }
}

// Returns 0 for a kind that is not among the shown columns.
int32_t TDblHeader::GetColumnWidth(int32_t kind) const {
    for (int32_t i = 0; i < count_; ++i)
        if (kinds_[static_cast<size_t>(i)] == kind) return widths_[static_cast<size_t>(i)];
    return 0;
}

int32_t TDblHeader::GetColumnMaxWidth(int32_t kind) const {
    return kind >= 1 && kind <= 8 ? maxWidth_[static_cast<size_t>(kind)] : 0;
}

int32_t TDblHeader::GetColumnMinWidth(int32_t kind) const {
    return kind >= 1 && kind <= 8 ? minWidth_[static_cast<size_t>(kind)] : 0;
}

// Hands out the spare pixels, or takes back the missing ones, one per column in turn. Columns up
// to pos keep their width in these rounds, and column 0 takes no part in them. With a pane of 500,
// widths 200, 60, 60 and largest widths 80 and 70 for the last two, 180 are spare: 30 bring those
// two to 80 and 70, and the other 150 make the first column 350.
void TDblHeader::FitColumns(int32_t pos) {
    if (count_ == 0) return;
    int32_t spare = PaneWidth();
    for (int32_t i = 0; i < count_; ++i) spare -= widths_[static_cast<size_t>(i)];
    const int32_t first = pos + 1 > 0 ? pos + 1 : 1;
    // Repeats rounds until spare is used up or a full round finds no column that wants to change,
    // which is what ends the loop.
    auto walk = [&](int32_t delta, auto&& wants) {
        bool changed = true;
        while (changed && (delta > 0 ? spare > 0 : spare < 0)) {
            changed = false;
            for (int32_t i = first; i < count_ && spare != 0; ++i) {
                int32_t& w = widths_[static_cast<size_t>(i)];
                if (!wants(w, kinds_[static_cast<size_t>(i)])) continue;
                w += delta;
                spare -= delta;
                changed = true;
            }
        }
    };
    // The order sets the priority: columns below their smallest width grow first, then those below
    // their largest. When room is short, columns above their largest width give way before others
    // are squeezed towards their smallest.
    walk(1, [&](int32_t w, int32_t k) { return w < minWidth_[static_cast<size_t>(k)]; });
    walk(1, [&](int32_t w, int32_t k) { return w < maxWidth_[static_cast<size_t>(k)]; });
    walk(-1, [&](int32_t w, int32_t k) { return w > maxWidth_[static_cast<size_t>(k)]; });
    walk(-1, [&](int32_t w, int32_t k) { return w > minWidth_[static_cast<size_t>(k)]; });

    // The remainder goes to the column after the resized one (past an
    // extension column); past the last column it goes to the first, as in a
    // general refit. No width is ever stored below 0.
    int32_t i = pos + 1;
    if (i < count_ && kinds_[static_cast<size_t>(i)] == lcExtension) ++i;
    if (i >= count_) i = 0;
    while (spare != 0 && i < count_) {
        int32_t w = widths_[static_cast<size_t>(i)] + spare;
        spare = 0;
        // A shortage too big for one column is carried to the next: width 50 with spare -45 would
        // leave 5, so the column stays at 20 and -15 moves on. The last column has no successor
        // and may drop below the section minimum, down to 0.
        if (w < kSectionMinWidth && i != count_ - 1) {
            spare = w - kSectionMinWidth;
            w = kSectionMinWidth;
        }
        widths_[static_cast<size_t>(i)] = std::max(w, 0);
        ++i;
    }
}

void TDblHeader::PushWidthsToSections() {
    pushing_ = true;
    for (TSortHeader* h : headers_)
        for (int32_t i = 0; i < count_ && i < h->count(); ++i)
            h->resizeSection(i, widths_[static_cast<size_t>(i)] + (i == count_ - 1 ? kLastSectionExtra : 0));
    pushing_ = false;
}

// OnColumnsResized is called even if no width changed, so a handler that calls back into this
// method would recurse.
void TDblHeader::ApplyColumnWidths(int32_t pos) {
    FitColumns(pos);
    PushWidthsToSections();
    if (OnColumnsResized) OnColumnsResized();
}

// Columns appear in order of their kind, and a kind with width 0 or less gets no column.
void TDblHeader::SetColumns(const TColumnWidths& widths) {
    count_ = 0;
    for (int32_t k = 1; k <= 8; ++k) {
        if (widths[static_cast<size_t>(k)] <= 0) continue;
        kinds_[static_cast<size_t>(count_)] = k;
        widths_[static_cast<size_t>(count_)] = widths[static_cast<size_t>(k)];
        ++count_;
    }
    FitColumns(-1);
    // Section signals raised while the model changes must not be taken for user drags.
    pushing_ = true;
    for (int32_t side = 1; side <= 2; ++side) {
        TSortHeader* h = Header(side);
        QStandardItemModel* m = h->Captions();
        m->setColumnCount(count_);
        for (int32_t i = 0; i < count_; ++i) {
            const int32_t kind = kinds_[static_cast<size_t>(i)];
            m->setHeaderData(i, Qt::Horizontal, kind == lcTime ? ModifiedCaption(timeAdjust_[static_cast<size_t>(side - 1)])
                                                                : ColumnCaption(kind));
        }
    }
    pushing_ = false;
    // The arrows follow the columns now shown.
    const uint32_t sort = sortValue_;
    // SetSortOrder returns early on an equal value, so the stored one is replaced first to force
    // the arrows onto the new column indexes.
    sortValue_ = ~0u;
    SetSortOrder(sort);
    ApplyColumnWidths(-1);
}

// A sort by name marks both headers, other kinds only the side in the sort value. If the sorted
// kind is not shown, no arrow appears.
void TDblHeader::ShowSortArrows() {
    for (TSortHeader* h : headers_) h->ClearSorted();
    const uint32_t kind = SortKind(sortValue_), side = SortSide(sortValue_);
    const THeaderSortStyle style = SortDescending(sortValue_) == 1 ? hsDescending : hsAscending;
    for (int32_t i = 0; i < count_; ++i) {
        if (static_cast<uint32_t>(kinds_[static_cast<size_t>(i)]) != kind) continue;
        if (side == 1 || kind == lcName) headers_[0]->SetSorted(i, style);
        if (side == 2 || kind == lcName) headers_[1]->SetSorted(i, style);
        break;
    }
}

// Does not call OnSortChange, so a handler of that callback can set an order without recursion.
void TDblHeader::SetSortOrder(uint32_t sortValue) {
    if (sortValue == sortValue_) return;
    sortValue_ = sortValue;
    ShowSortArrows();
}

void TDblHeader::SectionClicked(int32_t side, int32_t index) {
    if (index < 0 || index >= count_) return;
    const uint32_t kind = static_cast<uint32_t>(kinds_[static_cast<size_t>(index)]);
    uint32_t descending;
    // A second click on the sorted column flips the direction. For the name column either side
    // counts as the same column; for other kinds the other side starts a new sort.
    if (kind == SortKind(sortValue_) && (static_cast<uint32_t>(side) == SortSide(sortValue_) || SortKind(sortValue_) == lcName))
        descending = SortDescending(sortValue_) ? 0 : 1;
    else
        descending = kind == lcSize || kind == lcTime ? 1 : 0;
    // Kind 5 on side 2, descending, gives 5 + 512 + 65536 = 66053.
    const uint32_t value = MakeSortValue(kind, static_cast<uint32_t>(side), descending);
    bool allow = true;
    if (OnSortChange) OnSortChange(value, allow);
    if (allow) SetSortOrder(value);
    ShowSortArrows();
}

// Accepts a drag when the section keeps its minimum width and still ends inside the header. The
// columns after it, or the first one if it is the last, make up the difference.
void TDblHeader::SectionTrack(int32_t side, int32_t index, int32_t width) {
    TSortHeader* h = Header(side);
    if (index >= 0 && index < count_ && width >= kSectionMinWidth && h->sectionPosition(index) + width <= h->width()) {
        widths_[static_cast<size_t>(index)] = width;
        ApplyColumnWidths(index);
    } else {
        // The control has already resized its section, so a refused drag is undone by pushing the
        // stored widths back.
        PushWidthsToSections();
    }
    // Called for refused drags too, with the width asked for and not the fitted one.
    if (OnSectionTrack) OnSectionTrack(side, index, width);
}

// The offset is kept even while the time column is hidden; SetColumns uses it when the column
// returns.
void TDblHeader::SetTimeAdjust(int32_t side, int64_t offset) {
    const size_t s = side == 1 ? 0 : 1;
    timeAdjust_[s] = offset;
    for (int32_t i = 0; i < count_; ++i)
        if (kinds_[static_cast<size_t>(i)] == lcTime)
            headers_[s]->Captions()->setHeaderData(i, Qt::Horizontal, ModifiedCaption(offset));
}

void TDblHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ArrangeHeaders();
    ApplyColumnWidths(-1);
    // The frames in paintEvent depend on where the headers now lie.
    update();
}

void TDblHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(Qt::NoBrush);
    const QRect r = headers_[1]->geometry(), l = headers_[0]->geometry();
    // The top at -1 puts the upper edge outside the widget.
    p.drawRect(QRect(QPoint(r.right() + 1, -1), QPoint(width() - 1, height() - 1)));
    p.drawRect(QRect(QPoint(l.right() + 1, -1), QPoint(r.left() - 1, height() - 1)));
}
