// The compare wizard. Each task walks its own row of pages; "< Back" walks
// the pages actually visited. A snapshot made here goes to a file beside the
// chosen one and replaces it only once complete, so a cancelled or failed
// run leaves an old snapshot as it was and no partial file behind.
#include "dlgSessionWizard.h"

#include "dlgOpSnapshot.h"
#include "dlgSessions.h"
#include "entFTP.h"
#include "entFactory.h"
#include "entSnapshot.h"
#include "opSnapshot.h"
#include "opSnapshotOp.h"
#include "SynchedThreads.h"
#include "zvAutoComplete.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvUtils.h"
#include "zvWildcards.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileSystemModel>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

// Key under which the last snapshot folder is remembered. The Browse button on page 15 reads it,
// and CreateSnapshot both reads and writes it, so the two dialogs start in the same place.
const char* const kSnapshotKey = "\\Snapshot";
// NextPageOf returns this when no task radio is checked. NextClick then stays on the page and adds
// nothing to the history.
constexpr int kNoTask = -1;
constexpr int kFtpDefaultPort = 21;
// Entries the list of file types walks below each base folder.
constexpr int kTypeListDepth = 2;

// Q and S are the border between the engine and the widgets: std::string holds UTF-8, QString
// holds UTF-16. Text taken from a control goes through S before it reaches the session, and engine
// text goes through Q before it is shown.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string S(const QString& s) {
    return s.toStdString();
}

const char* YesNo(bool on) {
    return on ? "Yes" : "No";
}

QLabel* Wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// An editable combo box for a path or name. NoInsert stops Enter from adding the typed text to the
// drop-down list, which would otherwise mix half-typed paths with the recent ones. The object name
// lets the box be found from outside by findChild.
QComboBox* PathBox(const char* name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumWidth(300);
    return box;
}

QToolButton* BrowseButton(QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon));
    b->setToolTip("Browse");
    return b;
}

// Replaces the list and then the edit text, in that order. Adding the first item to an empty combo
// box makes it current and copies it into the edit, so text set earlier would be overwritten by
// the newest recent path.
void FillBox(QComboBox* box, const TStringList& items, const std::string& text) {
    box->clear();
    for (const std::string& item : items) box->addItem(Q(item));
    box->setEditText(Q(text));
}

// A named filter "Sources (*.c;*.h)" as its mask text "*.c;*.h".
QString MaskTextOfFilter(const QString& text) {
    // For "Sources (*.c;*.h)" open is 7 and close is 16. The closing bracket goes first, while its
    // index still holds; then the 9 leading characters go, leaving "*.c;*.h". Text without " ("
    // comes back unchanged, so a mask typed by hand passes through, and a filter with no closing
    // bracket keeps the rest of its text.
    const int open = text.indexOf(" (");
    if (open < 0) return text;
    const int close = text.indexOf(')', open);
    QString out = text;
    if (close >= 0) out.remove(close, 1);
    out.remove(0, open + 2);
    return out;
}

} // namespace

// ---- More Information

QString WizardMoreInfoText(int tag) {
    // The tags are set where BuildPages makes the buttons: 1 and 2 on page 13, 3 on page 3, 4 on
    // pages 4 and 14. A new tag needs a case here, or its dialog opens with an empty memo.
    const QString br = "\r\n\r\n";
    switch (tag) {
    case 1:
        return "By default, Zorvane checks the timestamp (date/time last modified) and file size to determine when "
               "a file has changed.  There are times, though, when the timestamp is not a good indication of "
               "changes to a file." +
               br +
               "For instance, copying a file normally leaves the timestamp unchanged, but copying to an FTP site "
               "does change it.  Therefore, when comparing against an FTP site, identical files might have "
               "mismatched timestamps." +
               br +
               "To detect mismatches regardless of the timestamp, disable the Timestamp criteria and rely on "
               "Content criteria instead.";
    case 2:
        return "Here are some guidelines for selecting the best content comparison for your needs:" + br +
               "File size is the crudest (but fastest) measure of a file's contents.  If sizes don't match, then "
               "certainly the contents of files differ." +
               br +
               "CRC refers to Cyclical Redundancy Check, a mathematical hash of a file's contents.  It provides a "
               "good approximation of a byte-by-byte comparison.  In the cases where the CRC is already known (zip "
               "files and snapshots), it is very fast." +
               br +
               "A byte-by-byte (binary) comparison gives the greatest assurance that two files are identical.  It "
               "can be faster than calculating a CRC from scratch, since a binary comparison will stop at the "
               "first mismatched byte." +
               br +
               "A rules-based text comparison is ideal when you want to compare text files and ignore certain "
               "unimportant differences.  A pair of files with \"similar\" contents are identified by a special "
               "icon, but are otherwise treated as exact matches." +
               br +
               "Although it can take a while to compare file contents, this operation is performed in the "
               "background.  While the automatic comparison is performed, you can use other functions of the "
               "program.";
    case 3:
        return "In addition to showing which source files are newer, the folder compare can automatically compare "
               "file contents, using the appropriate rules for the type of file." +
               br +
               "For instance, source files with differences only in whitespace or comments can be flagged as "
               "\"similar\", and not included when displaying mismatches.  This will help you concentrate on "
               "important differences without having to open every file." +
               br +
               "Note that enabling this option will cause the comparison to load more slowly, especially if there "
               "are many files, with many differences.  Also, Zorvane comes with some common rules defined, but "
               "you may need to modify the rules definitions for your needs.";
    case 4:
        return "When the comparison session loads, Zorvane can automatically scan subfolders.  The benefit is that "
               "folders can be colored properly to represent their contents, and some subsequent operations may "
               "be faster." +
               br +
               "Although it can take some time to scan deep folder trees, this operation is performed in the "
               "background.  While the scan is running, you can use other functions of the program.";
    default:
        return {};
    }
}

// A modal reader for one help text. Widgets get the dialog as parent and go with it, so MoreInfo
// can keep the dialog on the stack. Close is wired to reject because there is no answer to hand
// back.
TMoreInfoDlg::TMoreInfoDlg(QWidget* owner, const QString& text) : QDialog(owner) {
    setObjectName("MoreInfoDlg");
    setWindowTitle("More Information");
    auto* layout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setPlainText(text);
    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(Memo);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    resize(420, 300);
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
}

// ---- The wizard

TSessionWizardDlg::TSessionWizardDlg(QWidget* owner, TSessionManager* manager)
    : QDialog(owner), manager_(manager ? manager : GlobalSessionManager),
      session_(std::make_unique<TSession>(manager_)) {
    // A null manager falls back to the global one before the session is built from it. Members are
    // initialised in the order of their declaration, so manager_ has to stay declared ahead of
    // session_ in the class.
    setObjectName("SessionWizardDlg");
    setWindowTitle("Compare Wizard");
    timer_ = new QTimer(this);
    // Ten refreshes a second of the progress controls on page 17. The timer is idle here;
    // CreateSnapshot starts it for the length of the write, and a cancel stops it early.
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] { SnapshotTick(); });

    BackBtn = new QPushButton("< &Back", this);
    NextBtn = new QPushButton("&Next >", this);
    CancelBtn = new QPushButton("Cancel", this);
    BackBtn->setObjectName("BackBtn");
    NextBtn->setObjectName("NextBtn");
    CancelBtn->setObjectName("CancelBtn");
    // Next is the button for Enter. A push button in a dialog is auto-default unless told
    // otherwise and would take over Enter when it has the focus, so Back and Cancel have that
    // turned off.
    NextBtn->setDefault(true);
    BackBtn->setAutoDefault(false);
    CancelBtn->setAutoDefault(false);
    connect(BackBtn, &QPushButton::clicked, this, [this] { BackClick(); });
    connect(NextBtn, &QPushButton::clicked, this, [this] { NextClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelClick(); });

    // Has to come before the layout below, since it creates outer_, which the layout then takes
    // in.
    BuildPages();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BackBtn);
    buttons->addWidget(NextBtn);
    buttons->addSpacing(8);
    buttons->addWidget(CancelBtn);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(outer_, 1);
    layout->addWidget(line);
    layout->addLayout(buttons);
    resize(560, 400);
}

// The session belongs to the dialog through session_ and is freed here whether or not it was
// saved. Saving is done earlier, in done().
TSessionWizardDlg::~TSessionWizardDlg() = default;

// The stack index is the page number, which holds because newPage inserts the pages in rising
// order.
QWidget* TSessionWizardDlg::Page(int page) const {
    return pages_->widget(page);
}

