/*
 * Lets the user choose a base folder, a listed file or an FTP address, and stays on screen while
 * an FTP connection is being made. It runs either modally through Execute, with the answer in
 * ResultPath, or beside its owner through ShowBrowser and ShowConnecting, where the answer goes
 * back through posted callbacks. BrowseState steers what the buttons and a close request do. The
 * tree and the FTP fields keep separate paths, and ChosenPath holds the one now in force. Two
 * flags keep changes made by the code from being taken for the user's.
 */
#include "dlgBrowse.h"

#include "dlgButtons.h"
#include "entFTP.h"
#include "sesSessions.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <charconv>
#include <filesystem>
#include <sys/stat.h>

namespace {

const char* const kPlacementKey = "\\FolderBrowse";
const char* const kSnapshotMask = "*.zvss";
// Design minimum size at 96 pixels per inch.
constexpr int kMinWidth = 420;
constexpr int kMinHeight = 453;
constexpr int32_t kDefaultFTPPort = 21;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "ftp://" at the start of a host field, in any letter case, is not part of the host.
std::string HostWithoutScheme(const std::string& host) {
    if (host.size() >= 6 && CompareTextIgnoreCase(host.substr(0, 6), "ftp://") == 0) return host.substr(6);
    return host;
}

// The port field's number: empty is the default port; false when it is no number.
bool PortOf(const std::string& text, int32_t& port) {
    if (text.empty()) {
        port = kDefaultFTPPort;
        return true;
    }
    // The whole text must be a number that fits: "21a" stops at the letter and fails. The port may
    // already hold 21 by then, so callers must not use it after false.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size();
}

// The key a saved FTP password is kept under: user@host, with ":port" unless the port is 21.
std::string PasswordKey(const std::string& user, const std::string& host, const std::string& port) {
    // User "u" on host "h" gives "u@h" with port "" or "21", and "u@h:2121" with port "2121".
    // Saving and looking up must build the same key, so both use this function.
    std::string key = user + "@" + host;
    if (!port.empty() && port != "21") key += ":" + port;
    return key;
}

} // namespace

