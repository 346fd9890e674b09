/*
 * Lets the user pick what a snapshot is taken of, then asks for the file and passes both to the
 * operation. PrepareShow loads the options from the operation and picks a first source, and
 * UpdateControls keeps the path line and the Go button in step with the radio buttons.
 * ValidateOptions does the real work: it resolves the source, hands it to the operation, runs the
 * save dialog and stores the options, and a failure or a cancel on the way returns false. The two
 * file-scope dialog hooks are shared by all instances and replace the modal dialogs while they are
 * set.
 */
#include "dlgOpSnapshot.h"

#include "dlgBrowse.h"
#include "opSnapshotOp.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "zvAutoComplete.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvWildcards.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

namespace {

const char* const SnapshotKey = "\\Snapshot";

// An empty function means that the real dialog is used, so both hooks start out inactive.
TSnapshotSaveDialog gSaveDialog;
TSnapshotBrowseDialog gBrowseDialog;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string RealSaveDialog(QWidget* parent, const std::string& folder, const std::string& fileName) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt adds this suffix when the typed name has none, so "backup" comes back as "backup.zvss".
    dialog.setDefaultSuffix("zvss");
    dialog.setNameFilters({"Snapshot files (*.zvss)", "All files (*)"});
    dialog.setDirectory(Q(folder));
    dialog.selectFile(Q(fileName));
    // The overwrite prompt is the dialog's own (on by default).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first().toStdString();
}

// A side can be absent in two ways, as a null pointer or as the shared placeholder entry, and
// callers must treat both alike.
bool IsNil(TEntry* entry) {
    return !entry || entry == MissingSideContainer();
}

// Falls back to the bare name when the full path cannot be built, so showing a path never throws
// for that reason. The entry itself must not be null.
std::string FullPathOf(TEntry* entry) {
    try {
        return entry->GetFullPath();
    } catch (...) {
        return entry->Name;
    }
}

} // namespace

std::string RunSnapshotSaveDialog(QWidget* parent, const std::string& folder, const std::string& fileName) {
    return gSaveDialog ? gSaveDialog(parent, folder, fileName) : RealSaveDialog(parent, folder, fileName);
}

void SetSnapshotSaveDialog(TSnapshotSaveDialog dialog) {
    gSaveDialog = std::move(dialog);
}
void SetSnapshotBrowseDialog(TSnapshotBrowseDialog dialog) {
    gBrowseDialog = std::move(dialog);
}

TOpSnapshotDlg::TOpSnapshotDlg(TOpList* op, QWidget* owner) : TOperationDlg(op, owner) {
    setWindowTitle(tr("Save Snapshot"));
    HelpTopic = "Save_snapshot.html";
    ActionLabel->setVisible(false);
    LeftSideRadio->setProperty("HelpContext", 29001);
    RightSideRadio->setProperty("HelpContext", 29002);

    auto* otherRow = new QHBoxLayout;
    OtherRadio = new QRadioButton(tr("&Other:"), ActionGroup);
    OtherRadio->setProperty("HelpContext", 29003);
    PickPath = new QLineEdit(ActionGroup);
    PickPath->setProperty("HelpContext", 29004);
    BrowseBtn = new QToolButton(ActionGroup);
    BrowseBtn->setText("...");
    BrowseBtn->setToolTip(tr("Browse for folder"));
    BrowseBtn->setProperty("HelpContext", 29004);
    otherRow->addWidget(OtherRadio);
    otherRow->addWidget(PickPath, 1);
    otherRow->addWidget(BrowseBtn);
    ActionLayout->addLayout(otherRow);

    StoreCRCsBox = new QCheckBox(tr("Store &CRCs"), ActionGroup);
    StoreVersionsBox = new QCheckBox(tr("Store Version Data"), ActionGroup);
    ExpandArchivesBox = new QCheckBox(tr("Store Archives Expanded"), ActionGroup);
    IgnoreFiltersBox = new QCheckBox(tr("Ignore &Filters"), ActionGroup);
    // The boxes take consecutive help numbers, 29010 to 29013, so their order in the list below
    // matters.
    int context = 29010;
    for (QCheckBox* box : {StoreCRCsBox, StoreVersionsBox, ExpandArchivesBox, IgnoreFiltersBox}) {
        box->setProperty("HelpContext", context++);
        ActionLayout->addWidget(box);
    }

    // The side radios and "Other:" are one choice.
    sources_ = new QButtonGroup(this);
    // Qt's automatic exclusion covers only radio buttons with the same parent; the group makes
    // these three exclusive wherever they sit.
    sources_->setExclusive(true);
    sources_->addButton(LeftSideRadio, 1);
    sources_->addButton(RightSideRadio, 2);
    sources_->addButton(OtherRadio, 0);
    // One choice toggles two buttons, the old one off and the new one on. Reacting only to the
    // "on" half refreshes the controls once.
    connect(sources_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) UpdateControls();
    });
    // Blank text, spaces included, disables Go. On the progress page the button is left alone.
    connect(PickPath, &QLineEdit::textChanged, this, [this] {
        if (!OnProgressPage()) GoBtn->setEnabled(!PickPath->text().trimmed().isEmpty());
    });
    connect(BrowseBtn, &QToolButton::clicked, this, [this] { BrowseClick(); });
}

