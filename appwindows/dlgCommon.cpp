/*
 * Implements the small dialogs for program information, line jumps, web equivalents, window
 * choice, comparison totals and conversion errors, with the helpers they share. Constructors build
 * the widgets and apply the program font near the end, then a wrapper function or the caller runs
 * the dialog and reads the answer from its members. Some answers outlive their dialog: the last
 * line number stays in a global, while web equivalents and the conversion choice go into
 * Preferences and are then saved. The window list is reached through a chooser hook that has to be
 * installed first.
 */
#include "dlgCommon.h"

#include "entEntries.h"
#include "entFTP.h"
#include "textFileComp.h"
#include "viewManager.h"
#include "zvLocation.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvProcess.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>

#include <cctype>
#include <cstdlib>

// Shared by all line dialogs: showEvent offers it as the starting text and OKBtnClick replaces it
// after a valid entry.
int32_t LastGoToLine = 0;

namespace {

// The parent owns the label, so callers need not delete it or keep the pointer.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& rect) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(rect);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& rect) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(rect);
    return button;
}

// The program's logo: a drawn emblem (no picture file ships with the program).
class TLogoFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0x1f, 0x3a, 0x68));
        // The shapes are fractions of the widget's size, so they scale with it. In the 120 by 200
        // frame of the About box the left block starts at 21.6, 60 and measures 33.6 by 80, and
        // the dividing line runs at x 60 from y 50 to 150.
        const int w = width(), h = height();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf0, 0xc0, 0x40));
        p.drawRoundedRect(QRectF(w * 0.18, h * 0.30, w * 0.28, h * 0.40), 4, 4);
        p.setBrush(QColor(0x7f, 0xc0, 0xf0));
        p.drawRoundedRect(QRectF(w * 0.54, h * 0.30, w * 0.28, h * 0.40), 4, 4);
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(w * 0.5, h * 0.25), QPointF(w * 0.5, h * 0.75));
    }
};

// Only digits and backspace reach the line box; other keys beep.
class TDigitsFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning false lets the line box handle the key; returning true swallows it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Keys without text, such as the arrows, must pass or the cursor could not be moved.
        if (text.isEmpty() || key->key() == Qt::Key_Backspace) return false;
        // isDigit also accepts digits of other scripts, so the limit of 128 keeps the input to 0
        // through 9.
        if (text.size() == 1 && text[0].isDigit() && text[0].unicode() < 128) return false;
        // Control characters are not printable and fall through, which keeps keys such as Enter
        // working. Pasted text is not checked here, so OKBtnClick still has to validate the
        // number.
        if (text[0].isPrint()) {
            QApplication::beep();
            return true;
        }
        return false;
    }
};

} // namespace

QWidget* NewLogoFrame(QWidget* parent) {
    return new TLogoFrame(parent);
}

bool OpenWebAddress(const std::string& url) {
    // Only a web address goes to the opener: a text it would read as one of
    // its options, or a local file or program it would start, is no link.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    // These three schemes need a host, so a text like "http:page" is refused. A mailto address has
    // no host, which is why its path is tested instead.
    const bool site = (scheme == "http" || scheme == "https" || scheme == "ftp") && !address.host().isEmpty();
    const bool web = !url.empty() && std::isalpha(static_cast<unsigned char>(url.front())) && address.isValid() &&
                     (site || (scheme == "mailto" && !address.path().isEmpty()));
    try {
        if (web) {
            // An exception derived from std::exception ends in the same beep and false result as a
            // refused address, so the caller has one failure case to handle.
            ExecuteProcess({DocumentOpener, url}, "", false, false);
            return true;
        }
    } catch (const std::exception&) {
    }
    QApplication::beep();
    return false;
}

void AcceptDigitsOnly(QLineEdit* edit) {
    // The filter is a child of the edit, so it lives exactly as long as the box it watches.
    edit->installEventFilter(new TDigitsFilter(edit));
}

QLabel* AddStandardIcon(QWidget* parent, QStyle::StandardPixmap icon, const QPoint& at) {
    auto* label = new QLabel(parent);
    label->setObjectName("Image1");
    // The pixmap comes from the parent's style, so the icon follows the desktop theme. It is
    // requested at 32 by 32 to suit the label.
    label->setPixmap(parent->style()->standardIcon(icon).pixmap(32, 32));
    label->setGeometry(at.x(), at.y(), 32, 32);
    return label;
}

