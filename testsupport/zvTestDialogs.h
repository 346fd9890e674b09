// Driving modal dialogs from the window tests: a step runs on the dialog
// from a timer while the dialog's own loop runs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// The dialog of that class now showing.
template <typename T> T* Showing() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = dynamic_cast<T*>(w); dlg && dlg->isVisible()) return dlg;
    return nullptr;
}

// Runs step on the dialog once it shows; a dialog that never shows fails the test
// and nothing waits for it.
template <typename T> void WhenShown(std::function<void(T*)> step) {
    QTimer::singleShot(50, [step] {
        T* dlg = Showing<T>();
        if (!dlg) {
            ADD_FAILURE() << "no dialog";
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            return;
        }
        step(dlg);
    });
}

// Runs step on the dialog once it shows, also when the work before it ends
// later than WhenShown waits for (a question asked when a background load
// ends). A dialog that does not show within two minutes fails the test.
template <typename T> void WhenShownLater(std::function<void(T*)> step) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto* since = new QElapsedTimer;
    since->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, since, step] {
        T* dlg = Showing<T>();
        if (!dlg && since->elapsed() < 120000) return;
        timer->stop();
        timer->deleteLater();
        delete since;
        if (!dlg) {
            ADD_FAILURE() << "no dialog";
            return;
        }
        step(dlg);
    });
    timer->start(20);
}

// Clicks a control as the user would: near its left end, where a check box or
// radio button wider than its caption still takes the click.
inline void ClickControl(QWidget* control) {
    QTest::mouseClick(control, Qt::LeftButton, {},
                      QPoint(std::min(8, control->width() / 2), control->height() / 2));
}

// Puts a path in a file dialog's name box once the dialog's folder is listed:
// the listing loads in the background and, when it comes in, selects the
// name the dialog proposed, over whatever was chosen before.
inline void ChooseFileWhenListed(QFileDialog* dialog, const QString& path) {
    if (auto* model = dialog->findChild<QFileSystemModel*>()) {
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        loaded.wait(1000);
    }
    QApplication::processEvents();
    dialog->selectFile(path);
    // Typed, as the user would: the name box is what OK takes.
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) {
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, path);
    }
}