// Drops trailing parts until a folder is found: with only "/a" present, "/a/b/c" becomes "/a/b"
// and then "/a". A relative or empty path gives an empty text; the root ends the search
// unexamined.
std::string NearestExistingFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') return {};
    std::string p = path;
    while (p.size() > 1 && !IsFolder(p)) {
        const size_t slash = p.find_last_of('/');
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string BrowseForFolder(QWidget* owner, const std::string& start) {
    TBrowseDlg dlg(owner);
    dlg.StartPath = start;
    return dlg.Execute() ? dlg.ResultPath : std::string();
}

// Tab 0 is the file system and tab 1 the FTP page; Prepare, PageChanged and OKClick rely on this
// order. Signals are connected after the tabs are added and the fields have their first values, so
// those trigger no handler.
TBrowseDlg::TBrowseDlg(QWidget* owner) : QDialog(owner, Qt::Window), Owner(owner) {
    setObjectName("BrowseDlg");
    setWindowTitle(tr("Browse for Base Folder"));
    auto* layout = new QVBoxLayout(this);
    PathLabel = new QLabel(this);
    PathLabel->setObjectName("PathLabel");
    QFont bold = PathLabel->font();
    bold.setBold(true);
    PathLabel->setFont(bold);
    // Lets the label shrink below its text; otherwise a long path would dictate the width of the
    // dialog.
    PathLabel->setMinimumWidth(1);
    layout->addWidget(PathLabel);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    auto* files = new QSplitter(Qt::Vertical, PageControl);
    files->setObjectName("FileSystemPage");
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    model_->setRootPath("/");
    ShellTree = new QTreeView(files);
    ShellTree->setObjectName("ShellTree");
    ShellTree->setModel(model_);
    for (int c = 1; c < model_->columnCount(); ++c)
        ShellTree->hideColumn(c);
    ShellTree->header()->hide();
    ShellList = new QListWidget(files);
    ShellList->setObjectName("ShellList");
    ShellList->hide();
    files->setStretchFactor(0, 3);
    files->setStretchFactor(1, 1);
    PageControl->addTab(files, tr("File System"));

    auto* ftp = new QWidget(PageControl);
    ftp->setObjectName("FTPPage");
    auto* form = new QFormLayout(ftp);
    RecentFTPSites = new QComboBox(ftp);
    RecentFTPSites->setObjectName("RecentFTPSites");
    HostEdit = new QLineEdit(ftp);
    HostEdit->setObjectName("HostEdit");
    PortEdit = new QLineEdit(QStringLiteral("21"), ftp);
    PortEdit->setObjectName("PortEdit");
    PathEdit = new QLineEdit(ftp);
    PathEdit->setObjectName("PathEdit");
    AnonymousEdit = new QCheckBox(tr("Anonymous Login"), ftp);
    AnonymousEdit->setObjectName("AnonymousEdit");
    AnonymousEdit->setChecked(true);
    UsernameEdit = new QLineEdit(ftp);
    UsernameEdit->setObjectName("UsernameEdit");
    PasswordEdit = new QLineEdit(ftp);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    FTPLog = new QListWidget(ftp);
    FTPLog->setObjectName("FTPLog");
    form->addRow(tr("Recent:"), RecentFTPSites);
    form->addRow(tr("Host Name:"), HostEdit);
    form->addRow(tr("Port:"), PortEdit);
    form->addRow(tr("Initial Remote Directory:"), PathEdit);
    form->addRow(QString(), AnonymousEdit);
    form->addRow(tr("Username:"), UsernameEdit);
    form->addRow(tr("Password:"), PasswordEdit);
    form->addRow(FTPLog);
    PageControl->addTab(ftp, tr("FTP Site"));
    layout->addWidget(PageControl, 1);

    auto* buttons = new QHBoxLayout;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    buttons->addStretch(1);
    AddOKCancelButtons(this, buttons, ok, cancel, false);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    // The tree gets this selection model from setModel, so the connection must come after that
    // call.
    connect(ShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { TreeFolderChanged(); });
    // Choosing a listed file changes ChosenPath alone; localPath_ keeps the folder.
    connect(ShellList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        SetChosenPath(item->data(Qt::UserRole).toString().toStdString());
    });
    // The model reads folders in the background and sorts them as they
    // arrive: keep the chosen one in view once its parent has been read.
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        const QModelIndex current = ShellTree->currentIndex();
        if (current.isValid() && model_->filePath(current.parent()) == loaded)
            QTimer::singleShot(0, this, [this] {
                ShellTree->scrollTo(ShellTree->currentIndex(), QAbstractItemView::PositionAtCenter);
            });
    });
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
    for (QLineEdit* e : {HostEdit, PortEdit, PathEdit, UsernameEdit, PasswordEdit})
        connect(e, &QLineEdit::textChanged, this, [this] { FieldChanged(); });
    // The clicked signal, unlike toggled, is not sent for setChecked, so FillFTPFields can set the
    // box without running this.
    connect(AnonymousEdit, &QCheckBox::clicked, this, [this] {
        UpdateLoginFields();
        BuildFTPPath();
    });
    connect(RecentFTPSites, qOverload<int>(&QComboBox::activated), this,
            [this] { FillFTPFields(RecentFTPSites->currentText().toStdString()); });

    ApplyProgramFont(this);
    // At 144 dots per inch the scale is 1.5 and the minimum becomes 630 by 679, the fraction being
    // cut off.
    const double scale = logicalDpiX() / 96.0;
    setMinimumSize(int(kMinWidth * scale), int(kMinHeight * scale));
    masks_.SetMaskTexts(Preferences.ArchiveMasks.GetMaskTexts());
    if (!Preferences.DisableZVSSAssoc) masks_.AddMaskText(kSnapshotMask);
    if (GlobalSettings) {
        try {
            TSettingsKeyGuard key(*GlobalSettings, kPlacementKey);
            if (GlobalSettings->ValueExists("FormPos"))
                RestoreFormPlacement(this, GlobalSettings->ReadString("FormPos"),
                                     owner ? owner->frameGeometry().center().x() : 0);
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    }
}

TBrowseDlg::~TBrowseDlg() = default;

bool TBrowseDlg::ListsFile(const std::string& name) const {
    return masks_.Matches(name);
}

std::string TBrowseDlg::TreeFolder() const {
    return model_->filePath(ShellTree->currentIndex()).toStdString();
}

// Runs the message from the event loop, so a callback does not run inside a click or close handler
// of this dialog. The owner is the context object: if it is destroyed first, the message is
// dropped.
void TBrowseDlg::Post(std::function<void()> message) {
    if (message) QTimer::singleShot(0, Owner ? static_cast<QObject*>(Owner) : qApp, std::move(message));
}

// ---- Preparing

