// The print preview: one page of a report at a time, zoomed 20 to 200 per
// cent, paged with the toolbar or the keys.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QAction;
class QLabel;
class QScrollArea;
class TPrintHandler;
class TXXReport;

class TPreviewFrm : public QDialog {
public:
    // The result when the user chose "Print".
    static constexpr int PrintChosen = 6;

    // The report is prepared for printer output when it is not yet.
    // The window's placement comes from the settings and goes back there.
    explicit TPreviewFrm(TXXReport& report, QWidget* parent = nullptr);
    ~TPreviewFrm() override;

    void ShowPage(int32_t page);
    void SetZoom(int32_t zoom);
    void LastPage();
    int32_t Page() const { return page_; }
    int32_t Zoom() const { return zoom_; }
    QString PageText() const;
    QString ZoomText() const;

    // "Setup": the page set-up dialog unless replaced; true when it was confirmed.
    std::function<bool(TXXReport&)> PageSetup;

    QAction *CloseAction, *PrintAction, *SetupAction, *ZoomInAction, *ZoomOutAction;
    QAction *FirstAction, *PriorAction, *NextAction, *LastAction;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Rebuild();
    void PlacePaper();
    void UpdateControls();

    TXXReport& report_;
    TPrintHandler* handler_ = nullptr;
    QScrollArea* area_;
    QWidget* canvas_;
    QLabel* paper_;
    QLabel* zoomLabel_;
    QLabel* pageLabel_;
    double scaleX_ = 1.0, scaleY_ = 1.0;
    int32_t zoom_ = 100;
    int32_t page_ = 1;
};
