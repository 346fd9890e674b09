/*
 * Three small modal dialogs: one asks for a row number and a side, one ticks entries in a list,
 * and one shows comparison counts. Each builds its controls in the constructor and takes its
 * buttons from OkCancel, which ties them to accept and reject. The row number is tracked while
 * typing, whereas the ticks are stored only once the dialog is accepted.
 */
#include "dlgSmall.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The dialog owns the returned box, but the caller must still add it to a layout. Without cancel
// only an OK button is made.
QDialogButtonBox* OkCancel(QDialog* dlg, bool cancel = true) {
    auto* buttons = new QDialogButtonBox(cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok,
                                         dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return buttons;
}

// Digits and editing keys only; anything else that types a character beeps.
class TDigitsFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    // The range test admits just the ASCII digits, so digits of other scripts beep too. Backspace,
    // arrows and Ctrl shortcuts are handed on to the edit.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            if (!text.isEmpty() && text[0].isPrint() && !(key->modifiers() & Qt::ControlModifier) &&
                !(text.size() == 1 && text[0] >= '0' && text[0] <= '9')) {
                QApplication::beep();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TGoToDlg::TGoToDlg(QWidget* owner, int side, int32_t rowNumber) : QDialog(owner), rowNumber_(rowNumber) {
    setWindowTitle("Go To Row");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Row number:", this), 0, 0);
    GoToEdit = new QLineEdit(this);
    GoToEdit->installEventFilter(new TDigitsFilter(GoToEdit));
    layout->addWidget(GoToEdit, 0, 1);
    SortedLabel = new QLabel("Sorted", this);
    SortedLabel->setVisible(false);
    layout->addWidget(SortedLabel, 0, 2);
    LeftBtn = new QRadioButton("At &Left", this);
    RightBtn = new QRadioButton("At &Right", this);
    auto* sides = new QHBoxLayout;
    sides->addWidget(LeftBtn);
    sides->addWidget(RightBtn);
    layout->addLayout(sides, 1, 0, 1, 3);
    auto* buttons = OkCancel(this);
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons, 2, 0, 1, 3);
    (side == 2 ? RightBtn : LeftBtn)->setChecked(true);
    // Stores each valid number at once and enables OK only while the text is one. Zero is
    // accepted; an empty text or a number beyond 32 bits, such as 3000000000, disables OK and
    // leaves rowNumber_ at the last valid value.
    connect(GoToEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        bool ok = false;
        const int32_t n = text.toInt(&ok);
        ok = ok && !text.isEmpty() && n >= 0;
        OKBtn->setEnabled(ok);
        if (ok) rowNumber_ = n;
    });
    // Set after the connection above, so that the handler also decides the first state of OK.
    // Selecting the text lets the first typed digit replace it.
    GoToEdit->setText(QString::number(rowNumber));
    GoToEdit->selectAll();
    GoToEdit->setFocus();
}

void TGoToDlg::SetSorted(bool sorted) {
    SortedLabel->setVisible(sorted);
}

int TGoToDlg::Side() const {
    // Sides are numbered 1 for left and 2 for right, as in the constructor, where a side other
    // than 2 selects left.
    return RightBtn->isChecked() ? 2 : 1;
}

TColumnDlg::TColumnDlg(QWidget* owner, const QString& caption, std::vector<TItem>& items)
    : QDialog(owner), items_(items) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    ColumnList = new QListWidget(this);
    for (const TItem& item : items) {
        // Giving the list to the item's constructor appends the row and makes the list its owner.
        auto* row = new QListWidgetItem(QString::fromStdString(item.Title), ColumnList);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(item.Ticked ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(ColumnList);
    layout->addWidget(OkCancel(this));
    // Row k stands for items_[k], so the list must keep the order in which it was filled. Cancel
    // never gets here and leaves the ticks as they were.
    connect(this, &QDialog::accepted, this, [this] {
        for (int k = 0; k < ColumnList->count(); ++k)
            items_[static_cast<size_t>(k)].Ticked = ColumnList->item(k)->checkState() == Qt::Checked;
    });
}

TCompareStatsDlg::TCompareStatsDlg(QWidget* owner, const TCompareStats& stats, bool similarAreExact) : QDialog(owner) {
    setWindowTitle("Comparison Info");
    auto* layout = new QGridLayout(this);
    // Values and captions are paired by index; position 4, the unimportant differences, is also
    // used by number below, so a reordering must carry that along.
    const int64_t values[6] = {stats.Matching, stats.LeftOnly, stats.RightOnly,
                               stats.Important, stats.Unimportant, stats.Sections};
    const char* captions[6] = {"row(s) match", "row(s) on left side only", "row(s) on right side only",
                               similarAreExact ? "row(s) with differences" : "row(s) with important differences",
                               "row(s) with only unimportant differences", "section(s) different"};
    for (int k = 0; k < 6; ++k) {
        Counts[k] = new QLabel(QString::number(values[k]), this);
        Counts[k]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Captions[k] = new QLabel(captions[k], this);
        layout->addWidget(Counts[k], k, 0);
        layout->addWidget(Captions[k], k, 1);
    }
    // Under "similar are exact" these rows count as matching.
    Counts[4]->setVisible(!similarAreExact);
    Captions[4]->setVisible(!similarAreExact);
    // Nothing can be changed here, so OK is the only button, placed in the grid row after the six
    // counts.
    layout->addWidget(OkCancel(this, false), 6, 0, 1, 2);
}
