// The program's multi-column list: a header of sections over an owner-drawn
// list box and an optional footer row. Each item is one text cut into the
// columns (see TWLisTabText.h for the marks it may hold). An empty table
// keeps one blank placeholder row that Items() never shows.
#pragma once

#include "TWLisTabText.h"

#include <QFrame>
#include <QList>
#include <QListWidget>
#include <QString>
#include <QVariant>

#include <functional>

class QPainter;
class TListTable;

enum TDeleteKeyFunction : int { dkNothing = 0, dkDeleteSelected = 1, dkWithConfirm = 2 };

struct THeaderSection {
    QString Caption; // may begin with a column mark
    int Width = 0;
};

// The header: raised cells with the captions without their marks.
class TFormattedHeader : public QWidget {
    Q_OBJECT
public:
    explicit TFormattedHeader(QWidget* parent = nullptr);

    const QList<THeaderSection>& Sections() const { return sections_; }
    void SetSections(const QList<THeaderSection>& sections);
    void SetSectionWidth(int index, int width);
    bool AllowResize = false;

signals:
    // A section's width was dragged; from is its left edge.
    void SectionResized(int from);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int EdgeAt(int x) const; // the section whose right edge is near x; -1 none
    QList<THeaderSection> sections_;
    int dragging_ = -1;
};

// Items of the table as a list of texts, with an object (any value) each.
class TItemAccess {
public:
    explicit TItemAccess(TListTable& table) : table_(table) {}
    int Count() const;
    QString Get(int index) const;
    void Put(int index, const QString& text);
    QVariant Object(int index) const;
    void SetObject(int index, const QVariant& object);
    int Add(const QString& text, const QVariant& object = {});
    void Insert(int index, const QString& text, const QVariant& object = {});
    void Delete(int index);
    void Move(int from, int to);
    void Clear();
    // Changes between the two are drawn once, at the end.
    void BeginUpdate();
    void EndUpdate();

private:
    QListWidget* Box() const;
    TListTable& table_;
    int updates_ = 0;
};

class TListTable : public QFrame {
    Q_OBJECT
public:
    explicit TListTable(QWidget* parent = nullptr);
    ~TListTable() override;

    TItemAccess& Items() { return items_; }
    const TItemAccess& Items() const { return items_; }
    QListWidget* ListBox() const { return listBox_; }
    TFormattedHeader* Header() const { return header_; }

    // -1 when the table has no items.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // The row at a point of the list box; where no row is: -1 when existing
    // is set, else the item count.
    int ItemAtPos(const QPoint& point, bool existing) const;
    void InvalidateItem(int index);
    // The item's text as drawn: its own, then as OnGetDisplayText makes it.
    virtual QString GetDisplayText(int index) const;
    void DeleteSelected();
    virtual void CopyToClipboard();
    virtual void Clear();

    // Sections; a "$" caption's section gets the money column width.
    void SetSections(const QList<THeaderSection>& sections);
    QString Footer() const { return footer_; }
    void SetFooter(const QString& text);
    bool FooterEnabled() const { return footerEnabled_; }
    void SetFooterEnabled(bool on);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    int HeaderHeight() const { return headerHeight_; }
    void SetHeaderHeight(int height);
    void SetAllowColResize(bool on) { header_->AllowResize = on; }
    bool AllowColResize() const { return header_->AllowResize; }
    void SetMultiSelect(bool on);
    bool MultiSelect() const { return multiSelect_; }
    void SetExtendedSelect(bool on);
    bool ExtendedSelect() const { return extendedSelect_; }

    bool HorizLines = false;
    bool VertLines = false;
    bool TildeForTab = true;
    bool WantReturns = false;
    bool InsertKey = false;
    bool Sorted = false;         // Add keeps the items in order
    bool ScrollBarAlways = true; // kept; the list box always shows its vertical scroll bar
    TDeleteKeyFunction DeleteKey = dkNothing;

    std::function<void(TListTable*, int index, bool& ok)> OnDeleteItem;
    std::function<void(TListTable*)> OnItemsDeleted;
    std::function<void(TListTable*, int index)> OnInsertRequest;
    std::function<void(TListTable*, int index, QString& text)> OnGetDisplayText;
    std::function<void(TListTable*)> OnClick;
    std::function<void(TListTable*)> OnDblClick;
    // Keys the table does not take itself.
    std::function<void(TListTable*, QKeyEvent*)> OnKeyDown;
    std::function<void(TListTable*, QPainter&, int index, bool selected, const QRect&)> OnBeforeDrawItem;
    std::function<void(TListTable*, QPainter&, int index, bool selected, const QRect&)> OnAfterDrawItem;

    // Draws one row of the list box (the list box's delegate calls it).
    void DrawRow(QPainter& painter, int row, bool selected, const QRect& rect);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void ArrangeParts();
    virtual void DrawGridLines(QPainter& painter, const QRect& rect);
    // The cells of a row in rect, with the columns' alignments and the row's colours.
    void DrawCells(QPainter& painter, const TListRow& row, const QRect& rect);

private:
    friend class TItemAccess;
    bool HasPlaceholder() const;
    void AddPlaceholder();
    void RemovePlaceholder();
    QColor LineColor() const;
    // A line at the end of each section but the last.
    void DrawColumnLines(QPainter& painter, int left, int top, int bottom);
    QRect FooterRect() const;
    bool KeyDown(QKeyEvent* event);

    TFormattedHeader* header_;
    QListWidget* listBox_;
    TItemAccess items_;
    QString footer_;
    bool footerEnabled_ = false;
    bool multiSelect_ = false;
    bool extendedSelect_ = false;
    int itemHeight_ = 15;
    int headerHeight_ = 18;
};
