/*
 * Runs the settings import and export wizards, both built on one page frame, and the support
 * dialog. The frame keeps the current page and a history of visited ones; each wizard adds its
 * pages, picks the next one in NextClick and names its last page, which turns Next into Finish.
 * Import analyses the chosen file, copies the findings into check boxes and lists, and copies the
 * user's choices back before the summary and the run. Support reuses the export wizard without
 * showing its pages, so the constructor's defaults decide what goes into the package.
 */
#include "dlgSettingsTransfer.h"

#include "dlgCommon.h"
#include "ruleManager.h"
#include "sesSessions.h"
#include "zvExceptions.h"
#include "zvLog.h"
#include "zvSettings.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cerrno>

namespace {

const char* const kRecentExportKey = "\\Recent\\Export";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A nonzero indent puts the box into a row of its own behind that many pixels, which makes it look
// dependent on the box above. It does not tie the two together; enabling is left to UpdateButtons
// or a toggled handler.
QCheckBox* AddCheck(QVBoxLayout* layout, QWidget* page, const char* caption, const char* name, int indent = 0) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), page);
    box->setObjectName(QString::fromUtf8(name));
    if (indent == 0) {
        layout->addWidget(box);
    } else {
        auto* row = new QHBoxLayout;
        row->addSpacing(indent);
        row->addWidget(box);
        layout->addLayout(row);
    }
    return box;
}

QPushButton* AddButton(QHBoxLayout* row, QWidget* parent, const char* caption, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    row->addWidget(button);
    return button;
}

// A check list with "Select All" and "Deselect All" under it.
QListWidget* AddCheckList(QVBoxLayout* layout, QWidget* page, const char* name) {
    auto* list = new QListWidget(page);
    list->setObjectName(QString::fromUtf8(name));
    layout->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    auto setAll = [list](Qt::CheckState state) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(state);
    };
    // The list is the context object of both connections, so Qt drops them when the list is
    // destroyed and the captured pointer is not used after that.
    QObject::connect(AddButton(row, page, "Select All", "SelectAllBtn"), &QPushButton::clicked, list,
                     [setAll] { setAll(Qt::Checked); });
    QObject::connect(AddButton(row, page, "Deselect All", "DeselectAllBtn"), &QPushButton::clicked, list,
                     [setAll] { setAll(Qt::Unchecked); });
    row->addStretch();
    layout->addLayout(row);
    return list;
}

