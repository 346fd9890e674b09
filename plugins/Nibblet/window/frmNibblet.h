// The byte viewer window: two files aligned on a worker thread behind a
// progress dialog, shown as rows of hex and characters, left and right.
#pragma once

#include "ZVHex.h"
#include "hexCommands.h"
#include "hexDisplayList.h"
#include "zvPluginViewer.h"

#include <QPointer>

#include <memory>
#include <thread>

class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QScrollBar;
class QToolBar;
class TDblListBox;
class TViewProgress;
class TViewerWindowMenu;
class TThumbnail;

class TNibbletForm final : public TViewerForm {
    Q_OBJECT
public:
    TNibbletForm();
    ~TNibbletForm() override;

    void LoadFiles(const std::string& left, const std::string& right, uint16_t firstDiffCode, bool localMode) override;
    void ApplySettings() override;
    int32_t GetReadOnlyAll(int32_t) override { return hostReadOnly_[1] && hostReadOnly_[2]; }
    void SetReadOnlyAll(int32_t, int32_t value) override { hostReadOnly_[1] = hostReadOnly_[2] = value != 0; }
    int32_t GetReadOnly(int32_t, int32_t side) override { return side == 1 || side == 2 ? hostReadOnly_[side] : 0; }
    void SetReadOnly(int32_t, int32_t side, int32_t value) override {
        if (side == 1 || side == 2) hostReadOnly_[side] = value != 0;
    }

    // Commands, as the menu runs them.
    void SetJustDifferences(bool on);
    void ReloadFiles();
    void OpenFile();
    // Files dropped at the window's point at: the first to the half it lies
    // in, the second to the other side.
    void DropFiles(const std::vector<std::string>& files, const QPoint& at);
    void MoveCursor(int64_t row, int32_t column);

    void NextDifference();
    void PreviousDifference();
    // False with "Offset not found" shown.
    bool GoToOffset(const std::string& text, int side);
    void Find(const std::string& text, uint8_t options);
    void FindAgain();
    // Destinations of the differences report: 1 printer, 2 file, 3 clipboard.
    void Report(int destination, const std::string& path = "");
    // The report on the printer, the heading on every page; false when it
    // was cancelled.
    bool PrintReportTo(QPrinter& printer);
    std::vector<std::string> ComparisonInfo();
    void ShowComparisonInfo();
    void ShowGoToDialog();
    void ShowFindDialog();
    void ShowReportDialog();
    void ShowOptions();

    TViewProgress& Progress() { return *progress_; }
    THexComparison& Comparison() { return *comparison_; }
    THexDisplayList& DisplayList() { return *display_; }
    TDblListBox* List = nullptr;
    TThumbnail* Strip = nullptr;
    QLabel *LeftOffsetPanel = nullptr, *RightOffsetPanel = nullptr;
    QMenu* WindowMenu = nullptr;
    QAction *NextFileAction = nullptr, *PrevFileAction = nullptr;
    QAction *ShowAllAction = nullptr, *JustDiffAction = nullptr, *InfoAction = nullptr;
    QAction *NextButton = nullptr, *PrevButton = nullptr;
    QScrollBar* HorzScrollBar = nullptr;
    int32_t CursorColumn = 0;
    int ActiveSide = 1;
    // Characters each half's text is scrolled to the left.
    int HorizontalScroll = 0;
    // Pixels between the list's middle and the divider of the halves.
    int DividerOffset() const;
    void SetDividerOffset(int offset);
    bool BigEndian = false;
    bool Aligning() const { return aligning_; }

protected:
    bool CanClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // False when the window went away while it ran.
    bool RunAlignment();
    void RebuildDisplay();
    void UpdateStatus();
    void UpdateStripRange();
    void UpdateNavigationButtons();
    void ClickInList(const QPoint& at, bool rightButton);
    // The active side's offset of the cursor byte, -1 when it has none there.
    int64_t CursorOffset(int side);
    void ShowValues(const QPoint& at);
    void DrawRow(int32_t row, const QRect& rect, QPainter& painter);
    void SavePosition();
    void EndOfDifferences(bool next);
    void CursorToDifference(int64_t row);
    std::vector<TReportLine> MakeReport();
    void PrintLines(const std::vector<TReportLine>& lines, QPrinter& printer);
    void RestorePosition();
    // The last column of the row in which either side has a byte.
    int32_t LastRealColumn(int64_t row);
    void UpdateScrollRange();
    void LayOutStatusBar();
    bool NearDivider(const QPoint& at) const;

    std::unique_ptr<THexComparison> comparison_;
    std::unique_ptr<THexDisplayList> display_;
    std::unique_ptr<TViewProgress> progress_;
    std::thread worker_;
    QToolBar* toolBar_ = nullptr;
    QLabel *leftInfo_ = nullptr, *rightInfo_ = nullptr;
    TViewerWindowMenu* windowMenu_ = nullptr;
    QWidget* header_ = nullptr;
    std::string findText_;
    uint8_t findOptions_ = 0;
    TStuff stuff_;
    bool hostReadOnly_[3] = {};
    bool aligning_ = false, closeRequested_ = false, loading_ = false, dragging_ = false;
    int charWidth_ = 8;
    // Kept around a reload and a change of display mode.
    int64_t savedDistance_ = 0, savedLeft_ = -1, savedRight_ = -1;
};
