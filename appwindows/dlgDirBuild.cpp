/*
 * Shows the progress of a folder scan and turns each request to close the window into a request to
 * stop that scan. A timer drives Tick(), which first shows the window and from then on refreshes
 * the path. scanDone_ is the shared switch: until MarkDone() sets it, done() refuses to close;
 * afterwards Tick() does nothing and done() closes as usual.
 */
#include "dlgDirBuild.h"

#include "entEntries.h"
#include "opBase.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TDirBuildDlg::TDirBuildDlg(TOpList* op, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint),
      op_(op) {
    setWindowTitle(tr("Working..."));
    auto* layout = new QVBoxLayout(this);
    ScanLabel = new QLabel(tr("Scanning folders..."), this);
    PathLabel = new QLabel(this);
    PathLabel->setMinimumWidth(320);
    layout->addWidget(ScanLabel);
    layout->addWidget(PathLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    CancelBtn = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(CancelBtn);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });

    Timer = new QTimer(this);
    Timer->setInterval(250);
    connect(Timer, &QTimer::timeout, this, [this] { Tick(); });
    Timer->start();

    PushCursor(QCursor(Qt::WaitCursor));
    // The task's other windows take no input while the scan runs. Disabling
    // them would disable this dialog too, as the owner's child.
    qApp->installEventFilter(this);
}

TDirBuildDlg::~TDirBuildDlg() {
    qApp->removeEventFilter(this);
    PopCursor();
}

bool TDirBuildDlg::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
        // Only widgets are tested, so QWindow objects still pass their input on; it is stopped at
        // the widget unless that widget lies in this dialog.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() != this) return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// The flag is set before anything else, since a late Tick() must not show the window again. A
// dialog that never appeared has nothing to close.
void TDirBuildDlg::MarkDone() {
    scanDone_ = true;
    Timer->stop();
    if (isVisible()) QDialog::done(QDialog::Accepted);
}

void TDirBuildDlg::Tick() {
    if (scanDone_) return;
    // A scan shorter than the first interval never shows the dialog.
    if (firstTick_) {
        firstTick_ = false;
        // The 250 ms were the delay before showing; from now on the path is refreshed about ten
        // times a second.
        Timer->setInterval(100);
        show();
    }
    const std::string item = OperationProgress.GetCurrentItem();
    PathLabel->setText(ShortenPathToWidth(QString::fromUtf8(item.data(), qsizetype(item.size())),
                                          PathLabel->fontMetrics(), PathLabel->width() - 2));
}

// Cancel, Escape and the close box arrive here through reject(). While the scan runs they only ask
// it to stop, and the window stays up until MarkDone() closes it.
void TDirBuildDlg::done(int r) {
    if (!scanDone_) {
        OperationCancelled = true;
        if (op_) op_->AbortListing();
        return;
    }
    QDialog::done(r);
}

void TDirBuildDlg::showEvent(QShowEvent* event) {
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    QDialog::showEvent(event);
}

void TDirBuildDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        if (QWidget* owner = parentWidget())
            if (QWidget* top = owner->window(); top && !(top->windowState() & Qt::WindowMinimized))
                top->showMinimized();
    }
    QDialog::changeEvent(event);
}
