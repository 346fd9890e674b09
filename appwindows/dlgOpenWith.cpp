/*
 * Edits one Open With record in a modal dialog with a simple and an advanced page. Edit() drives
 * it: LoadRecord puts the record into the controls, exec() runs the dialog, and SaveRecord writes
 * the controls back only after OK. The shortcut list comes from a table built once and shared by
 * the dialogs, whose codes join a key with modifier bits. The two browse handlers fill in the
 * command line, quoted where needed, and the working folder.
 */
#include "dlgOpenWith.h"

#include "dlgButtons.h"
#include "zvProcess.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

const char* const kParentFolder = "<parent folder>";
const char* const kBaseFolder = "<base folder>";
const char* const kHelpTopic = "Configure_Open_With_applic.html";
constexpr int kMaxDelimiterLength = 2;

// Virtual keys and modifier bits of the stored shortcut codes.
constexpr uint16_t kShift = 0x2000, kCtrl = 0x4000, kAlt = 0x8000;
constexpr uint16_t kVkBack = 0x08, kVkInsert = 0x2D, kVkDelete = 0x2E, kVkF1 = 0x70;

// Lists Ctrl+letter, Ctrl+Alt+letter, the function keys and the editing keys in that order: 26 +
// 26 + 48 + 8 = 108 entries. It must run only once, because the choices point into texts and a
// second pass would grow texts past its reserve and leave the first pointers dangling.
std::vector<TShortcutChoice> BuildChoices() {
    // The texts live as long as the program: the table is built once.
    static std::vector<std::string> texts;
    std::vector<std::pair<std::string, uint16_t>> items;
    // A letter's virtual key equals its ASCII code, so Ctrl+A is 0x4000 | 0x41 = 0x4041.
    for (char c = 'A'; c <= 'Z'; ++c)
        items.emplace_back(std::string("Ctrl+") + c, kCtrl | c);
    for (char c = 'A'; c <= 'Z'; ++c)
        items.emplace_back(std::string("Ctrl+Alt+") + c, kCtrl | kAlt | c);
    const std::pair<const char*, uint16_t> functionRows[] = {
        {"", 0}, {"Ctrl+", kCtrl}, {"Shift+", kShift}, {"Shift+Ctrl+", kShift | kCtrl}};
    // F1 to F12 are consecutive codes from 0x70: Shift+Ctrl+F12 is 0x6000 | 0x7B = 0x607B.
    for (const auto& [prefix, bits] : functionRows)
        for (int f = 1; f <= 12; ++f)
            items.emplace_back(prefix + std::string("F") + std::to_string(f), bits | (kVkF1 + f - 1));
    const std::pair<const char*, uint16_t> editKeys[] = {{"Ins", kVkInsert},
                                                         {"Shift+Ins", kShift | kVkInsert},
                                                         {"Ctrl+Ins", kCtrl | kVkInsert},
                                                         {"Del", kVkDelete},
                                                         {"Shift+Del", kShift | kVkDelete},
                                                         {"Ctrl+Del", kCtrl | kVkDelete},
                                                         {"Alt+BkSp", kAlt | kVkBack},
                                                         {"Shift+Alt+BkSp", kShift | kAlt | kVkBack}};
    for (const auto& [text, code] : editKeys)
        items.emplace_back(text, code);
    // Keeps push_back from moving the strings. A short text can be held inside the string object
    // itself, so a reallocation would leave the c_str() pointers taken below dangling.
    texts.reserve(items.size());
    std::vector<TShortcutChoice> choices;
    for (const auto& [text, code] : items) {
        texts.push_back(text);
        choices.push_back({texts.back().c_str(), code});
    }
    return choices;
}

// Folders, and files anyone may run.
class TProgramFilter : public QSortFilterProxyModel {
protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const QString path =
            sourceModel()->index(row, 0, parent).data(QFileSystemModel::FilePathRole).toString();
        // stat follows symbolic links: a link is judged by its target, and one whose target is
        // gone is left out.
        struct stat st {};
        if (::stat(path.toLocal8Bit().constData(), &st) != 0) return false;
        // Folders must pass, or the user could not walk into them. One execute bit is enough,
        // whether owner, group or others hold it: mode 0644 is hidden, 0744 is shown.
        return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)));
    }
};

} // namespace

