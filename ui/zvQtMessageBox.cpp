#include "zvQtMessageBox.h"

#include "zvWindowHelpers.h"

#include "SynchedThreads.h"
#include "zvDispatcher.h"
#include "zvExceptions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMap>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <mutex>

namespace {

// The standard dialog of the designed look, placed in the screen's centre
// each time it shows.
class TCentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r = frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            move(r.topLeft());
        }
        SnapCursorToDefaultButton(this);
    }
};

struct ButtonDef {
    TMsgDlgButtons bit;
    int result;
    QMessageBox::ButtonRole role;
};

// In the order of the button bits; Help has no result and never closes.
const ButtonDef kButtons[] = {
    {mbYes, mrYes, QMessageBox::YesRole},          {mbNo, mrNo, QMessageBox::NoRole},
    {mbOK, mrOk, QMessageBox::AcceptRole},         {mbCancel, mrCancel, QMessageBox::RejectRole},
    {mbAbort, mrAbort, QMessageBox::RejectRole},   {mbRetry, mrRetry, QMessageBox::AcceptRole},
    {mbIgnore, mrIgnore, QMessageBox::AcceptRole}, {mbAll, mrAll, QMessageBox::YesRole},
    {mbNoToAll, mrNoToAll, QMessageBox::NoRole},   {mbYesToAll, mrYesToAll, QMessageBox::YesRole},
    {mbHelp, mrNone, QMessageBox::HelpRole},
};

QMessageBox::Icon IconOfKind(TMsgDlgType kind) {
    switch (kind) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

// Engine texts break lines with CR or CR LF; Qt breaks them with LF.
QString DisplayText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

QString Caption(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Runs the main thread's queued work from the Qt event loop; nothing may
// leave an event handler by exception.
void DrainMainThreadQueue() {
    for (;;) {
        try {
            ProcessMainThreadQueue();
            return;
        } catch (const EAbort&) {
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        } catch (...) {
        }
    }
}

} // namespace

TQtMessageBoxPresenter::TQtMessageBoxPresenter(std::function<void(int)> onHelp)
    : onHelp_(std::move(onHelp)) {}

int TQtMessageBoxPresenter::Show(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons,
                                 int helpContext) {
    TCentredMessageBox box;
    box.setIcon(IconOfKind(kind));
    box.setWindowTitle(Caption(MsgDlgCaption(kind)));
    box.setTextFormat(Qt::PlainText);
    box.setText(DisplayText(text));

    if (!(buttons & ~mbHelp)) buttons |= mbOK; // a box always offers a way out
    QMap<QAbstractButton*, int> results;
    QMap<int, QPushButton*> byResult;
    QPushButton* help = nullptr;
    for (const ButtonDef& def : kButtons) {
        if (!(buttons & def.bit)) continue;
        QPushButton* b = box.addButton(Caption(MsgDlgButtonCaption(def.result)), def.role);
        if (def.bit == mbHelp) {
            help = b;
            continue;
        }
        results.insert(b, def.result);
        byResult.insert(def.result, b);
    }
    // The standard dialog's defaults: OK, else Yes, else Retry; escape is
    // Cancel, else No, else OK.
    for (int r : {int(mrOk), int(mrYes), int(mrRetry)})
        if (byResult.contains(r)) {
            box.setDefaultButton(byResult.value(r));
            break;
        }
    for (int r : {int(mrCancel), int(mrNo), int(mrOk)})
        if (byResult.contains(r)) {
            box.setEscapeButton(byResult.value(r));
            break;
        }

    for (;;) {
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        if (help && clicked == help) {
            if (onHelp_) onHelp_(helpContext);
            continue;
        }
        return results.value(clicked, mrNone);
    }
}

void TQtMessageBoxPresenter::ShowError(const std::string& caption, const std::string& text) {
    TCentredMessageBox box(QMessageBox::Critical, Caption(caption), DisplayText(text), QMessageBox::NoButton,
                           QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.addButton(Caption(MsgDlgButtonCaption(mrOk)), QMessageBox::AcceptRole);
    box.exec();
}

void TQtMessageBoxPresenter::Beep() {
    QApplication::beep();
}

struct TQtMessageBoxInstaller::Impl {
    // Reached by workers through the wake-up; cleared under the lock before
    // the receiver goes, so no worker posts to a freed object.
    struct Wake {
        std::mutex lock;
        QObject* receiver = nullptr;
    };

    TQtMessageBoxPresenter presenter;
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    std::shared_ptr<Wake> wake = std::make_shared<Wake>();

    explicit Impl(std::function<void(int)> onHelp) : presenter(std::move(onHelp)) {}
};

TQtMessageBoxInstaller::TQtMessageBoxInstaller(std::function<void(int)> onHelp)
    : impl_(std::make_unique<Impl>(std::move(onHelp))) {
    impl_->wake->receiver = impl_->receiver.get();
    SetMessageBoxPresenter(&impl_->presenter);
    SetMainThreadWakeup([wake = impl_->wake] {
        std::lock_guard g(wake->lock);
        if (wake->receiver)
            QMetaObject::invokeMethod(wake->receiver, &DrainMainThreadQueue, Qt::QueuedConnection);
    });
    SetMessagePumpHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    // Work queued before the loop was linked.
    QMetaObject::invokeMethod(impl_->receiver.get(), &DrainMainThreadQueue, Qt::QueuedConnection);
}

TQtMessageBoxInstaller::~TQtMessageBoxInstaller() {
    SetMessagePumpHook({});
    SetMainThreadWakeup({});
    SetMessageBoxPresenter(nullptr);
    std::lock_guard g(impl_->wake->lock);
    impl_->wake->receiver = nullptr;
}
