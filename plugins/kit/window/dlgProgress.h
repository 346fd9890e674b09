// Progress of a long job inside a viewer: the viewer is disabled while it
// runs and the "Processing.." box appears only for jobs longer than a
// quarter second; its Cancel button cancels the job.
#pragma once

#include "zvProgress.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressDlg final : public QDialog {
    Q_OBJECT
public:
    TProgressDlg(QWidget* owner, TProgress& progress);
    QLabel* Description;
    QProgressBar* ProgressBar;
    QPushButton* CancelBtn;
};

class TViewProgress final : public TProgress {
public:
    // Jobs shorter than this show no box.
    static constexpr int ShowDelayMs = 250;
    explicit TViewProgress(QWidget* viewer);
    ~TViewProgress() override;

    void SetPercent(int32_t percent) override;
    void SetCaption(const std::string& text) override;
    void SetDescription(const std::string& text) override;
    bool IsCancelled() override { return cancelled_; }
    void Start(const std::string& caption, int64_t total, int32_t passes) override;
    void Finish() override;
    TProgressDlg* Dialog() const { return dialog_; }

private:
    QPointer<QWidget> viewer_;
    QPointer<TProgressDlg> dialog_;
    QTimer timer_;
};
