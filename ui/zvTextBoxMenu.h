// The edit pop-up of one-line text boxes (a line edit, or the edit field of
// a combo box): each item's state comes from the box when the menu opens,
// and each item acts on that box.
#pragma once

#include <QMenu>

#include <array>
#include <cstdint>
#include <functional>

class QLineEdit;

enum TTextBoxCommand : uint8_t { tbUndo, tbCut, tbCopy, tbPaste, tbDelete, tbSelectAll };

// Whether the command has something to act on in the box now; nothing has without a box.
bool TextBoxCommandEnabled(const QLineEdit* box, TTextBoxCommand command);
// Runs the command on the box; without a box only the bell sounds. Delete
// takes the selection alone, never the character after the caret.
void RunTextBoxCommand(QLineEdit* box, TTextBoxCommand command);

class TTextBoxMenu : public QMenu {
public:
    // target gives the box the items act on, asked anew for every use (null: none).
    TTextBoxMenu(std::function<QLineEdit*()> target, QWidget* parent);

    QAction* Item(TTextBoxCommand command) const { return items_[command]; }
    // Every item's state from the target now; run when the menu opens.
    void UpdateItems();

private:
    std::function<QLineEdit*()> target_;
    std::array<QAction*, tbSelectAll + 1> items_{};
};
