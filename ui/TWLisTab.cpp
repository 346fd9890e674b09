/*
 * Shows a table of text rows as a Qt list box under a header with resizable columns and, if
 * enabled, above a footer band. Row access goes through the item accessor, which keeps a flagged
 * blank row in the list box whenever there are no real rows and reports a count of zero for it.
 * Painting runs from the item delegate back into the table, which fetches a row's display text,
 * parses it into cells and places them by the header's section widths. The footer uses the same
 * cell drawing. Dragging a section edge changes a width in the header and signals the table to
 * repaint the rows. Key presses on the list box are filtered through the table first.
 */
#include "TWLisTab.h"

#include "zvLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <qdrawutil.h>

#include <algorithm>

namespace {

// Kept apart from kObjectRole so that no object a caller attaches to a row can make it look like
// the placeholder.
constexpr int kPlaceholderRole = Qt::UserRole + 1;
constexpr int kObjectRole = Qt::UserRole;
// DrawRow paints no text for the placeholder, so this string is stored in the item but not drawn
// in the row.
const QString kPlaceholderText = QStringLiteral("empty");
// How near a section's right edge a press starts resizing it.
constexpr int kResizeGrip = 3;
// One more than the grip, so two neighbouring edges set through SetSectionWidth are at least 4
// pixels apart and the right one can still be caught at its own position.
constexpr int kMinSectionWidth = 4;

const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kGrey(0x80, 0x80, 0x80);

// Red is in the lowest byte and blue in the third: 0x00FF8000 gives red 0x00, green 0x80, blue
// 0xFF.
QColor ToQColor(TColor color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

Qt::Alignment ToQt(TColumnAlign align) {
    switch (align) {
    case TColumnAlign::Right:
        return Qt::AlignRight;
    case TColumnAlign::Center:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft;
    }
}

// The raw caption also encodes alignment and the money flag, so it has to go through the parser
// before it is shown.
QString ShownCaption(const QString& caption) {
    return QString::fromStdU16String(TColumnCaption::Parse(caption.toStdU16String()).Text);
}

class TListTableDelegate : public QStyledItemDelegate {
public:
    explicit TListTableDelegate(TListTable* table) : QStyledItemDelegate(table), table_(table) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // DrawRow and its handlers leave the painter's pen and brush changed; save and restore
        // keep that from leaking into the next row the view paints.
        painter->save();
        table_->DrawRow(*painter, index.row(), option.state & QStyle::State_Selected, option.rect);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(1, table_->ItemHeight());
    }

private:
    TListTable* table_;
};

} // namespace

// ---- TFormattedHeader -------------------------------------------------------------------

TFormattedHeader::TFormattedHeader(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // when it merely passes over an edge.
    setMouseTracking(true);
}

void TFormattedHeader::SetSections(const QList<THeaderSection>& sections) {
    sections_ = sections;
    update();
}

// Ignores an index out of range. A drag past the section's left edge gives a negative width, which
// is raised to kMinSectionWidth here.
void TFormattedHeader::SetSectionWidth(int index, int width) {
    if (index < 0 || index >= sections_.size()) return;
    sections_[index].Width = std::max(width, kMinSectionWidth);
    update();
}

// Walks the sections from the left and stops at the widget's edge. In a header 100 wide, sections
// of 60 and 39 end at 60 and 99, and the second is stretched to 100. The stretch is only drawn;
// the stored width stays 39.
void TFormattedHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    p.setPen(pal.color(QPalette::ButtonText));
    auto cell = [&](const QRect& r, const QString& caption) {
        qDrawShadePanel(&p, r, pal, false, 1);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, caption);
    };
    if (sections_.isEmpty()) {
        // Without sections one empty panel covers the whole header.
        cell(rect(), QString());
        return;
    }
    int x = 0;
    for (int i = 0; i < sections_.size(); ++i) {
        int right = x + sections_[i].Width;
        // The last section reaches the edge; one that nearly does ends at it.
        if (i == sections_.size() - 1 || right >= width() - 1) right = std::max(right, width());
        cell(QRect(x, 0, right - x, height()), ShownCaption(sections_[i].Caption));
        x = right;
        if (x >= width()) break;
    }
}

