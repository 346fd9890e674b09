/*
 * Asks the user for an archive password and hands the answer back in the caller's record.
 * InstallZipPasswordDialog registers a callback; when it is called, Ask builds a dialog on the
 * stack, lets Setup fill it from the record, runs it modally and writes the result into the same
 * record. archive_ holds the full path, while the label shows a shortened form computed when the
 * dialog appears.
 */
#include "dlgZipPassword.h"

#include "zvWindowHelpers.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The designed client area and border.
constexpr int ClientWidth = 238;
constexpr int ClientHeight = 130;
constexpr int BorderWidth = 8;
// The archive path is shortened to the panel less this much.
constexpr int PathMargin = 4;

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Plain text keeps Qt from rendering a path that happens to look like markup as rich text.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// CustomizeWindowHint with just the title hint asks for a title bar without a close button. Escape
// still rejects the dialog, as Cancel does.
TZipPasswordDlg::TZipPasswordDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("ZipPasswordDlg"));
    setWindowTitle(QStringLiteral("Enter Password"));

    InvalidLbl = MakeLabel(this, "InvalidLbl", "Password is incorrect.");
    InvalidLbl->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette red = InvalidLbl->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    InvalidLbl->setPalette(red);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Label3 = MakeLabel(Panel1, "Label3", "Encrypted archive:");
    SpecPanel = MakeLabel(Panel1, "SpecPanel", "");
    SpecPanel->setFrameShape(QFrame::Panel);
    SpecPanel->setFrameShadow(QFrame::Sunken);
    Label1 = MakeLabel(Panel1, "Label1", "Password:");
    PasswordEdit = new QLineEdit(Panel1);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    Label1->setBuddy(PasswordEdit);

    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // Otherwise Cancel would become the default button when it has the focus, and Enter would
    // cancel.
    CancelBtn->setAutoDefault(false);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* panel = new QVBoxLayout(Panel1);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(Label3);
    panel->addWidget(SpecPanel);
    panel->addWidget(Label1);
    panel->addWidget(PasswordEdit);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(BorderWidth, BorderWidth, BorderWidth, BorderWidth);
    layout->addWidget(InvalidLbl);
    layout->addWidget(Panel1);
    layout->addStretch();
    layout->addLayout(buttons);
    // Ties the dialog to its size hint, so it shrinks when the warning is hidden and the user
    // cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(ClientWidth);
}

// Must run before the dialog is shown, since showEvent shortens the path stored here. The tooltip
// keeps the full path.
void TZipPasswordDlg::Setup(const TZipPassDlgRec& record) {
    archive_ = FromUtf8(record.Archive);
    SpecPanel->setText(archive_);
    SpecPanel->setToolTip(archive_);
    // Without the warning the dialog is shorter by the label's height.
    InvalidLbl->setVisible(record.ShowInvalid);
    PasswordEdit->clear();
    PasswordEdit->setFocus();
    // The designed height less both borders and the button row: with a button 25 high, 130 - 16 -
    // 25 = 89.
    Panel1->setMinimumHeight(ClientHeight - 2 * BorderWidth - OkBtn->sizeHint().height());
}

// The path is shortened here because it depends on the label's laid-out width. It starts from
// archive_, not from the label's text, so showing again does not shorten an already shortened
// path.
void TZipPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SpecPanel->setText(ShortenPathToWidth(archive_, SpecPanel->fontMetrics(), SpecPanel->width() - PathMargin));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    SnapCursorToDefaultButton(this);
}

// On cancel the record's Password is left as it was and just Cancelled is set. Otherwise the text
// is stored as UTF-8, and may be empty.
void TZipPasswordDlg::Ask(TZipPassDlgRec& record, QWidget* parent) {
    TZipPasswordDlg dialog(parent);
    dialog.Setup(record);
    if (dialog.exec() != QDialog::Accepted) {
        record.Cancelled = true;
        return;
    }
    record.Cancelled = false;
    const QByteArray text = dialog.PasswordEdit->text().toUtf8();
    record.Password.assign(text.constData(), size_t(text.size()));
}

void InstallZipPasswordDialog() {
    // The active window is looked up at each question, not at installation, so the prompt belongs
    // to the window in use at that moment.
    SetZipPasswordQuestion([](TZipPassDlgRec& record) { TZipPasswordDlg::Ask(record, QApplication::activeWindow()); });
}

void RemoveZipPasswordDialog() {
    SetZipPasswordQuestion(nullptr);
}
