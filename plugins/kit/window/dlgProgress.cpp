/*
 * Shows a running job's progress in a box that appears late and can cancel the job. Start disables
 * the viewer and arms a single-shot timer; SetCaption makes the box, but it is shown only when
 * that timer fires. SetPercent and SetDescription pump the event loop, which lets the timer fire
 * and a Cancel click arrive while the job holds the thread. Finish hides the box and enables the
 * viewer, and the destructor does the same for a job that ended without it.
 */
#include "dlgProgress.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TProgressDlg::TProgressDlg(QWidget* owner, TProgress& progress) : QDialog(owner) {
    setObjectName("ProgressDlg");
    setWindowTitle("Processing..");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Description = new QLabel(this);
    Description->setObjectName("Description");
    Description->setMinimumWidth(320);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelBtn);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Description);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The job is captured by reference and must outlive this dialog; TViewProgress ensures that by
    // deleting the dialog in its destructor.
    connect(CancelBtn, &QPushButton::clicked, this, [&progress] { progress.Cancel(); });
}

TViewProgress::TViewProgress(QWidget* viewer) : viewer_(viewer) {
    timer_.setSingleShot(true);
    timer_.setInterval(ShowDelayMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (!dialog_) return;
        // For a viewer centred on (500, 400) and a 340 by 100 box, whose own centre is (169, 49),
        // the box moves to (331, 351).
        if (viewer_) dialog_->move(viewer_->geometry().center() - dialog_->rect().center());
        dialog_->show();
    });
}

TViewProgress::~TViewProgress() {
    timer_.stop();
    if (viewer_) viewer_->setEnabled(true);
    delete dialog_.data();
}

void TViewProgress::SetPercent(int32_t percent) {
    if (!dialog_) return;
    dialog_->ProgressBar->setValue(percent);
    QCoreApplication::processEvents();
}

void TViewProgress::SetCaption(const std::string& text) {
    // Not a child of the viewer: disabling the viewer must leave Cancel usable.
    if (!dialog_) dialog_ = new TProgressDlg(nullptr, *this);
    // An empty caption keeps the title the box already has.
    if (!text.empty()) dialog_->setWindowTitle(QString::fromStdString(text));
    dialog_->Description->clear();
}

void TViewProgress::SetDescription(const std::string& text) {
    if (!dialog_) return;
    dialog_->Description->setText(QString::fromStdString(text));
    QCoreApplication::processEvents();
}

void TViewProgress::Start(const std::string& caption, int64_t total, int32_t passes) {
    TProgress::Start(caption, total, passes);
    // The dialog stays usable: only the viewer is disabled.
    if (viewer_) viewer_->setEnabled(false);
    timer_.start();
}

void TViewProgress::Finish() {
    TProgress::Finish();
    timer_.stop();
    if (viewer_) viewer_->setEnabled(true);
    // The box is closed, not deleted, so a later Start can use it again.
    if (dialog_ && dialog_->isVisible()) dialog_->close();
}