bool TBrowseDlg::Prepare() {
    // While set, PageChanged and TreeFolderChanged do nothing; otherwise switching tabs here would
    // overwrite the paths being prepared.
    preparing_ = true;
    RecentFTPSites->clear();
    if (GlobalSessionManager)
        for (const std::string& site : GlobalSessionManager->RecentFTP)
            RecentFTPSites->addItem(QString::fromStdString(site));
    bool shown = true;
    if (BrowseState == bsConnecting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        setWindowTitle(tr("Connecting..."));
        PageControl->setCurrentIndex(1);
        FillFTPFields(ChosenPath);
        BuildFTPPath();
    } else if (BrowseState == bsBrowsing) {
        // Undoes the wait cursor of the connecting state; Qt ignores the call when none is set.
        QApplication::restoreOverrideCursor();
        if (BrowseSide == 1 || BrowseSide == 2)
            setWindowTitle(BrowseSide == 1 ? tr("Browse For Left Base Folder")
                                           : tr("Browse For Right Base Folder"));
        if (IsFTPPath(StartPath)) {
            PageControl->setCurrentIndex(1);
            FillFTPFields(StartPath);
            BuildFTPPath();
        } else {
            localPath_ = NearestExistingFolder(StartPath);
            SetChosenPath(localPath_);
            PageControl->setCurrentIndex(0);
            if (!localPath_.empty() && !IsFolder(localPath_)) {
                ShowMessageDlg("Unable to show " + localPath_, mtError, mbOK);
                shown = false;
            }
        }
    } else {
        preparing_ = false;
        throw EZVException("Unrecognized Browse State");
    }
    preparing_ = false;
    return shown;
}

// Selects the folder in the tree and opens its ancestors so that it can be seen. An empty text
// stands for the root.
void TBrowseDlg::MoveTreeTo(const std::string& folder) {
    const std::string target = folder.empty() ? std::string("/") : folder;
    const QModelIndex index = model_->index(QString::fromStdString(target));
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ShellTree->expand(up);
    ShellTree->setCurrentIndex(index);
    ShellTree->scrollTo(index);
    ShellTree->expand(index);
    if (folder.empty()) SetChosenPath(target);
    // Needed although TreeFolderChanged fills the list too: when the folder is already current, no
    // change signal comes.
    FillList();
}

// Shows the dialog beside its owner, also when going back from connecting to browsing. Enabling it
// undoes what CancelClick did to a dialog that was connecting.
void TBrowseDlg::ShowBrowser() {
    BrowseState = bsBrowsing;
    modal_ = false;
    setEnabled(true);
    if (!Prepare()) {
        close();
        return;
    }
    // Input goes on before UpdateLoginFields, which returns at once while the host field is
    // disabled.
    EnableInput(true);
    if (!IsFTPPath(StartPath)) MoveTreeTo(ChosenPath);
    UpdateLoginFields();
    if (isHidden()) show();
    raise();
    activateWindow();
}

// Returns true only for OK; a start folder that cannot be shown gives false without opening the
// dialog.
bool TBrowseDlg::Execute() {
    BrowseState = bsBrowsing;
    modal_ = true;
    setEnabled(true);
    if (!Prepare()) return false;
    EnableInput(true);
    if (!IsFTPPath(StartPath)) MoveTreeTo(ChosenPath);
    UpdateLoginFields();
    setWindowModality(Qt::ApplicationModal);
    return exec() == QDialog::Accepted;
}

void TBrowseDlg::ShowConnecting(const std::string& ftpPath) {
    // A second call must not reach Prepare, which would stack another wait cursor; just one is
    // taken off later.
    if (BrowseState == bsConnecting) return;
    BrowseState = bsConnecting;
    ftpPath_ = ftpPath;
    SetChosenPath(ftpPath);
    EnableInput(false);
    Prepare();
    if (isHidden()) show();
    UpdateLoginFields();
}

void TBrowseDlg::EnableInput(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(HostEdit), static_cast<QWidget*>(PortEdit),
                       static_cast<QWidget*>(PathEdit), static_cast<QWidget*>(UsernameEdit),
                       static_cast<QWidget*>(PasswordEdit), static_cast<QWidget*>(RecentFTPSites)})
        SetEditEnabled(w, on);
    AnonymousEdit->setEnabled(on);
    ShellTree->setEnabled(on);
    ShellList->setEnabled(on);
}

// ---- The chosen path