TOpSnapshot* TOpSnapshotDlg::snap() const {
    return dynamic_cast<TOpSnapshot*>(Op);
}

// Returns null when a link of the chain from operation to root is missing, so callers test one
// pointer instead of four.
TEntry* TOpSnapshotDlg::SideBase(int32_t side) const {
    if (!Op || !Op->Session || !Op->Session->Root) return nullptr;
    TEntry* base = Op->Session->Root->GetEntry(side);
    return IsNil(base) ? nullptr : base;
}

void TOpSnapshotDlg::PrepareShow() {
    TOperationDlg::PrepareShow();
    EnableAutoComplete(PickPath, true);

    if (TOpSnapshot* op = snap()) {
        StoreCRCsBox->setChecked(op->StoreCRCs);
        StoreVersionsBox->setChecked(op->StoreVersions);
        ExpandArchivesBox->setChecked(op->ExpandArchives);
        IgnoreFiltersBox->setChecked(op->IgnoreFilters);
    }
    for (QLabel* l : {LeftFiles, LeftFolders, LeftTotalBytes, RightFiles, RightFolders, RightTotalBytes})
        l->setVisible(false);
    // The left side is preferred, then the right; with neither present the user has to name a
    // folder under "Other:".
    const bool left = SideBase(1) != nullptr;
    const bool right = SideBase(2) != nullptr;
    LeftSideRadio->setEnabled(left);
    RightSideRadio->setEnabled(right);
    if (left)
        LeftSideRadio->setChecked(true);
    else if (right)
        RightSideRadio->setChecked(true);
    else
        OtherRadio->setChecked(true);
    // Checking a radio button that is already checked sends no signal, so the refresh is also
    // called directly.
    UpdateControls();
}

void TOpSnapshotDlg::UpdateControls() {
    TOperationDlg::UpdateControls();
    // The path line is created in the constructor body; until then there is nothing here to
    // update.
    if (OnProgressPage() || !PickPath) return;
    LeftGlyph->setVisible(LeftSideRadio->isChecked());
    RightGlyph->setVisible(RightSideRadio->isChecked());
    const bool other = OtherRadio->isChecked();
    if (!other) {
        const int32_t side = RightSideRadio->isChecked() ? 2 : 1;
        // Choosing a side overwrites what was typed under "Other:". Going back to "Other:" keeps
        // the side's path as a starting text.
        if (TEntry* base = SideBase(side)) PickPath->setText(Q(FullPathOf(base)));
    }
    PickPath->setEnabled(other);
    QPalette palette = PickPath->palette();
    // The button colour makes the line look read-only while a side supplies the path.
    palette.setColor(QPalette::Base, other ? QApplication::palette().color(QPalette::Base)
                                           : QApplication::palette().color(QPalette::Button));
    PickPath->setPalette(palette);
    if (other) PickPath->setFocus();
    GoBtn->setEnabled(!PickPath->text().trimmed().isEmpty());
}