// ---- About

TAboutDlg::TAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutDlg");
    setWindowTitle(QDialog::tr("About Zorvane"));
    setFixedSize(420, 250);
    auto* logo = new TLogoFrame(this);
    logo->setObjectName("LogoFrame");
    logo->setGeometry(8, 8, 120, 200);
    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");
    Pages->setGeometry(136, 8, 276, 200);

    auto* main = new QWidget(Pages);
    TitleLabel = MakeLabel(main, "TitleLabel", QStringLiteral("Zorvane"), QRect(0, 0, 276, 34));
    // The title font is kept in a variable because it is set a second time at the end of the
    // constructor.
    QFont big = TitleLabel->font();
    big.setPixelSize(24);
    big.setBold(true);
    TitleLabel->setFont(big);
    VersionLabel = MakeLabel(main, "VersionLabel", VersionText(), QRect(0, 44, 276, 17));
    MakeLabel(main, "MakerLabel", QStringLiteral("Tresswick Software"), QRect(0, 72, 276, 17));
    MakeLabel(main, "RightsLabel", QStringLiteral("All rights reserved"), QRect(0, 92, 276, 17));
    auto* site = MakeLabel(main, "SiteLink",
                           QStringLiteral("<a href=\"%1\">www.tresswick.example</a>").arg(QLatin1String(kMakerHomePage)),
                           QRect(0, 120, 276, 17));
    site->setOpenExternalLinks(true);
    Pages->addWidget(main);

    auto* credits = new QWidget(Pages);
    auto* thanks = MakeLabel(credits, "ThanksLabel",
                             QStringLiteral("Thanks to all our users for their countless suggestions, and support!"),
                             QRect(0, 0, 276, 34));
    thanks->setWordWrap(true);
    // One line per outside component the program is built with.
    static const char* const components[] = {"libarchive and libzip (archives)", "PCRE2 (regular expressions)",
                                             "our own FTP client",                 "CMake (build and set-up)",
                                             "the desktop menu through GIO",      "Qt (edit controls and toolbars)"};
    // Lines start every 20 pixels from 44. The six entries reach y 144 and end at 161, inside the
    // page height of 200; more than two further lines would not fit.
    int y = 44;
    for (const char* c : components) {
        MakeLabel(credits, "CreditLine", QString::fromUtf8(c), QRect(0, y, 276, 17));
        y += 20;
    }
    Pages->addWidget(credits);

    CreditsBtn = MakeButton(this, "CreditsBtn", QDialog::tr("&Credits"), QRect(136, 216, 75, 25));
    CreditsBtn->setCheckable(true);
    // The indexes rely on the order of the addWidget calls: the main page is 0 and the credits
    // page is 1.
    connect(CreditsBtn, &QPushButton::toggled, Pages, [this](bool on) { Pages->setCurrentIndex(on ? 1 : 0); });
    OKBtn = MakeButton(this, "OKBtn", QDialog::tr("OK"), QRect(337, 216, 75, 25));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    ApplyProgramFont(this);
    // Set again after ApplyProgramFont so that the title keeps its 24 pixel bold font whatever
    // that call assigns.
    TitleLabel->setFont(big);
}

QString TAboutDlg::VersionText() {
    std::string suffix;
    // A release of zero is left out. For example, 4, 2, release 1 and build 310 give "Version
    // 4.2.1 (build 310)", and release 0 gives "Version 4.2 (build 310)"; a pre-release puts "
    // beta" before the bracket.
    if (ProgramVersion.Release != 0) {
        suffix.assign(1, '.');
        suffix += std::to_string(ProgramVersion.Release);
    }
    if (ProgramVersion.PreRelease) suffix += " beta";
    return QString::asprintf("Version %d.%d%s (build %d)", ProgramVersion.Major, ProgramVersion.Minor,
                             suffix.c_str(), ProgramVersion.Build);
}

// ---- Go To Line

