/*
 * Runs a first-start wizard in one window that swaps a white welcome panel for a content panel
 * holding a stack of pages. The constructor builds every widget once, and the first show clears
 * the history and opens the welcome page. From then on ShowPage is the one place that changes
 * page_, and UpdateButtons derives the button states from page_ and lastPage_. Next pushes the
 * page being left onto history_ and Back pops it, while an import can make the import page the
 * last one. The result leaves through Preferences.ConfigMode, written at the first show and again
 * on finishing.
 */
#include "dlgConfigWizard.h"

#include "ZVCheckBox.h"
#include "dlgSettingsTransfer.h"
#include "zvWindowHelpers.h"

#include "zvPrefs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// ConfigMode values: shown (and cancelled), and the three styles.
constexpr int32_t kConfigShown = 4, kConfigSimple = 11, kConfigTypical = 22, kConfigExpert = 33;
// Both panels are fixed to this one size, so swapping them does not resize the window.
constexpr int kPanelWidth = 500, kPanelHeight = 312;
constexpr int kLogoWidth = 140, kHeadingHeight = 52;
// On a screen above 96 pixels per inch the panels stay within this height.
constexpr int kHighDpiPanelHeight = 358, kHighDpiLogoWidth = 156, kHighDpiHeadingHeight = 58;

// The program's logo beside the welcome text.
class TLogoFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The type size follows the frame width with a floor of 12 pixels: 140 / 6 gives 23, and the
    // wider 156 gives 26.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, QColor(0x1F, 0x4E, 0x8C));
        fill.setColorAt(1, QColor(0x0B, 0x22, 0x44));
        p.fillRect(rect(), fill);
        QFont font = this->font();
        font.setBold(true);
        font.setPixelSize(std::max(12, width() / 6));
        p.setFont(font);
        p.setPen(Qt::white);
        // The origin moves to the middle of the bottom edge, 12 pixels up, before the turn. After
        // rotating by -90 degrees x runs up the frame and y runs to the right, so the rectangle's
        // width is the frame's height less a 12-pixel margin at each end, and its height is the
        // frame's width.
        p.translate(width() / 2, height() - 12);
        p.rotate(-90);
        p.drawText(QRect(0, -width() / 2, height() - 24, width()), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Zorvane"));
    }
};

QLabel* MakeLabel(QWidget* parent, const QString& text, const char* name = nullptr) {
    auto* label = new QLabel(text, parent);
    if (name) label->setObjectName(QString::fromLatin1(name));
    // Plain text keeps Qt from guessing at markup in the caption.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* text, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
    // take Enter away from Next.
    button->setAutoDefault(false);
    return button;
}

// A page of the content panel; its caption holds "title|description".
QWidget* AddPage(QStackedWidget* pages, const char* name, const char* caption) {
    // Created without a parent because addWidget hands ownership to the stack.
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    // The page is never a window of its own, so its window title is free to carry the caption that
    // ShowPage later splits.
    page->setWindowTitle(QString::fromUtf8(caption));
    pages->addWidget(page);
    return page;
}

// Adds a radio button with its explanation below, indented by 20 pixels so that it reads as
// belonging to the button. Only the button is returned, since the explanation is not touched
// again.
TZVRadioButton* AddStyle(QVBoxLayout* layout, QWidget* page, const char* caption, const char* name,
                         const char* explanation) {
    auto* radio = new TZVRadioButton(QString::fromUtf8(caption), page);
    radio->setObjectName(QString::fromLatin1(name));
    layout->addWidget(radio);
    QLabel* text = MakeLabel(page, QString::fromUtf8(explanation));
    text->setContentsMargins(20, 0, 0, 6);
    layout->addWidget(text);
    return radio;
}

} // namespace

