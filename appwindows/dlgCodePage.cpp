/*
 * Fills and reads code-page combo boxes and runs a small dialog that asks for one file's code
 * page. The list functions keep each row's code page in its item data, so row positions never have
 * to match code-page numbers. AskCodePage runs the dialog on the main thread and copies its answer
 * out on OK.
 */
#include "dlgCodePage.h"

#include "dlgRuleParts.h"
#include "ruleFreeForm.h"
#include "zvLog.h"
#include "zvShared.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

constexpr int kClientWidth = 320;
// The path label is shortened to its width less this much.
constexpr int kPathMargin = 2;

} // namespace

void FillCodePageCombo(QComboBox* combo, bool withPrompt) {
    combo->clear();
    combo->setItemDelegate(new TSeparatorItemDelegate(combo));
    if (withPrompt) combo->addItem(QStringLiteral("<Prompt when loading>"), int(PromptCodePage));
    for (const TCodePageListEntry& entry : GetCodePageList()) {
        combo->addItem(QString::fromStdString(entry.Text), int(entry.CodePage));
        // The separator stands for no code page: it cannot be chosen.
        if (entry.Text == " ")
            if (auto* model = qobject_cast<QStandardItemModel*>(combo->model()))
                model->item(combo->count() - 1)->setEnabled(false);
    }
}

int FindCodePageRow(const QComboBox* combo, int32_t codePage) {
    // Separator rows are skipped by their text because they carry item data too; a match there
    // would select a disabled row.
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) != QLatin1String(" ") && combo->itemData(i).toInt() == codePage) return i;
    return -1;
}

bool SelectedCodePage(const QComboBox* combo, int32_t& codePage) {
    const int row = combo->currentIndex();
    // Without a selection codePage keeps its old value, so callers can preset a default.
    if (row < 0) return false;
    codePage = combo->itemData(row).toInt();
    return true;
}

TCodePageDlg::TCodePageDlg(QWidget* owner, const std::string& fullPath)
    : QDialog(owner), CodePage(PromptCodePage), path_(QString::fromStdString(fullPath)) {
    setWindowTitle(QStringLiteral("Select Code Page"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select Code Page for:"), this));
    FNLabel = new QLabel(this);
    FNLabel->setObjectName(QStringLiteral("FNLabel"));
    FNLabel->setTextFormat(Qt::PlainText);
    // The path is shortened to the label, never the label stretched to the path.
    FNLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    FNLabel->setMinimumWidth(kClientWidth);
    layout->addWidget(FNLabel);
    CodePageEdit = new QComboBox(this);
    CodePageEdit->setObjectName(QStringLiteral("CodePageEdit"));
    FillCodePageCombo(CodePageEdit, false);
    CodePageEdit->setCurrentIndex(0);
    layout->addWidget(CodePageEdit);
    layout->addStretch(1);
    AddOKCancelRow(this, layout, OKBtn, CancelBtn);
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        // The choice is stored before accept ends the dialog, because AskCodePage reads CodePage
        // as soon as exec returns.
        SelectedCodePage(CodePageEdit, CodePage);
        accept();
    });
    ShowPath();
}

void TCodePageDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    // The program font may change the text metrics, so the path is shortened again after it is
    // applied.
    ShowPath();
}

void TCodePageDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ShowPath();
}

void TCodePageDlg::ShowPath() {
    // Shortening starts from the full path_, not from the label's present text, so a widened
    // dialog shows more again. A label 320 wide leaves 318 for the text.
    FNLabel->setText(ShortenPathToWidth(path_, FNLabel->fontMetrics(), FNLabel->width() - kPathMargin));
}

bool AskCodePage(const std::string& fullPath, int32_t& codePage) {
    bool ok = false;
    // Files load on worker threads too; the dialog belongs to the main thread.
    RunOnMainThread([&] {
        TCodePageDlg dlg(QApplication::activeWindow(), fullPath);
        ok = dlg.exec() == QDialog::Accepted;
        // On Cancel the caller's codePage is left untouched.
        if (ok) codePage = dlg.CodePage;
    });
    return ok;
}