// Returns the section whose right edge is within the grip of x, or -1. Where two edges are both in
// reach the left one wins: with widths 50 and 4, x = 53 gives section 0 and x = 54 gives section
// 1. Edges come from the stored widths, not from the stretched last cell.
int TFormattedHeader::EdgeAt(int x) const {
    int edge = 0;
    for (int i = 0; i < sections_.size(); ++i) {
        edge += sections_[i].Width;
        if (std::abs(x - edge) <= kResizeGrip) return i;
    }
    return -1;
}

void TFormattedHeader::mousePressEvent(QMouseEvent* event) {
    // dragging_ holds the index of the section being resized, and -1 means no drag.
    if (AllowResize && event->button() == Qt::LeftButton) dragging_ = EdgeAt(event->position().toPoint().x());
    QWidget::mousePressEvent(event);
}

void TFormattedHeader::mouseMoveEvent(QMouseEvent* event) {
    const int x = event->position().toPoint().x();
    if (dragging_ >= 0) {
        // The new width is measured from the dragged section's left edge: with widths 50 and 80,
        // dragging section 1 to x = 120 makes it 70 wide.
        int left = 0;
        for (int i = 0; i < dragging_; ++i)
            left += sections_[i].Width;
        SetSectionWidth(dragging_, x - left);
        // Columns left of this position have not moved, so the table repaints its rows only from
        // here to the right.
        emit SectionResized(left);
    }
    setCursor(AllowResize && (dragging_ >= 0 || EdgeAt(x) >= 0) ? Qt::SplitHCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void TFormattedHeader::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = -1;
    QWidget::mouseReleaseEvent(event);
}

// ---- TItemAccess --------------------------------------------------------------------------

QListWidget* TItemAccess::Box() const {
    return table_.listBox_;
}

// The placeholder counts as no row. The index checks in the other methods rest on this, so callers
// can neither read nor change it.
int TItemAccess::Count() const {
    return table_.HasPlaceholder() ? 0 : Box()->count();
}

QString TItemAccess::Get(int index) const {
    const QListWidgetItem* item = index >= 0 && index < Count() ? Box()->item(index) : nullptr;
    return item ? item->text() : QString();
}

// Replaces the text in place; the row is not moved, even when the table is Sorted.
void TItemAccess::Put(int index, const QString& text) {
    if (index >= 0 && index < Count()) Box()->item(index)->setText(text);
}

QVariant TItemAccess::Object(int index) const {
    return index >= 0 && index < Count() ? Box()->item(index)->data(kObjectRole) : QVariant();
}

void TItemAccess::SetObject(int index, const QVariant& object) {
    if (index >= 0 && index < Count()) Box()->item(index)->setData(kObjectRole, object);
}

int TItemAccess::Add(const QString& text, const QVariant& object) {
    int at = Count();
    if (table_.Sorted) {
        table_.RemovePlaceholder();
        // A linear search for the first row that sorts after the text, so the rows must already be
        // in order. Equal texts keep their order of arrival: adding "b" to "a", "b", "c" gives
        // index 2.
        at = 0;
        while (at < Count() && QString::localeAwareCompare(Get(at), text) <= 0)
            ++at;
    }
    Insert(at, text, object);
    return at;
}

void TItemAccess::Insert(int index, const QString& text, const QVariant& object) {
    // The placeholder must go first. Left beside a real row it would no longer be recognised,
    // since HasPlaceholder expects exactly one item, and would count as a row of its own.
    table_.RemovePlaceholder();
    auto* item = new QListWidgetItem(text);
    item->setData(kObjectRole, object);
    // An index out of range is clamped to the nearest end instead of being refused. The list box
    // takes ownership of the item. Sorted is not looked at here.
    Box()->insertItem(std::clamp(index, 0, Box()->count()), item);
}

void TItemAccess::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    // takeItem hands ownership back, so the item has to be deleted here.
    delete Box()->takeItem(index);
    if (Box()->count() == 0) table_.AddPlaceholder();
}

