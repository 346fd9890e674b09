/*
 * Offers the edit commands of a text box that is looked up through a callback rather than stored.
 * Opening the menu runs UpdateItems, which asks TextBoxCommandEnabled about each command; a click
 * asks for the box again and passes it to RunTextBoxCommand, so a box that has gone in between
 * ends in a beep.
 */
#include "zvTextBoxMenu.h"

#include "zvLog.h"
#include "zvUnicode.h"

#include <QLineEdit>

bool TextBoxCommandEnabled(const QLineEdit* box, TTextBoxCommand command) {
    if (!box) return false;
    switch (command) {
    case tbUndo:
        return box->isUndoAvailable();
    case tbCut:
    case tbCopy:
    case tbDelete:
        return box->hasSelectedText();
    case tbPaste:
        return ClipboardHasText();
    case tbSelectAll:
        // Off when everything is already selected, and also for an empty box, where both sizes are
        // 0.
        return box->selectedText().size() != box->text().size();
    }
    return false;
}

void RunTextBoxCommand(QLineEdit* box, TTextBoxCommand command) {
    if (!box) {
        SoundBeep();
        return;
    }
    switch (command) {
    case tbUndo:
        box->undo();
        break;
    case tbCut:
        box->cut();
        break;
    case tbCopy:
        box->copy();
        break;
    case tbPaste:
        box->paste();
        break;
    case tbDelete:
        if (box->hasSelectedText()) box->del();
        break;
    case tbSelectAll:
        box->selectAll();
        break;
    }
}

TTextBoxMenu::TTextBoxMenu(std::function<QLineEdit*()> target, QWidget* parent)
    : QMenu(parent), target_(std::move(target)) {
    setObjectName(QStringLiteral("TextBoxMenu"));
    const std::pair<TTextBoxCommand, const char*> items[] = {
        {tbUndo, "Undo"},   {tbCut, "Cut"},       {tbCopy, "Copy"},
        {tbPaste, "Paste"}, {tbDelete, "Delete"}, {tbSelectAll, "Select &All"}};
    for (const auto& [command, caption] : items) {
        if (command == tbCut || command == tbSelectAll) addSeparator();
        QAction* item = addAction(QString::fromLatin1(caption));
        connect(item, &QAction::triggered, this,
                [this, command = command] { RunTextBoxCommand(target_(), command); });
        // The command's value is the slot, and UpdateItems casts the slot back to a command. The
        // enumerators must therefore run from 0 without gaps, tbSelectAll last, and each needs an
        // entry in items, or a null action is used there.
        items_[command] = item;
    }
    connect(this, &QMenu::aboutToShow, this, [this] { UpdateItems(); });
}

void TTextBoxMenu::UpdateItems() {
    const QLineEdit* box = target_();
    for (size_t i = 0; i < items_.size(); ++i)
        items_[i]->setEnabled(TextBoxCommandEnabled(box, static_cast<TTextBoxCommand>(i)));
}