void TOpSnapshotDlg::BrowseClick() {
    // "Other:" must be checked before the folder is set, because with a side still chosen
    // UpdateControls would put that side's path back over it. A cancelled browse leaves "Other:"
    // checked and the text as it was.
    OtherRadio->setChecked(true);
    const std::string start = PickPath->text().toStdString();
    const std::string folder = gBrowseDialog ? gBrowseDialog(this, start) : BrowseForFolder(this, start);
    if (!folder.empty()) PickPath->setText(Q(folder));
    UpdateControls();
}

bool TOpSnapshotDlg::ValidateOptions() {
    TOpSnapshot* op = snap();
    if (!op) return false;
    const bool other = OtherRadio->isChecked();
    const int32_t side = RightSideRadio->isChecked() ? 2 : 1;
    TEntry* source = nullptr;
    if (other) {
        const std::string path = PickPath->text().trimmed().toStdString();
        if (!path.empty()) {
            try {
                // A path that cannot be opened is handled like an empty one: the exception becomes
                // a null source and leads to the message below.
                source = FactoryOpenPath(path);
            } catch (...) {
                source = nullptr;
            }
        }
    } else {
        source = SideBase(side);
    }
    if (!source) {
        QApplication::beep();
        ShowMessageDlg("You must specify a path", mtWarning, mbOK);
        PickPath->setFocus();
        return false;
    }
    // The item takes the chosen source; a root pair it held is let go,
    // never changed.
    try {
        if (other)
            op->UseSource(source);
        else
            op->UseSide(side);
    } catch (const std::exception& e) {
        ShowMessageDlg(e.what(), mtError, mbOK);
        return false;
    }

    const std::string lastFolder = ReadLastFolder(SnapshotKey);
    // The name is suggested from the entry the operation now holds; the entry chosen above serves
    // when it reports none.
    TEntry* recorded = op->SourceEntry();
    const std::string sourceName = TOpSnapshot::BaseNameOf(FullPathOf(recorded ? recorded : source));
    // Only the file name part is kept, since the folder goes to the save dialog as a separate
    // argument.
    const std::string suggested =
        std::filesystem::path(MakeSnapshotFileName(sourceName, lastFolder)).filename().string();
    const std::string chosen =
        RunSnapshotSaveDialog(this, lastFolder, suggested);
    // On cancel the output path, options and preferences stay untouched, but the operation has
    // already taken the chosen source.
    if (chosen.empty()) return false;

    op->OutputPath = chosen;
    WriteLastFolder(SnapshotKey, std::filesystem::path(chosen).parent_path().string());
    op->StoreCRCs = StoreCRCsBox->isChecked();
    op->StoreVersions = StoreVersionsBox->isChecked();
    op->ExpandArchives = ExpandArchivesBox->isChecked();
    op->IgnoreFilters = IgnoreFiltersBox->isChecked();
    Preferences.CRC = op->StoreCRCs;
    Preferences.StoreVersion = op->StoreVersions;
    Preferences.ExpandArchives = op->ExpandArchives;
    // The preference has the opposite sense to the box: ticking "Ignore Filters" stores UseFilters
    // as false.
    Preferences.UseFilters = !op->IgnoreFilters;
    try {
        Preferences.SaveSnapshot();
    } catch (const std::exception& e) {
        // Failing to save the preferences is only logged, as the snapshot itself does not depend
        // on it.
        LogException(e, llInfo);
    }
    return TOperationDlg::ValidateOptions();
}

void RegisterSnapshotDialog() {
    RegisterOperationDialog("TOpSnapshotDlg",
                            [](TOpList* op, QWidget* owner) { return new TOpSnapshotDlg(op, owner); });
}