void TBrowseDlg::SetChosenPath(const std::string& path) {
    ChosenPath = path;
    // The label never shows an FTP password.
    PathLabel->setText(ShortenPathToWidth(QString::fromStdString(path), PathLabel->fontMetrics(),
                                          std::max(1, PathLabel->width())));
    PathLabel->setToolTip(QString::fromStdString(StripFTPPassword(path)));
}

// The shortened text depends on the label's width, so the same path is set again after a change of
// size.
void TBrowseDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    SetChosenPath(ChosenPath);
}

void TBrowseDlg::TreeFolderChanged() {
    if (preparing_) return;
    localPath_ = TreeFolder();
    SetChosenPath(localPath_);
    FillList();
}

// Lists the files of the tree's folder that match masks_, sorted by byte value, and hides the list
// when there are none. A folder that cannot be opened gives an empty list.
void TBrowseDlg::FillList() {
    ShellList->clear();
    const std::string folder = TreeFolder();
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_directory(ec) && ListsFile(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), ShellList);
        // The root already ends in a slash: "/" and "a.zip" give "/a.zip", while "/tmp" gives
        // "/tmp/a.zip".
        item->setData(Qt::UserRole, QString::fromStdString(folder + (folder == "/" ? "" : "/") + name));
    }
    ShellList->setVisible(ShellList->count() > 0);
}

// Both pages remember their own path, so switching tabs brings back what was chosen there; on the
// file system page that is the folder, even if a listed file had been clicked.
void TBrowseDlg::PageChanged(int index) {
    if (preparing_) return;
    if (index == 0) {
        MoveTreeTo(localPath_);
        SetChosenPath(localPath_.empty() ? TreeFolder() : localPath_);
    } else {
        SetChosenPath(ftpPath_);
    }
}

// ---- The FTP page

void TBrowseDlg::FillFTPFields(const std::string& path) {
    // Makes FieldChanged ignore the edits below, which would otherwise build paths from
    // half-filled fields. The flag must be cleared before each return.
    filling_ = true;
    if (path.empty()) {
        HostEdit->clear();
        UsernameEdit->clear();
        PasswordEdit->clear();
        PathEdit->clear();
        PortEdit->setText(QStringLiteral("21"));
        AnonymousEdit->setChecked(true);
        rememberedUser_.clear();
        rememberedPassword_.clear();
        filling_ = false;
        return;
    }
    std::string host, user, folder, password;
    int32_t port = kDefaultFTPPort;
    if (!ParseFTPURL(path, host, user, folder, port, password)) {
        filling_ = false;
        return;
    }
    // The name "anonymous" is treated like no name, which ticks the anonymous box further down.
    if (user == "anonymous") user.clear();
    // The stored password is looked up only when the address names a user but brings no password
    // of its own.
    if (!user.empty() && password.empty())
        FindFTPPassword(PasswordKey(user, host, std::to_string(port)), password);
    HostEdit->setText(QString::fromStdString(host));
    PortEdit->setText(QString::number(port));
    PathEdit->setText(QString::fromStdString(folder));
    UsernameEdit->setText(QString::fromStdString(user));
    PasswordEdit->setText(QString::fromStdString(password));
    // Kept apart from the fields, because UpdateLoginFields blanks those for an anonymous login
    // and needs these to restore them when the box is unticked.
    rememberedUser_ = user;
    rememberedPassword_ = password;
    AnonymousEdit->setChecked(user.empty());
    filling_ = false;
}

void TBrowseDlg::UpdateLoginFields() {
    if (!HostEdit->isEnabled()) return;
    const bool anonymous = AnonymousEdit->isChecked();
    filling_ = true;
    UsernameEdit->setText(anonymous ? QString() : QString::fromStdString(rememberedUser_));
    PasswordEdit->setText(anonymous ? QString() : QString::fromStdString(rememberedPassword_));
    filling_ = false;
    SetEditEnabled(UsernameEdit, !anonymous);
    SetEditEnabled(PasswordEdit, !anonymous);
}

void TBrowseDlg::BuildFTPPath() {
    const bool anonymous = AnonymousEdit->isChecked();
    int32_t port = kDefaultFTPPort;
    // A port that is no number leaves the path as it was.
    if (!PortOf(PortEdit->text().trimmed().toStdString(), port)) return;
    const std::string user = anonymous ? std::string() : rememberedUser_;
    // The password argument is empty, so the built path does not carry what was typed; OKClick
    // stores it separately.
    ftpPath_ = BuildFTPURL(user, "", HostWithoutScheme(HostEdit->text().trimmed().toStdString()),
                           PathEdit->text().toStdString(), port);
    SetChosenPath(ftpPath_);
}

