// The dialog shown while a report goes to the printer: a label with moving
// dots and a Cancel button that aborts the job.
#pragma once

#include <QDialog>
#include <QPointer>

#include <vector>

class QLabel;
class QPrinter;
class QPushButton;
class QTimer;

class TSpoolingDlg : public QDialog {
public:
    explicit TSpoolingDlg(QPrinter* printer);
    ~TSpoolingDlg() override;

    // One timer step: shown on the first, then 0 to 3 dots in turn.
    void Tick();
    bool Cancelled() const { return cancelled_; }

    QLabel* Label;
    QPushButton* CancelButton;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPrinter* printer_;
    QTimer* timer_;
    QString text_;
    int ticks_ = 0;
    bool cancelled_ = false;
    std::vector<QPointer<QWidget>> disabled_;
};