TGoToLineDlg::TGoToLineDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("GoToLineDlg");
    setWindowTitle(QDialog::tr("Go To Line"));
    setFixedSize(230, 104);
    auto* prompt = MakeLabel(this, "Label1", QDialog::tr("Line #:"), QRect(12, 14, 50, 17));
    LineEdit = new QLineEdit(this);
    LineEdit->setObjectName("LineEdit");
    LineEdit->setGeometry(66, 12, 150, 21);
    AcceptDigitsOnly(LineEdit);
    prompt->setBuddy(LineEdit);
    LeftBtn = new QRadioButton(QDialog::tr("At &Left"), this);
    LeftBtn->setObjectName("LeftBtn");
    LeftBtn->setGeometry(66, 40, 75, 19);
    // The two radio buttons share a parent and so exclude each other. Checking one at the start
    // means Side has a definite answer from the outset.
    LeftBtn->setChecked(true);
    RightBtn = new QRadioButton(QDialog::tr("At &Right"), this);
    RightBtn->setObjectName("RightBtn");
    RightBtn->setGeometry(146, 40, 75, 19);
    OKBtn = MakeButton(this, "OKBtn", QDialog::tr("OK"), QRect(62, 70, 75, 25));
    OKBtn->setDefault(true);
    CancelBtn = MakeButton(this, "CancelBtn", QDialog::tr("Cancel"), QRect(143, 70, 75, 25));
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    ApplyProgramFont(this);
}

int32_t TGoToLineDlg::Side() const {
    return RightBtn->isChecked() ? 2 : 1;
}

void TGoToLineDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The number is loaded on showing rather than in the constructor, so a dialog that is shown
    // again offers the latest value. Selecting it lets the first typed digit replace it.
    LineEdit->setText(QString::number(LastGoToLine));
    LineEdit->selectAll();
    LineEdit->setFocus();
    SnapCursorToDefaultButton(this);
}