void TBrowseDlg::FieldChanged() {
    if (filling_) return;
    // With an anonymous login the login fields are blank, and copying them would lose the
    // remembered name and password.
    if (!AnonymousEdit->isChecked()) {
        rememberedUser_ = UsernameEdit->text().toStdString();
        rememberedPassword_ = PasswordEdit->text().toStdString();
    }
    BuildFTPPath();
}

// ---- Ending

void TBrowseDlg::OKClick() {
    // The path test skips the password when the chosen path is not the one built from the FTP
    // fields.
    const bool onFTP = PageControl->currentIndex() == 1 && ChosenPath == ftpPath_;
    if (onFTP) {
        const std::string portText = PortEdit->text().trimmed().toStdString();
        int32_t port = kDefaultFTPPort;
        // A bad port keeps the dialog open; BuildFTPPath has left the chosen path as it was with
        // the last valid port.
        if (!PortOf(portText, port)) {
            ShowMessageDlg("'" + portText + "' is not a valid integer value", mtError, mbOK);
            return;
        }
        const std::string password = PasswordEdit->text().toStdString();
        if (!AnonymousEdit->isChecked() && !password.empty()) {
            const std::string key =
                PasswordKey(UsernameEdit->text().toStdString(),
                            HostWithoutScheme(HostEdit->text().trimmed().toStdString()), portText);
            // Through the sites' one store: the secret service when one answers.
            try {
                RememberFTPPassword(key, password, false);
            } catch (const std::exception& e) {
                ShowExceptionMessage(e);
            }
        }
    }
    ResultPath = ChosenPath;
    // Set before any closing, so that closeEvent does not post OnClosed after OnAccepted.
    BrowseState = bsFinished;
    // Copied, as the callback runs later, when BrowseSide may have changed or the dialog may be
    // gone.
    const int side = BrowseSide;
    Post([cb = OnAccepted, side] {
        if (cb) cb(side);
    });
    // Beside its owner the dialog stays open here, and closing it is left to the owner.
    if (modal_) {
        SavePlacement();
        QDialog::accept();
    }
}

void TBrowseDlg::CancelClick() {
    // While connecting, Cancel only asks: the dialog is disabled and stays in bsConnecting until
    // ShowBrowser or CloseByOwner is called.
    if (BrowseState == bsConnecting) {
        setEnabled(false);
        Post([cb = OnCancelRequest] {
            if (cb) cb();
        });
        return;
    }
    BrowseState = bsFinished;
    const int side = BrowseSide;
    Post([cb = OnClosed, side] {
        if (cb) cb(side);
    });
    if (modal_) {
        SavePlacement();
        QDialog::reject();
    }
}

// A non-modal dialog that is connecting ignores this call, so the user can give up the connection
// only through the Cancel button.
void TBrowseDlg::reject() {
    // Escape and the window's close button.
    if (modal_ || BrowseState != bsConnecting) CancelClick();
}

void TBrowseDlg::CloseByOwner() {
    ownerClosing_ = true;
    close();
}

void TBrowseDlg::SavePlacement() {
    if (isMinimized() || !GlobalSettings || GlobalSettings->IsReadOnly()) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, kPlacementKey);
        GlobalSettings->WriteString("FormPos", FormPlacementToText(this));
        // Closed inside the try block, so an error raised on closing is reported as well.
        key.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

// A close by the owner while connecting passes the first test, takes off the wait cursor and posts
// no OnClosed. A close while browsing counts as cancelling: the owner window is enabled again and
// OnClosed is posted. After OK or Cancel the state is bsFinished and a callback has already been
// posted, so neither happens here.
void TBrowseDlg::closeEvent(QCloseEvent* event) {
    if (BrowseState == bsConnecting && !ownerClosing_) {
        event->ignore();
        return;
    }
    if (modal_) {
        // Through reject: Cancel.
        QDialog::closeEvent(event);
        return;
    }
    if (BrowseState == bsConnecting) QApplication::restoreOverrideCursor();
    SavePlacement();
    if (BrowseState == bsBrowsing) {
        BrowseState = bsFinished;
        if (Owner) Owner->setEnabled(true);
        const int side = BrowseSide;
        Post([cb = OnClosed, side] {
            if (cb) cb(side);
        });
    }
    event->accept();
}
