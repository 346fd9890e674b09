/*
 * Asks for a folder name and shows where the folder will be created. The constructor fits the
 * layout to the targets it is given: the prompt turns plural when both are set, and the right path
 * moves up when there is no left one. The OK button follows the edit and is enabled while the edit
 * has text, and Name() returns that text unchanged.
 */
#include "dlgNewFolder.h"

#include "zvWindowHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int LabelWidth = 320;

} // namespace

TNewFolderDlg::TNewFolderDlg(const std::string& leftTarget, const std::string& rightTarget, QWidget* parent)
    : QDialog(parent) {
    setObjectName("NewFolderDlg");
    setWindowTitle(QDialog::tr("New Folder"));
    setFixedSize(348, 150);
    auto* create = new QLabel(QDialog::tr("Create:"), this);
    create->setObjectName("Label1");
    create->setGeometry(12, 12, 60, 17);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(12, 30, 324, 21);
    create->setBuddy(Edit1);
    Prompt = new QLabel(this);
    Prompt->setObjectName("Prompt");
    Prompt->setGeometry(12, 58, 324, 17);
    Prompt->setText(!leftTarget.empty() && !rightTarget.empty() ? QDialog::tr("In these folders:")
                                                                : QDialog::tr("In this folder:"));
    // Paths are shown as they are: no "&" is taken as an accelerator.
    LtContainerLabel = new QLabel(this);
    LtContainerLabel->setObjectName("LtContainerLabel");
    LtContainerLabel->setTextFormat(Qt::PlainText);
    LtContainerLabel->setGeometry(20, 76, LabelWidth, 17);
    RtContainerLabel = new QLabel(this);
    RtContainerLabel->setObjectName("RtContainerLabel");
    RtContainerLabel->setTextFormat(Qt::PlainText);
    RtContainerLabel->setGeometry(20, 94, LabelWidth, 17);
    OKBtn = new QPushButton(QDialog::tr("OK"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    OKBtn->setGeometry(180, 118, 75, 25);
    // Matches the edit, which starts empty; textChanged reports later changes and not this first
    // state.
    OKBtn->setEnabled(false);
    CancelBtn = new QPushButton(QDialog::tr("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(261, 118, 75, 25);
    // Must come before the paths are shortened below, since they are measured with the label's
    // font.
    ApplyProgramFont(this);

    auto shorten = [](QLabel* label, const std::string& path) {
        // Leaves two pixels spare, so a path gets 318 of the label's 320.
        return ShortenPathToWidth(QString::fromStdString(path), label->fontMetrics(), label->width() - 2);
    };
    if (!leftTarget.empty()) {
        LtContainerLabel->setText(shorten(LtContainerLabel, leftTarget));
    } else {
        LtContainerLabel->hide();
        // Without a left path the right label moves from y 94 to y 76, so no gap shows under the
        // prompt.
        RtContainerLabel->move(LtContainerLabel->pos());
    }
    RtContainerLabel->setText(rightTarget.empty() ? QString() : shorten(RtContainerLabel, rightTarget));

    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& text) { OKBtn->setEnabled(!text.isEmpty()); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TNewFolderDlg::Name() const {
    return Edit1->text().toStdString();
}
