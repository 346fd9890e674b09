// "Working...": the small dialog behind which the items of an operation are
// gathered and counted on the scan thread. It shows itself only when the
// scan lasts longer than 250 ms; its Cancel asks the scan to stop.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;
class TOpList;

class TDirBuildDlg : public QDialog {
public:
    // Pushes the hourglass and keeps input from the other windows until destroyed.
    TDirBuildDlg(TOpList* op, QWidget* owner);
    ~TDirBuildDlg() override;

    // The scan ended: the dialog may close and never shows again.
    void MarkDone();
    bool ScanDone() const { return scanDone_; }

    QLabel* ScanLabel = nullptr; // "Scanning folders..."
    QLabel* PathLabel = nullptr;
    QPushButton* CancelBtn = nullptr;
    QTimer* Timer = nullptr;

protected:
    // A close request while the scan goes on is refused and cancels it.
    void done(int r) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Tick();

    TOpList* op_;
    bool scanDone_ = false;
    bool firstTick_ = true;
};