void TItemAccess::Move(int from, int to) {
    const int count = Count();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
    // The row is taken out before it is put back, so "to" is its final index: moving 0 to 2 in A B
    // C D gives B C A D.
    Box()->insertItem(to, Box()->takeItem(from));
}

void TItemAccess::Clear() {
    Box()->clear();
    // Must follow the clearing, as AddPlaceholder does nothing while the list box still holds an
    // item.
    table_.AddPlaceholder();
}

// Calls nest: only the outermost pair switches the list box's updates off and on, and a surplus
// EndUpdate is ignored.
void TItemAccess::BeginUpdate() {
    if (updates_++ == 0) Box()->setUpdatesEnabled(false);
}

void TItemAccess::EndUpdate() {
    if (updates_ > 0 && --updates_ == 0) Box()->setUpdatesEnabled(true);
}

// ---- TListTable -----------------------------------------------------------------------------

TListTable::TListTable(QWidget* parent)
    : QFrame(parent), header_(new TFormattedHeader(this)), listBox_(new QListWidget(this)), items_(*this) {
    setObjectName(QStringLiteral("ListTable"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setFocusPolicy(Qt::NoFocus);
    listBox_->setObjectName(QStringLiteral("ListBoxInListTable"));
    listBox_->setFrameStyle(QFrame::NoFrame);
    listBox_->setItemDelegate(new TListTableDelegate(this));
    listBox_->setUniformItemSizes(true);
    // Always shown, so the width that ArrangeParts and FooterRect leave free for it does not
    // depend on the number of rows.
    listBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listBox_->setFocusPolicy(Qt::StrongFocus);
    // Lets KeyDown see each key press before the list box acts on it.
    listBox_->installEventFilter(this);
    // The frame itself takes no focus; setting focus on the table passes it to the list box.
    setFocusProxy(listBox_);
    connect(listBox_, &QListWidget::itemClicked, this, [this] {
        if (OnClick) OnClick(this);
    });
    connect(listBox_, &QListWidget::itemDoubleClicked, this, [this] {
        if (OnDblClick) OnDblClick(this);
    });
    connect(header_, &TFormattedHeader::SectionResized, this, [this](int from) {
        listBox_->viewport()->update(
            QRect(from, 0, listBox_->viewport()->width() - from, listBox_->viewport()->height()));
    });
    AddPlaceholder();
    ArrangeParts();
}

TListTable::~TListTable() = default;

// Both tests matter: the flag tells a placeholder from a real single row, and the count keeps the
// check to the one state in which a placeholder may exist.
bool TListTable::HasPlaceholder() const {
    return listBox_->count() == 1 && listBox_->item(0)->data(kPlaceholderRole).toBool();
}

void TListTable::AddPlaceholder() {
    if (listBox_->count() != 0) return;
    auto* item = new QListWidgetItem(kPlaceholderText);
    item->setData(kPlaceholderRole, true);
    // Nothing to pick on a blank row.
    item->setFlags(Qt::ItemIsEnabled);
    listBox_->addItem(item);
}

void TListTable::RemovePlaceholder() {
    if (HasPlaceholder()) delete listBox_->takeItem(0);
}

// The placeholder may be the list box's current row, so an empty table is answered with -1 without
// asking the list box.
int TListTable::ItemIndex() const {
    return items_.Count() == 0 ? -1 : listBox_->currentRow();
}

void TListTable::SetItemIndex(int index) {
    if (index >= 0 && index < items_.Count())
        listBox_->setCurrentRow(index);
    else
        listBox_->setCurrentRow(-1);
}

// The point is in the list box's viewport coordinates. Below the last of three rows the result is
// -1 if only existing rows are wanted, else 3; in an empty table it is -1 or 0.
int TListTable::ItemAtPos(const QPoint& point, bool existing) const {
    const int row = items_.Count() == 0 ? -1 : listBox_->indexAt(point).row();
    // Past the last row: the place a new row would take.
    return row >= 0 || existing ? row : items_.Count();
}

void TListTable::InvalidateItem(int index) {
    if (index >= 0 && index < items_.Count())
        listBox_->viewport()->update(listBox_->visualItemRect(listBox_->item(index)));
}

// Painting and copying both take their text from here, so a handler's changes show up on the
// clipboard as well as on screen.
QString TListTable::GetDisplayText(int index) const {
    QString text = items_.Get(index);
    if (OnGetDisplayText) OnGetDisplayText(const_cast<TListTable*>(this), index, text);
    return text;
}

void TListTable::SetSections(const QList<THeaderSection>& sections) {
    QList<THeaderSection> shaped = sections;
    // A money column gets the fixed width whatever the caller asked for. Only this call enforces
    // it; the user can still drag the column to another width.
    for (THeaderSection& s : shaped)
        if (TColumnCaption::Parse(s.Caption.toStdU16String()).Money) s.Width = kMoneyColumnWidth;
    header_->SetSections(shaped);
    listBox_->viewport()->update();
    update();
}

void TListTable::SetFooter(const QString& text) {
    footer_ = text;
    update(FooterRect());
}

void TListTable::SetFooterEnabled(bool on) {
    footerEnabled_ = on;
    ArrangeParts();
    update();
}

// The footer is as high as a row, so the parts are arranged again after the list box has laid out
// its rows.
void TListTable::SetItemHeight(int height) {
    itemHeight_ = std::max(height, 1);
    listBox_->doItemsLayout();
    ArrangeParts();
}

void TListTable::SetHeaderHeight(int height) {
    headerHeight_ = std::max(height, 0);
    ArrangeParts();
}

void TListTable::SetMultiSelect(bool on) {
    multiSelect_ = on;
    // Applies the selection mode again, because the remembered extended setting only counts while
    // multiple selection is on.
    SetExtendedSelect(extendedSelect_);
}

void TListTable::SetExtendedSelect(bool on) {
    extendedSelect_ = on;
    listBox_->setSelectionMode(!multiSelect_ ? QAbstractItemView::SingleSelection
                               : on          ? QAbstractItemView::ExtendedSelection
                                             : QAbstractItemView::MultiSelection);
}

// The list box overlaps the header by one pixel and ends above the footer. With height 200, header
// 20 and rows of 16 it covers 19 to 179, and the footer band starts at 181. Without a footer the
// -1 adds a pixel and the list box reaches 196.
void TListTable::ArrangeParts() {
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    header_->setGeometry(1, 0, std::max(width() - scrollBar, 0), headerHeight_);
    const int below = footerEnabled_ ? itemHeight_ : -1;
    listBox_->setGeometry(0, headerHeight_ - 1, width(), std::max(height() - headerHeight_ - 3 - below, 0));
}

void TListTable::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ArrangeParts();
}

void TListTable::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Rows get a quarter of the font height as extra space: a font 16 high gives rows of 20.
        const int h = fontMetrics().height();
        SetItemHeight(h + h / 4);
    }
}

