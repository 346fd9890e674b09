/*
 * Shows progress for a long job in a dialog that appears only after a delay, so short jobs end
 * without a flash. Start disables the owner, builds the hidden dialog and arms a timer; Finish
 * undoes all of it. Cancel merely sets a flag that the running job has to check, and both the
 * click and the timer need events to be processed while it works.
 */
#include "dlgDelayedProgress.h"

#include "zvWindowHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// Design geometry: the label sits lower when there is no bar above the button.
constexpr int FormWidth = 340;
constexpr int FormHeight = 104;
constexpr int DescriptionTopWithBar = 8;
constexpr int DescriptionTopWithoutBar = 24;
// The bar works in this many steps, so 64-bit totals fit its int range.
constexpr int BarSteps = 1000;

// Read and set on the GUI thread only, like the dialogs themselves.
int ShowDelayMs = TProgress::kDefaultShowDelayMs;

} // namespace

// The customised hints give a title bar without a close button.
TProgressDlg::TProgressDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("ProgressDlg");
    setFixedSize(FormWidth, FormHeight);
    Description = new QLabel(this);
    Description->setObjectName("Description");
    Description->setTextFormat(Qt::PlainText);
    Description->setGeometry(12, DescriptionTopWithBar, FormWidth - 24, 17);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(12, 32, FormWidth - 24, 18);
    ProgressBar->setRange(0, BarSteps);
    ProgressBar->setTextVisible(false);
    CancelBtn = new QPushButton(QDialog::tr("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry((FormWidth - 75) / 2, 66, 75, 25);
    ApplyProgramFont(this);
}

void TProgress::SetShowDelay(int ms) {
    // Negative delays become 0. Start reads the value, so a dialog already waiting keeps its
    // delay.
    ShowDelayMs = std::max(0, ms);
}

int TProgress::ShowDelay() {
    return ShowDelayMs;
}

TProgress::TProgress(QWidget* owner, int64_t total, const std::string& caption) {
    Start(owner, caption, total);
}

TProgress::~TProgress() {
    Finish();
}

// A run still in progress is finished first, which enables its owner again.
void TProgress::Start(QWidget* owner, const std::string& caption, int64_t total) {
    Finish();
    owner_ = owner;
    total_ = total;
    // A dialog of the owner that just closed may still hold the activation.
    QWidget* active = QApplication::activeWindow();
    ownerWasActive_ = owner && (!active || active == owner->window() || owner->window()->isAncestorOf(active));
    // Activation and focus are noted before the owner is disabled, because disabling a widget
    // takes the focus from it.
    focus_ = owner && owner->isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget() : nullptr;
    if (owner) owner->setEnabled(false);
    dialog_ = new TProgressDlg(owner);
    dialog_->setWindowTitle(QString::fromStdString(caption));
    dialog_->ProgressBar->setValue(0);
    // A negative total means the amount is unknown: the bar is hidden and the text moves down.
    dialog_->ProgressBar->setVisible(total >= 0);
    dialog_->Description->move(12, total < 0 ? DescriptionTopWithoutBar : DescriptionTopWithBar);
    // The dialog must take input although its owner is disabled.
    dialog_->setEnabled(true);
    QObject::connect(dialog_->CancelBtn, &QPushButton::clicked, dialog_, [this] { Cancelled = true; });
    Cancelled = false;
    timer_ = new QTimer(dialog_);
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, dialog_, [this] {
        if (!dialog_) return;
        dialog_->show();
        SnapCursorToDefaultButton(dialog_);
    });
    timer_->start(ShowDelayMs);
    active_ = true;
}

void TProgress::SetDescription(const std::string& text) {
    if (!dialog_) return;
    dialog_->Description->setText(QString::fromStdString(text));
    // Lets the timer fire, the text repaint and a Cancel click arrive while the job holds the
    // thread.
    QApplication::processEvents();
}

void TProgress::SetPosition(int64_t position) {
    // A total of 0 leaves the bar empty and avoids dividing by zero.
    if (!dialog_ || total_ <= 0) return;
    const int64_t clamped = std::clamp<int64_t>(position, 0, total_);
    // Dividing first keeps large values from overflowing: 3,000,000,000 of 4,000,000,000 is 0.75,
    // step 750.
    dialog_->ProgressBar->setValue(static_cast<int>(static_cast<double>(clamped) / static_cast<double>(total_) * BarSteps));
}

// Clearing active_ first makes a second call, such as the destructor's, do nothing.
void TProgress::Finish() {
    if (!active_) return;
    active_ = false;
    if (timer_) timer_->stop();
    timer_ = nullptr;
    // Enabled before the dialog closes, so that the window system can pass the activation back to
    // it.
    if (owner_) owner_->setEnabled(true);
    if (dialog_) {
        if (dialog_->isVisible()) dialog_->close();
        delete dialog_;
    }
    if (owner_ && ownerWasActive_ && !QApplication::activeWindow()) owner_->window()->activateWindow();
    // Focus returns only if no other widget has taken it meanwhile.
    if (focus_ && !QApplication::focusWidget() && focus_->isVisible() && focus_->isEnabled())
        focus_->setFocus(Qt::OtherFocusReason);
    focus_ = nullptr;
    dialog_ = nullptr;
    owner_ = nullptr;
}
