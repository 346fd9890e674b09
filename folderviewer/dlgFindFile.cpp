/*
 * Searches the folder listing anew on each change of the typed text. The edit's textChanged signal
 * runs Search, which scans the rows through FindRowByNamePrefix and moves selection, focus and
 * scroll position in the display list. The list is not owned and may be null, in which case typing
 * does nothing.
 */
#include "dlgFindFile.h"

#include "sesRoot.h"
#include "uiDblLB.h"
#include "zvWindowHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

bool StartsWithIgnoringCase(const QString& name, const QString& prefix) {
    return name.startsWith(prefix, Qt::CaseInsensitive);
}

} // namespace

// A linear scan from row 0, with the left name tried before the right. For "re", a row holding
// "Readme.txt" on either side matches, while "core.txt" does not.
int32_t FindRowByNamePrefix(TDisplayList& list, const std::string& text) {
    const QString prefix = QString::fromStdString(text);
    for (int32_t row = 0; row < list.Count(); ++row) {
        TEntryCompare* pair = list.GetNode(row);
        if (!pair) continue;
        for (int32_t side = 1; side <= 2; ++side) {
            TEntry* entry = pair->GetEntry(side);
            if (!entry || entry == MissingSideContainer()) continue;
            if (StartsWithIgnoringCase(QString::fromStdString(entry->GetName()), prefix)) return row;
        }
    }
    return -1;
}

TFindFileDlg::TFindFileDlg(TDisplayList* list, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint |
                          Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint),
      list_(list) {
    setObjectName("FindFileDlg");
    setWindowTitle(QDialog::tr("Find Filename"));
    setFixedSize(300, 72);
    auto* prompt = new QLabel(QDialog::tr("Look for:"), this);
    prompt->setObjectName("Label1");
    prompt->setGeometry(12, 12, 70, 17);
    FilenameEdit = new QLineEdit(this);
    FilenameEdit->setObjectName("FilenameEdit");
    FilenameEdit->setGeometry(84, 10, 204, 21);
    FilenameEdit->setProperty("helpContext", 8001);
    prompt->setBuddy(FilenameEdit);
    CloseBtn = new QPushButton(QDialog::tr("Close"), this);
    CloseBtn->setObjectName("CloseBtn");
    CloseBtn->setDefault(true);
    CloseBtn->setGeometry(213, 40, 75, 25);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(FilenameEdit, &QLineEdit::textChanged, this, [this] { Search(); });
    ApplyProgramFont(this);
}

// Changing the text here emits textChanged, so the search runs before the caret is placed.
void TFindFileDlg::SetSearchText(const QString& text) {
    FilenameEdit->setText(text);
    FilenameEdit->deselect();
    FilenameEdit->setCursorPosition(static_cast<int>(text.size()));
}

void TFindFileDlg::Search() {
    const std::string text = FilenameEdit->text().toStdString();
    // An empty prefix would match the first named row, so it leaves the selection as it was.
    if (text.empty() || !list_) return;
    list_->ClearSelection();
    const int32_t row = FindRowByNamePrefix(*list_, text);
    // Without a match the old selection is already cleared, but focus and scroll position stay.
    if (row < 0) return;
    list_->SetRowSelected(row, true);
    list_->SetFocusedRow(row);
    // A match near the top keeps the top row at 0.
    list_->SetTopRow(std::max(0, row - kFindRowsAbove));
}
