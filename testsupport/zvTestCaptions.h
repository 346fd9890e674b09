// Captions as the user sees them: texts a dialog shows with an '&' the user
// was never meant to see (a mnemonic in a label that has no control to hand
// the focus to, or in a place that never underlines: a title, a list item, a
// column header), and texts cut off because their control is too small.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "zvTestShots.h"

#include <functional>
#include <string>
#include <vector>

namespace captiontest {

// Whether the text marks a letter with '&' ("&&" is a plain ampersand).
inline bool HasMnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        if (!text[i + 1].isSpace()) return true;
    }
    return false;
}

// One line per text that would show its '&', named by where it stands.
inline std::vector<std::string> ShownAmpersands(QWidget* dialog) {
    std::vector<std::string> faults;
    const auto fault = [&faults](const QString& where, const QString& text) {
        faults.push_back((where + ": \"" + text + "\"").toStdString());
    };
    if (HasMnemonic(dialog->windowTitle())) fault("title", dialog->windowTitle());
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->textFormat() != Qt::RichText && HasMnemonic(label->text()) && !label->buddy())
            fault("label without a control", label->text());
    for (QComboBox* box : dialog->findChildren<QComboBox*>())
        for (int i = 0; i < box->count(); ++i)
            if (HasMnemonic(box->itemText(i))) fault("list item", box->itemText(i));
    for (QHeaderView* header : dialog->findChildren<QHeaderView*>())
        if (QAbstractItemModel* model = header->model())
            for (int i = 0; i < header->count(); ++i) {
                const QString text = model->headerData(i, header->orientation()).toString();
                if (HasMnemonic(text)) fault("column header", text);
            }
    return faults;
}

namespace detail {
// Reaches the header's protected measure of a section the one way the language allows.
struct THeaderRoom : QHeaderView {
    static QSize Of(const QHeaderView* header, int section) {
        QSize (QHeaderView::*measure)(int) const = &THeaderRoom::sectionSizeFromContents;
        return (header->*measure)(section);
    }
};
} // namespace detail

// The shown labels, buttons, check boxes and column headers whose text does
// not fit the room they have, one line each.
inline std::vector<std::string> ClippedTexts(QWidget* window) {
    std::vector<std::string> faults;
    const auto fault = [&faults](const QString& what, const QString& text, int has, int needs) {
        faults.push_back((what + " \"" + text + "\": " + QString::number(has) + " of " + QString::number(needs) +
                          " pixels")
                             .toStdString());
    };
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        // A label that wraps its text grows down, not across.
        if (label->wordWrap()) {
            const int needs = label->heightForWidth(label->contentsRect().width());
            if (label->contentsRect().height() < needs) fault("label", label->text(), label->height(), needs);
        } else if (label->width() < label->minimumSizeHint().width()) {
            fault("label", label->text(), label->width(), label->minimumSizeHint().width());
        }
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(window) && !button->text().isEmpty() &&
            button->width() < button->minimumSizeHint().width())
            fault("button", button->text(), button->width(), button->minimumSizeHint().width());
    for (QHeaderView* header : window->findChildren<QHeaderView*>()) {
        if (!header->isVisibleTo(window) || header->orientation() != Qt::Horizontal || !header->model()) continue;
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i) || header->sectionSize(i) == 0) continue;
            const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
            // The text with the header's own margins and the room of a sort arrow.
            const int needs = detail::THeaderRoom::Of(header, i).width();
            if (header->sectionSize(i) < needs) fault("column", text, header->sectionSize(i), needs);
        }
    }
    return faults;
}

// A dialog as it showed: its title, the texts that show an '&', and the
// titles of its groups.
struct TDialogLook {
    bool Shown = false;
    std::string Title;
    std::vector<std::string> Faults;
    std::vector<std::string> Groups;
};

// Runs open, looks at the modal dialog it shows and cancels it; the dialog is
// kept as a picture named by its title where pictures are asked for.
inline TDialogLook LookAtDialog(const std::function<void()>& open) {
    TDialogLook look;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&look, &poll] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll.stop();
        look.Shown = true;
        look.Title = dialog->windowTitle().toStdString();
        look.Faults = ShownAmpersands(dialog);
        for (QGroupBox* group : dialog->findChildren<QGroupBox*>())
            if (group->isVisibleTo(dialog)) look.Groups.push_back(group->title().toStdString());
        KeepShot(dialog, dialog->windowTitle());
        dialog->reject();
    });
    poll.start(10);
    open();
    poll.stop();
    return look;
}

} // namespace captiontest