QColor TListTable::LineColor() const {
    // Silver on the window colour or white, grey on anything darker.
    const QColor own = palette().color(QPalette::Base);
    return own == QColor(Qt::white) || own == QGuiApplication::palette().color(QPalette::Base) ? kSilver
                                                                                               : kGrey;
}

QRect TListTable::FooterRect() const {
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Built from two corner points, both of which belong to the band.
    return QRect(QPoint(1, height() - itemHeight_ - 3), QPoint(width() - scrollBar, height() - 2));
}

void TListTable::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!footerEnabled_) return;
    QPainter p(this);
    const QRect band = FooterRect();
    p.fillRect(band, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    const QRect row = band.adjusted(2, 0, 0, -2);
    DrawCells(p, TListRow::Parse(footer_.toStdU16String(), TildeForTab, false), row);
    if (VertLines) {
        p.setPen(LineColor());
        DrawColumnLines(p, row.left(), band.top(), band.bottom());
    }
}

void TListTable::DrawGridLines(QPainter& painter, const QRect& rect) {
    if (!HorizLines && !VertLines) return;
    painter.setPen(LineColor());
    if (HorizLines) painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    if (VertLines) DrawColumnLines(painter, rect.left(), rect.top(), rect.bottom());
}

// Draws a line near the right edge of every section but the last. With left 0 and widths 50, 80
// and 60 the lines are at 48 and 128.
void TListTable::DrawColumnLines(QPainter& painter, int left, int top, int bottom) {
    int x = left - 2;
    const QList<THeaderSection>& sections = header_->Sections();
    for (int i = 0; i + 1 < sections.size(); ++i) {
        x += sections[i].Width;
        painter.drawLine(x, top, x, bottom);
    }
}

