// The modal dialogs a table window shows, answered as a user would and
// recorded: the rules-file question (cancelled, or a file chosen), the
// configure and rules dialogs (accepted), message boxes (recorded, OK or
// the given answer).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <set>
#include <string>
#include <vector>

struct TModalAnswerer {
    std::vector<std::string> titles; // dialogs, in order
    std::vector<std::string> texts;  // message boxes' texts
    std::string rulesFile;           // chosen in "Select Rules File"; empty cancels
    QMessageBox::StandardButton questionAnswer = QMessageBox::No;
    // Runs first; true when it answered the dialog itself.
    std::function<bool(QWidget&)> custom;
    QTimer timer;
    std::set<QWidget*> answered;

    TModalAnswerer() {
        QObject::connect(&timer, &QTimer::timeout, [this] { Answer(); });
        timer.start(5);
    }
    void Answer() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || answered.count(w) || !w->isVisible()) return;
        answered.insert(w);
        const QPointer<QWidget> guard(w);
        QObject::connect(w, &QObject::destroyed, [this, w] { answered.erase(w); });
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            texts.push_back(box->text().toStdString());
            // A click, so that the box reports which button answered it.
            QAbstractButton* button = box->button(questionAnswer);
            if (box->buttons().size() > 1 && button) button->click();
            else box->done(QMessageBox::Ok);
            return;
        }
        titles.push_back(w->windowTitle().toStdString());
        if (custom && custom(*w)) return;
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog) return;
        const std::string kind = w->metaObject()->className();
        if (auto* files = qobject_cast<QFileDialog*>(w)) {
            if (w->windowTitle() == "Select Rules File" && !rulesFile.empty()) {
                files->selectFile(QString::fromStdString(rulesFile));
                static_cast<QDialog*>(files)->accept();
            } else {
                files->reject();
            }
            return;
        }
        if (kind == "TConfigDlg" || kind == "TRulesDlg") dialog->accept();
        else dialog->reject();
    }
};
