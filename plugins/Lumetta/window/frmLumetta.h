// The picture viewer window: the left picture, the difference picture and
// the right picture side by side (or over and under), zoomed and scrolled
// together, with the right picture moved against the left by an offset.
#pragma once

#include "lmCompare.h"
#include "zvPluginViewer.h"

#include <QImage>
#include <QPoint>
#include <QSize>

#include <memory>

class TViewerWindowMenu;
class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QScrollArea;
class QSpinBox;
class QToolBar;

// A picture drawn stretched to the widget's size.
class TPictureBox final : public QWidget {
public:
    explicit TPictureBox(QWidget* parent) : QWidget(parent) {}
    QImage Picture;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TLumettaForm final : public TViewerForm {
    Q_OBJECT
public:
    TLumettaForm();
    ~TLumettaForm() override;

    void LoadFiles(const std::string& left, const std::string& right, uint16_t firstDiffCode, bool localMode) override;
    void CheckFiles() override;
    void ApplySettings() override;

    // Commands, as the menus and buttons run them.
    void Reload();
    void Recompare();
    void SetCompareStyle(int style);
    void SetTolerance(int tolerance);
    void ToggleSimilarAsExact();
    void ToggleStretch();
    void ResetOffset();
    void SetSideBySide(bool sideBySide);
    // mode 1 AutoSize, 2 AutoZoom, 0 switches the present mode off.
    void AutoModeClick(int mode, bool click = true);
    // +1 zoom in, -1 zoom out.
    void ZoomClick(int direction);
    // The zoom box's text applied.
    void ZoomEditExit();
    void Copy();
    void OpenFile();
    void OpenWithAssociatedApp();
    // Files dropped at the window's point at: the first to the side the point
    // lies on (else the focused side), the second to the other.
    void DropFiles(const std::vector<std::string>& files, const QPoint& at);

    // The right picture's place against the left, shared by every window.
    static QPoint Offset();
    static void SetOffset(const QPoint& offset);

    // Panes by tag: 0 difference, 1 left, 2 right.
    QWidget* Border[3] = {};
    QScrollArea* Box[3] = {};
    TPictureBox* Image[3] = {};
    QLabel* Info[3] = {};
    QLabel* StatusText = nullptr;
    QWidget* Header = nullptr;
    QWidget* MainPanel = nullptr;
    QComboBox* ZoomEdit = nullptr;
    QSpinBox* ToleranceEdit = nullptr;
    QToolBar *FilterBar = nullptr, *ViewBar = nullptr;
    QAction* StyleItems[4] = {};
    QAction *SimilarAsExactItem = nullptr, *StretchItem = nullptr, *ResetOffsetItem = nullptr;
    QAction *SideBySideItem = nullptr, *OverUnderItem = nullptr, *AutoSizeItem = nullptr, *AutoZoomItem = nullptr;
    QAction *CopyItem = nullptr, *NextFileItem = nullptr, *PrevFileItem = nullptr;
    QMenu* WindowMenu = nullptr;
    QMenu* FunctionsPopup = nullptr;
    int FocusedSide = 1;
    // The focused box: 0 difference, 1 left, 2 right.
    int FocusedBox() const { return focusedBox_; }
    TLMComparison& Comparison() { return comparison_; }
    // The picture shown in a pane (0 difference, 1 left, 2 right).
    const QImage& Picture(int tag) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool CanClose() override;

private:
    void LoadSide(int side);
    void UpdateControls();
    void UpdateTexts();
    void Relayout();
    void ApplyZoom();
    void ShowPictures();
    void FocusBox(int tag);
    void ScrollAllTo(double fx, double fy);
    void BoxScrolled(int tag);
    bool ArrowKey(int tag, int key, bool control);
    void UpdateWindowMenu();
    void ShowHelp();

    TLMComparison comparison_;
    TPluginFileInfoRec fileInfo_[3] = {};
    bool localMode_ = true;
    bool busy_ = false, sizing_ = false, syncing_ = false;
    QSize sizingTarget_;
    int focusedBox_ = 1;
    // Dragging: the values at the press, the reference point, whether it moved.
    bool dragging_ = false, moved_ = false;
    QPoint dragStart_, reference_;
    TViewerWindowMenu* windowMenu_ = nullptr;
    QAction* openWithItem_ = nullptr;
    QAction* openWithSeparator_ = nullptr;
};