// The order of steps matters: colours are set, the before handler runs, then background, grid,
// text and separator are painted, and the after handler draws on top. Both handlers also run for
// the placeholder, with row 0 while the item count is 0.
void TListTable::DrawRow(QPainter& painter, int row, bool selected, const QRect& rect) {
    const QPalette& pal = palette();
    QColor background = pal.color(QPalette::Base);
    QColor text = pal.color(QPalette::Text);
    const bool placeholder = HasPlaceholder();
    if (!placeholder && selected) {
        // A selected row is shown in the inactive highlight colours while the list box lacks the
        // focus.
        const QPalette::ColorGroup group = listBox_->hasFocus() ? QPalette::Active : QPalette::Inactive;
        background = pal.color(group, QPalette::Highlight);
        text = pal.color(group, QPalette::HighlightedText);
    }
    painter.setPen(text);
    painter.setBrush(background);
    if (OnBeforeDrawItem) OnBeforeDrawItem(this, painter, row, selected, rect);
    // Fills with the painter's brush and not with the local colour, so that a before handler can
    // change the background by setting the brush.
    painter.fillRect(rect, painter.brush());
    DrawGridLines(painter, rect);
    // DrawGridLines may have left the line colour in the pen. This also overrides a pen set by the
    // before handler.
    painter.setPen(text);
    if (!placeholder) {
        const TListRow cells = TListRow::Parse(GetDisplayText(row).toStdU16String(), TildeForTab);
        DrawCells(painter, cells, rect);
        // This line is drawn even when HorizLines is off.
        if (cells.Separator) {
            painter.setPen(LineColor());
            painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
        }
    }
    if (OnAfterDrawItem) OnAfterDrawItem(this, painter, row, selected, rect);
}

// Matches cells to sections by position: surplus cells are not drawn and missing ones leave their
// columns blank. A cell's own colour overrides the row's for that cell only, and the caller's pen
// is back in place on return.
void TListTable::DrawCells(QPainter& painter, const TListRow& row, const QRect& rect) {
    const QPen pen = painter.pen();
    if (row.HasColor) painter.setPen(ToQColor(row.Color));
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    const QList<THeaderSection>& sections = header_->Sections();
    // Without sections there are no columns to place cells in, so the row's text is drawn as one
    // piece.
    if (sections.isEmpty()) {
        painter.drawText(rect.adjusted(2, 0, 0, 0), flags | Qt::AlignLeft,
                         QString::fromStdU16String(row.Text));
    } else {
        int x = rect.left();
        for (int i = 0; i < sections.size() && i < static_cast<int>(row.Cells.size()); ++i) {
            const TColumnAlign align = TColumnCaption::Parse(sections[i].Caption.toStdU16String()).Align;
            // With x = 0 and a width of 50 the cell spans -1 to 47. Left-aligned text then starts
            // at 2 and right-aligned text ends at 43, both short of the column line at 48.
            QRect cell(x - 1, rect.top(), sections[i].Width - 1, rect.height());
            if (align == TColumnAlign::Left) cell.setLeft(cell.left() + 3);
            if (align == TColumnAlign::Right) cell.setRight(cell.right() - 4);
            const QPen rowPen = painter.pen();
            if (row.Cells[i].HasColor) painter.setPen(ToQColor(row.Cells[i].Color));
            painter.drawText(cell, flags | ToQt(align), QString::fromStdU16String(row.Cells[i].Text));
            painter.setPen(rowPen);
            x += sections[i].Width;
        }
    }
    painter.setPen(pen);
}