// Builds two nested stacks. outer_ switches between the summary panel (index 0) and the content
// panel (index 1); summaryBook_ holds welcome (0) and completion (1), and pages_ holds the
// numbered pages. GoToPage uses these indexes directly, so the order of the addWidget calls is
// part of the contract.
void TSessionWizardDlg::BuildPages() {
    outer_ = new QStackedWidget(this);

    // Summary panel: a picture frame beside the welcome or completion page.
    auto* summary = new QWidget(outer_);
    auto* summaryLayout = new QHBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(summary);
    picture->setObjectName("PictureFrame");
    picture->setFixedWidth(156);
    // A plain child widget does not paint its own background, so without this the palette colour
    // set below would not show. The heading further down needs the same.
    picture->setAutoFillBackground(true);
    QPalette pal = picture->palette();
    pal.setColor(QPalette::Window, QColor(0x1F, 0x4E, 0x79));
    picture->setPalette(pal);
    picture->setPixmap(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(64, 64));
    picture->setAlignment(Qt::AlignCenter);
    summaryBook_ = new QStackedWidget(summary);
    summaryLayout->addWidget(picture);
    summaryLayout->addWidget(summaryBook_, 1);

    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    auto* welcome = new QWidget(summaryBook_);
    {
        auto* l = new QVBoxLayout(welcome);
        auto* title = new QLabel("Welcome to the Compare Wizard", welcome);
        title->setFont(titleFont);
        l->addWidget(title);
        l->addWidget(Wrapped("This wizard helps you set up a session for comparing files and folders.", welcome));
        l->addWidget(Wrapped("You can skip any fields that you are not sure of, since anything can be modified later.",
                             welcome));
        l->addStretch(1);
        l->addWidget(new QLabel("To continue, click \"Next\".", welcome));
        StartEmptySession = new QCheckBox("Start a new &empty session", welcome);
        StartEmptySession->setObjectName("StartEmptySession");
        l->addWidget(StartEmptySession);
    }
    auto* completion = new QWidget(summaryBook_);
    {
        auto* l = new QVBoxLayout(completion);
        auto* title = new QLabel("Completing the Compare Wizard", completion);
        title->setFont(titleFont);
        l->addWidget(title);
        l->addWidget(new QLabel("You have successfully defined this new session:", completion));
        SessionSummary = new QPlainTextEdit(completion);
        SessionSummary->setObjectName("SessionSummary");
        SessionSummary->setReadOnly(true);
        l->addWidget(SessionSummary, 1);
        l->addWidget(new QLabel("To close the wizard and begin the comparison, click Finish.", completion));
    }
    // Welcome must be added first: GoToPage picks index 0 for it and 1 for completion.
    summaryBook_->addWidget(welcome);
    summaryBook_->addWidget(completion);

    // Content panel: the page heading over the pages, whose tabs are hidden.
    auto* content = new QWidget(outer_);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QWidget(content);
    heading->setObjectName("Heading");
    heading->setAutoFillBackground(true);
    QPalette hp = heading->palette();
    hp.setColor(QPalette::Window, hp.color(QPalette::Base));
    heading->setPalette(hp);
    auto* headingLayout = new QVBoxLayout(heading);
    PageTitle = new QLabel(heading);
    PageTitle->setObjectName("PageTitle");
    QFont bold = font();
    bold.setBold(true);
    PageTitle->setFont(bold);
    PageDescription = new QLabel(heading);
    PageDescription->setObjectName("PageDescription");
    PageDescription->setIndent(16);
    headingLayout->addWidget(PageTitle);
    headingLayout->addWidget(PageDescription);
    auto* headLine = new QFrame(content);
    headLine->setFrameShape(QFrame::HLine);
    pages_ = new QStackedWidget(content);
    contentLayout->addWidget(heading);
    contentLayout->addWidget(headLine);
    contentLayout->addWidget(pages_, 1);

    // One entry for each numbered page, in the form "Title|Description". GoToPage splits it at the
    // first bar, so a title can't contain one. "Base Folders|Pick the paths of the folders to
    // compare." gives the title "Base Folders" and the rest as description.
    captions_.assign(pgCount, QString());
    // Makes page number, files its caption and returns its layout, whose parentWidget is the page.
    // The callers use that widget as parent for their controls, which also makes radio buttons on
    // one page exclude one another.
    auto newPage = [this](int number, const QString& caption) {
        auto* w = new QWidget(pages_);
        w->setObjectName(QString("Page%1").arg(number));
        captions_[size_t(number)] = caption;
        // insertWidget appends when the index is past the end, so a page built out of turn would
        // land at the wrong index and Page() would return another one. Keep the blocks below in
        // rising order without gaps.
        pages_->insertWidget(number, w);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(24, 12, 24, 12);
        return l;
    };
    // Adds a left-aligned help button to a page or group box layout. The parent comes from the
    // layout, so for a group box the button belongs to the box. It is kept from becoming the
    // default button, so that Enter still goes to Next.
    auto moreInfo = [this](QVBoxLayout* l, const char* caption, int tag) {
        auto* b = new QPushButton(caption, l->parentWidget());
        b->setProperty("tag", tag);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, tag] { MoreInfo(tag); });
        auto* row = new QHBoxLayout;
        row->addWidget(b);
        row->addStretch(1);
        l->addLayout(row);
    };
    // Takes two grid rows: the label on row, the box and its button on row + 1. Two folders on one
    // page therefore use rows 0 and 2.
    auto baseRow = [this](QGridLayout* g, int row, const char* caption, QComboBox* box, const char* browseCaption) {
        auto* label = new QLabel(caption, box->parentWidget());
        label->setBuddy(box);
        QToolButton* browse = BrowseButton(box->parentWidget());
        g->addWidget(label, row, 0, 1, 2);
        g->addWidget(box, row + 1, 0);
        g->addWidget(browse, row + 1, 1);
        // The handler runs long after BuildPages has returned, so it captures by value.
        // browseCaption is only a pointer, which means callers must pass a string literal or
        // something else that lives as long as the dialog. An empty result leaves the typed path
        // as it was.
        connect(browse, &QToolButton::clicked, this, [this, box, browseCaption] {
            const std::string chosen = BrowseSessionFolder(this, browseCaption, S(box->currentText()));
            if (!chosen.empty()) box->setEditText(Q(chosen));
        });
    };
    auto grid = [](QVBoxLayout* l) {
        auto* g = new QGridLayout;
        g->setColumnStretch(0, 1);
        l->addLayout(g);
        return g;
    };

    const QString baseCaption = "Base Folders|Pick the paths of the folders to compare.";
    const QString filtersCaption = "File Filters|Pick the kinds of files to compare.";
    const QString criteriaCaption = "Comparison Criteria|What determines a mismatch?";
    const QString subfolderCaption = "Subfolder Handling|Should subfolders be scanned automatically?";

    // 0: the task.
    {
        QVBoxLayout* l = newPage(0, "Type of Comparison|What do you want to compare today?");
        QWidget* p = l->parentWidget();
        l->addWidget(Wrapped("People use Zorvane for a wide variety of comparison needs.  Below are some of the "
                             "common uses.  Select the one that best describes your current need:",
                             p));
        // The six choices share one parent and so exclude one another. Their state is more than
        // page input: NextPageOf, GoToPage, NextClick and done() read it later to tell which task
        // is running, so nothing may change it while the user is on a later page.
        auto radio = [&](const char* name, const char* caption) {
            auto* r = new QRadioButton(caption, p);
            r->setObjectName(name);
            l->addWidget(r);
            return r;
        };
        ctGeneral = radio("ctGeneral", "Compare two folders");
        ctSource = radio("ctSource", "Compare, merge source code changes");
        ctVerify = radio("ctVerify", "Verify copy of data");
        ctFTP = radio("ctFTP", "Synchronize with FTP site");
        ctSnapshot = radio("ctSnapshot", "Snapshot in time");
        ctFiles = radio("ctFiles", "Compare two files");
        // A task is chosen from the start, so Next on this page leads somewhere without a click.
        ctGeneral->setChecked(true);
        l->addStretch(1);
    }
    // 1-4: source code.
    {
        QVBoxLayout* l = newPage(1, baseCaption);
        QWidget* p = l->parentWidget();
        QGridLayout* g = grid(l);
        srcLeftBaseEdit = PathBox("srcLeftBaseEdit", p);
        srcRightBaseEdit = PathBox("srcRightBaseEdit", p);
        baseRow(g, 0, "&First base folder:", srcLeftBaseEdit, "First Base Folder");
        baseRow(g, 2, "&Second base folder:", srcRightBaseEdit, "Second Base Folder");
        l->addStretch(1);
    }
    {
        QVBoxLayout* l = newPage(2, filtersCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(new QLabel("File types to compare:", p));
        srcIncludeFiles = PathBox("srcIncludeFiles", p);
        l->addWidget(srcIncludeFiles);
        l->addWidget(new QLabel("Use a semicolon (;) to separate file types.", p));
        l->addStretch(1);
        // The pick puts the whole filter, name and brackets included, into the edit. The zero
        // timer runs the rewrite from the event loop, once the combo box has finished handling the
        // pick, so the bare mask is what stays. Page 8 does the same.
        connect(srcIncludeFiles, &QComboBox::activated, this, [this] {
            QTimer::singleShot(0, this, [this] { srcIncludeFiles->setEditText(MaskTextOfFilter(srcIncludeFiles->currentText())); });
        });
    }
    {
        QVBoxLayout* l = newPage(3, criteriaCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(Wrapped("When loading this session, Zorvane can automatically compare file contents, using "
                             "predefined rules for important and unimportant text.",
                             p));
        srcCheckRulesBased = new QCheckBox("&Rules-based content comparison", p);
        srcCheckRulesBased->setObjectName("srcCheckRulesBased");
        l->addWidget(srcCheckRulesBased);
        moreInfo(l, "&More Information", 3);
        l->addStretch(1);
    }
    {
        QVBoxLayout* l = newPage(4, subfolderCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(Wrapped("Enable this option if you would like the subfolders automatically scanned in the "
                             "background.",
                             p));
        srcAutoBuild = new QCheckBox("&Automatically scan subfolders", p);
        srcAutoBuild->setObjectName("srcAutoBuild");
        l->addWidget(srcAutoBuild);
        moreInfo(l, "&More Information", 4);
        l->addStretch(1);
    }
    // 5: verify a copy.
    {
        QVBoxLayout* l = newPage(5, "Base Folders|Specify the source folder, and the location of the copy.");
        QWidget* p = l->parentWidget();
        QGridLayout* g = grid(l);
        vfyLeftBaseEdit = PathBox("vfyLeftBaseEdit", p);
        baseRow(g, 0, "&Source folder:", vfyLeftBaseEdit, "Source Folder");
        l->addWidget(new QLabel("Copy to be Verified:", p));
        // The tree offers folders alone, hidden ones included, as the copy to verify is a folder.
        // Its root is set in PreparePage, since a disc may be mounted after the dialog is built.
        shellModel_ = new QFileSystemModel(this);
        shellModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
        vfyShellTree = new QTreeView(p);
        vfyShellTree->setObjectName("vfyShellTree");
        vfyShellTree->setModel(shellModel_);
        vfyShellTree->setHeaderHidden(true);
        // Columns 1 to 3 of a file system model are size, type and date. Hiding them leaves the
        // name.
        for (int c = 1; c < 4; ++c) vfyShellTree->hideColumn(c);
        l->addWidget(vfyShellTree, 1);
    }
    // 6-9: FTP site.
    {
        QVBoxLayout* l = newPage(6, "FTP Site|Enter details about the FTP site.");
        QWidget* p = l->parentWidget();
        auto* g = new QGridLayout;
        l->addLayout(g);
        ftpHostEdit = PathBox("ftpHostEdit", p);
        ftpAnonymous = new QCheckBox("&Anonymous", p);
        ftpAnonymous->setObjectName("ftpAnonymous");
        ftpUsernameEdit = new QLineEdit(p);
        ftpUsernameEdit->setObjectName("ftpUsernameEdit");
        ftpPasswordEdit = new QLineEdit(p);
        ftpPasswordEdit->setObjectName("ftpPasswordEdit");
        ftpPasswordEdit->setEchoMode(QLineEdit::Password);
        ftpRemotePathEdit = new QLineEdit(p);
        ftpRemotePathEdit->setObjectName("ftpRemotePathEdit");
        ftpDontSavePasswordEdit = new QCheckBox("&Don't Save Password", p);
        ftpDontSavePasswordEdit->setObjectName("ftpDontSavePasswordEdit");
        auto row = [&](int r, const char* caption, QWidget* w) {
            auto* label = new QLabel(caption, p);
            label->setBuddy(w);
            g->addWidget(label, r, 0);
            g->addWidget(w, r, 1);
        };
        row(0, "&Host name:", ftpHostEdit);
        g->addWidget(ftpAnonymous, 1, 1);
        row(2, "&User name:", ftpUsernameEdit);
        row(3, "&Password:", ftpPasswordEdit);
        row(4, "&Remote Path:", ftpRemotePathEdit);
        g->addWidget(ftpDontSavePasswordEdit, 5, 1);
        l->addStretch(1);
        // clicked fires for the user's clicks but not for setChecked. Code that ticks or clears
        // the box itself, in PreparePage and HostPicked, must therefore call AnonymousClick
        // afterwards, or the two edits stay in their former state.
        connect(ftpAnonymous, &QCheckBox::clicked, this, [this] { AnonymousClick(); });
        connect(ftpHostEdit, &QComboBox::activated, this,
                [this] { QTimer::singleShot(0, this, [this] { HostPicked(); }); });
    }
    {
        QVBoxLayout* l = newPage(7, "Local Folder|Pick the local folder.");
        QWidget* p = l->parentWidget();
        QGridLayout* g = grid(l);
        ftpLeftBaseEdit = PathBox("ftpLeftBaseEdit", p);
        baseRow(g, 0, "Local folder:", ftpLeftBaseEdit, "Local Folder");
        l->addStretch(1);
    }
    {
        QVBoxLayout* l = newPage(8, filtersCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(new QLabel("File types to compare:", p));
        ftpIncludeFiles = PathBox("ftpIncludeFiles", p);
        l->addWidget(ftpIncludeFiles);
        l->addStretch(1);
        connect(ftpIncludeFiles, &QComboBox::activated, this, [this] {
            QTimer::singleShot(0, this, [this] { ftpIncludeFiles->setEditText(MaskTextOfFilter(ftpIncludeFiles->currentText())); });
        });
    }
    {
        QVBoxLayout* l = newPage(9, criteriaCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(Wrapped("Copying files to an FTP site changes their timestamps, and text files may have their "
                             "line terminators changed, so comparing contents finds the files that really differ.",
                             p));
        l->addWidget(Wrapped("Comparing contents over FTP makes the session load more slowly.", p));
        ftpCheckRulesBased = new QCheckBox("&Automatically compare file contents", p);
        ftpCheckRulesBased->setObjectName("ftpCheckRulesBased");
        l->addWidget(ftpCheckRulesBased);
        l->addStretch(1);
    }
    // 10-14: two folders.
    {
        QVBoxLayout* l = newPage(10, baseCaption);
        QWidget* p = l->parentWidget();
        QGridLayout* g = grid(l);
        genLeftBaseEdit = PathBox("genLeftBaseEdit", p);
        genRightBaseEdit = PathBox("genRightBaseEdit", p);
        baseRow(g, 0, "First base folder:", genLeftBaseEdit, "First Base Folder");
        baseRow(g, 2, "Second base folder:", genRightBaseEdit, "Second Base Folder");
        l->addStretch(1);
    }
    {
        QVBoxLayout* l = newPage(11, filtersCaption);
        QWidget* p = l->parentWidget();
        auto* g = new QGridLayout;
        l->addLayout(g);
        genIncludeAll = new QRadioButton("Include &all files", p);
        genIncludeThese = new QRadioButton("Include only these file &types  -->", p);
        genExcludeThese = new QRadioButton("&Exclude these files  -->", p);
        genIncludeAll->setObjectName("genIncludeAll");
        genIncludeThese->setObjectName("genIncludeThese");
        genExcludeThese->setObjectName("genExcludeThese");
        genIncludeEdit = new QLineEdit(p);
        genIncludeEdit->setObjectName("genIncludeEdit");
        genExcludeEdit = new QLineEdit(p);
        genExcludeEdit->setObjectName("genExcludeEdit");
        genIncludeAll->setChecked(true);
        g->addWidget(genIncludeAll, 0, 0);
        g->addWidget(genIncludeThese, 1, 0);
        g->addWidget(genIncludeEdit, 1, 1);
        g->addWidget(genExcludeThese, 2, 0);
        g->addWidget(genExcludeEdit, 2, 1);
        genSeparator = new QLabel("Use a semicolon (;) to separate file types.", p);
        genSeparator->setObjectName("genSeparator");
        genSeparator->setVisible(false);
        g->addWidget(genSeparator, 3, 1);
        genShowActual = new QCheckBox("&Pick from file types in use", p);
        genShowActual->setObjectName("genShowActual");
        l->addSpacing(12);
        l->addWidget(genShowActual);
        l->addStretch(1);
        // One change of choice fires toggled twice, for the button going off and the one going on.
        // That does no harm, as GeneralRadios just reads the present state and sets the controls
        // from it.
        for (QRadioButton* r : {genIncludeAll, genIncludeThese, genExcludeThese})
            connect(r, &QRadioButton::toggled, this, [this] { GeneralRadios(); });
    }
    {
        QVBoxLayout* l = newPage(12, filtersCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(Wrapped("Here is a list of all the file types in your base folders.  Check the file types that "
                             "you would like to include (or exclude).",
                             p));
        genTypeList = new QListWidget(p);
        genTypeList->setObjectName("genTypeList");
        l->addWidget(genTypeList, 1);
        genIncludeChecked = new QRadioButton("&Include only checked file types", p);
        genExcludeChecked = new QRadioButton("&Exclude checked file types", p);
        genIncludeChecked->setObjectName("genIncludeChecked");
        genExcludeChecked->setObjectName("genExcludeChecked");
        genIncludeChecked->setChecked(true);
        l->addWidget(genIncludeChecked);
        l->addWidget(genExcludeChecked);
    }
    {
        QVBoxLayout* l = newPage(13, criteriaCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(new QLabel("Select the criteria for comparing directories.", p));
        auto* times = new QGroupBox("Timestamps", p);
        auto* tl = new QVBoxLayout(times);
        genCheckTimestamp = new QCheckBox("&Date/time last modified", times);
        genCheckTimestamp->setObjectName("genCheckTimestamp");
        genCheckTimestamp->setChecked(true);
        tl->addWidget(genCheckTimestamp);
        moreInfo(tl, "&More Information", 1);
        auto* contents = new QGroupBox("Contents", p);
        auto* cl = new QVBoxLayout(contents);
        // These four are children of the group box, not of the page, which makes them a set of
        // their own: one content test at a time, with the timestamp check box independent of it.
        genCheckSize = new QRadioButton("File &size", contents);
        genCheckCRC = new QRadioButton("File size and &CRC", contents);
        genCheckBinary = new QRadioButton("B&inary (byte-by-byte) comparison", contents);
        genCheckRulesBased = new QRadioButton("&Rules-based text comparison", contents);
        genCheckSize->setObjectName("genCheckSize");
        genCheckCRC->setObjectName("genCheckCRC");
        genCheckBinary->setObjectName("genCheckBinary");
        genCheckRulesBased->setObjectName("genCheckRulesBased");
        genCheckSize->setChecked(true);
        for (QRadioButton* r : {genCheckSize, genCheckCRC, genCheckBinary, genCheckRulesBased}) cl->addWidget(r);
        moreInfo(cl, "M&ore Information", 2);
        l->addWidget(times);
        l->addWidget(contents);
        l->addStretch(1);
    }
    {
        QVBoxLayout* l = newPage(14, subfolderCaption);
        QWidget* p = l->parentWidget();
        l->addWidget(Wrapped("When the session loads, it can automatically scan subfolders in the background.", p));
        genAutoBuild = new QCheckBox("&Automatically scan subfolders", p);
        genAutoBuild->setObjectName("genAutoBuild");
        l->addWidget(genAutoBuild);
        moreInfo(l, "&More Information", 4);
        l->addStretch(1);
    }
    // 15-17: snapshots.
    {
        QVBoxLayout* l = newPage(15, "Snapshot File|Locate a snapshot file, or create a new one.");
        QWidget* p = l->parentWidget();
        l->addWidget(Wrapped("A snapshot records the names, sizes, dates and optionally the CRCs of a folder tree "
                             "in one file, so that the folder can later be compared with the way it was.",
                             p));
        snapCreateNow = new QRadioButton("&Create a snapshot now", p);
        snapCompare = new QRadioButton("C&ompare a live folder with an existing snapshot", p);
        snapCreateNow->setObjectName("snapCreateNow");
        snapCompare->setObjectName("snapCompare");
        snapCreateNow->setChecked(true);
        l->addWidget(snapCreateNow);
        l->addWidget(snapCompare);
        auto* label = new QLabel("&Existing snapshot file:", p);
        snapLeftPathEdit = new QLineEdit(p);
        snapLeftPathEdit->setObjectName("snapLeftPathEdit");
        label->setBuddy(snapLeftPathEdit);
        QToolButton* browse = BrowseButton(p);
        browse->setObjectName("snapBrowseBtn");
        auto* row = new QHBoxLayout;
        row->addWidget(snapLeftPathEdit, 1);
        row->addWidget(browse);
        l->addWidget(label);
        l->addLayout(row);
        l->addStretch(1);
        // One connection covers both radios: they exclude each other, so choosing either one
        // toggles this one.
        connect(snapCreateNow, &QRadioButton::toggled, this, [this] { SnapshotRadios(); });
        connect(browse, &QToolButton::clicked, this, [this] {
            // With no path typed yet, browsing starts in the folder used for the last snapshot;
            // otherwise it starts from the typed path.
            const std::string start = snapLeftPathEdit->text().isEmpty() ? ReadLastFolder(kSnapshotKey)
                                                                          : S(snapLeftPathEdit->text());
            const std::string chosen = BrowseSessionFile(this, "Snapshot files (*.zvss)|*.zvss", start);
            if (!chosen.empty()) snapLeftPathEdit->setText(Q(chosen));
        });
    }
    {
        QVBoxLayout* l = newPage(16, "Live Folder|Pick the source for the snapshot.");
        QWidget* p = l->parentWidget();
        QGridLayout* g = grid(l);
        snapRightBaseEdit = PathBox("snapRightBaseEdit", p);
        baseRow(g, 0, "Live folder:", snapRightBaseEdit, "Live Folder");
        snapCRCEdit = new QCheckBox("Store &CRCs", p);
        snapCRCEdit->setObjectName("snapCRCEdit");
        snapCRCEdit->setChecked(true);
        l->addWidget(snapCRCEdit);
        l->addStretch(1);
    }
    {
        QVBoxLayout* l = newPage(17, "Creating Snapshot|Please wait while the snapshot is built.");
        QWidget* p = l->parentWidget();
        snapCurrentItem = new QLabel(p);
        snapCurrentItem->setObjectName("snapCurrentItem");
        snapItemProgress = new QProgressBar(p);
        snapItemProgress->setObjectName("snapItemProgress");
        snapTotalCount = new QLabel("Storing snapshot...", p);
        snapTotalCount->setObjectName("snapTotalCount");
        snapTotalProgress = new QProgressBar(p);
        snapTotalProgress->setObjectName("snapTotalProgress");
        for (QWidget* w : std::initializer_list<QWidget*>{snapCurrentItem, snapItemProgress, snapTotalCount,
                                                          snapTotalProgress})
            l->addWidget(w);
        l->addStretch(1);
    }
    // 18: two files.
    {
        QVBoxLayout* l = newPage(18, "Compare Two Files|Pick the files to compare.");
        QWidget* p = l->parentWidget();
        auto* g = new QGridLayout;
        g->setColumnStretch(0, 1);
        l->addLayout(g);
        // edit is a reference to the member, so the new widget is stored straight into
        // filLeftFileEdit or filRightFileEdit. As with baseRow, one call takes two grid rows.
        auto fileRow = [&](int row, const char* caption, const char* name, QLineEdit*& edit) {
            auto* label = new QLabel(caption, p);
            edit = new QLineEdit(p);
            edit->setObjectName(name);
            label->setBuddy(edit);
            QToolButton* browse = BrowseButton(p);
            g->addWidget(label, row, 0, 1, 2);
            g->addWidget(edit, row + 1, 0);
            g->addWidget(browse, row + 1, 1);
            // A plain copy of the pointer, taken once edit is set, for a handler that runs after
            // this lambda's parameters are gone.
            QLineEdit* target = edit;
            connect(browse, &QToolButton::clicked, this, [this, target] {
                const std::string chosen = BrowseSessionFile(this, "All files (*.*)|*.*", S(target->text()));
                if (!chosen.empty()) target->setText(Q(chosen));
            });
        };
        fileRow(0, "&First file:", "filLeftFileEdit", filLeftFileEdit);
        fileRow(2, "&Second file:", "filRightFileEdit", filRightFileEdit);
        l->addStretch(1);
    }
    // 19: the name.
    {
        QVBoxLayout* l = newPage(19, "Session Name|Give a name to this session.");
        QWidget* p = l->parentWidget();
        l->addWidget(new QLabel("Save comparison session as:", p));
        sesNameEdit = PathBox("sesNameEdit", p);
        // The length limit is kept at the keyboard, so a name too long to store can't be typed in
        // the first place.
        sesNameEdit->lineEdit()->setMaxLength(int(MaxSessionNameLength));
        l->addWidget(sesNameEdit);
        l->addWidget(Wrapped("If you want to use this comparison more than once, you should give it a descriptive "
                             "name.",
                             p));
        l->addStretch(1);
    }
    // Pages that share another page's heading.
    for (auto [to, from] : {std::pair{1, 10}, {2, 11}, {3, 13}, {4, 14}, {8, 11}, {9, 13}, {12, 11}})
        captions_[size_t(to)] = captions_[size_t(from)];

    // Summary must be index 0 and content index 1, as GoToPage selects them by number.
    outer_->addWidget(summary);
    outer_->addWidget(content);
}

void TSessionWizardDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window gets a show event again when it is hidden and shown or restored. The flag keeps
    // that from throwing the user back to the welcome page.
    if (shown_) return;
    shown_ = true;
    ApplyProgramFont(this);
    // The bold is set again after ApplyProgramFont, so that the heading stays bold whatever font
    // that call has put on the controls.
    QFont bold = PageTitle->font();
    bold.setBold(true);
    PageTitle->setFont(bold);
    SnapCursorToDefaultButton(this);
    GoToPage(pgWelcome);
}

// The one way to change pages, used by Next, Back and the snapshot. It shows the page, fills it if
// the move is forward, places the focus, records it in page_ and sets the buttons. page_ still
// holds the page being left until the end, and the test for direction depends on that.
void TSessionWizardDlg::GoToPage(int page) {
    if (page == pgWelcome || page == pgCompletion) {
        outer_->setCurrentIndex(0);
        summaryBook_->setCurrentIndex(page == pgWelcome ? 0 : 1);
        // Puts the session name and a blank line ahead of the summary, for instance "Work", "",
        // "Compare Two Folders". It is done this late because the name is settled on page 19,
        // after the summary was written. BackClick takes the two lines off again. A comparison of
        // two files has no session to name.
        if (page == pgCompletion && !ctFiles->isChecked())
            SessionSummary->setPlainText(Q(session_->GetDisplayName()) + "\n\n" + SessionSummary->toPlainText());
    } else {
        outer_->setCurrentIndex(1);
        pages_->setCurrentIndex(page);
        const QString caption = captions_[size_t(page)];
        const int bar = caption.indexOf('|');
        PageTitle->setText(bar < 0 ? caption : caption.left(bar));
        PageDescription->setText(bar < 0 ? QString() : caption.mid(bar + 1));
    }
    // Fills the page only on the way forward. Page numbers rise along every task's route, so a
    // lower target means Back, and there the user's entries must stay as typed. A new page
    // inserted into a route has to keep the numbers rising, or it will open unprepared.
    if (page > page_) PreparePage(page);
    if (page >= 0 && page < pgCount) {
        // The first edit or combo box in tab order takes the focus.
        QWidget* first = pages_->widget(page)->nextInFocusChain();
        // The search follows PreparePage because that decides which edits are enabled. It stops at
        // the first control that can take the focus: an enabled edit or combo box gets it, but if
        // a radio button or check box comes first the focus is left alone. On page 15, for
        // example, the radios come before the path, so the path is not selected.
        for (QWidget* w = first; w && pages_->widget(page)->isAncestorOf(w); w = w->nextInFocusChain())
            if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) && w->isEnabled()) {
                w->setFocus();
                break;
            } else if (w->focusPolicy() != Qt::NoFocus) {
                break;
            }
    }
    page_ = page;
    BackBtn->setEnabled(page != pgWelcome);
    // Also turns Next back on after a failed snapshot, where CreateSnapshot leaves it off until
    // the user moves to another page.
    NextBtn->setEnabled(true);
    NextBtn->setText(page == pgCompletion ? "&Finish" : "&Next >");
    // Arriving on page 17 is what starts the snapshot, whichever button led here. This must stay
    // the last step: CreateSnapshot may call GoToPage for the completion page from inside this
    // call, and anything done after it returns would overwrite page_ and the buttons of that later
    // page.
    if (page == 17) {
        snapCurrentItem->clear();
        snapTotalCount->setText("Storing snapshot...");
        CreateSnapshot();
    }
}

// Fills one or two folder boxes with the recent paths and the session's present folders. right is
// null on the pages that ask for one folder, 5 and 7.
void TSessionWizardDlg::PrepareBaseBoxes(QComboBox* left, QComboBox* right) {
    FillBox(left, manager_->RecentLeft, session_->LeftFolder);
    EnableAutoComplete(left, true);
    if (!right) return;
    FillBox(right, manager_->RecentRight, session_->RightFolder);
    EnableAutoComplete(right, true);
}

std::string TSessionWizardDlg::RemovableMountRoot() {
    // Linux has no drive letters: the first optical mount, else the first
    // removable one (a mount under /media or /run/media), else none.
    std::string removable;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QByteArray type = volume.fileSystemType();
        const std::string root = S(volume.rootPath());
        // An optical volume ends the search at once, while a removable one is just remembered.
        // With /media/stick listed before a disc of type iso9660, the result is the disc.
        if (type == "iso9660" || type == "udf") return root;
        // rfind with position 0 tests for a prefix. The trailing slash matters: "/media/stick"
        // matches, but a folder such as "/mediastore" does not. The first match is kept.
        if (removable.empty() && (root.rfind("/media/", 0) == 0 || root.rfind("/run/media/", 0) == 0))
            removable = root;
    }
    return removable;
}

// Loads a page's controls from the session and preferences just before the page is first seen on
// the way forward. PageWork is the counterpart that writes them back, so a setting added to one
// normally needs a line in the other.
void TSessionWizardDlg::PreparePage(int page) {
    TCompareCriteria& c = *session_->CompareCriteria;
    switch (page) {
    case 1:
        PrepareBaseBoxes(srcLeftBaseEdit, srcRightBaseEdit);
        break;
    case 10:
        PrepareBaseBoxes(genLeftBaseEdit, genRightBaseEdit);
        break;
    case 2:
    // Both filter pages offer the filters from the preferences. The source code page starts from
    // "*.*", the FTP page from the filter the session has now.
    case 8: {
        QComboBox* box = page == 2 ? srcIncludeFiles : ftpIncludeFiles;
        box->clear();
        for (const std::string& f : Preferences.Filters) box->addItem(Q(f));
        box->setEditText(page == 2 ? QString("*.*") : Q(c.GetFilterString()));
        break;
    }
    case 5: {
        PrepareBaseBoxes(vfyLeftBaseEdit, nullptr);
        const std::string root = RemovableMountRoot();
        shellModel_->setRootPath(Q(root));
        // With no disc or removable volume the index is invalid, and the tree then shows the file
        // system from its top, so a copy on a fixed disk can still be picked.
        vfyShellTree->setRootIndex(root.empty() ? QModelIndex() : shellModel_->index(Q(root)));
        break;
    }
    case 6:
        // The site page starts blank on each forward visit, password included, so details of a
        // site entered earlier do not carry over to another one. The tick for not saving comes
        // from the last choice made.
        FillBox(ftpHostEdit, manager_->RecentFTP, {});
        ftpUsernameEdit->clear();
        ftpPasswordEdit->clear();
        ftpRemotePathEdit->clear();
        ftpAnonymous->setChecked(false);
        ftpDontSavePasswordEdit->setChecked(Preferences.LastDontSave);
        // setChecked above sends no clicked signal, so the edits are brought into line by hand.
        AnonymousClick();
        break;
    case 7:
        PrepareBaseBoxes(ftpLeftBaseEdit, nullptr);
        break;
    case 11: {
        const std::string include = JoinTrimmedStrings(c.IncludeFiles);
        const std::string exclude = JoinTrimmedStrings(c.ExcludeFiles);
        genIncludeEdit->setText(Q(include));
        genExcludeEdit->setText(Q(exclude));
        // Chooses the radio from the masks. Include "*.c" selects "only these", even if there are
        // exclusions; "*.*" with "*.bak" excluded selects "exclude these"; "*.*" with no
        // exclusions selects "all files".
        if (CompareTextIgnoreCase(include, "*.*") != 0)
            genIncludeThese->setChecked(true);
        else if (!exclude.empty())
            genExcludeThese->setChecked(true);
        else
            genIncludeAll->setChecked(true);
        // Called outright because a radio that was already checked sends no toggled signal, and
        // then the edits would not be updated.
        GeneralRadios();
        break;
    }
    case 12:
        FillTypeList();
        break;
    case 15:
        SnapshotRadios();
        break;
    case 16: {
        // Storing CRCs is a choice for a new snapshot. When comparing with an existing one the
        // file already has them or not, so the box is hidden.
        snapCRCEdit->setVisible(snapCreateNow->isChecked());
        std::string live = session_->RightFolder;
        if (snapCompare->isChecked()) {
            TEntryFactory* factory = TEntryFactory::Instance();
            // For a comparison, the folder recorded in the snapshot is the best guess for the live
            // side. If the path does not open as a snapshot, or its header can't be read, the cast
            // or the test fails and the session's right folder is offered instead; the user is not
            // stopped.
            TEntry* entry = factory ? factory->OpenPath(S(snapLeftPathEdit->text())) : nullptr;
            if (auto* snapshot = dynamic_cast<TSnapshotContainer*>(entry); snapshot && snapshot->ReadHeader())
                live = snapshot->RootPath;
        }
        FillBox(snapRightBaseEdit, manager_->RecentRight, live);
        EnableAutoComplete(snapRightBaseEdit, true);
        break;
    }
    case 18:
        EnableAutoComplete(filLeftFileEdit, false);
        EnableAutoComplete(filRightFileEdit, false);
        break;
    case 19: {
        std::vector<TSessionListItem> items;
        manager_->ListSessions(items, true);
        sesNameEdit->clear();
        // Only sessions of kind skOwn are offered as names to reuse. The other kinds in the list
        // are passed over.
        for (const TSessionListItem& item : items)
            if (item.Number == skOwn) sesNameEdit->addItem(Q(SessionDisplayName(item.Name)));
        sesNameEdit->setEditText(Q(session_->GetDisplayName()));
        break;
    }
    default:
        break;
    }
}

// Enables just the edit that belongs to the chosen radio, and shows the hint about semicolons when
// either one is in use. PageWork later reads the edit of the chosen radio, so text left in the
// other has no effect.
void TSessionWizardDlg::GeneralRadios() {
    SetEditEnabled(genIncludeEdit, genIncludeThese->isChecked());
    SetEditEnabled(genExcludeEdit, genExcludeThese->isChecked());
    genSeparator->setVisible(genIncludeThese->isChecked() || genExcludeThese->isChecked());
}

void TSessionWizardDlg::SnapshotRadios() {
    const bool compare = snapCompare->isChecked();
    SetEditEnabled(snapLeftPathEdit, compare);
    // The Browse button has no member of its own and is found by the object name given in
    // BuildPages. If the name changes in one place, the button stops following the radios without
    // an error.
    if (QWidget* browse = Page(15)->findChild<QToolButton*>("snapBrowseBtn")) browse->setEnabled(compare);
}

// Brings the two login edits in line with the check box. It overwrites both: with "anonymous" and
// the e-mail address from the preferences when ticked, with nothing when not. Callers that have a
// user and password to show must put them in afterwards.
void TSessionWizardDlg::AnonymousClick() {
    const bool anonymous = ftpAnonymous->isChecked();
    if (anonymous) {
        ftpUsernameEdit->setText("anonymous");
        ftpPasswordEdit->setText(Q(Preferences.EMail));
        ftpPasswordEdit->setEchoMode(QLineEdit::Normal);
    } else {
        ftpUsernameEdit->clear();
        ftpPasswordEdit->clear();
        ftpPasswordEdit->setEchoMode(QLineEdit::Password);
    }
    // Under an anonymous login the edits stay enabled but read-only, so their text can be seen and
    // copied. The grey is applied after SetEditEnabled, so that the colour set here is the one
    // that remains.
    for (QLineEdit* edit : {ftpUsernameEdit, ftpPasswordEdit}) {
        edit->setReadOnly(anonymous);
        SetEditEnabled(edit, true);
        QPalette p = edit->palette();
        p.setColor(QPalette::Base, anonymous ? p.color(QPalette::Button) : QApplication::palette().color(QPalette::Base));
        edit->setPalette(p);
    }
    // The state of this box has a second use: FTPSiteWork ignores the tick while the box is
    // disabled, so an anonymous login does not alter the saved preference.
    ftpDontSavePasswordEdit->setEnabled(!anonymous);
}

void TSessionWizardDlg::HostPicked() {
    std::string host, user, path, password;
    int32_t port = kFtpDefaultPort;
    // A recent entry is a full address, which is split over the separate fields. Text that does
    // not parse as one is taken as a plain host name and the other fields are left alone.
    if (!ParseFTPURL(S(ftpHostEdit->currentText()), host, user, path, port, password)) return;
    ftpHostEdit->setEditText(Q(host));
    if (password.empty()) {
        // The password store is asked only if the address carried no password. The key leaves out
        // the standard port: user "u" on host "h" gives "u@h", and with port 2121 it is
        // "u@h:2121".
        std::string key = user + "@" + host;
        if (port != kFtpDefaultPort) {
            key += ':';
            key += std::to_string(port);
        }
        FindFTPPassword(key, password);
    }
    // An address with no user counts as anonymous, as does the name in upper or lower case.
    const bool anonymous = user.empty() || CompareTextIgnoreCase(user, "anonymous") == 0;
    ftpAnonymous->setChecked(anonymous);
    // Must run before the user and password are set below, since it clears both edits when the
    // login is not anonymous.
    AnonymousClick();
    if (!anonymous) {
        ftpUsernameEdit->setText(Q(user));
        ftpPasswordEdit->setText(Q(password));
    }
    ftpRemotePathEdit->setText(Q(path));
}

void TSessionWizardDlg::FillTypeList() {
    genTypeList->clear();
    // The scan below runs on this thread and blocks the window. repaint draws the emptied, greyed
    // list at once; an ordinary update would wait for the event loop and show after the scan was
    // over.
    genTypeList->setEnabled(false);
    genTypeList->repaint();
    PushCursor(Qt::WaitCursor);
    const std::vector<std::string> types = FileTypesInUse(session_->LeftFolder, session_->RightFolder);
    PopCursor();
    for (const std::string& type : types) {
        auto* item = new QListWidgetItem(Q(type), genTypeList);
        // The check state is set explicitly, because a list item shows no check box until it has
        // one. The masks start unticked, so page 12 includes or excludes just what the user picks.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    genTypeList->setEnabled(true);
}

// Collects masks such as "*.c" from the files of both base folders. It opens folders through the
// entry factory, so the paths may be anything the factory can open as a container. An empty or
// unopenable base adds nothing, and the other one is still scanned.
std::vector<std::string> TSessionWizardDlg::FileTypesInUse(const std::string& left, const std::string& right) {
    std::set<std::string> found;
    TEntryFactory* factory = TEntryFactory::Instance();
    std::function<void(TContainer*, int)> walk = [&](TContainer* folder, int depth) {
        // A folder that can't be read is left out of the list and the scan goes on, since the list
        // is just a help for choosing.
        try {
            folder->EnsureLoaded();
        } catch (const std::exception&) {
            return;
        }
        // The children come with references held, so that they outlive changes to the folder
        // during the walk. They are released below; a return added between the two would leave
        // them held.
        TEntryList children = folder->ReferencedChildren();
        for (TEntry* entry : children) {
            // The depth is 0 for the base folder and folders are entered while it is below
            // kTypeListDepth. A file in base/a/b is therefore seen, one in base/a/b/c is not. A
            // container that does not count as a folder here falls through and adds its mask like
            // a file.
            if (entry->IsContainer() && IsListedAsFolder(entry->Kind.load())) {
                if (depth < kTypeListDepth) walk(entry->AsContainer(), depth + 1);
                continue;
            }
            // The mask starts at the last dot: "main.tar.gz" gives "*.gz". Names with no dot, such
            // as "README", have no type to list, and a leading dot as in ".profile" marks a hidden
            // name, not a type.
            const size_t dot = entry->Name.rfind('.');
            if (dot == std::string::npos || dot == 0) continue;
            std::string mask(1, '*');
            mask.append(entry->Name, dot);
            found.insert(std::move(mask));
        }
        ReleaseEntries(children);
    };
    for (const std::string& base : {left, right}) {
        if (base.empty() || !factory) continue;
        TEntry* entry = factory->OpenPath(base);
        if (entry && entry->IsContainer()) walk(entry->AsContainer(), 0);
    }
    std::vector<std::string> out(found.begin(), found.end());
    // The set orders by byte value, so "*.C", "*.H", "*.c" come out with the two spellings of C
    // apart. Sorting without regard to case makes them neighbours, which unique needs, and the
    // result is "*.C", "*.H". The sort is stable, so the upper-case spelling is the one kept.
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return CompareTextIgnoreCase(a, b) < 0;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const std::string& a, const std::string& b) { return CompareTextIgnoreCase(a, b) == 0; }),
              out.end());
    return out;
}

