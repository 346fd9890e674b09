// The table window: two tables of one data comparison side by side in the
// two-pane grid, with the display filter, moving between differences, find,
// go to row, column handling from the column headers, the rules and
// configure dialogs, copies, the export and the printed report.
#pragma once

#include "clSettings.h"
#include "zvPluginViewer.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QScrollBar;
class QToolBar;
class TComparison;
class TCLReader;
class TDblListBox;
class TViewProgress;
class TViewerWindowMenu;
class TWorkerProgress;
class TGridHeader;
class TRowDetailsPane;
struct TCompareStats;

class TCellaraForm final : public TViewerForm {
    Q_OBJECT
public:
    TCellaraForm();
    ~TCellaraForm() override;

    void LoadFiles(const std::string& left, const std::string& right, uint16_t firstDiffCode, bool localMode) override;
    void ApplySettings() override;
    void CheckFiles() override;
    int32_t GetReadOnlyAll(int32_t) override { return readOnly_[1] && readOnly_[2]; }
    void SetReadOnlyAll(int32_t, int32_t value) override { readOnly_[1] = readOnly_[2] = value != 0; }
    int32_t GetReadOnly(int32_t, int32_t side) override { return side == 1 || side == 2 ? readOnly_[side] : 0; }
    void SetReadOnly(int32_t, int32_t side, int32_t value) override {
        if (side == 1 || side == 2) readOnly_[side] = value != 0;
    }

    // Loading: side 0 both sides. Interactive asks for a rules file, and
    // without one for each side's format and the rules.
    void OpenSides(int side, bool interactive);
    void OpenFile();
    void ReloadFiles();
    // Files dropped at a point of the window: at most the first two.
    void DropFiles(const std::vector<std::string>& files, const QPoint& at);

    void CompareAndShow();
    // Display filter bits: 1 matching, 2 left only, 4 right only, 8 differing.
    void ApplyFilter(uint8_t bits);
    uint8_t FilterBits() const;

    void NextDifference();
    void PreviousDifference();
    // False with "Row number not found" shown.
    bool GoToRow(int side, int32_t number);
    void ShowGoToDialog();
    void Find(const std::string& text, bool matchCase, bool wholeWord);
    void FindAgain();
    void ShowFindDialog();
    // Moves the caret to a grid row, as moving to a difference does.
    void MoveCaret(int32_t gridRow, bool forward = false);

    // Column commands on a compared (visible) column.
    void SetHandling(int32_t column, uint8_t handling);
    void ToggleNumeric(int32_t column);
    void HideColumn(int32_t column);
    void ShowColumnMenu(int32_t column, const QPoint& global);
    QMenu* BuildColumnMenu(int32_t column);
    void SetFirstLineIsData(int side, bool isData);

    // Rules: the dialog (fromMenu: the grid is rebuilt after it), and saving.
    void EditRules(bool fromMenu);
    void SaveRulesAsDefault();
    void SaveRulesAs();
    void ConfigureSide(int side);

    // Copies of the selected grid rows: the focused side, or both.
    void Copy();
    void CopyBoth();
    // The differences as comma-separated text: to a file (UTF-16LE) or the clipboard.
    void ExportToFile(const std::string& path);
    void ExportToClipboard();
    // The printed report; false when cancelled.
    bool PrintReportTo(QPrinter& printer, bool useColor);
    void ShowReportDialog();
    TCompareStats ComparisonStats() const;
    void ShowComparisonInfo();
    void ShowOptions();

    TComparison& Comparison() { return *comparison_; }
    bool Busy() const { return busy_; }
    // The pending level the last comparison started from.
    int LastPending() const { return lastPending_; }
    // The status texts: summary, left and right row numbers.
    std::string StatusText() const;
    std::string RowNumberText(int side) const;
    int32_t CaretResultRow() const;
    // The window's copy of the plug-in's settings.
    const TCellaraSettings& Settings() const { return settings_; }
    // Changes the plug-in's settings and the window's copy.
    void ChangeSettings(const std::function<void(TCellaraSettings&)>& change);
    // A cell's value on a side of a visible row; empty where the side has none.
    const std::u16string& CellText(int side, int32_t row, int32_t column) const;
    // A side's row index of a visible row, -1 none.
    int32_t RowIndex(int side, int32_t row) const;

