/*
 * Lets the user put right a base folder path that failed to open, by typing, browsing or creating
 * the folder. Path carries the data both ways: the constructor stores the failed path, showEvent
 * copies it into the edit, and Retry and Create write the replacement back before they accept.
 * Cancel rejects the dialog and leaves Path as it was.
 */
#include "dlgLoadError.h"

#include "dlgBrowse.h"
#include "entEntries.h"
#include "zvLog.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

TBaseLoadErrorDlg::TBaseLoadErrorDlg(const std::string& path, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), Path(path) {
    setObjectName("BaseLoadErrorDlg");
    setWindowTitle(QDialog::tr("Folder Not Available"));
    setFixedSize(400, 104);
    auto* prompt = new QLabel(QDialog::tr("This base folder could not be opened:"), this);
    prompt->setObjectName("Label1");
    prompt->setGeometry(12, 10, 376, 17);
    PathEdit = new QLineEdit(this);
    PathEdit->setObjectName("PathEdit");
    PathEdit->setGeometry(12, 32, 346, 21);
    BrowseBtn = new QToolButton(this);
    BrowseBtn->setObjectName("BrowseBtn");
    BrowseBtn->setText(QStringLiteral("..."));
    BrowseBtn->setToolTip(QDialog::tr("Browse for base folder"));
    BrowseBtn->setGeometry(364, 32, 24, 21);
    CreateBtn = new QPushButton(QDialog::tr("&Create"), this);
    CreateBtn->setObjectName("CreateBtn");
    CreateBtn->setGeometry(151, 68, 75, 25);
    OKBtn = new QPushButton(QDialog::tr("&Retry"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    OKBtn->setGeometry(232, 68, 75, 25);
    CancelBtn = new QPushButton(QDialog::tr("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(313, 68, 75, 25);
    connect(BrowseBtn, &QToolButton::clicked, this, [this] { BrowseBtnClick(); });
    connect(CreateBtn, &QPushButton::clicked, this, [this] { CreateBtnClick(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        Path = PathEdit->text().toStdString();
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    ApplyProgramFont(this);
}

void TBaseLoadErrorDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Filled at show time and not in the constructor, so a value assigned to Path after
    // construction still reaches the edit.
    PathEdit->setText(QString::fromStdString(Path));
    SnapCursorToDefaultButton(this);
}

void TBaseLoadErrorDlg::BrowseBtnClick() {
    const std::string path = BrowseForFolder(this, PathEdit->text().toStdString());
    // An empty result leaves the typed text alone.
    if (!path.empty()) PathEdit->setText(QString::fromStdString(path));
}

void TBaseLoadErrorDlg::CreateBtnClick() {
    const std::string text = PathEdit->text().toStdString();
    TEntry* created = nullptr;
    bool ok = false;
    try {
        // The chain stops at the first failure: empty text is not passed to the factory, and a
        // null entry or one without the folder bit counts as a failure, just as an exception does.
        ok = !text.empty() && FactoryOpenPathEx(text, ekFolder, efoCreateMissing, created) && created &&
             (created->GetKind() & ekFolder);
    } catch (const std::exception& e) {
        LogException(e, llError);
        ok = false;
    }
    if (!ok) {
        QApplication::beep();
        ShowMessageDlg("Unable to create " + EscapeAmpersands(text), mtError, mbOK);
        return;
    }
    // The full path of the new entry replaces the typed text, so the retry uses the name as the
    // factory resolved it.
    Path = created->GetFullPath();
    accept();
}