void TSessionWizardDlg::MoreInfo(int tag) {
    TMoreInfoDlg dialog(this, WizardMoreInfoText(tag));
    dialog.exec();
}

void TSessionWizardDlg::Summary(const QStringList& lines) {
    SessionSummary->setPlainText(lines.join("\n"));
}

// ---- Next and Back

int TSessionWizardDlg::NextPageOf(int page) const {
    // The map of the routes. Source code takes 1, 2, 3, 4, 19; verify 5, 19; FTP 6 to 9, 19; two
    // folders 10, 11, perhaps 12, 13, 14, 19; a snapshot 15, 16, then 17 or 19; two files 18. It
    // is read after PageWork has accepted the page. Page 19 goes through the default, which
    // reaches the completion page only as long as pgCompletion is 20.
    switch (page) {
    case pgWelcome:
        return 0;
    case 0:
        if (ctSource->isChecked()) return 1;
        if (ctVerify->isChecked()) return 5;
        if (ctFTP->isChecked()) return 6;
        if (ctGeneral->isChecked()) return 10;
        if (ctSnapshot->isChecked()) return 15;
        if (ctFiles->isChecked()) return 18;
        return kNoTask;
    case 11:
        // The list of types in use is a detour: page 12 is visited only on request, and both ways
        // meet again at 13.
        return genShowActual->isChecked() ? 12 : 13;
    case 16:
        return snapCompare->isChecked() ? 19 : 17;
    case 4:
    case 5:
    case 9:
    case 14:
        return 19;
    case 17: // a snapshot made now is no session to name
    case 18:
        return pgCompletion;
    default:
        return page + 1;
    }
}