// Builds both panels and the button row, then leaves the welcome panel as the visible one. Nothing
// is written to the preferences here; that waits for the first show.
TConfigWizardDlg::TConfigWizardDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ConfigWizardDlg"));
    setWindowTitle(QStringLiteral("Initial Configuration Wizard"));

    // The welcome page: the logo and the summary.
    SummaryPanel = new QWidget(this);
    SummaryPanel->setObjectName(QStringLiteral("SummaryPanel"));
    SummaryPanel->setAutoFillBackground(true);
    // The panel fills itself with its Window colour, so that role is given the Base colour of text
    // fields. The same palette is reused for the page heading below.
    QPalette white = SummaryPanel->palette();
    white.setColor(QPalette::Window, white.color(QPalette::Base));
    SummaryPanel->setPalette(white);
    LogoFrame1 = new TLogoFrame(SummaryPanel);
    LogoFrame1->setObjectName(QStringLiteral("LogoFrame1"));
    LogoFrame1->setFixedWidth(kLogoWidth);
    auto* welcome = new QWidget(SummaryPanel);
    welcome->setObjectName(QStringLiteral("tsWelcomePage"));
    SummaryTitle = MakeLabel(welcome, QStringLiteral("Welcome to Zorvane!"), "SummaryTitle");
    QFont titleFont = SummaryTitle->font();
    titleFont.setBold(true);
    // Scaled from the current font instead of set outright, so 9 points become 13.5.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    SummaryTitle->setFont(titleFont);
    auto* intro = MakeLabel(welcome, QStringLiteral("Please take a moment to make a couple of decisions about "
                                                    "Zorvane.  This wizard lets you:."));
    ImportLabel = MakeLabel(welcome, QStringLiteral("- Import settings from another computer"), "ImportLabel");
    auto* styleLine = MakeLabel(welcome, QStringLiteral("- Select an overall user interface style"));
    auto* note = MakeLabel(welcome, QStringLiteral("Note:  This Wizard will only run once on this computer."));
    SummaryPrompt = MakeLabel(welcome, QStringLiteral("To continue, click \"Next\"."), "SummaryPrompt");
    auto* welcomeLayout = new QVBoxLayout(welcome);
    welcomeLayout->setContentsMargins(16, 16, 16, 16);
    welcomeLayout->addWidget(SummaryTitle);
    welcomeLayout->addSpacing(12);
    welcomeLayout->addWidget(intro);
    welcomeLayout->addSpacing(6);
    welcomeLayout->addWidget(ImportLabel);
    welcomeLayout->addWidget(styleLine);
    welcomeLayout->addSpacing(12);
    welcomeLayout->addWidget(note);
    welcomeLayout->addStretch();
    welcomeLayout->addWidget(SummaryPrompt);
    auto* summaryLayout = new QHBoxLayout(SummaryPanel);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(0);
    summaryLayout->addWidget(LogoFrame1);
    // The stretch of 1 gives the text all the width the fixed logo leaves, 360 of 500 pixels at
    // the standard logo width.
    summaryLayout->addWidget(welcome, 1);

    // The content pages under their heading.
    ContentPanel = new QWidget(this);
    ContentPanel->setObjectName(QStringLiteral("ContentPanel"));
    PageHeading = new QWidget(ContentPanel);
    PageHeading->setObjectName(QStringLiteral("PageHeading"));
    PageHeading->setAutoFillBackground(true);
    PageHeading->setPalette(white);
    PageHeading->setFixedHeight(kHeadingHeight);
    // Both heading labels start empty and are filled by ShowPage from the caption of the page
    // shown.
    PageTitle = MakeLabel(PageHeading, QString(), "PageTitle");
    PageDescription = MakeLabel(PageHeading, QString(), "PageDescription");
    auto* headingLayout = new QVBoxLayout(PageHeading);
    headingLayout->setContentsMargins(16, 8, 16, 8);
    headingLayout->addWidget(PageTitle);
    headingLayout->addWidget(PageDescription);
    auto* rule = new QFrame(ContentPanel);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    PageControl = new QStackedWidget(ContentPanel);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The pages must be added in the order of TPage, because ShowPage computes the stack index
    // from the enum value.
    QWidget* importPage = AddPage(PageControl, "tsImportPage", "Import Settings|Import your settings from another computer.");
    auto* importLayout = new QVBoxLayout(importPage);
    importLayout->setContentsMargins(24, 12, 24, 12);
    importLayout->addWidget(MakeLabel(importPage, QStringLiteral("You can transfer your ZV version 2.x settings from "
                                                                 "another computer, or import your ZV version 1.x "
                                                                 "settings.")));
    importLayout->addSpacing(8);
    importLayout->addWidget(MakeLabel(importPage, QStringLiteral("(You can import settings later, by picking Import "
                                                                 "from the Tools menu.)")));
    importLayout->addSpacing(12);
    ImportBtn = MakeButton(importPage, "&Import...", "ImportBtn");
    importLayout->addWidget(ImportBtn, 0, Qt::AlignLeft);
    importLayout->addStretch();

    QWidget* stylePage = AddPage(PageControl, "tsUITypePage", "User Interface|Select the initial interface style.");
    auto* styleLayout = new QVBoxLayout(stylePage);
    styleLayout->setContentsMargins(24, 12, 24, 12);
    styleLayout->setSpacing(2);
    uiSimple = AddStyle(styleLayout, stylePage, "&Simple", "uiSimple",
                        "Minimal toolbar layout with large buttons; folder icons are one color; no background "
                        "processing.");
    uiTypical = AddStyle(styleLayout, stylePage, "&Typical", "uiTypical",
                         "Common functions on toolbar; multiple viewers can be opened at once; color-coded "
                         "folders.");
    uiExpert = AddStyle(styleLayout, stylePage, "&Expert", "uiExpert",
                        "Full toolbars; suppress non-contributing folders; session manager on startup.");
    // This preselection also counts when the wizard finishes on the import page: ApplyStyle then
    // stores the typical style although the style page may never have been seen.
    uiTypical->setChecked(true);
    styleLayout->addStretch();
    styleLayout->addWidget(MakeLabel(stylePage, QStringLiteral("(You can modify any specific setting later, by "
                                                               "picking Options from the Tools menu.)")));

    auto* contentLayout = new QVBoxLayout(ContentPanel);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(PageHeading);
    contentLayout->addWidget(rule);
    contentLayout->addWidget(PageControl, 1);

    ButtonPanel = new QWidget(this);
    ButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
    BackBtn = MakeButton(ButtonPanel, "< &Back", "BackBtn");
    NextBtn = MakeButton(ButtonPanel, "&Next >", "NextBtn");
    NextBtn->setDefault(true);
    CancelBtn = MakeButton(ButtonPanel, "Cancel", "CancelBtn");
    // A child of the dialog and not of ButtonPanel, since the outer layout places it between the
    // panels and the buttons.
    auto* bottomRule = new QFrame(this);
    bottomRule->setFrameShape(QFrame::HLine);
    bottomRule->setFrameShadow(QFrame::Sunken);
    auto* buttons = new QHBoxLayout(ButtonPanel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch();
    buttons->addWidget(BackBtn);
    buttons->addWidget(NextBtn);
    buttons->addSpacing(8);
    buttons->addWidget(CancelBtn);
    connect(BackBtn, &QPushButton::clicked, this, &TConfigWizardDlg::BackBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, &TConfigWizardDlg::NextBtnClick);
    connect(ImportBtn, &QPushButton::clicked, this, [this] {
        // Imported toolbars and shortcuts make the style page moot.
        if (ExecuteImportDialog(this) & isfMenus) {
            // This is not undone by a later import that brings no menus. The page itself does not
            // change here, so UpdateButtons must be called directly for Next to turn into Finish
            // at once.
            lastPage_ = tsImportPage;
            UpdateButtons();
        }
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    int panelHeight = kPanelHeight;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->logicalDotsPerInch() > 96) {
        panelHeight = std::min(panelHeight, kHighDpiPanelHeight);
        // Only the logo and the heading grow with the higher density; the panel width stays at
        // 500, so the welcome text gets 344 pixels instead of 360.
        LogoFrame1->setFixedWidth(kHighDpiLogoWidth);
        PageHeading->setFixedHeight(kHighDpiHeadingHeight);
    }
    SummaryPanel->setFixedSize(kPanelWidth, panelHeight);
    ContentPanel->setFixedSize(kPanelWidth, panelHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(SummaryPanel);
    layout->addWidget(ContentPanel);
    layout->addWidget(bottomRule);
    layout->addWidget(ButtonPanel);
    // The dialog follows the layout's size hint and cannot be resized by the user. Hidden panels
    // take no room in the layout, so only the visible one counts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ContentPanel->hide();
}

void TConfigWizardDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show starts the wizard: a window restored from the task bar keeps its page.
    if (event->spontaneous() || started_) return;
    started_ = true;
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
    // Taken after ApplyProgramFont, so the bold face is based on the font the title has by then.
    QFont bold = PageTitle->font();
    bold.setBold(true);
    PageTitle->setFont(bold);
    // Set before any choice is made, so Cancel, which merely rejects the dialog, leaves this value
    // behind.
    Preferences.ConfigMode = kConfigShown;
    history_.clear();
    ShowPage(tsWelcomePage);
}

// Switches the panel and, for a content page, the stack and its heading. It does not touch
// history_, so both Next and Back can use it after making their own change there.
void TConfigWizardDlg::ShowPage(TPage page) {
    if (page == tsWelcomePage) {
        // The old panel is hidden before the other appears, as both sit in the same vertical
        // layout and would otherwise be stacked.
        ContentPanel->hide();
        SummaryPanel->show();
    } else {
        SummaryPanel->hide();
        ContentPanel->show();
        // The welcome page lies outside the stack, hence the offset: tsImportPage (1) gives index
        // 0 and tsUITypePage (2) gives index 1.
        QWidget* shown = PageControl->widget(page - tsImportPage);
        PageControl->setCurrentWidget(shown);
        const QString caption = shown->windowTitle();
        // "Import Settings|Import your settings..." has its bar at 15, so the title is the first
        // 15 characters and the description starts at 16. Without a bar the whole caption is the
        // title.
        const qsizetype bar = caption.indexOf(QLatin1Char('|'));
        PageTitle->setText(bar < 0 ? caption : caption.left(bar));
        PageDescription->setText(bar < 0 ? QString() : caption.mid(bar + 1));
    }
    // Must precede UpdateButtons, which reads page_.
    page_ = page;
    UpdateButtons();
}

void TConfigWizardDlg::UpdateButtons() {
    BackBtn->setEnabled(page_ != tsWelcomePage);
    // Compared with lastPage_ and not with the style page, as an import may have shortened the
    // wizard.
    NextBtn->setText(page_ == lastPage_ ? QStringLiteral("&Finish") : QStringLiteral("&Next >"));
}

// Finishes on the last page, otherwise moves one page on. The style is applied before accept, so
// ConfigMode is already final when the dialog closes.
void TConfigWizardDlg::NextBtnClick() {
    if (page_ == lastPage_) {
        ApplyStyle();
        accept();
        return;
    }
    // Recorded before ShowPage overwrites page_. On the style page the history thus holds the
    // welcome page and then the import page.
    history_.push_back(page_);
    ShowPage(page_ == tsWelcomePage ? tsImportPage : tsUITypePage);
}

void TConfigWizardDlg::BackBtnClick() {
    // Back is disabled on the welcome page, where the history is empty; the test keeps back() from
    // being called on an empty vector.
    if (history_.empty()) return;
    const TPage page = history_.back();
    history_.pop_back();
    ShowPage(page);
}

// Turns the checked button into ConfigMode. With none checked the value set at the first show
// would remain.
void TConfigWizardDlg::ApplyStyle() {
    if (uiSimple->isChecked())
        Preferences.ConfigMode = kConfigSimple;
    else if (uiTypical->isChecked())
        Preferences.ConfigMode = kConfigTypical;
    else if (uiExpert->isChecked())
        Preferences.ConfigMode = kConfigExpert;
}
