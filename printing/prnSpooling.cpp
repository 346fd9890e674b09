/*
 * Tells the user that a print job is running and lets them abort it. The constructor builds the
 * window but leaves it hidden, disables the other enabled top-level windows and starts the timer;
 * Tick shows the dialog and moves the dots. The destructor enables those windows again and
 * restores the cursor, so the object must live just as long as the job.
 */
#include "prnSpooling.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TSpoolingDlg::TSpoolingDlg(QPrinter* printer) : QDialog(nullptr), printer_(printer) {
    setWindowTitle("Printing");
    auto* layout = new QVBoxLayout(this);
    Label = new QLabel("Sending report to printer", this);
    // Leaves room for four dots, one more than Tick shows, so the moving dots fit without widening
    // the label.
    Label->setMinimumWidth(Label->fontMetrics().horizontalAdvance(Label->text() + "....") + 8);
    text_ = Label->text();
    layout->addWidget(Label);
    auto* buttons = new QHBoxLayout;
    CancelButton = new QPushButton("Cancel", this);
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        if (!cancelled_) {
            cancelled_ = true;
            if (printer_ && printer_->printerState() != QPrinter::Aborted) printer_->abort();
        }
        CancelButton->setEnabled(false);
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isEnabled()) {
            w->setEnabled(false);
            // Only windows that were enabled are recorded, so one disabled earlier stays disabled
            // afterwards. A window deleted during the job leaves a null QPointer, which the
            // destructor skips.
            disabled_.emplace_back(w);
        }
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &TSpoolingDlg::Tick);
    timer_->start(500);
}

TSpoolingDlg::~TSpoolingDlg() {
    for (auto& w : disabled_)
        if (w) w->setEnabled(true);
    QApplication::restoreOverrideCursor();
}

void TSpoolingDlg::Tick() {
    if (ticks_ == 0) show();
    Label->setText(text_ + QString(ticks_ % 4, u'.'));
    ++ticks_;
}

// Only the program closes it.
void TSpoolingDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void TSpoolingDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}
