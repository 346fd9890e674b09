// The results of compare contents: a window without modality above the
// folder window listing the compared items in seven collapsible groups. A
// listed pair opens in a viewer; the list is saved, copied or printed.
// One window serves the whole program: made on first use, refilled by later
// runs, closed when the folder window loads another comparison.
#pragma once

#include "opCompareResults.h"

#include <QAbstractScrollArea>
#include <QWidget>

#include <array>
#include <functional>

class QAction;
class QLabel;
class QToolBar;
class TCompareResultsDlg;
class TOpCompare;

// The owner-drawn list: a caption row per non-empty group and, while the
// group is expanded, a row per entry.
class TCompareResultsList : public QAbstractScrollArea {
public:
    struct TListRow {
        int32_t Group = 0;
        int32_t Entry = -1; // -1: the group's caption
    };

    explicit TCompareResultsList(TCompareResultsDlg* dlg);

    // Rebuilds the rows from the groups and their expanded flags.
    void Rebuild();
    int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
    const TListRow& Row(int32_t row) const { return rows_.at(static_cast<size_t>(row)); }
    int32_t FocusRow() const { return focus_; }
    void SetFocusRow(int32_t row);
    int32_t RowHeight() const;
    // The x of the expand boxes.
    int32_t BoxX() const { return 8; }
    int32_t RowAt(int y) const;
    QString RowText(int32_t row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateScrollBar();
    void PaintRow(QPainter& p, int32_t row, const QRect& r);
    TCompareResultsDlg* dlg_;
    std::vector<TListRow> rows_;
    int32_t focus_ = 0;
};

class TCompareResultsDlg : public QWidget {
public:
    explicit TCompareResultsDlg(QWidget* owner);
    ~TCompareResultsDlg() override;

    // Fills the window from a finished run (read during this call only).
    // An operation without items closes the window instead.
    void ShowResults(TOpCompare& op);
    // Releases every entry and empties the groups.
    void Reset();

    // Expands or collapses a group.
    void Toggle(int32_t group);
    void SetExpanded(int32_t group, bool expanded);
    bool Expanded(int32_t group) const { return expanded_.at(static_cast<size_t>(group)); }
    // A caption row toggles; an entry row opens its pair unless a side is a folder.
    void ActivateRow(int32_t row);
    // With Single, the one pair; otherwise nothing.
    void OpenSinglePair();

    // The saved and copied text.
    std::string ResultsText() const { return Results.Text(); }
    void SaveResultsClick();
    void CopyClick();
    void PrintClick();

    TCompareResults Results;
    // Opens a pair in a viewer; the folder window sets it.
    std::function<void(TEntry* left, TEntry* right)> OpenPair;

    QToolBar* ToolBar = nullptr;
    QAction* CloseAction = nullptr;
    QAction* PrintAction = nullptr;
    QAction* CopyAction = nullptr;
    QAction* SaveAction = nullptr;
    QLabel* Label = nullptr;
    TCompareResultsList* List = nullptr;
    QLabel* StatusLine = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SavePlacement();
    std::array<bool, CompareResultGroupCount> expanded_{};
};

// The program's results window, null while there is none.
TCompareResultsDlg* CompareResultsDlg();
// Shows the results of a finished run: the window is made on first use with
// owner as its owner, or else reset; open is how it opens a pair.
void ShowCompareResultsWindow(TOpCompare& op, QWidget* owner,
                              std::function<void(TEntry* left, TEntry* right)> open);
// Closes the window when there is one.
void CloseCompareResultsWindow();