const std::vector<TShortcutChoice>& ShortcutChoices() {
    // A static local is initialised once, even with several threads calling, which is what
    // BuildChoices needs.
    static const std::vector<TShortcutChoice> choices = BuildChoices();
    return choices;
}

// A path without space, tab or quote comes back unchanged, the empty one included. Otherwise it is
// wrapped in quotes and each inner quote is doubled: /opt/my app/run becomes "/opt/my app/run",
// and a"b becomes "a""b".
std::string CommandLineForProgram(const std::string& path) {
    if (path.find_first_of(" \t\"") == std::string::npos) return path;
    std::string quoted = "\"";
    for (char c : path)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

TOpenWithDlg::TOpenWithDlg(QWidget* owner) : QDialog(owner) {
    setObjectName("OpenWithDlg");
    setWindowTitle(tr("\"Open With\" Application"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    DescriptionEdit = new QLineEdit(this);
    DescriptionEdit->setObjectName("DescriptionEdit");
    CommandLineEdit = new QLineEdit(this);
    CommandLineEdit->setObjectName("CommandLineEdit");
    BrowseAppBtn = new QPushButton(tr("Browse for Application"), this);
    BrowseAppBtn->setObjectName("BrowseAppBtn");
    // An auto-default button takes Enter for itself while it has the focus; with this off, Enter
    // stays with the dialog's default button.
    BrowseAppBtn->setAutoDefault(false);
    top->addRow(tr("Description:"), DescriptionEdit);
    top->addRow(tr("Command Line:"), CommandLineEdit);
    top->addRow(QString(), BrowseAppBtn);
    layout->addLayout(top);

    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");
    auto* simple = new QWidget(Pages);
    auto* simpleLayout = new QVBoxLayout(simple);
    simpleLayout->addWidget(new QLabel(tr("Command line can include these parameters:"), simple));
    auto* params = new QFormLayout;
    params->addRow(QStringLiteral("%f"), new QLabel(tr("filename (clicked over)"), simple));
    params->addRow(QStringLiteral("%l"), new QLabel(tr("current line number (when in viewer)"), simple));
    simpleLayout->addLayout(params);
    auto* both = new QLabel(
        tr("(To pass both left and right filenames to application, specify %f and/or %l twice)"), simple);
    both->setWordWrap(true);
    simpleLayout->addWidget(both);
    simpleLayout->addStretch(1);
    // The order of the two addWidget calls on Pages matters: simple is index 0 and advanced index
    // 1, as the Advanced button's handler and LoadRecord expect.
    Pages->addWidget(simple);

    auto* advanced = new QWidget(Pages);
    auto* advancedLayout = new QFormLayout(advanced);
    WorkingFolderEdit = new QComboBox(advanced);
    WorkingFolderEdit->setObjectName("WorkingFolderEdit");
    WorkingFolderEdit->setEditable(true);
    // Typed folders are not added to the list, which keeps to the two placeholders.
    WorkingFolderEdit->setInsertPolicy(QComboBox::NoInsert);
    WorkingFolderEdit->addItems({kParentFolder, kBaseFolder});
    BrowseFolderBtn = new QPushButton(tr("Browse for Working Directory"), advanced);
    BrowseFolderBtn->setObjectName("BrowseFolderBtn");
    BrowseFolderBtn->setAutoDefault(false);
    DelimiterEdit = new QLineEdit(advanced);
    DelimiterEdit->setObjectName("DelimiterEdit");
    // The limit holds for setText too, so a longer stored delimiter is cut to two characters on
    // load.
    DelimiterEdit->setMaxLength(kMaxDelimiterLength);
    MultipleEdit = new QCheckBox(tr("Multiple instances"), advanced);
    MultipleEdit->setObjectName("MultipleEdit");
    WaitEdit = new QCheckBox(tr("Wait for previous instance to finish"), advanced);
    WaitEdit->setObjectName("WaitEdit");
    RefreshEdit = new QCheckBox(tr("Refresh when finished"), advanced);
    RefreshEdit->setObjectName("RefreshEdit");
    FilesEdit = new QCheckBox(tr("Files"), advanced);
    FilesEdit->setObjectName("FilesEdit");
    FoldersEdit = new QCheckBox(tr("Folders"), advanced);
    FoldersEdit->setObjectName("FoldersEdit");
    auto* accepts = new QHBoxLayout;
    accepts->addWidget(FilesEdit);
    accepts->addWidget(FoldersEdit);
    accepts->addStretch(1);
    advancedLayout->addRow(tr("Working Directory:"), WorkingFolderEdit);
    advancedLayout->addRow(QString(), BrowseFolderBtn);
    advancedLayout->addRow(tr("Path Delimiter:"), DelimiterEdit);
    advancedLayout->addRow(QString(), MultipleEdit);
    advancedLayout->addRow(QString(), WaitEdit);
    advancedLayout->addRow(QString(), RefreshEdit);
    advancedLayout->addRow(tr("Accepts:"), accepts);
    Pages->addWidget(advanced);
    layout->addWidget(Pages, 1);

    auto* shortcut = new QFormLayout;
    ShortcutEdit = new QComboBox(this);
    ShortcutEdit->setObjectName("ShortcutEdit");
    ShortcutEdit->setMaxVisibleItems(20);
    // Row 0 carries code 0, meaning no shortcut; LoadRecord falls back to this row.
    ShortcutEdit->addItem(tr("(none)"), 0);
    for (const TShortcutChoice& c : ShortcutChoices())
        ShortcutEdit->addItem(QString::fromLatin1(c.Text), c.Shortcut);
    shortcut->addRow(tr("Shortcut:"), ShortcutEdit);
    layout->addLayout(shortcut);

    auto* buttons = new QHBoxLayout;
    AdvancedBtn = new QPushButton(tr("&Advanced"), this);
    AdvancedBtn->setObjectName("AdvancedBtn");
    AdvancedBtn->setCheckable(true);
    AdvancedBtn->setAutoDefault(false);
    auto* help = new QPushButton(tr("&Help"), this);
    help->setAutoDefault(false);
    buttons->addWidget(AdvancedBtn);
    buttons->addStretch(1);
    AddOKCancelButtons(this, buttons, OKBtn, CancelBtn);
    buttons->addWidget(help);
    layout->addLayout(buttons);

    connect(AdvancedBtn, &QPushButton::toggled, Pages,
            [this](bool on) { Pages->setCurrentIndex(on ? 1 : 0); });
    connect(MultipleEdit, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    connect(BrowseAppBtn, &QPushButton::clicked, this, [this] { BrowseApplicationClick(); });
    connect(BrowseFolderBtn, &QPushButton::clicked, this, [this] { BrowseFolderClick(); });
    connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpTopic); });
    ApplyProgramFont(this);
    // No toggled signal has fired yet, so the first state of the Wait box is set directly.
    UpdateEnabled();
}

// True when a field of the advanced page differs from its plain state. Accepts is a bit set, 1 for
// files and 2 for folders: 1 (files only) counts as plain, while 0, 2 and 3 call for the page.
bool TOpenWithDlg::NeedsAdvancedPage(const TOpenWithRec& rec) {
    return !rec.WorkingFolder.empty() || !rec.PathDelimiter.empty() || rec.MultipleInstances ||
           rec.WaitForPrevious || rec.Refresh || rec.Accepts != 1;
}

void TOpenWithDlg::LoadRecord(const TOpenWithRec& rec) {
    DescriptionEdit->setText(QString::fromStdString(rec.Description));
    CommandLineEdit->setText(QString::fromStdString(rec.CommandLine));
    // Only the text is set, so a folder that is not among the listed items shows as well;
    // SaveRecord reads the same text back.
    WorkingFolderEdit->setEditText(QString::fromStdString(rec.WorkingFolder));
    DelimiterEdit->setText(QString::fromStdString(rec.PathDelimiter));
    MultipleEdit->setChecked(rec.MultipleInstances);
    WaitEdit->setChecked(rec.WaitForPrevious);
    RefreshEdit->setChecked(rec.Refresh);
    FilesEdit->setChecked(rec.Accepts & 1);
    FoldersEdit->setChecked(rec.Accepts & 2);
    // A code that the table lacks gives -1 and selects row 0, which SaveRecord stores as 0.
    const int index = ShortcutEdit->findData(rec.Shortcut);
    ShortcutEdit->setCurrentIndex(rec.Shortcut != 0 && index > 0 ? index : 0);
    AdvancedBtn->setChecked(NeedsAdvancedPage(rec));
    // toggled fires only when the button changes state, so the page is also set directly.
    Pages->setCurrentIndex(AdvancedBtn->isChecked() ? 1 : 0);
    UpdateEnabled();
}

void TOpenWithDlg::SaveRecord(TOpenWithRec& rec) const {
    rec.Description = TrimBlanks(DescriptionEdit->text().toStdString());
    rec.CommandLine = TrimBlanks(CommandLineEdit->text().toStdString());
    rec.WorkingFolder = TrimBlanks(WorkingFolderEdit->currentText().toStdString());
    rec.PathDelimiter = TrimBlanks(DelimiterEdit->text().toStdString());
    rec.MultipleInstances = MultipleEdit->isChecked();
    // A tick may remain on the Wait box after "Multiple instances" is cleared; it counts only
    // while the box is enabled.
    rec.WaitForPrevious = WaitEdit->isEnabled() && WaitEdit->isChecked();
    rec.Refresh = RefreshEdit->isChecked();
    // Both boxes ticked give 1 | 2 = 3, neither gives 0.
    rec.Accepts = static_cast<uint8_t>((FilesEdit->isChecked() ? 1 : 0) | (FoldersEdit->isChecked() ? 2 : 0));
    rec.Shortcut = static_cast<uint16_t>(ShortcutEdit->currentData().toUInt());
}

// On cancel rec stays untouched, since nothing is written before exec() returns Accepted. Loading
// first also replaces whatever an earlier Edit left in the controls.
bool TOpenWithDlg::Edit(TOpenWithRec& rec) {
    LoadRecord(rec);
    if (exec() != QDialog::Accepted) return false;
    SaveRecord(rec);
    return true;
}

// Waiting for the previous instance can be chosen only along with multiple instances. The tick
// itself is kept, so it comes back into force when that box is ticked again.
void TOpenWithDlg::UpdateEnabled() {
    WaitEdit->setEnabled(MultipleEdit->isChecked());
}

void TOpenWithDlg::BrowseApplicationClick() {
    QFileDialog dialog(this, tr("Browse for Application"));
    // The proxy model set below works only in Qt's own dialog; a native one would not apply it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Programs are the files with an execute bit.
    dialog.setProxyModel(new TProgramFilter);
    const QString current = CommandLineEdit->text().trimmed();
    // The whole text is taken as one file name: a plain program path opens its folder with the
    // file selected, while a command with arguments goes to the else branch.
    const QFileInfo named(current);
    if (named.isFile()) {
        dialog.setDirectory(named.absolutePath());
        dialog.selectFile(named.fileName());
    } else {
        dialog.setDirectory(current);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // Replaces the whole text, parameters included, with the path.
    CommandLineEdit->setText(
        QString::fromStdString(CommandLineForProgram(dialog.selectedFiles().first().toStdString())));
}

void TOpenWithDlg::BrowseFolderClick() {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Browse for Working Directory"),
                                                             WorkingFolderEdit->currentText());
    // Cancel returns an empty string, which keeps the folder already entered.
    if (!folder.isEmpty()) WorkingFolderEdit->setEditText(folder);
}