// Multiple selection deletes the selected rows, single selection the current one. With nothing to
// delete it returns before any question or handler; the question is asked only for dkWithConfirm.
void TListTable::DeleteSelected() {
    const int count = items_.Count();
    std::vector<int> rows;
    if (multiSelect_) {
        for (int i = 0; i < count; ++i)
            if (listBox_->item(i)->isSelected()) rows.push_back(i);
    } else if (ItemIndex() >= 0) {
        rows.push_back(ItemIndex());
    }
    if (rows.empty()) return;
    if (DeleteKey == dkWithConfirm &&
        ShowMessageDlg(DeleteQuestion(static_cast<int>(rows.size())), mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // Goes from the bottom up so that the indexes still to come stay valid: with rows 1 and 3,
    // removing 3 first leaves row 1 where it was.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        bool ok = true;
        // The handler can keep a row by clearing ok. OnItemsDeleted follows once at the end, even
        // if every row was kept.
        if (OnDeleteItem) OnDeleteItem(this, *it, ok);
        if (ok) items_.Delete(*it);
    }
    if (OnItemsDeleted) OnItemsDeleted(this);
}

void TListTable::CopyToClipboard() {
    std::vector<std::u16string> rows;
    for (int i = 0; i < items_.Count(); ++i)
        if (listBox_->item(i)->isSelected()) rows.push_back(GetDisplayText(i).toStdU16String());
    // With nothing selected the clipboard keeps its old content.
    if (rows.empty()) return;
    QGuiApplication::clipboard()->setText(QString::fromStdU16String(JoinRowsForCopy(rows)));
}

void TListTable::Clear() {
    items_.Clear();
}

// True means the key is used up and the list box will not see it. A key that breaks out of the
// switch goes to OnKeyDown and then on to the list box, whatever that handler did.
bool TListTable::KeyDown(QKeyEvent* event) {
    // Masks out the other modifiers, such as the keypad flag, so that Insert and Delete on the
    // keypad work like the main keys.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    switch (event->key()) {
    case Qt::Key_Delete:
        if (DeleteKey == dkNothing || mods != Qt::NoModifier) break;
        DeleteSelected();
        return true;
    case Qt::Key_Insert:
        // Copying works whatever InsertKey says; that setting only governs the plain key.
        if (mods == Qt::ControlModifier) {
            CopyToClipboard();
            return true;
        }
        if (!InsertKey || mods != Qt::NoModifier) break;
        if (OnInsertRequest) {
            int row = multiSelect_ ? listBox_->currentRow() : ItemIndex();
            // With no current row the request names the place after the last row. The table adds
            // nothing itself; that is left to the handler.
            if (items_.Count() == 0 || row < 0) row = items_.Count();
            OnInsertRequest(this, row);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!WantReturns) break;
        // With WantReturns set, Enter acts as a double click, whichever modifiers are held.
        if (OnDblClick) OnDblClick(this);
        return true;
    default:
        break;
    }
    if (OnKeyDown) OnKeyDown(this, event);
    return false;
}

bool TListTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listBox_ && event->type() == QEvent::KeyPress)
        return KeyDown(static_cast<QKeyEvent*>(event));
    return QFrame::eventFilter(watched, event);
}