void TGoToLineDlg::OKBtnClick() {
    const QString text = LineEdit->text();
    // An empty box counts as Cancel, without a beep, and the remembered line stays as it was.
    if (text.isEmpty()) {
        reject();
        return;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    // toInt fails for anything that does not fit an int: 3000000000 beeps and closes the dialog as
    // rejected, leaving LastGoToLine alone. Zero is accepted, so the caller has to cope with it.
    if (!ok || value < 0) {
        QApplication::beep();
        reject();
        return;
    }
    // Stored before accept, so the new line number is in place when exec returns to the caller.
    LastGoToLine = value;
    accept();
}

// ---- Web equivalent

TWebEquivalentDlg::TWebEquivalentDlg(const std::string& key, const std::string& proposal, QWidget* parent)
    : QDialog(parent) {
    setObjectName("WebEquivalentDlg");
    setWindowTitle(QDialog::tr("Web Equivalent"));
    setFixedSize(400, 130);
    MakeLabel(this, "Label1", QDialog::tr("FTP location:"), QRect(12, 10, 376, 17));
    KeyEdit = new QLineEdit(QString::fromStdString(key), this);
    KeyEdit->setObjectName("KeyEdit");
    // The key is shown for information only; the caller stores the URL under its own copy of it.
    KeyEdit->setReadOnly(true);
    KeyEdit->setGeometry(12, 28, 376, 21);
    MakeLabel(this, "Label2", QDialog::tr("Equivalent Web URL:"), QRect(12, 54, 376, 17));
    URLEdit = new QLineEdit(QString::fromStdString(proposal), this);
    URLEdit->setObjectName("URLEdit");
    URLEdit->setGeometry(12, 72, 376, 21);
    auto* ok = MakeButton(this, "OKBtn", QDialog::tr("OK"), QRect(232, 100, 75, 25));
    ok->setDefault(true);
    auto* cancel = MakeButton(this, "CancelBtn", QDialog::tr("Cancel"), QRect(313, 100, 75, 25));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ApplyProgramFont(this);
}

std::string ProposeWebEquivalent(const std::string& ftpKey) {
    std::string host, user, path, password;
    int32_t port = 0;
    // A key that cannot be parsed gives an empty proposal, and the dialog then opens with an empty
    // URL box.
    if (!ParseFTPURL(ftpKey, host, user, path, port, password)) return {};
    if (host.size() >= 4 && CompareTextIgnoreCase(host.substr(0, 4), "ftp.") == 0) host = "www." + host.substr(4);
    return "http://" + host + "/";
}

std::string GetWebEquivalentURL(TEntry* entry, QWidget* owner) {
    const std::string path = entry->GetFullPath();
    // A path that is not FTP needs no translation and is returned as it stands.
    if (!IsFTPPath(path)) return path;
    // The parent's path is the key, so one answer serves all entries directly below the same
    // parent. An entry without a parent is its own key.
    const std::string key = entry->Parent ? static_cast<TEntry*>(entry->Parent)->GetFullPath() : path;
    if (Preferences.WebEquivalents.IndexOfName(key) < 0) {
        TWebEquivalentDlg dlg(key, ProposeWebEquivalent(key), owner);
        if (dlg.exec() == QDialog::Accepted) {
            // The answer enters Preferences before saving, so it still works for this session when
            // the save fails and its message is shown.
            Preferences.WebEquivalents.SetString(key, dlg.URLEdit->text().toStdString());
            try {
                Preferences.SaveWebEquivalents();
            } catch (const std::exception& e) {
                ShowExceptionMessage(e);
            }
        }
    }
    // The lookup is repeated because the dialog may have added the key. After a Cancel it is still
    // absent, and the empty result tells the caller that there is no address.
    if (Preferences.WebEquivalents.IndexOfName(key) < 0) return {};
    const std::string web = Preferences.WebEquivalents.GetString(key);
    // The part of the path after the key is appended as plain text, with no separator added or
    // removed. With a key of 20 characters and a path of 25, the last 5 characters follow the web
    // address.
    if (path.compare(0, key.size(), key) == 0) return web + path.substr(key.size());
    return path;
}

// ---- Window list

TWindowListDlg::TWindowListDlg(IViewerOwner* mainWindow, TViewerWindow current, QWidget* parent) : QDialog(parent) {
    setObjectName("WindowListDlg");
    setWindowTitle(QDialog::tr("Window List"));
    resize(320, 260);
    WindowList = new QListWidget(this);
    WindowList->setObjectName("WindowList");
    auto* ok = new QPushButton(QDialog::tr("OK"), this);
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    auto* cancel = new QPushButton(QDialog::tr("Cancel"), this);
    cancel->setObjectName("CancelBtn");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(WindowList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A double click chooses and confirms in one step, since the clicked item is already the
    // current one that Result reads.
    connect(WindowList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    // The reply is a pointer carried in the message's integer result. It addresses an array of
    // window handles closed by a null entry, and this constructor takes ownership of it.
    auto* block = mainWindow ? reinterpret_cast<TViewerWindow*>(mainWindow->ViewerMessage(MsgGetWindowList, 0, 0))
                             : nullptr;
    if (block) {
        for (TViewerWindow* w = block; *w; ++w) {
            // The handles are untyped pointers, so this cast relies on each having been stored as
            // a QWidget pointer.
            auto* widget = static_cast<QWidget*>(*w);
            auto* item = new QListWidgetItem(widget->windowTitle(), WindowList);
            // The handle travels with its item, so Result does not depend on row numbers or on
            // titles being unique.
            item->setData(Qt::UserRole, QVariant::fromValue<void*>(*w));
            if (*w == current) WindowList->setCurrentItem(item);
        }
        // Released with free, so whoever answers the message must allocate the block with malloc
        // or a relative, not with new.
        std::free(block);
    }
    ApplyProgramFont(this);
}

TViewerWindow TWindowListDlg::Result() const {
    const QListWidgetItem* item = WindowList->currentItem();
    // Null when no row is current, which the chooser passes on just as it does a Cancel.
    return item ? item->data(Qt::UserRole).value<void*>() : nullptr;
}

void InstallWindowListDialog() {
    // The hook keeps the code that asks for a window independent of this dialog class. Null means
    // that no window was chosen.
    SetWindowListChooser([](IViewerOwner* mainWindow, TViewerWindow active) -> TViewerWindow {
        TWindowListDlg dialog(mainWindow, active);
        return dialog.exec() == QDialog::Accepted ? dialog.Result() : nullptr;
    });
}

void RemoveWindowListDialog() {
    SetWindowListChooser({});
}

// ---- Comparison information

TComparisonCounts CountComparisonRows(TFileComparison& comparison) {
    TComparisonCounts counts;
    // The lock is held over the whole count, so the row total and the kinds read in the loop
    // belong to the same state.
    comparison.Lock();
    const int32_t rows = comparison.GetRowCount();
    // Starting as matched makes a difference in the very first row open a section.
    bool previousMatched = true;
    for (int32_t row = 0; row < rows; ++row) {
        const TLineMatchKind kind = comparison.GetRowKind(row);
        const bool matched = kind == lmSame;
        // The order of the tests matters: a row with one empty side counts as one-sided even when
        // its kind is unimportant. Each row lands in exactly one of the five line counts, so
        // together they add up to the number of rows.
        if (matched)
            ++counts.Matching;
        else if (comparison.IsLeftEmpty(row))
            ++counts.RightOnly;
        else if (comparison.IsRightEmpty(row))
            ++counts.LeftOnly;
        else if (kind == lmUnimportant)
            ++counts.Similar;
        else
            ++counts.Mismatching;
        // A section begins where a differing row follows a matching one. For the rows same,
        // different, different, same, different it counts 2, at the second and the fifth row.
        if (!matched && previousMatched) ++counts.Sections;
        previousMatched = matched;
    }
    comparison.Unlock();
    return counts;
}

TComparisonInfoDlg::TComparisonInfoDlg(const TComparisonCounts& counts, bool ignoreUnimportant, QWidget* parent)
    : QDialog(parent) {
    setObjectName("ComparisonInfoDlg");
    setWindowTitle(QDialog::tr("Comparison Info"));
    // Design: six lines 20 pixels apart; without the similar line the last
    // line and OK move up by 10 and the form is 10 lower.
    constexpr int LineShift = 10;
    int height = 200;
    AddStandardIcon(this, QStyle::SP_MessageBoxInformation, QPoint(12, 12));
    // The values and the texts are paired by index, and index 4 must remain the similar count
    // because it is the one hidden below.
    const int values[6] = {counts.Matching, counts.LeftOnly,   counts.RightOnly,
                           counts.Mismatching, counts.Similar, counts.Sections};
    const char* texts[6] = {"line(s) match", "line(s) on left side only", "line(s) on right side only",
                            ignoreUnimportant ? "line(s) with differences" : "line(s) with important differences",
                            "line(s) with only unimportant differences", "section(s) different"};
    for (int i = 0; i < 6; ++i) {
        // The last line sits at 12 + 100 = 112, or at 102 when the similar line at 92 is hidden.
        const int top = 12 + i * 20 - (ignoreUnimportant && i == 5 ? LineShift : 0);
        CountLabels[i] = MakeLabel(this, "CountLabel", QString::number(values[i]), QRect(56, top, 60, 17));
        CountLabels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        TextLabels[i] = MakeLabel(this, "TextLabel", QString::fromUtf8(texts[i]), QRect(124, top, 280, 17));
    }
    // The labels are hidden rather than left out, so both arrays stay completely filled.
    if (ignoreUnimportant) {
        CountLabels[4]->hide();
        TextLabels[4]->hide();
        height -= LineShift;
    }
    // OK is placed 40 above the bottom edge, at 160 in the full form and at 150 in the shorter
    // one, so the height must be final by now.
    OKBtn = MakeButton(this, "OKBtn", QDialog::tr("OK"), QRect(170, height - 40, 75, 25));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(416, height);
    ApplyProgramFont(this);
}

void ShowComparisonInfo(QWidget* viewer, TFileComparison& comparison) {
    // Counting finishes and releases the lock before the dialog opens, so the comparison is not
    // locked by it while the box waits for the user.
    TComparisonInfoDlg dlg(CountComparisonRows(comparison), comparison.IgnoreUnimportant, viewer);
    dlg.exec();
}

// ---- Conversion warning

TConvertErrorDlg::TConvertErrorDlg(const std::string& fileName, QWidget* parent) : QDialog(parent) {
    setObjectName("ConvertErrorDlg");
    setWindowTitle(QDialog::tr("Conversion Error"));
    setFixedSize(420, 196);
    AddStandardIcon(this, QStyle::SP_MessageBoxWarning, QPoint(12, 12));
    MakeLabel(this, "Label1", QDialog::tr("There was an error during the character conversion of:"),
              QRect(56, 12, 356, 17));
    FileLabel = MakeLabel(this, "FileLabel", {}, QRect(56, 32, 356, 17));
    // Plain text keeps a file name with markup characters from being read as formatting.
    FileLabel->setTextFormat(Qt::PlainText);
    FileLabel->setText(ShortenPathToWidth(QString::fromStdString(fileName), FileLabel->fontMetrics(), 356));
    auto* warn = MakeLabel(this, "Label2", QDialog::tr("Editing this file may corrupt it!"), QRect(56, 56, 356, 17));
    QFont bold = warn->font();
    bold.setBold(true);
    warn->setFont(bold);
    auto* note = MakeLabel(this, "Label3",
                           QDialog::tr("Note: Changing the \"Character Set\" option in your file comparison rules "
                                       "may prevent this error from occurring."),
                           QRect(56, 80, 356, 34));
    note->setWordWrap(true);
    DontShowEdit = new QCheckBox(QDialog::tr("Don't show again"), this);
    DontShowEdit->setObjectName("DontShowEdit");
    DontShowEdit->setGeometry(12, 164, 150, 19);
    DisallowBtn = MakeButton(this, "DisallowBtn", QDialog::tr("&Disallow Edits"), QRect(216, 126, 95, 25));
    // Enter picks the cautious answer because this is the default button.
    DisallowBtn->setDefault(true);
    AllowBtn = MakeButton(this, "AllowBtn", QDialog::tr("&Allow Edits"), QRect(317, 126, 95, 25));
    connect(DisallowBtn, &QPushButton::clicked, this, [this] {
        Disallowed = true;
        accept();
    });
    connect(AllowBtn, &QPushButton::clicked, this, [this] {
        Disallowed = false;
        accept();
    });
    ApplyProgramFont(this);
    // Repeated after ApplyProgramFont so that the warning stays bold.
    warn->setFont(bold);
}

bool ConfirmConversionError(const std::string& fileName, QWidget* parent) {
    // Once the user has ticked the box, the stored answer is returned without asking. As with the
    // value returned below, true means that edits are disallowed.
    if (Preferences.IgnoreUnicodeErrors) return Preferences.ReadonlyOnError;
    TConvertErrorDlg dlg(fileName, parent);
    dlg.exec();
    // Closing the box without a button keeps the file safe from edits.
    const bool result = dlg.result() == QDialog::Accepted ? dlg.Disallowed : true;
    // The tick counts however the box was closed: closing it without a button remembers "disallow"
    // for later files as well.
    if (dlg.DontShowEdit->isChecked()) {
        Preferences.IgnoreUnicodeErrors = true;
        Preferences.ReadonlyOnError = result;
        // The settings are already changed in memory, so a failed save shows a message but the
        // answer holds for this session.
        try {
            Preferences.SaveFileViewer();
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    }
    return result;
}

// ---- Application keys

int32_t AppCommandCode(int qtKey) {
    // Keys outside this list give 0, which no listed key returns, so a caller can use it to mean
    // no command.
    switch (qtKey) {
    case Qt::Key_Back: return 1;
    case Qt::Key_Forward: return 2;
    case Qt::Key_Refresh: return 3;
    case Qt::Key_Stop: return 4;
    case Qt::Key_Search: return 5;
    case Qt::Key_Help: return 27;
    case Qt::Key_Copy: return 36;
    default: return 0;
    }
}

void BindApplicationKeys(QWidget* window, std::initializer_list<TApplicationKey> keys) {
    for (const TApplicationKey& k : keys) {
        QAction* command = k.Command;
        // A null command is skipped, so callers may list keys whose action does not exist in their
        // window.
        if (!command) continue;
        auto* shortcut = new QShortcut(QKeySequence(k.Key), window);
        shortcut->setContext(Qt::WindowShortcut);
        // The present state has to be copied once, because enabledChanged reports later changes
        // only.
        shortcut->setEnabled(command->isEnabled());
        QObject::connect(command, &QAction::enabledChanged, shortcut, &QShortcut::setEnabled);
        // The command is the context object, so this connection ends when the action is destroyed
        // and the lambda cannot run with a dangling pointer. The shortcut itself belongs to the
        // window.
        QObject::connect(shortcut, &QShortcut::activated, command, [command] {
            if (command->isEnabled()) command->trigger();
        });
    }
}