bool TSessionWizardDlg::PageWork(int page) {
    // Writes one page's controls into the session. False means the input was refused, after the
    // user was told; NextClick then stays on the page. The last settings page of a task, or for
    // FTP the file filter page, also writes the summary, as the values it quotes are known by
    // then.
    TSession& s = *session_;
    TCompareCriteria& c = *s.CompareCriteria;
    // The two paths are put in by a single arg call with two arguments. Chained calls would search
    // the first path again, and a folder named "a%2b" would have the second path inserted into it.
    const QString comparing = "Comparing:  %1 to %2";
    // The helpers look at the session when they are called, not here, so a case must store its own
    // values before it builds its summary.
    auto comparingLine = [&] { return comparing.arg(Q(s.LeftFolder), Q(s.RightFolder)); };
    auto contents = [&] {
        return QString("Automatically compare contents:  ") +
               YesNo(c.HasCriterion(ccRulesBased) || c.HasCriterion(ccBinary) || c.HasCriterion(ccCRC));
    };
    auto subfolders = [&] { return QString("Automatically scan subfolders:  ") + YesNo(s.AutoScan()); };
    auto masks = [&](const TStringList& list) { return Q(JoinTrimmedStrings(list)); };
    // Replaces both lists: the pages using this offer includes alone, and an exclusion left from
    // before would hide files without showing on the page. The filters are rebuilt after the lists
    // have changed, then the criteria are marked as modified.
    auto includeFrom = [&](const QString& text) {
        c.IncludeFiles.clear();
        c.ExcludeFiles.clear();
        ParseNameList(S(text), c.IncludeFiles);
        c.UpdateNameFilters();
        c.MarkModified(true);
    };
    switch (page) {
    case 0:
        // Going on from the task page starts from a clean session. Without this, settings from a
        // task tried first and left with Back would carry over into the next one.
        s.Reset();
        break;
    case 1:
    case 10:
        s.LeftFolder = S((page == 1 ? srcLeftBaseEdit : genLeftBaseEdit)->currentText());
        s.RightFolder = S((page == 1 ? srcRightBaseEdit : genRightBaseEdit)->currentText());
        // Comparing source code starts from the rules-based test. Scanning of subfolders is put
        // off here for both tasks, until page 4 or 14 sets it from its check box.
        if (page == 1) c.SetCriterion(ccRulesBased, true);
        s.SetAutoScan(false);
        break;
    case 2:
        includeFrom(srcIncludeFiles->currentText());
        break;
    case 3:
        c.SetCriterion(srcCheckRulesBased->isChecked() ? ccRulesBased : ccSizeAlone, true);
        break;
    case 4:
        s.SetAutoScan(srcAutoBuild->isChecked());
        Summary({"Compare Source Code", "", comparingLine(), "", "File types:  " + masks(c.IncludeFiles), "",
                 contents(), subfolders()});
        break;
    case 5: {
        s.LeftFolder = S(vfyLeftBaseEdit->currentText());
        const QModelIndex index = vfyShellTree->currentIndex();
        // Nothing selected in the tree gives an empty right folder, and the wizard goes on; the
        // path can be filled in later in the session.
        s.RightFolder = index.isValid() ? S(shellModel_->filePath(index)) : std::string();
        c.SetCriterion(ccBinary, true);
        Summary({"Verify Copy of Data", "", comparingLine()});
        break;
    }
    case 6:
        FTPSiteWork();
        break;
    case 7:
        s.LeftFolder = S(ftpLeftBaseEdit->currentText());
        break;
    case 8:
        includeFrom(ftpIncludeFiles->currentText());
        Summary({"Synchronize with FTP Site", "", comparingLine(), "", "File types:  " + masks(c.IncludeFiles)});
        break;
    case 9:
        c.SetCriterion(ccRulesBased, ftpCheckRulesBased->isChecked());
        break;
    case 11:
        // Page 12 will write the masks in this case, so the criteria are left untouched here.
        if (genShowActual->isChecked()) break;
        c.IncludeFiles.clear();
        c.ExcludeFiles.clear();
        if (genIncludeAll->isChecked())
            c.IncludeFiles.push_back("*.*");
        else if (genIncludeThese->isChecked())
            ParseNameList(S(genIncludeEdit->text()), c.IncludeFiles);
        else
            ParseNameList(S(genExcludeEdit->text()), c.ExcludeFiles);
        c.UpdateNameFilters();
        c.MarkModified(true);
        break;
    case 12: {
        const bool exclude = genExcludeChecked->isChecked();
        c.IncludeFiles.clear();
        c.ExcludeFiles.clear();
        // Exclusions need something to take away from. Ticking "*.obj" gives include "*.*" and
        // exclude "*.obj" in the one mode, and include "*.obj" with no exclusions in the other.
        if (exclude) c.IncludeFiles.push_back("*.*");
        for (int i = 0; i < genTypeList->count(); ++i)
            if (genTypeList->item(i)->checkState() == Qt::Checked)
                (exclude ? c.ExcludeFiles : c.IncludeFiles).push_back(S(genTypeList->item(i)->text()));
        c.UpdateNameFilters();
        c.MarkModified(true);
        break;
    }
    case 13:
        c.SetCriterion(ccTimestamp, genCheckTimestamp->isChecked());
        // The content radios exclude one another, so exactly one of these four calls passes true
        // and the others switch their test off.
        c.SetCriterion(ccSizeAlone, genCheckSize->isChecked());
        c.SetCriterion(ccCRC, genCheckCRC->isChecked());
        c.SetCriterion(ccBinary, genCheckBinary->isChecked());
        c.SetCriterion(ccRulesBased, genCheckRulesBased->isChecked());
        break;
    case 14:
        s.SetAutoScan(genAutoBuild->isChecked());
        Summary({"Compare Two Folders", "", comparingLine(), "", "Include:  " + masks(c.IncludeFiles),
                 "Exclude:  " + masks(c.ExcludeFiles), "", contents(), subfolders()});
        break;
    case 15:
        // The CRC test suits a snapshot, which can store CRCs but not the contents needed for a
        // byte comparison. When a snapshot is made now, the session just carries the folder to
        // page 17 and is not saved.
        s.SetAutoScan(false);
        c.SetCriterion(ccCRC, true);
        s.LeftFolder = S(snapLeftPathEdit->text());
        break;
    case 16: {
        s.RightFolder = S(snapRightBaseEdit->currentText());
        if (snapCreateNow->isChecked()) {
            // Only a new snapshot needs the live folder to exist now, since it is read at once on
            // the next page. An empty path is not sent to the factory and gets its own message.
            // For a comparison the path is stored as typed.
            TEntryFactory* factory = TEntryFactory::Instance();
            TEntry* live = s.RightFolder.empty() || !factory ? nullptr : factory->OpenPath(s.RightFolder);
            if (!live || !live->IsContainer()) {
                QApplication::beep();
                ShowMessageDlg(s.RightFolder.empty() ? std::string("You must specify a path")
                                                     : "The folder " + s.RightFolder + " does not exist.",
                               mtError, mbOK);
                return false;
            }
            Summary({"Created snapshot of:  " + Q(s.RightFolder)});
        } else {
            Summary({"Compare snapshot to live", "", comparingLine()});
        }
        break;
    }
    case 18:
        // The file names go into members of the dialog instead of the session. NextClick later
        // ends with mrIgnore, which tells the caller to use them and keeps done() from saving a
        // session.
        LeftFile = S(filLeftFileEdit->text());
        RightFile = S(filRightFileEdit->text());
        Summary({"Compare Two Files", "", comparing.arg(Q(LeftFile), Q(RightFile))});
        break;
    case 19: {
        const std::string name = S(sesNameEdit->currentText());
        // The untitled display name skips the check, so the user can go on without naming the
        // session. A name refused here or by SetName keeps the wizard on this page with the text
        // still in the box.
        if (CompareTextIgnoreCase(name, UntitledDisplayName) != 0 && !ConfirmSessionName(manager_, name, true))
            return false;
        try {
            s.SetName(name);
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
            return false;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

void TSessionWizardDlg::FTPSiteWork() {
    TSession& s = *session_;
    std::string host = S(ftpHostEdit->currentText());
    if (host.size() >= 6 && CompareTextIgnoreCase(host.substr(0, 6), "ftp://") == 0) host.erase(0, 6);
    const std::string user = S(ftpUsernameEdit->text());
    // No password ever goes into the path: it goes to the password store.
    s.RightFolder = BuildFTPURL(user, {}, host, {}, kFtpDefaultPort) + "/" + S(ftpRemotePathEdit->text());
    // Anonymous logins are filed under the host alone, others under user@host, so several accounts
    // on one host keep separate passwords.
    const std::string siteKey = user == "anonymous" ? host : user + "@" + host;
    // runOnly follows the tick for not saving the password, but only while the box is enabled; for
    // an anonymous login it is false.
    const bool runOnly = ftpDontSavePasswordEdit->isEnabled() && ftpDontSavePasswordEdit->isChecked();
    RememberFTPPassword(siteKey, S(ftpPasswordEdit->text()), runOnly);
    s.SetAutoScan(false);
    s.CompareCriteria->SetCriterion(ccTimestamp, true);
    s.CompareCriteria->SetCriterion(ccSizeAlone, true);
    // The preference is written only if the tick changed. A failure to write it is reported but
    // does not hold up the wizard, as the session has its values already.
    if (ftpDontSavePasswordEdit->isEnabled() && ftpDontSavePasswordEdit->isChecked() != Preferences.LastDontSave) {
        Preferences.LastDontSave = ftpDontSavePasswordEdit->isChecked();
        try {
            Preferences.SaveFTP();
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    }
}

void TSessionWizardDlg::NextClick() {
    // Events can still arrive while CreateSnapshot waits for its thread, so the handlers check
    // writing_ themselves. Moving to another page then would pull page 17 away from under the
    // running write.
    if (writing_ || !NextBtn->isEnabled()) return;
    // The result tells the caller what was made: mrIgnore for two files, mrOk for a session. mrNo
    // for a new snapshot is turned into mrCancel by done().
    if (page_ == pgCompletion) {
        if (ctFiles->isChecked())
            done(mrIgnore);
        else if (ctSnapshot->isChecked() && snapCreateNow->isChecked())
            done(mrNo);
        else
            done(mrOk);
        return;
    }
    // The short way out: a session with its settings reset is accepted at once, and done() saves
    // it like one from the full route.
    if (page_ == pgWelcome && StartEmptySession->isChecked()) {
        session_->Reset();
        done(mrOk);
        return;
    }
    // The order matters. PageWork may refuse the page, and only then is the way on worked out, so
    // a refused page leaves both history_ and page_ as they were.
    if (!PageWork(page_)) return;
    const int next = NextPageOf(page_);
    if (next == kNoTask || next == page_) return;
    // The newest page is at the front. It is stored before the move because GoToPage(17) runs the
    // whole snapshot inside the call and puts 17 in front itself; stored afterwards, 16 would end
    // up ahead of 17 and Back would walk them in the wrong order.
    history_.insert(history_.begin(), page_);
    GoToPage(next);
}

void TSessionWizardDlg::BackClick() {
    if (writing_ || history_.empty()) return;
    // For a session, the first two lines are the name and the blank that GoToPage added. Page 19
    // does not rewrite the summary, so without this a second visit to the completion page would
    // show the name twice.
    if (page_ == pgCompletion) {
        QStringList lines = SessionSummary->toPlainText().split('\n');
        if (lines.size() > 1) {
            lines.removeFirst();
            lines.removeFirst();
            SessionSummary->setPlainText(lines.join('\n'));
        }
    }
    const int previous = history_.front();
    history_.erase(history_.begin());
    GoToPage(previous);
}

void TSessionWizardDlg::CancelClick() {
    // During a write this is just a request. The flags are set and the dialog stays open;
    // CreateSnapshot sees them once the thread has ended and closes with mrCancel. Stopping the
    // timer freezes the progress display, so the user sees that the request was taken.
    if (writing_) {
        cancelAsked_ = true;
        OperationCancelled = true;
        timer_->stop();
        return;
    }
    done(mrCancel);
}

void TSessionWizardDlg::keyPressEvent(QKeyEvent* event) {
    // Left to QDialog, Escape would go to done(), which does nothing during a write. Going through
    // CancelClick makes it stop the snapshot as the Cancel button does.
    if (event->key() == Qt::Key_Escape) {
        CancelClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TSessionWizardDlg::closeEvent(QCloseEvent* event) {
    // CreateSnapshot is still on the stack here and uses the dialog's widgets when the thread
    // ends, so the window must not close yet. The attempt counts as a cancel, asked for once, and
    // the dialog then closes by itself.
    if (writing_) {
        event->ignore();
        if (!cancelAsked_) CancelClick();
        return;
    }
    QDialog::closeEvent(event);
}

// ---- The snapshot

void TSessionWizardDlg::CreateSnapshot() {
    TEntryFactory* factory = TEntryFactory::Instance();
    TEntry* live = factory ? factory->OpenPath(session_->RightFolder) : nullptr;
    // Page 16 checked the folder before leading here. If it has gone since, page 17 stays open
    // with nothing started.
    if (!live || !live->IsContainer()) return;
    const std::string lastFolder = ReadLastFolder(kSnapshotKey);
    // The name is suggested from the live folder's own name. Only the file part is passed on, as
    // the dialog gets the folder separately.
    const std::string suggested =
        std::filesystem::path(MakeSnapshotFileName(TOpSnapshot::BaseNameOf(session_->RightFolder), lastFolder))
            .filename()
            .string();
    const std::string chosen = RunSnapshotSaveDialog(this, lastFolder, suggested);
    if (chosen.empty()) return; // page 17 stays, nothing written
    const std::filesystem::path target(chosen);
    // Remembered as soon as a file is chosen, so a second attempt after a failed write starts in
    // the same folder.
    WriteLastFolder(kSnapshotKey, target.parent_path().string());

    TSnapshotOptions options = soDeflate | soSubfolders | soStoreRootPath;
    if (snapCRCEdit->isChecked()) options = options | soStoreCRCs;
    TContainer* root = live->AsContainer();
    // Keeps the root entry alive until this method returns, since the thread below reads the tree
    // while events are still being handled here.
    TEntryRef hold(root);
    // The flags are set before the thread starts. A cancel left over from an earlier operation
    // would otherwise stop this one at once, and writing_ has to be on before the first event can
    // reach a button.
    writing_ = true;
    cancelAsked_ = false;
    OperationCancelled = false;
    NextBtn->setEnabled(false);
    BackBtn->setEnabled(false);
    timer_->start();
    bool finished = false;
    std::string failure;
    try {
        // With an error code the call does not throw. If the folder can't be made, the save itself
        // fails and is reported below.
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        TWaitThread* thread = nullptr;
        // The lambda may capture by reference because this call does not return before the thread
        // is done. finished stays false if the save is broken off by an exception.
        RunInThreadAndWait(thread, nullptr, [&](void*) { finished = SaveSnapshotFile(chosen, root, options); });
    } catch (const std::exception& e) {
        failure = ExceptionMessageText(e);
    }
    // Reached after success, failure and cancel alike, so the state is restored in one place.
    // writing_ has to be off before done() is called, which returns at once while it is on, and
    // the cancel flags are read before they are cleared.
    timer_->stop();
    writing_ = false;
    const bool cancelled = cancelAsked_ || OperationCancelled;
    OperationCancelled = false;
    cancelAsked_ = false;
    NextBtn->setEnabled(true);
    BackBtn->setEnabled(true);
    // Tested ahead of the failure, so that a write broken off at the user's request closes the
    // wizard without an error message.
    if (cancelled) {
        done(mrCancel);
        return;
    }
    if (!failure.empty() || !finished) {
        // The old file is as it was; the user may go back and try again.
        ShowMessageDlg(failure.empty() ? "The snapshot was not written." : failure, mtError, mbOK);
        // With Next off, the ways on are Back, to choose again, and Cancel. The next call of
        // GoToPage turns it on again.
        NextBtn->setEnabled(false);
        return;
    }
    // One more refresh by hand, as the timer is stopped and its last tick may have come before the
    // end of the work.
    SnapshotTick();
    // NextClick is not involved in leaving page 17, so the page is put into the history here, on
    // top of 16.
    history_.insert(history_.begin(), 17);
    GoToPage(pgCompletion);
}

// Copies the worker's shared progress into the controls, on this thread, as widgets may not be
// touched from another. The label is set only when the text differs, to spare needless redraws.
void TSessionWizardDlg::SnapshotTick() {
    const QString item = Q(OperationProgress.GetCurrentItem());
    if (item != snapCurrentItem->text()) snapCurrentItem->setText(item);
    // Kept within the bar's default range of 0 to 100, because a progress bar ignores a value
    // outside it: 104 would leave the bar where it was, while clamped it shows as full.
    snapItemProgress->setValue(std::clamp<int>(OperationProgress.ItemPercent.load(), 0, 100));
    snapTotalProgress->setValue(int(std::clamp<int64_t>(OperationProgress.BytesDone.load(), 0, 100)));
}

// ---- Closing

void TSessionWizardDlg::done(int result) {
    // A dialog closed during a write would leave CreateSnapshot running behind it, so the call is
    // ignored. The ways to cancel go through CancelClick instead.
    if (writing_) return;
    // A snapshot made now is a file, complete by itself. Changing the result keeps the helper
    // session from being saved and tells the caller that there is no session to open.
    if (ctSnapshot->isChecked() && snapCreateNow->isChecked()) result = mrCancel;
    // Two results skip the save: mrCancel, and mrIgnore for two files. If saving fails the user is
    // told and the dialog still closes with the same result, so the caller can go on with the
    // unsaved session.
    if (result != mrCancel && result != mrIgnore) {
        try {
            // Writes the sessions file as well.
            session_->Save(true);
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    }
    QDialog::done(result);
}