// Constructing the item with the list as parent appends it, so the order of calls decides the row,
// and callers pair rows with their own data by index. Setting a check state is what makes the view
// draw a box.
QListWidgetItem* AddListItem(QListWidget* list, const std::string& caption, bool checked) {
    auto* item = new QListWidgetItem(Q(caption), list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

} // namespace

// ---- The wizard frame ---------------------------------------------------------------------------

TSettingsWizard::TSettingsWizard(QWidget* owner, const QString& caption) : QDialog(owner) {
    // ShowPage is left to the derived constructors: UpdateButtons calls the pure virtual
    // IsLastPage, and the pages do not exist yet.
    setWindowTitle(caption);
    Pages = new QStackedWidget(this);
    Pages->setObjectName(QStringLiteral("PageControl"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BackBtn = new QPushButton(QStringLiteral("< &Back"), this);
    BackBtn->setObjectName(QStringLiteral("BackBtn"));
    NextBtn = new QPushButton(QStringLiteral("&Next >"), this);
    NextBtn->setObjectName(QStringLiteral("NextBtn"));
    NextBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(BackBtn);
    buttons->addWidget(NextBtn);
    buttons->addSpacing(8);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Pages, 1);
    layout->addLayout(buttons);
    connect(BackBtn, &QPushButton::clicked, this, [this] { BackClick(); });
    connect(NextBtn, &QPushButton::clicked, this, [this] {
        // An exception must not leave a slot into Qt's event loop, so a failing step of either
        // wizard ends here as a message. If the import or export itself throws, accept is not
        // reached and the wizard stays on its page.
        try {
            NextClick();
        } catch (const std::exception& e) {
            ShowMessageDlg(e.what(), mtError, mbOK);
        }
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    resize(460, 360);
    ApplyProgramFont(this);
}

// Appends the page to the stack, so its index is the number of pages added before it. Derived
// constructors must therefore call this in the order of their pg constants. The page carries a
// QVBoxLayout with the heading in it, which callers reach by casting page->layout().
QWidget* TSettingsWizard::AddPage(const QString& heading) {
    auto* page = new QWidget(Pages);
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(heading, page);
    title->setObjectName(QStringLiteral("Heading"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    Pages->addWidget(page);
    return page;
}

// With remember set, the page being left goes onto the history before page_ changes. In an import
// of sessions alone, moving from 0 to 2 to 4 leaves {0, 2}, so Back returns to 2 and then 0,
// passing over pages that were not shown. UpdateButtons comes last because it reads the new page_.
void TSettingsWizard::ShowPage(int page, bool remember) {
    if (remember) visited_.push_back(page_);
    page_ = page;
    Pages->setCurrentIndex(page);
    UpdateButtons();
}

// Passes remember as false; otherwise the page being left would join the history and a second Back
// would return to it.
void TSettingsWizard::BackClick() {
    if (visited_.empty()) return;
    const int page = visited_.back();
    visited_.pop_back();
    ShowPage(page, false);
}

void TSettingsWizard::UpdateButtons() {
    BackBtn->setEnabled(page_ != 0);
    NextBtn->setText(IsLastPage(page_) ? QStringLiteral("&Finish") : QStringLiteral("&Next >"));
}

// ---- Import ------------------------------------------------------------------------------------

TImportDlg::TImportDlg(QWidget* owner, const TSettingsSources& target)
    : TSettingsWizard(owner, QStringLiteral("Import Settings")), import_(target) {
    setObjectName(QStringLiteral("ImportDlg"));
    QWidget* file = AddPage(QStringLiteral("Import Zorvane settings"));
    auto* fileLayout = static_cast<QVBoxLayout*>(file->layout());
    fileLayout->addSpacing(8);
    fileLayout->addWidget(new QLabel(QStringLiteral("Select import file:"), file));
    auto* row = new QHBoxLayout;
    FilenameEdit = new QLineEdit(file);
    FilenameEdit->setObjectName(QStringLiteral("FilenameEdit"));
    row->addWidget(FilenameEdit, 1);
    BrowseBtn = AddButton(row, file, "...", "BrowseBtn");
    BrowseBtn->setToolTip(QStringLiteral("Browse for import file"));
    fileLayout->addLayout(row);
    fileLayout->addSpacing(12);
    auto* note = new QLabel(QStringLiteral("To import ZV version 1.x settings, open the file ZORVANE32.INI in your "
                                           "Windows folder."),
                            file);
    note->setWordWrap(true);
    fileLayout->addWidget(note);
    fileLayout->addStretch();

    QWidget* what = AddPage(QStringLiteral("What settings do you want to import?"));
    auto* whatLayout = static_cast<QVBoxLayout*>(what->layout());
    OptionsCheck = AddCheck(whatLayout, what, "Program Options", "OptionsCheck");
    MenusCheck = AddCheck(whatLayout, what, "Toolbar configuration and keyboard shortcuts", "MenusCheck", 20);
    PluginsCheck = AddCheck(whatLayout, what, "All plug-in settings", "PluginsCheck", 20);
    SessionsCheck = AddCheck(whatLayout, what, "Sessions", "SessionsCheck");
    RulesCheck = AddCheck(whatLayout, what, "Rules", "RulesCheck");
    whatLayout->addStretch();

    QWidget* sessions = AddPage(QStringLiteral("Pick sessions to import:"));
    auto* sessionsLayout = static_cast<QVBoxLayout*>(sessions->layout());
    SessionsList = AddCheckList(sessionsLayout, sessions, "SessionsList");
    DeleteSessionsCheck = AddCheck(sessionsLayout, sessions, "Delete all existing sessions", "DeleteSessionsCheck");

    QWidget* rules = AddPage(QStringLiteral("Pick rules to import:"));
    auto* rulesLayout = static_cast<QVBoxLayout*>(rules->layout());
    ZV2RulesList = AddCheckList(rulesLayout, rules, "ZV2RulesList");
    DeleteRulesCheck = AddCheck(rulesLayout, rules, "Delete all existing rules", "DeleteRulesCheck");

    QWidget* confirm = AddPage(QStringLiteral("Confirm selection"));
    auto* confirmLayout = static_cast<QVBoxLayout*>(confirm->layout());
    SummaryLabel = new QLabel(confirm);
    SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
    SummaryLabel->setTextFormat(Qt::PlainText);
    SummaryLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    confirmLayout->addWidget(SummaryLabel);
    confirmLayout->addStretch();
    confirmLayout->addWidget(new QLabel(QStringLiteral("To begin the import, click Finish."), confirm));

    connect(BrowseBtn, &QPushButton::clicked, this, [this] { BrowseClick(); });
    connect(FilenameEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(OptionsCheck, &QCheckBox::toggled, this, [this] { UpdateButtons(); });
    // Comes after the last widget is created, as UpdateButtons dereferences the file edit and the
    // option boxes.
    ShowPage(pgFile, false);
}

TImportDlg::~TImportDlg() = default;

// The trim matches the one in NextClick, so a name made of spaces leaves Next disabled on the file
// page. Disabling the two indented boxes leaves their ticks alone, which TakeChoices allows for.
void TImportDlg::UpdateButtons() {
    TSettingsWizard::UpdateButtons();
    NextBtn->setEnabled(page_ != pgFile || !FilenameEdit->text().trimmed().isEmpty());
    MenusCheck->setEnabled(OptionsCheck->isChecked() && import_.OffersMenus && import_.OptionsAreXML);
    PluginsCheck->setEnabled(OptionsCheck->isChecked() && import_.OffersPlugins && import_.OptionsAreXML);
}

void TImportDlg::BrowseClick() {
    QFileDialog dialog(this, QStringLiteral("Open Import File"), FilenameEdit->text());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Settings files (*.zip *.xml *.ini *.zvse *.zvru)"),
                           QStringLiteral("Zip files (*.zip)"), QStringLiteral("XML files (*.xml)"),
                           QStringLiteral("INI files (*.ini)"), QStringLiteral("Binary sessions files (*.zvse)"),
                           QStringLiteral("Binary rules files (*.zvru)"), QStringLiteral("All files (*)")});
    if (!FilenameEdit->text().isEmpty()) dialog.selectFile(FilenameEdit->text());
    SelectDialogFilterIndex(&dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        FilenameEdit->setText(dialog.selectedFiles().first());
}

// Row i stands for items[i], and ReadList depends on that pairing, so the list must not be sorted.
// Clearing first lets a second analysis replace the rows of the first.
void TImportDlg::FillList(QListWidget* list, const std::vector<TSettingsImport::TItem>& items) {
    list->clear();
    for (const auto& entry : items) {
        QListWidgetItem* item = AddListItem(list, entry.Caption, entry.Checked);
        // Entries the program has already are drawn in red.
        if (entry.Exists) item->setForeground(Qt::red);
    }
}

void TImportDlg::ReadList(QListWidget* list, std::vector<TSettingsImport::TItem>& items) {
    for (int i = 0; i < list->count() && i < static_cast<int>(items.size()); ++i)
        items[static_cast<size_t>(i)].Checked = list->item(i)->checkState() == Qt::Checked;
}

// Both delete boxes start unticked after an analysis, so a choice to delete made for an earlier
// file does not carry over. The enabled state of the indented boxes is settled by the ShowPage
// that follows, because OptionsCheck emits toggled only when its state changes.
void TImportDlg::ShowAnalysis() {
    OptionsCheck->setChecked(import_.ImportOptions);
    MenusCheck->setChecked(import_.ImportMenus);
    PluginsCheck->setChecked(import_.ImportPlugins);
    SessionsCheck->setChecked(import_.ImportSessions);
    RulesCheck->setChecked(import_.ImportRules);
    DeleteSessionsCheck->setChecked(false);
    DeleteRulesCheck->setChecked(false);
    FillList(SessionsList, import_.Sessions);
    FillList(ZV2RulesList, import_.Rules);
}

// The reverse of ShowAnalysis. A ticked but disabled box counts as no: if MenusCheck is ticked and
// Program Options is then unticked, MenusCheck keeps its tick but is disabled, and ImportMenus
// becomes false. Ticking Program Options again brings the earlier choice back.
void TImportDlg::TakeChoices() {
    import_.ImportOptions = OptionsCheck->isChecked();
    import_.ImportMenus = MenusCheck->isChecked() && MenusCheck->isEnabled();
    import_.ImportPlugins = PluginsCheck->isChecked() && PluginsCheck->isEnabled();
    import_.ImportSessions = SessionsCheck->isChecked();
    import_.ImportRules = RulesCheck->isChecked();
    import_.DeleteAllSessions = DeleteSessionsCheck->isChecked();
    import_.DeleteAllRules = DeleteRulesCheck->isChecked();
    ReadList(SessionsList, import_.Sessions);
    ReadList(ZV2RulesList, import_.Rules);
}

void TImportDlg::NextClick() {
    switch (page_) {
    case pgFile: {
        const std::string file = FilenameEdit->text().trimmed().toStdString();
        if (file.empty()) return;
        QFileInfo info(Q(file));
        if (!info.exists()) {
            ShowMessageDlg(SystemErrorMessage(ENOENT), mtError, mbOK);
            return;
        }
        // Override cursors form a stack in QApplication, so this one has to be taken off on the
        // failing path too; otherwise the wait cursor would stay over the error message and the
        // rest of the program.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        bool analysed = false;
        try {
            analysed = import_.Analyse(file);
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        // Analyse may return true and still leave a text in Error. The lists are then filled
        // first, the message follows, and the wizard moves on.
        if (analysed) {
            ShowAnalysis();
            if (!import_.Error.empty()) ShowMessageDlg(import_.Error, mtError, mbOK);
        }
        // Sessions alone leads straight to pgSessions and rules alone to pgRules. Options, a mix
        // or nothing ticked leads to pgWhat, where the user can choose.
        const bool options = OptionsCheck->isChecked(), sessions = SessionsCheck->isChecked(),
                   rules = RulesCheck->isChecked();
        if (sessions && !options && !rules)
            GoTo(pgSessions);
        else if (rules && !options && !sessions)
            GoTo(pgRules);
        else
            GoTo(pgWhat);
        return;
    }
    case pgWhat:
        GoTo(SessionsCheck->isChecked() ? pgSessions : RulesCheck->isChecked() ? pgRules : pgConfirm);
        break;
    case pgSessions:
        GoTo(RulesCheck->isChecked() ? pgRules : pgConfirm);
        break;
    case pgRules:
        GoTo(pgConfirm);
        break;
    case pgConfirm: {
        // result_ is set and the dialog accepted only after Run returns. If it throws, the dialog
        // stays open on this page.
        TakeChoices();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            result_ = import_.Run();
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        accept();
        return;
    }
    default:
        return;
    }
}

// The summary describes import_, not the widgets, so TakeChoices must come before SummaryLines.
// Going back, changing a tick and returning here rebuilds the text.
void TImportDlg::GoTo(int page) {
    if (page == pgConfirm) {
        TakeChoices();
        QStringList lines;
        for (const std::string& line : import_.SummaryLines())
            lines << Q(line);
        SummaryLabel->setText(lines.join('\n'));
    }
    ShowPage(page, true);
}

TImportFlags ExecuteImportDialog(QWidget* owner) {
    TImportDlg dialog(owner, ProgramSettingsSources());
    return dialog.exec() == QDialog::Accepted ? dialog.Result() : TImportFlags(0);
}

// ---- Export ------------------------------------------------------------------------------------

TExportDlg::TExportDlg(QWidget* owner, const TSettingsSources& sources)
    : TSettingsWizard(owner, QStringLiteral("Export Settings")), sources_(sources) {
    setObjectName(QStringLiteral("ExportDlg"));
    QWidget* what = AddPage(QStringLiteral("What settings do you want to export?"));
    auto* whatLayout = static_cast<QVBoxLayout*>(what->layout());
    EverythingRadio = new QRadioButton(QStringLiteral("&Everything"), what);
    EverythingRadio->setObjectName(QStringLiteral("EverythingRadio"));
    EverythingRadio->setChecked(true);
    whatLayout->addWidget(EverythingRadio);
    PasswordsCheck = AddCheck(whatLayout, what, "Including &passwords", "PasswordsCheck", 20);
    SessionsRadio = new QRadioButton(QStringLiteral("&Sessions only"), what);
    SessionsRadio->setObjectName(QStringLiteral("SessionsRadio"));
    whatLayout->addWidget(SessionsRadio);
    RulesRadio = new QRadioButton(QStringLiteral("&Rules only"), what);
    RulesRadio->setObjectName(QStringLiteral("RulesRadio"));
    whatLayout->addWidget(RulesRadio);
    whatLayout->addStretch();
    connect(EverythingRadio, &QRadioButton::toggled, this,
            [this](bool on) { PasswordsCheck->setEnabled(on); });

    QWidget* sessions = AddPage(QStringLiteral("Pick sessions to export:"));
    SessionsList = AddCheckList(static_cast<QVBoxLayout*>(sessions->layout()), sessions, "SessionsList");
    QWidget* rules = AddPage(QStringLiteral("Pick rules to export:"));
    RulesList = AddCheckList(static_cast<QVBoxLayout*>(rules->layout()), rules, "RulesList");

    // Rows follow sessions_ one for one, which CheckedSessions uses to get from a tick to a
    // session. A null source leaves both empty.
    if (sources_.Sessions) sessions_ = ExportableSessions(*sources_.Sessions);
    for (const TExportSession& s : sessions_)
        AddListItem(SessionsList, SessionDisplayName(s.Name), true);
    // The captions are taken to follow the sets in order, so a row number doubles as an index into
    // what GetSets returns. Entries start ticked, and RunSupportExport depends on that.
    if (sources_.Rules) {
        TParameterList sets;
        sources_.Rules->GetSets(sets);
        for (const std::string& caption : RulesCaptions(sets))
            AddListItem(RulesList, caption, true);
    }
    LoadRecent();
    ShowPage(pgWhat, false);
}

TExportDlg::~TExportDlg() {
    // Runs after Cancel as well as Finish, and after a failed export, so a folder and name picked
    // earlier are still remembered. StoreRecent swallows standard exceptions, which matters
    // because a destructor must not throw.
    StoreRecent();
}

void TExportDlg::UpdateButtons() {
    TSettingsWizard::UpdateButtons();
    if (page_ == pgWhat) NextBtn->setText(QStringLiteral("&Next >"));
}

// A member changes only if the store has a value for it; otherwise the default from the class
// stays. An exception midway keeps what was read up to then, and the wizard still opens.
void TExportDlg::LoadRecent() {
    TZVSettings* store = GlobalSettings;
    if (!store) return;
    try {
        TSettingsKeyGuard key(*store, kRecentExportKey);
        auto read = [&](const char* name, std::string& value) {
            if (store->ValueExists(name)) value = store->ReadString(name);
        };
        read("Sessions", SessionsName);
        read("Rules", RulesName);
        read("Settings", SettingsName);
        read("Directory", Directory);
    } catch (const std::exception&) {
        // The defaults stand.
    }
}

// A value equal to its default is deleted rather than written: Work.xml is stored under Sessions,
// while Sessions.xml removes the entry and LoadRecent falls back to the class default. The
// defaults given here must therefore match the initialisers in the class.
void TExportDlg::StoreRecent() const {
    TZVSettings* store = GlobalSettings;
    // RunSupportExport has cleared Directory, and storing that would lose the remembered folder.
    if (!store || SupportMode) return;
    try {
        TSettingsKeyGuard key(*store, kRecentExportKey);
        auto write = [&](const char* name, const std::string& value, const std::string& def) {
            if (value == def)
                store->DeleteValue(name);
            else
                store->WriteString(name, value);
        };
        write("Sessions", SessionsName, "Sessions.xml");
        write("Rules", RulesName, "Rules.xml");
        write("Settings", SettingsName, DefaultSettingsArchiveName);
        write("Directory", Directory, "");
        key.Close();
    } catch (const std::exception&) {
        // Remembering is a convenience only.
    }
}

std::vector<TExportSession> TExportDlg::CheckedSessions() const {
    std::vector<TExportSession> out;
    for (int i = 0; i < SessionsList->count() && i < static_cast<int>(sessions_.size()); ++i)
        if (SessionsList->item(i)->checkState() == Qt::Checked) out.push_back(sessions_[static_cast<size_t>(i)]);
    return out;
}

// ExportTo fetches the rule sets anew, so these row numbers fit only while GetSets gives the same
// sets in the same order as it did in the constructor.
std::vector<size_t> TExportDlg::CheckedRules() const {
    std::vector<size_t> out;
    for (int i = 0; i < RulesList->count(); ++i)
        if (RulesList->item(i)->checkState() == Qt::Checked) out.push_back(static_cast<size_t>(i));
    return out;
}

// Everything walks through pgSessions and pgRules, Sessions only ends at pgSessions, and Rules
// only jumps to pgRules. last_ has to be set before ShowPage, which asks IsLastPage for the button
// caption: with Sessions only, last_ is 1 and page 1 shows Finish.
void TExportDlg::NextClick() {
    if (IsLastPage(page_)) {
        if (RunExport()) accept();
        return;
    }
    if (page_ != pgWhat) {
        ShowPage(page_ + 1, true);
        return;
    }
    if (RulesRadio->isChecked()) {
        last_ = pgRules;
        ShowPage(pgRules, true);
    } else {
        last_ = SessionsRadio->isChecked() ? pgSessions : pgRules;
        ShowPage(pgSessions, true);
    }
}

// Directory and the file name are recorded before the engine runs, so a failure still leaves them
// for the next save dialog and for StoreRecent. The update flag plays no part under Everything.
void TExportDlg::ExportTo(const std::string& file, bool update) {
    const QFileInfo info(Q(file));
    Directory = info.absolutePath().toStdString();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        if (SessionsRadio->isChecked()) {
            SessionsName = info.fileName().toStdString();
            if (sources_.Sessions) ExportSessions(file, update, *sources_.Sessions, CheckedSessions());
        } else if (RulesRadio->isChecked()) {
            RulesName = info.fileName().toStdString();
            TParameterList sets;
            if (sources_.Rules) sources_.Rules->GetSets(sets);
            ExportRules(file, update, sets, CheckedRules());
        } else {
            // The support package has its own file name, so the remembered archive name is left
            // alone.
            if (!SupportMode) SettingsName = info.fileName().toStdString();
            TExportEverything what;
            what.WithPasswords = PasswordsCheck->isChecked() && !SupportMode;
            what.SupportMode = SupportMode;
            what.Sessions = CheckedSessions();
            what.Rules = CheckedRules();
            ExportEverything(file, sources_, what);
        }
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
}

// Repeats until a file is settled or the save dialog is cancelled. The same dialog object is shown
// again after Cancel in the question about an existing file, so the user can pick another name.
bool TExportDlg::RunExport() {
    const bool everything = EverythingRadio->isChecked();
    QFileDialog dialog(this, QString(), Q(Directory));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // For Everything the dialog's own overwrite question is enough. For sessions and rules it is
    // turned off, because the question below also offers Update; leaving it on would ask twice.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !everything);
    if (SessionsRadio->isChecked()) {
        // Added by the dialog to a name without an extension: Work becomes Work.xml.
        dialog.setDefaultSuffix(QStringLiteral("xml"));
        dialog.setNameFilters({QStringLiteral("XML files (*.xml)"), QStringLiteral("Binary sessions files (*.zvse)"),
                               QStringLiteral("All files (*)")});
        dialog.selectFile(Q(SessionsName));
    } else if (RulesRadio->isChecked()) {
        dialog.setDefaultSuffix(QStringLiteral("xml"));
        dialog.setNameFilters({QStringLiteral("XML files (*.xml)"), QStringLiteral("Binary rules files (*.zvru)"),
                               QStringLiteral("All files (*)")});
        dialog.selectFile(Q(RulesName));
    } else {
        dialog.setDefaultSuffix(QStringLiteral("zip"));
        dialog.setNameFilters({QStringLiteral("Zip files (*.zip)"), QStringLiteral("All files (*)")});
        dialog.selectFile(Q(SupportMode ? std::string(DefaultSupportArchiveName) : SettingsName));
    }
    SelectDialogFilterIndex(&dialog);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        const std::string file = dialog.selectedFiles().first().toStdString();
        bool update = false;
        if (!everything && QFileInfo::exists(Q(file))) {
            QMessageBox ask(QMessageBox::Warning, QStringLiteral("Export"), Q(file + " already exists."),
                            QMessageBox::NoButton, this);
            ask.setObjectName(QStringLiteral("ConfirmExportDlg"));
            QPushButton* updateBtn = ask.addButton(QStringLiteral("&Update"), QMessageBox::AcceptRole);
            QPushButton* overwriteBtn = ask.addButton(QStringLiteral("&Overwrite"), QMessageBox::DestructiveRole);
            ask.addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
            ask.setDefaultButton(updateBtn);
            ask.exec();
            // Cancel, and closing the box with Escape, match neither button and go back to the
            // save dialog. Update sets the flag to true; Overwrite and a new file leave it false.
            if (ask.clickedButton() != updateBtn && ask.clickedButton() != overwriteBtn) continue;
            update = ask.clickedButton() == updateBtn;
        }
        ExportTo(file, update);
        return true;
    }
}

void ExecuteExportDialog(QWidget* owner) {
    TExportDlg dialog(owner, ProgramSettingsSources());
    dialog.exec();
}

void RunSupportExport(QWidget* owner) {
    // The wizard is built but never executed. Its constructor leaves Everything selected and the
    // rows ticked, so the listed sessions and rules all go into the package. Directory is cleared
    // after construction because LoadRecent fills it there.
    TExportDlg dialog(owner, ProgramSettingsSources());
    dialog.SupportMode = true;
    dialog.Directory.clear();
    // The handler on NextBtn is not on this path, so errors have to be shown here.
    try {
        dialog.RunExport();
    } catch (const std::exception& e) {
        ShowMessageDlg(e.what(), mtError, mbOK);
    }
}

// ---- Support -----------------------------------------------------------------------------------

TSupportDlg::TSupportDlg(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("SupportDlg"));
    setWindowTitle(QStringLiteral("Support"));
    auto* outer = new QHBoxLayout(this);
    QWidget* logo = NewLogoFrame(this);
    logo->setObjectName(QStringLiteral("LogoFrame"));
    logo->setFixedSize(89, 265);
    outer->addWidget(logo, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout;
    outer->addLayout(layout, 1);
    layout->addWidget(new QLabel(QStringLiteral("For online technical support, please visit our web site at:"), this));
    auto* site = new QLabel(QStringLiteral("<a href=\"https://www.zorvane.example/support\">"
                                           "https://www.zorvane.example/support</a>"),
                            this);
    site->setOpenExternalLinks(true);
    layout->addWidget(site);
    auto* text = new QLabel(QStringLiteral("Click the \"Export\" button to save your Zorvane settings in a zip file, "
                                           "and then email it to us.  This will help us recreate and troubleshoot a "
                                           "problem.  Your passwords will not be included."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    ExportBtn = AddButton(row, this, "Export", "ExportBtn");
    auto* mail = new QLabel(QStringLiteral("<a href=\"mailto:support@zorvane.example\">support@zorvane.example</a>"),
                            this);
    mail->setOpenExternalLinks(true);
    row->addWidget(mail);
    row->addStretch();
    layout->addLayout(row);
    auto* confidential = new QLabel(QStringLiteral("This information will be kept confidential and will only be used "
                                                   "to reproduce the problem you are having."),
                                    this);
    confidential->setWordWrap(true);
    layout->addWidget(confidential);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    CloseBtn = AddButton(bottom, this, "Close", "CloseBtn");
    layout->addLayout(bottom);
    // The support dialog stays open after the export, so the mail link is still at hand for
    // sending the file.
    connect(ExportBtn, &QPushButton::clicked, this, [this] { RunSupportExport(this); });
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    resize(500, 285);
    ApplyProgramFont(this);
}
