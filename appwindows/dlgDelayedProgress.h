// The delayed progress dialog: the owner is disabled at once, but the dialog
// itself shows only when the work is still running after half a second, so
// short work never flashes a window.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TProgressDlg : public QDialog {
public:
    explicit TProgressDlg(QWidget* owner);
    QLabel* Description;
    QProgressBar* ProgressBar;
    QPushButton* CancelBtn;
};

class TProgress {
public:
    // How long work may run before the dialog shows.
    static constexpr int kDefaultShowDelayMs = 500;
    // The delay for the dialogs started from now on (tests show them at once).
    static void SetShowDelay(int ms);
    static int ShowDelay();

    // Starts at once (owner may be nullptr); total -1 means no total.
    TProgress(QWidget* owner, int64_t total, const std::string& caption);
    // Finishes when still active.
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // May be called on a running object: the previous dialog is finished first.
    void Start(QWidget* owner, const std::string& caption, int64_t total);
    // Sets the label and lets pending events run.
    void SetDescription(const std::string& text);
    // Moves the bar (ignored without a total).
    void SetPosition(int64_t position);
    void Finish();

    bool Active() const { return active_; }
    // Set by "Cancel"; the caller polls it.
    bool Cancelled = false;
    // The dialog while active (nullptr otherwise); shown after ShowDelay().
    TProgressDlg* Dialog() const { return dialog_; }

private:
    QPointer<QWidget> owner_;
    // Disabling the owner takes the focus and the activation away: they come back at the end.
    QPointer<QWidget> focus_;
    bool ownerWasActive_ = false;
    QPointer<TProgressDlg> dialog_;
    QTimer* timer_ = nullptr;
    int64_t total_ = -1;
    bool active_ = false;
};
