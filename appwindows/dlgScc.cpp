/*
 * Shows the comment and provider questions of the source-control proxy as modal Qt dialogs.
 * InstallSccDialogs registers one adapter object, whose methods build a dialog from the caller's
 * values, run it and copy the answers back only when it is accepted. The comment dialog fits its
 * captions and keep box to the kind of operation and holds the text to the length limit of the
 * request.
 */
#include "dlgScc.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// KeepBox decides whether the dialog creates KeepOutEdit; without it that pointer stays null, and
// users of it must test for that.
struct TCommentCaptions {
    const char* Caption;
    const char* OK;
    bool KeepBox;
};

TCommentCaptions CaptionsOf(TSccCommentKind kind) {
    switch (kind) {
    case TSccCommentKind::CheckIn:
        return {"Check In", "Check In", true};
    case TSccCommentKind::CheckOut:
        return {"Check Out", "&Check Out", false};
    case TSccCommentKind::Add:
        return {"Add", "&Add", true};
    case TSccCommentKind::Remove:
        return {"Remove", "&Remove", false};
    }
    // Reached only by a value outside the cases above; the dialog then has empty captions and no
    // keep box.
    return {"", "", false};
}

// Designed size of the comment dialogs.
constexpr int kCommentWidth = 505;
constexpr int kCommentHeight = 275;
constexpr int kBorder = 8;

class TQtSccDialogs : public ISccDialogs {
public:
    bool Comment(TSccWindow owner, TSccCommentRequest& request) override {
        TSccCommentDlg dlg(static_cast<QWidget*>(owner), request);
        if (dlg.exec() != QDialog::Accepted) return false;
        dlg.Store(request);
        return true;
    }
    bool ChooseProvider(TSccWindow owner, const std::vector<std::string>& names, int32_t& index) override {
        TSccChooseProviderDlg dlg(static_cast<QWidget*>(owner), names, index);
        if (dlg.exec() != QDialog::Accepted) return false;
        // OK with no row selected gives -1, which is reported as false, the same as a cancel.
        index = dlg.Selected();
        return index >= 0;
    }
};

// Owns the adapter, while SetSccDialogs is handed only the raw pointer.
std::unique_ptr<TQtSccDialogs> installed;

} // namespace

TSccCommentDlg::TSccCommentDlg(QWidget* owner, const TSccCommentRequest& request)
    : QDialog(owner), maxLength_(request.MaxLength) {
    const TCommentCaptions captions = CaptionsOf(request.Kind);
    setWindowTitle(captions.Caption);
    resize(kCommentWidth, kCommentHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    layout->addWidget(new QLabel("Comments:", this));
    CommentEdit = new QPlainTextEdit(this);
    CommentEdit->setObjectName("CommentEdit");
    CommentEdit->setPlainText(QString::fromStdString(request.Comment));
    layout->addWidget(CommentEdit, 1);

    auto* bottom = new QHBoxLayout;
    if (captions.KeepBox) {
        KeepOutEdit = new QCheckBox("&Keep files checked out", this);
        KeepOutEdit->setObjectName("KeepOutEdit");
        KeepOutEdit->setChecked(request.Keep);
        bottom->addWidget(KeepOutEdit);
    }
    bottom->addStretch(1);
    OKBtn = new QPushButton(captions.OK, this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    AdvancedBtn = new QPushButton("&Advanced...", this);
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    bottom->addWidget(AdvancedBtn);
    layout->addLayout(bottom);
    // Without option dialogs the button is gone and OK and Cancel take its place.
    AdvancedBtn->setVisible(request.Advanced);
    AdvancedBtn->setEnabled(request.Advanced);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The handler keeps its own copy of the callback, so it does not depend on the request after
    // construction. The callback can be empty, hence the test before the call.
    auto editOptions = request.EditOptions;
    connect(AdvancedBtn, &QPushButton::clicked, this, [this, editOptions] {
        if (editOptions) editOptions(this);
    });
    connect(CommentEdit, &QPlainTextEdit::textChanged, this, &TSccCommentDlg::LimitLength);
    // The first text was set before the signal was connected, so it is held to the limit here.
    LimitLength();
}

void TSccCommentDlg::LimitLength() {
    // Zero or less means no limit.
    if (maxLength_ <= 0) return;
    const QString text = CommentEdit->toPlainText();
    if (text.toUtf8().size() <= maxLength_) return;
    // The provider takes no more: the last input is not accepted.
    QString kept = text;
    // The limit counts UTF-8 bytes, not characters: with a limit of 5, "abcdé" takes 6 bytes and
    // is cut to "abcd" with 4. Cutting goes from the end of the text.
    while (kept.toUtf8().size() > maxLength_)
        kept.chop(1);
    // setPlainText would emit textChanged and call this method again. It also puts the cursor at
    // the start, so the cursor is moved to the end afterwards.
    const QSignalBlocker block(CommentEdit);
    CommentEdit->setPlainText(kept);
    CommentEdit->moveCursor(QTextCursor::End);
}

void TSccCommentDlg::Store(TSccCommentRequest& request) const {
    request.Comment = CommentEdit->toPlainText().toStdString();
    // Kinds without the box leave Keep as the caller set it.
    if (KeepOutEdit) request.Keep = KeepOutEdit->isChecked();
}

TSccChooseProviderDlg::TSccChooseProviderDlg(QWidget* owner, const std::vector<std::string>& names,
                                             int32_t selected)
    : QDialog(owner) {
    setWindowTitle("Provider");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Choose source control provider:", this));
    ProviderList = new QListWidget(this);
    ProviderList->setObjectName("ProviderList");
    for (const auto& name : names)
        ProviderList->addItem(QString::fromStdString(name));
    // A caller with no current provider can pass -1; an index outside the list is not applied.
    if (selected >= 0 && selected < ProviderList->count()) ProviderList->setCurrentRow(selected);
    layout->addWidget(ProviderList);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton("&OK", this);
    ok->setDefault(true);
    auto* cancel = new QPushButton("&Cancel", this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ProviderList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

int32_t TSccChooseProviderDlg::Selected() const {
    return ProviderList->currentRow();
}

void InstallSccDialogs() {
    installed = std::make_unique<TQtSccDialogs>();
    SetSccDialogs(installed.get());
}

void RemoveSccDialogs() {
    // The pointer is withdrawn before the object behind it is destroyed; the other order would
    // leave it dangling in between.
    SetSccDialogs(nullptr);
    installed.reset();
}