    TDblListBox* List = nullptr;
    TGridHeader* Headers = nullptr;
    TGridHeader* DetailsHeader = nullptr;
    TRowDetailsPane* Details = nullptr;
    QLabel *SummaryPanel = nullptr, *LeftRowPanel = nullptr, *RightRowPanel = nullptr;
    QScrollBar* HorzScrollBar = nullptr;
    QMenu* WindowMenu = nullptr;
    QAction *NextAction = nullptr, *PrevAction = nullptr, *CopyAction = nullptr, *CopyBothAction = nullptr;
    QAction *ShowAllAction = nullptr, *JustDiffAction = nullptr, *JustMatchAction = nullptr;
    QAction *ComponentActions[4] = {}, *SimilarExactAction = nullptr, *DetailsAction = nullptr;
    QAction *NextFileAction = nullptr, *PrevFileAction = nullptr, *WhitespaceAction = nullptr;
    QAction *FirstLineLeft = nullptr, *FirstLineRight = nullptr;
    QMenu *UnhideMenu = nullptr, *RestoreMenu = nullptr;
    int FocusedSide = 1;
    int HorizontalScroll = 0;
    int32_t GoToRowNumber = 1;
    bool LocalFiles = true;
    // The pixel x of each shown column's left edge in a half, from the scroll.
    int CharWidth() const { return charWidth_; }
    // The column at x of a half (x from the half's left); -1 none.
    int32_t ColumnAt(int x, int scroll) const;
    int32_t ColumnLeft(int32_t column) const;
    void DrawSideRow(QPainter& painter, int side, int32_t row, bool stripe, bool selected, const QRect& rect,
                     int scroll, bool grid);
    int HalfLeft(int side) const;
    int HalfWidth(int side) const;

protected:
    bool CanClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Runs the pending comparison on a worker while the window stays live;
    // false when the window was freed or is closing.
    bool RunCompare();
    bool OpenSide(int side, bool interactive);
    // A side's reader: the one just opened, else the comparison's.
    TCLReader* SideReader(int side) const;
    std::string AskRulesFile();
    void SavePosition();
    void RestorePosition();
    void UpdateStatus();
    void UpdateWalkButtons();
    void UpdateScrollRange();
    void RebuildHeaders();
    void UpdateMenus();
    void ClickInGrid(QMouseEvent* event);
    // "First Line is Data" for the focused side and "Copy".
    void ShowGridMenu(const QPoint& global);
    void EndOfDifferences(bool next);
    int32_t FindNext(int32_t from) const;
    int32_t FindPrevious(int32_t from) const;
    void FileInfo(int side, int64_t& size, int64_t& time) const;
    std::string RulesFileBeside() const;
    void WriteRules(const std::string& path);
    void FillUnhideMenu();
    void FillRestoreMenu();
    void SetComponentFilter();

    TCellaraSettings settings_;
    std::unique_ptr<TWorkerProgress> workerProgress_;
    std::unique_ptr<TComparison> comparison_;
    std::unique_ptr<TViewProgress> progress_;
    std::thread worker_;
    std::string findText_;
    bool findCase_ = false, findWhole_ = false;
    bool readOnly_[3] = {};
    bool loaded_[3] = {};
    // Readers opened for the sides, until their format is settled.
    std::unique_ptr<TCLReader> opened_[3];
    int64_t fileSize_[3] = {}, fileTime_[3] = {};
    bool busy_ = false, closeRequested_ = false, loading_ = false, dragging_ = false, finished_ = false;
    int lastPending_ = 0;
    int charWidth_ = 8;
    int32_t diffRows_ = 0, diffSections_ = 0;
    // Kept across a rebuild of the grid.
    int32_t savedDistance_ = 0, savedLeft_ = -1, savedRight_ = -1, savedScroll_ = 0;
    bool savedCaret_ = false;
    QWidget* nameHeader_ = nullptr;
    TViewerWindowMenu* windowMenu_ = nullptr;
};
