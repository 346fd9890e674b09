/*
 * Builds a fixed-size modal dialog that asks whether one file should replace another, and answers
 * with an mr code. A static question object is registered with the engine; each call to it creates
 * a fresh dialog, fills it through Setup, runs it and returns the code. Setup must come before the
 * dialog is shown, because it settles the size that showEvent uses to centre the window. Every way
 * out, Escape included, ends in done() with one of the five codes.
 */
#include "dlgConfirmReplace.h"

#include "zvWindowHelpers.h"

#include "zvLog.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Width of the text column: the paths are shortened to it and the question wraps at it.
constexpr int TextColumnWidth = 340;
// The path labels sit indented under their captions.
constexpr int PathIndent = 16;
constexpr int IconSize = 32;

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Keeps Qt from guessing rich text, so a path or question containing something like "<b>"
    // shows as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Push buttons in a dialog are auto-default unless told otherwise, and the default would then
    // move with the focus. Off, it stays on the button chosen by setDefault.
    button->setAutoDefault(false);
    return button;
}

class TConfirmReplaceQtQuestion : public IConfirmReplaceQuestion {
public:
    int Ask(const TConfirmReplaceInfo& info) override {
        // The parent may be null when no window of the program is active; the dialog is then a
        // top-level window of its own.
        TConfirmReplaceDlg dialog(QApplication::activeWindow());
        dialog.Setup(info);
        return dialog.exec();
    }
};

// It creates no widget until Ask runs, so it can exist before the QApplication. Its address is
// what the installer registers and the remover compares.
TConfirmReplaceQtQuestion qtQuestion;

} // namespace

TConfirmReplaceDlg::TConfirmReplaceDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("ConfirmReplaceDlg"));
    setWindowTitle(QStringLiteral("Confirm File Replace"));
    setModal(true);

    Image1 = MakeLabel(this, "Image1");
    Image1->setFixedSize(IconSize, IconSize);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(IconSize, IconSize));
    ConfirmLbl = MakeLabel(this, "ConfirmLbl");
    ConfirmLbl->setWordWrap(true);
    ConfirmLbl->setFixedWidth(TextColumnWidth);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Would you like to replace the existing file"));
    DesPathLbl = MakeLabel(this, "DesPathLbl");
    DesSizeLbl = MakeLabel(this, "DesSizeLbl");
    DesLastModLbl = MakeLabel(this, "DesLastModLbl");
    Label6 = MakeLabel(this, "Label6", QStringLiteral("with this one?"));
    SrcPathLbl = MakeLabel(this, "SrcPathLbl");
    SrcSizeLbl = MakeLabel(this, "SrcSizeLbl");
    SrcLastModLbl = MakeLabel(this, "SrcLastModLbl");
    for (QLabel* path : {DesPathLbl, SrcPathLbl})
        path->setFixedWidth(TextColumnWidth - PathIndent);

    YesBtn = MakeButton(this, "YesBtn", "&Yes");
    YesToAllBtn = MakeButton(this, "YesToAllBtn", "Yes to &All");
    NoBtn = MakeButton(this, "NoBtn", "&No");
    NoToAllBtn = MakeButton(this, "NoToAllBtn", "N&o to All");
    CancelBtn = MakeButton(this, "CancelBtn", "Cancel");
    // Enter answers No, which leaves the existing file alone.
    NoBtn->setDefault(true);

    auto* text = new QVBoxLayout;
    text->addWidget(ConfirmLbl);
    text->addSpacing(8);
    text->addWidget(Label2);
    auto addFile = [&](QLabel* p, QLabel* s, QLabel* m) {
        auto* file = new QVBoxLayout;
        // The indent of 16 and the path labels' fixed 324 pixels together fill the 340-pixel text
        // column.
        file->setContentsMargins(PathIndent, 0, 0, 0);
        file->setSpacing(0);
        for (QLabel* l : {p, s, m})
            file->addWidget(l);
        text->addLayout(file);
    };
    addFile(DesPathLbl, DesSizeLbl, DesLastModLbl);
    text->addSpacing(8);
    text->addWidget(Label6);
    addFile(SrcPathLbl, SrcSizeLbl, SrcLastModLbl);

    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(text);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {YesBtn, YesToAllBtn, NoBtn, NoToAllBtn, CancelBtn})
        buttons->addWidget(b);

    auto* form = new QVBoxLayout(this);
    form->addLayout(top);
    form->addSpacing(8);
    form->addLayout(buttons);
    // The dialog border: the form has its own size and cannot be resized.
    form->setSizeConstraint(QLayout::SetFixedSize);

    // done() closes the dialog and makes exec() return the given code, which Ask passes on
    // unchanged.
    connect(YesBtn, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(YesToAllBtn, &QPushButton::clicked, this, [this] { done(mrYesToAll); });
    connect(NoBtn, &QPushButton::clicked, this, [this] { done(mrNo); });
    connect(NoToAllBtn, &QPushButton::clicked, this, [this] { done(mrNoToAll); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });

    ApplyProgramFont(this);
}

void TConfirmReplaceDlg::Setup(const TConfirmReplaceInfo& info) {
    auto fill = [](const TConfirmReplaceInfo::TFileInfo& file, QLabel* path, QLabel* size, QLabel* modified) {
        // maximumWidth() is the fixed 324 even before the layout has run, so the path is shortened
        // to 322 pixels. The label's own font metrics are used, so its font must be final by now.
        path->setText(ShortenPathToWidth(FromUtf8(file.Path), path->fontMetrics(), path->maximumWidth() - 2));
        size->setText(FromUtf8(file.SizeText));
        modified->setText(FromUtf8(file.ModifiedText));
    };
    // Source fills the lower group, under "with this one?", and Existing the upper one.
    fill(info.Source, SrcPathLbl, SrcSizeLbl, SrcLastModLbl);
    fill(info.Existing, DesPathLbl, DesSizeLbl, DesLastModLbl);
    ConfirmLbl->setText(FromUtf8(info.Question));
    // The wrapped question takes the height it needs; the layout moves
    // everything below it down.
    ConfirmLbl->setFixedHeight(ConfirmLbl->heightForWidth(TextColumnWidth));
    adjustSize();
}

void TConfirmReplaceDlg::reject() {
    // QDialog's own reject would end exec() with QDialog::Rejected instead of mrCancel.
    done(mrCancel);
}

void TConfirmReplaceDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The frame is centred, title bar included, within the area that task bars leave free;
        // move() also takes the frame's corner. The cursor snaps afterwards, when the button has
        // reached its final place.
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    SnapCursorToDefaultButton(this);
    QApplication::beep();
}

void InstallConfirmReplaceDialog() {
    SetConfirmReplaceQuestion(&qtQuestion);
}

void RemoveConfirmReplaceDialog() {
    // Clears only its own registration, so a question object installed later by someone else stays
    // in place.
    if (GetConfirmReplaceQuestion() == &qtQuestion) SetConfirmReplaceQuestion(nullptr);
}
