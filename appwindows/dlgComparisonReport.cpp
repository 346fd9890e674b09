/*
 * Lets the user choose the layout, options and output of a folder or file comparison report, then
 * saves, copies, shows or prints it. The dialogs keep no choices of their own: each control change
 * goes through BtnClick, which writes all controls into the caller's report object and then shows
 * or hides controls to match. A shared base builds the common controls and runs the actions, while
 * the two derived dialogs add their own options and must call BuildControls first and FillControls
 * last. Slow rendering goes to a worker thread, dialogs and clipboard stay on the calling thread.
 * The Show functions at the end load stored options, run the dialog and store the options again.
 */
#include "dlgComparisonReport.h"

#include "SynchedThreads.h"
#include "rptDirComp.h"
#include "rptFileDiff.h"
#include "rptOutput.h"
#include "zvLog.h"
#include "zvReportClipboard.h"
#include "zvSettings.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The hooks through which printing is plugged in. BuildControls tests them once to enable the
// printing buttons, so they have to be set before a dialog is constructed; the actions test them
// again before use.
TReportDlgPrinting ReportDlgPrinting;

namespace {

// Each choice holds the name filters, the suggested file name and the default suffix. The suffix
// is used only when the typed name has none: "Report.html" stays as it is, while "diff" becomes
// "diff.htm".
const TReportSaveChoice HtmlChoice{{"HTML files (*.html)", "All files (*.*)"}, "Report.html", "htm"};
const TReportSaveChoice XmlChoice{
    {"XML files (*.xml)", "Text files (*.txt)", "All files (*.*)"}, "Report.xml", "xml"};
const TReportSaveChoice CsvChoice{
    {"CSV files (*.csv)", "Text files (*.txt)", "All files (*.*)"}, "Report.csv", "csv"};
const TReportSaveChoice TextChoice{{"Text files (*.txt)", "All files (*.*)"}, "Report.txt", "txt"};

// Returns an empty string when the user cancels or nothing is selected; SaveAs takes that as "do
// not save".
std::string AskWithFileDialog(QWidget* owner, const TReportSaveChoice& choice) {
    QFileDialog dialog(owner, QDialog::tr("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(choice.Filters);
    dialog.setDefaultSuffix(choice.DefaultExt);
    dialog.selectFile(choice.DefaultName);
    SelectDialogFilterIndex(&dialog);
    FitFileDialogColumns(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

QComboBox* NewList(QWidget* parent, const char* name, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    return box;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const QString& caption) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// A caption over its control.
void AddPrompted(QVBoxLayout* layout, QLabel*& label, const QString& caption, QWidget* control) {
    // The label shares the control's parent, so it appears and disappears with the page the
    // control is on. It is handed back through the reference for callers that must hide it
    // separately, as BtnClick does with StyleURLLabel.
    label = new QLabel(caption, control->parentWidget());
    label->setBuddy(control);
    layout->addWidget(label);
    layout->addWidget(control);
}

} // namespace

// ---- The shared part ------------------------------------------------------------------------

TReportDlg::TReportDlg(TXXReport& report, const QString& caption, QWidget* owner)
    : QDialog(owner), report_(report) {
    // The controls are not built here: filling them calls methods of the derived class, which are
    // out of reach while the base constructor runs. Each derived constructor therefore does it.
    setWindowTitle(caption);
    // AskFileName is a replaceable function, so a caller can supply a file name without a file
    // dialog being shown.
    AskFileName = [this](const TReportSaveChoice& choice) { return AskWithFileDialog(this, choice); };
}

// Creates the controls both dialogs share. PickFilter is created and watched but not placed: each
// derived constructor adds it to OptionsLayout where it wants it. The order of layouts matters,
// because the derived classes turn the row number into a layout value.
void TReportDlg::BuildControls(const QStringList& layouts) {
    auto* top = new QHBoxLayout(this);

    auto* left = new QVBoxLayout;
    PickLayout = new QListWidget(this);
    PickLayout->setObjectName("PickLayout");
    PickLayout->addItems(layouts);
    PickLayout->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The horizontal scroll bar is off, so the list has to be as wide as its longest caption plus
    // the frame on both sides and a little spare room. The items must be in the list before this
    // is measured.
    PickLayout->setFixedWidth(PickLayout->sizeHintForColumn(0) + 2 * PickLayout->frameWidth() + 12);
    AddPrompted(left, LayoutPrompt, tr("Report Layout:"), PickLayout);
    connect(PickLayout, &QListWidget::currentRowChanged, this, [this] { BtnClick(); });
    top->addLayout(left);

    auto* middle = new QVBoxLayout;
    OptionsBox = new QGroupBox(tr("Report Options"), this);
    OptionsBox->setObjectName("OptionsBox");
    OptionsLayout = new QVBoxLayout(OptionsBox);
    PickFilter = new QComboBox(OptionsBox);
    PickFilter->setObjectName("PickFilter");
    Watch(PickFilter);
    middle->addWidget(OptionsBox);

    OutputBox = new QGroupBox(tr("Output Options"), this);
    OutputBox->setObjectName("OutputBox");
    auto* output = new QVBoxLayout(OutputBox);
    auto* kinds = new QHBoxLayout;
    ToPrinter = new QRadioButton(tr("Printer"), OutputBox);
    ToPrinter->setObjectName("ToPrinter");
    ToHTML = new QRadioButton(tr("HTML"), OutputBox);
    ToHTML->setObjectName("ToHTML");
    ToPlainText = new QRadioButton(tr("Plain Text"), OutputBox);
    ToPlainText->setObjectName("ToPlainText");
    // The group makes the three output kinds exclusive, so checking one clears the others.
    auto* kindGroup = new QButtonGroup(this);
    for (QRadioButton* b : {ToPrinter, ToHTML, ToPlainText}) {
        kindGroup->addButton(b);
        kinds->addWidget(b);
        Watch(b);
    }
    output->addLayout(kinds);

    OutputPages = new QStackedWidget(OutputBox);
    OutputPages->setObjectName("OutputPages");
    PrinterPage = new QWidget(OutputPages);
    PrinterPageLayout = new QVBoxLayout(PrinterPage);
    PrinterPageLayout->setContentsMargins(0, 0, 0, 0);
    // The row number is stored as StyleKind: 0 for colour, 1 for monochrome. The HTML list below
    // uses the same two numbers and adds 2 for the external stylesheet, so the rows of both lists
    // must stay in this order.
    PrintStyleEdit = NewList(PrinterPage, "PrintStyleEdit", {tr("Use color"), tr("Monochrome")});
    Watch(PrintStyleEdit);
    QLabel* printStyleLabel = nullptr;
    AddPrompted(PrinterPageLayout, printStyleLabel, tr("Difference Highlighting:"), PrintStyleEdit);
    HTMLPage = new QWidget(OutputPages);
    auto* html = new QVBoxLayout(HTMLPage);
    html->setContentsMargins(0, 0, 0, 0);
    HTMLStyleEdit = NewList(HTMLPage, "HTMLStyleEdit",
                            {tr("Use color stylesheet (embedded)"), tr("Use monochrome stylesheet (embedded)"),
                             tr("Use custom stylesheet (external)")});
    Watch(HTMLStyleEdit);
    QLabel* htmlStyleLabel = nullptr;
    AddPrompted(html, htmlStyleLabel, tr("Difference Highlighting:"), HTMLStyleEdit);
    StyleURLEdit = new QLineEdit(HTMLPage);
    StyleURLEdit->setObjectName("StyleURLEdit");
    connect(StyleURLEdit, &QLineEdit::textChanged, this, [this] { BtnClick(); });
    AddPrompted(html, StyleURLLabel, tr("Custom stylesheet URL:"), StyleURLEdit);
    HTMLWrapEdit = NewCheck(HTMLPage, "HTMLWrapEdit", tr("Allow word wrapping"));
    Watch(HTMLWrapEdit);
    html->addWidget(HTMLWrapEdit);
    html->addStretch();
    PlainTextPage = new QWidget(OutputPages);
    // BtnClick selects the page by using OutputKind as its index, so the pages have to be added in
    // the order of the values okPrinter, okHTML and okPlainText.
    OutputPages->addWidget(PrinterPage);
    OutputPages->addWidget(HTMLPage);
    OutputPages->addWidget(PlainTextPage);
    output->addWidget(OutputPages);
    TitleEdit = new QLineEdit(OutputBox);
    TitleEdit->setObjectName("TitleEdit");
    connect(TitleEdit, &QLineEdit::textChanged, this, [this] { BtnClick(); });
    QLabel* titleLabel = nullptr;
    AddPrompted(output, titleLabel, tr("Report Title:"), TitleEdit);
    middle->addWidget(OutputBox);
    top->addLayout(middle, 1);

    auto* buttons = new QVBoxLayout;
    PageSetupBtn = NewButton(this, "PageSetupBtn", tr("Page Setup..."));
    PreviewBtn = NewButton(this, "PreviewBtn", tr("Print Previe&w"));
    PrintBtn = NewButton(this, "PrintBtn", tr("&Print..."));
    SaveAsBtn = NewButton(this, "SaveAsBtn", tr("Save As..."));
    CopyBtn = NewButton(this, "CopyBtn", tr("Copy to Clipboard"));
    ViewBtn = NewButton(this, "ViewBtn", tr("View in Browser"));
    CloseBtn = NewButton(this, "CloseBtn", tr("Close"));
    for (QPushButton* b : {PageSetupBtn, PreviewBtn, PrintBtn, SaveAsBtn, CopyBtn, ViewBtn}) {
        // Push buttons in a QDialog are auto-default, which would let Enter in the title or URL
        // field trigger one of these actions.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    PageSetupBtn->setEnabled(bool(ReportDlgPrinting.PageSetup));
    // Preview needs all three hooks because it prepares the report first and goes on to print when
    // the preview returns true.
    PreviewBtn->setEnabled(ReportDlgPrinting.Prepare && ReportDlgPrinting.Preview && ReportDlgPrinting.Print);
    PrintBtn->setEnabled(ReportDlgPrinting.Prepare && ReportDlgPrinting.Print);
    buttons->addStretch();
    buttons->addWidget(CloseBtn);
    top->addLayout(buttons);
    connect(PageSetupBtn, &QPushButton::clicked, this, [this] { PageSetup(); });
    connect(PreviewBtn, &QPushButton::clicked, this, [this] { Preview(); });
    connect(PrintBtn, &QPushButton::clicked, this, [this] { Print(); });
    connect(SaveAsBtn, &QPushButton::clicked, this, [this] { SaveAs(); });
    connect(CopyBtn, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
    connect(ViewBtn, &QPushButton::clicked, this, [this] { ViewReportInBrowser(); });
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// The Watch overloads send a control's change signal to BtnClick. A new option that is not watched
// would reach the report only with the next change elsewhere or when an action button is pressed.
void TReportDlg::Watch(QCheckBox* box) {
    connect(box, &QCheckBox::toggled, this, [this] { BtnClick(); });
}

void TReportDlg::Watch(QComboBox* box) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] { BtnClick(); });
}

void TReportDlg::Watch(QRadioButton* button) {
    // Switching between radio buttons emits toggled twice, once for the button going off and once
    // for the one going on. Only the second is acted on, so one switch leads to one BtnClick.
    connect(button, &QRadioButton::toggled, this, [this](bool on) {
        if (on) BtnClick();
    });
}

// Copies the report into the controls. Setting a control emits its change signal, and without
// filling_ the first one would make BtnClick write the controls not yet filled, such as an empty
// title, over the report's values.
void TReportDlg::FillControls() {
    filling_ = true;
    ToPrinter->setChecked(report_.OutputKind == okPrinter);
    ToHTML->setChecked(report_.OutputKind == okHTML);
    ToPlainText->setChecked(report_.OutputKind == okPlainText);
    // The printer has no external style sheet: it shows colour then.
    PrintStyleEdit->setCurrentIndex(report_.StyleKind == 1 ? 1 : 0);
    // Values above 2 fall back to the first row. With StyleKind 2 the printer list shows row 0 and
    // this list row 2; BtnClick then writes back only the list that belongs to the chosen output.
    HTMLStyleEdit->setCurrentIndex(report_.StyleKind <= 2 ? report_.StyleKind : 0);
    StyleURLEdit->setText(QString::fromStdString(report_.StyleURL));
    HTMLWrapEdit->setChecked(report_.HTMLWrap);
    TitleEdit->setText(QString::fromStdU16String(report_.Title));
    FillOwnControls();
    filling_ = false;
    // The signals were ignored during filling, so this one call sets which controls are visible
    // and enabled. It also writes any fallback chosen above back into the report.
    BtnClick();
}

// The single path from the controls to the report. The derived class writes first, because
// PrintStyleAllowed and UpdateOwnControls below read the layout from the report, not from the
// list.
void TReportDlg::BtnClick() {
    if (filling_) return;
    WriteOwnControls();
    report_.OutputKind = ToHTML->isChecked() ? okHTML : ToPlainText->isChecked() ? okPlainText : okPrinter;
    // Two lists share StyleKind, and only the one for the active output writes it; plain text
    // leaves it alone. For example, with HTML row 2 chosen, switching to the printer with its row
    // 0 makes StyleKind 0, and switching back makes it 2 again because the HTML list kept its row.
    if (report_.OutputKind == okPrinter)
        report_.StyleKind = static_cast<uint8_t>(PrintStyleEdit->currentIndex());
    else if (report_.OutputKind == okHTML)
        report_.StyleKind = static_cast<uint8_t>(HTMLStyleEdit->currentIndex());
    report_.StyleURL = StyleURLEdit->text().toStdString();
    report_.HTMLWrap = HTMLWrapEdit->isChecked();
    report_.Title = TitleEdit->text().toStdU16String();

    const bool printer = report_.OutputKind == okPrinter;
    for (QPushButton* b : {PageSetupBtn, PreviewBtn, PrintBtn})
        b->setVisible(printer);
    SaveAsBtn->setVisible(!printer);
    CopyBtn->setVisible(!printer);
    ViewBtn->setVisible(report_.OutputKind == okHTML);
    OutputPages->setCurrentIndex(report_.OutputKind);
    // Row 2 is the external stylesheet, the one choice that needs a URL. The text is kept in the
    // report even while the field is hidden.
    const bool custom = HTMLStyleEdit->currentIndex() == 2;
    StyleURLLabel->setVisible(custom);
    StyleURLEdit->setVisible(custom);
    PrintStyleEdit->setEnabled(PrintStyleAllowed());
    UpdateOwnControls();
}

// Runs a job on a worker thread and returns once it is done; false means it failed and the user
// has been told. The dialog is disabled meanwhile, so the user cannot change the report through
// the controls while the job reads it.
bool TReportDlg::RunReportJob(const std::function<void()>& job) {
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    std::string error;
    try {
        TWaitThread* thread = nullptr;
        RunInThreadAndWait(thread, nullptr, [&job](void*) { job(); });
        ok = true;
    } catch (const std::exception& e) {
        error = ExceptionMessageText(e);
    }
    // Reached after success and after a caught exception alike. The cursor and the window are
    // restored before the error box appears, so the box does not open under a wait cursor over a
    // disabled dialog.
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    if (!ok) ShowErrorBox(MsgDlgCaption(mtError), error);
    return ok;
}

// Like the other actions, it first writes the controls into the report once more. It returns false
// and leaves the dialog open when the user cancels or saving fails; only a completed save closes
// the dialog.
bool TReportDlg::SaveAs() {
    BtnClick();
    const std::string name = AskFileName(SaveChoice());
    if (name.empty()) return false;
    if (!RunReportJob([this, &name] { report_.SaveToFile(name); })) return false;
    accept();
    return true;
}

bool TReportDlg::CopyToClipboard() {
    BtnClick();
    std::u16string text;
    // Only the rendering runs on the worker thread. The clipboard is filled afterwards on the
    // calling thread, because Qt's clipboard belongs to the GUI thread.
    if (!RunReportJob([this, &text] { report_.RenderForClipboard(text, nullptr); })) return false;
    // The first argument carries the markup as UTF-8 and is empty for other kinds of output; the
    // second always carries the rendered text.
    PutReportOnClipboard(report_.OutputKind == okHTML ? QString::fromStdU16String(text).toStdString() : std::string(),
                         text);
    accept();
    return true;
}

// Does not call accept, so the dialog stays open and the user can change options and view the
// report again.
bool TReportDlg::ViewReportInBrowser() {
    BtnClick();
    return RunReportJob([this] { ViewInBrowser(report_); });
}

// Does not switch threads: it calls the step right where it is and must itself be called on the
// main thread. What it adds is turning an exception into an error box and the result false, so
// callers handle a failure and a cancelled step alike.
bool TReportDlg::RunOnMainThread(const std::function<bool()>& step) {
    try {
        return step();
    } catch (const std::exception& e) {
        ShowErrorBox(MsgDlgCaption(mtError), ExceptionMessageText(e));
        return false;
    }
}

bool TReportDlg::PageSetup() {
    BtnClick();
    if (!ReportDlgPrinting.PageSetup) return false;
    return RunOnMainThread([this] { return ReportDlgPrinting.PageSetup(report_, this); });
}

// Runs prepare, preview and print in that order and stops at the first that fails or returns
// false. Leaving the preview with false therefore prints nothing and keeps this dialog open.
bool TReportDlg::Preview() {
    BtnClick();
    if (!ReportDlgPrinting.Prepare || !ReportDlgPrinting.Preview) return false;
    if (!PreparePrinter()) return false;
    if (!RunOnMainThread([this] { return ReportDlgPrinting.Preview(report_, this); })) return false;
    return PrintPrepared();
}

bool TReportDlg::Print() {
    BtnClick();
    if (!ReportDlgPrinting.Prepare) return false;
    if (!PreparePrinter()) return false;
    return PrintPrepared();
}

// Preparation has two stages. The Prepare hook runs on the calling thread and returns a job, which
// then runs on the worker thread.
bool TReportDlg::PreparePrinter() {
    std::function<void()> job;
    if (!RunOnMainThread([this, &job] {
            // The step returns true even when the hook hands back an empty job: only an exception
            // counts as failure here.
            job = ReportDlgPrinting.Prepare(report_);
            return true;
        }))
        return false;
    // An empty job means there is nothing left to do on the worker thread, and that is a success.
    return !job || RunReportJob(job);
}

// The last stage of both Print and Preview; PreparePrinter must have succeeded before. The dialog
// closes only when the Print hook returns true.
bool TReportDlg::PrintPrepared() {
    if (!ReportDlgPrinting.Print) return false;
    if (!RunOnMainThread([this] { return ReportDlgPrinting.Print(report_, this, KeepsPrinter()); }))
        return false;
    accept();
    return true;
}

// ---- The folder comparison report ------------------------------------------------------------

namespace {

// Ties a check box member of the dialog to its bit in the report's column mask. Box is a pointer
// to member, so one static table serves every dialog instance through this->*c.Box.
struct TColumnBox {
    QCheckBox* TDCReportDlg::*Box;
    uint16_t Bit;
    const char* Name;
    const char* Caption;
};
// Creating, filling and reading the boxes all loop over this table, so a new column needs a member
// and a row here and no further code in the dialog. The row order is the order on screen.
const TColumnBox ColumnBoxes[] = {
    {&TDCReportDlg::VersionColEdit, dcVersion, "VersionColEdit", "Version"},
    {&TDCReportDlg::SizeColEdit, dcSize, "SizeColEdit", "Size"},
    {&TDCReportDlg::CRCColEdit, dcCRC, "CRCColEdit", "CRC"},
    {&TDCReportDlg::TimestampColEdit, dcModified, "TimestampColEdit", "Modified"},
    {&TDCReportDlg::AttributesColEdit, dcAttributes, "AttributesColEdit", "Attributes"},
};

} // namespace

TDCReportDlg::TDCReportDlg(TDirectoryComparisonReport& report, QWidget* owner)
    : TReportDlg(report, tr("Folder Comparison Report"), owner), dc_(report) {
    setObjectName("DCReportDlg");
    // The row number is cast straight to LayoutKind, so these captions must follow the values from
    // dlSideBySide to dlXML.
    BuildControls({tr("Side-by-side"), tr("Summary List"), tr("XML Dump")});
    // The combo box index is the display filter number, so every filter is added, in order and
    // without gaps.
    for (uint8_t i = 0; i < DisplayFilterCount; ++i)
        PickFilter->addItem(tr(DisplayFilterRow(i).Name));
    OptionsLayout->addWidget(PickFilter);
    ColumnsBox = new QGroupBox(tr("Columns"), OptionsBox);
    ColumnsBox->setObjectName("ColumnsBox");
    auto* columns = new QVBoxLayout(ColumnsBox);
    for (const TColumnBox& c : ColumnBoxes) {
        this->*c.Box = NewCheck(ColumnsBox, c.Name, tr(c.Caption));
        columns->addWidget(this->*c.Box);
        Watch(this->*c.Box);
    }
    OptionsLayout->addWidget(ColumnsBox);
    PrinterPageLayout->addStretch();
    // Has to come last, because filling and the BtnClick at its end touch every control created
    // above.
    FillControls();
}

void TDCReportDlg::FillOwnControls() {
    // A layout above dlXML, as a stored setting might hold, falls back to side by side; an unknown
    // display filter falls back to the first.
    PickLayout->setCurrentRow(dc_.LayoutKind <= dlXML ? int(dc_.LayoutKind) : int(dlSideBySide));
    PickFilter->setCurrentIndex(dc_.DisplayFilter < DisplayFilterCount ? dc_.DisplayFilter : 0);
    for (const TColumnBox& c : ColumnBoxes)
        (this->*c.Box)->setChecked((dc_.Columns & c.Bit) != 0);
}

void TDCReportDlg::WriteOwnControls() {
    // Qt reports -1 when nothing is selected. Without the max, the cast to uint8_t would turn that
    // into 255.
    dc_.LayoutKind = static_cast<uint8_t>(std::max(0, PickLayout->currentRow()));
    dc_.SetDisplayFilter(static_cast<uint8_t>(std::max(0, PickFilter->currentIndex())));
    // The mask is built from zero, so a column bit without a box in the table is not carried over.
    uint16_t columns = 0;
    for (const TColumnBox& c : ColumnBoxes)
        if ((this->*c.Box)->isChecked()) columns |= c.Bit;
    dc_.SetColumns(columns);
}

bool TDCReportDlg::PrintStyleAllowed() const {
    return dc_.LayoutKind == dlSideBySide;
}

TReportSaveChoice TDCReportDlg::SaveChoice() const {
    // The output kind is tested before the layout: an XML layout written as HTML is offered as an
    // HTML file. XML and text choices matter only for plain text output, as the save button is
    // hidden for the printer.
    if (dc_.OutputKind == okHTML) return HtmlChoice;
    if (dc_.LayoutKind == dlXML) return XmlChoice;
    return TextChoice;
}

// ---- The file differences report ------------------------------------------------------------

namespace {

// The layout list's rows; side by side stands for both of its layouts.
constexpr uint8_t RowLayouts[] = {flOverUnder, flSideBySideNumbered, flComposite, flPatch, flStatistics, flXML};
// The position in this array is also the number stored as FCFilter and the first four rows of
// PickFilter. Reordering it would change the meaning of settings already stored.
const uint16_t NamedFilters[] = {lfAllLines, lfJustDifferences, lfDifferencesWithContext, lfJustMatching};

// The reverse of RowLayouts. flSideBySide has no row of its own and maps to row 1, the row of its
// numbered form; an unknown layout lands there too. The bound 6 must match the length of
// RowLayouts.
int LayoutRow(uint8_t layout) {
    if (layout == flSideBySide) return 1;
    for (int i = 0; i < 6; ++i)
        if (RowLayouts[i] == layout) return i;
    return 1;
}

} // namespace

TFCReportDlg::TFCReportDlg(TFileComparisonReport& report, QWidget* owner)
    : TReportDlg(report, tr("File Differences Report"), owner), fc_(report) {
    setObjectName("FCReportDlg");
    // These captions run parallel to RowLayouts: row 3 is "Patch" here and flPatch there. A change
    // to one needs the same change in the other.
    BuildControls({tr("Over/under"), tr("Side-by-side"), tr("Composite"), tr("Patch"), tr("Statistics"),
                   tr("XML Dump")});
    PrintSelection = NewCheck(OptionsBox, "PrintSelection", tr("Just Selection"));
    IgnoreUnimportantEdit = NewCheck(OptionsBox, "IgnoreUnimportantEdit", tr("Ignore Unimportant"));
    Watch(PrintSelection);
    Watch(IgnoreUnimportantEdit);
    OptionsLayout->addWidget(PrintSelection);
    OptionsLayout->addWidget(IgnoreUnimportantEdit);
    OptionsLayout->addWidget(PickFilter);

    SubOptions = new QStackedWidget(OptionsBox);
    SubOptions->setObjectName("SubOptions");
    auto* none = new QWidget(SubOptions);
    auto* sbs = new QWidget(SubOptions);
    auto* sbsLayout = new QVBoxLayout(sbs);
    sbsLayout->setContentsMargins(0, 0, 0, 0);
    IncLineNums = NewCheck(sbs, "IncLineNums", tr("Include Line Numbers"));
    Watch(IncLineNums);
    sbsLayout->addWidget(IncLineNums);
    sbsLayout->addStretch();
    auto* patch = new QWidget(SubOptions);
    auto* patchLayout = new QVBoxLayout(patch);
    patchLayout->setContentsMargins(0, 0, 0, 0);
    // The entries follow the patch styles from psNormal to psClassic. FillOwnControls subtracts 1
    // to get the row and WriteOwnControls adds psNormal to get the style, so the round trip relies
    // on psNormal being 1.
    PickPatch =
        NewList(patch, "PickPatch", {tr("Normal diff"), tr("Context diff"), tr("Unified diff"), tr("ZV Classic")});
    Watch(PickPatch);
    QLabel* patchLabel = nullptr;
    AddPrompted(patchLayout, patchLabel, tr("Patch Style"), PickPatch);
    patchLayout->addStretch();
    auto* stats = new QWidget(SubOptions);
    auto* statsLayout = new QVBoxLayout(stats);
    statsLayout->setContentsMargins(0, 0, 0, 0);
    DescriptiveStats = new QRadioButton(tr("Descriptive"), stats);
    DescriptiveStats->setObjectName("DescriptiveStats");
    TabularStats = new QRadioButton(tr("CSV (Comma delimited)"), stats);
    TabularStats->setObjectName("TabularStats");
    // No button group is needed: radio buttons with the same parent are exclusive by default in
    // Qt, and both belong to the stats page.
    for (QRadioButton* b : {DescriptiveStats, TabularStats}) {
        statsLayout->addWidget(b);
        Watch(b);
    }
    statsLayout->addStretch();
    // The order gives the page numbers UpdateOwnControls uses: 0 for no extra options, 1 side by
    // side, 2 patch, 3 statistics.
    for (QWidget* page : {none, sbs, patch, stats})
        SubOptions->addWidget(page);
    OptionsLayout->addWidget(SubOptions);
    OptionsLayout->addStretch();

    // Placed on the printer page, so wrapping is offered only while the printer is the chosen
    // output. The button's index is the WrapMode value.
    WrapLines = new QGroupBox(tr("Wrap Lines"), PrinterPage);
    WrapLines->setObjectName("WrapLines");
    auto* wrap = new QVBoxLayout(WrapLines);
    const QString wrapCaptions[] = {tr("No wrap"), tr("Wrap words"), tr("Wrap characters")};
    for (int i = 0; i < 3; ++i) {
        WrapButtons[i] = new QRadioButton(wrapCaptions[i], WrapLines);
        WrapButtons[i]->setObjectName(QString("WrapButton%1").arg(i));
        wrap->addWidget(WrapButtons[i]);
        Watch(WrapButtons[i]);
    }
    PrinterPageLayout->addWidget(WrapLines);
    PrinterPageLayout->addStretch();
    FillControls();
}

void TFCReportDlg::FillOwnControls() {
    PickLayout->setCurrentRow(LayoutRow(fc_.LayoutKind));
    // Checked for every layout except the unnumbered one, so a user coming from another layout,
    // say Patch, gets line numbers when switching to side by side.
    IncLineNums->setChecked(fc_.LayoutKind != flSideBySide);
    // A style outside psNormal to psClassic shows as the last entry, psClassic.
    PickPatch->setCurrentIndex(fc_.PatchStyle >= psNormal && fc_.PatchStyle <= psClassic ? fc_.PatchStyle - 1
                                                                                         : psClassic - 1);
    DescriptiveStats->setChecked(fc_.StatsStyle != ssCSV);
    TabularStats->setChecked(fc_.StatsStyle == ssCSV);
    PrintSelection->setChecked(fc_.JustSelection);
    IgnoreUnimportantEdit->setChecked(fc_.IgnoreUnimportant);
    WrapButtons[fc_.WrapMode <= 2 ? fc_.WrapMode : 0]->setChecked(true);

    // filters_ runs parallel to the rows of PickFilter, and WriteOwnControls looks the chosen
    // filter up by row. Both are rebuilt together so that the indexes keep matching.
    filters_.assign(std::begin(NamedFilters), std::end(NamedFilters));
    PickFilter->clear();
    for (uint16_t f : filters_)
        PickFilter->addItem(QString::fromStdString(LineFilterText(f)));
    // A custom filter becomes a fifth row after the four named ones; zero means there is none.
    if (fc_.CustomLineFilter != 0) {
        filters_.push_back(fc_.CustomLineFilter);
        PickFilter->addItem(QString::fromStdString(LineFilterText(fc_.CustomLineFilter)));
    }
    int row = 0;
    // Row 0 is shown when no filter equals the report's. The loop does not stop at a match, so a
    // custom filter equal to a named one selects the later, custom row.
    for (size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i] == fc_.LineFilter) row = static_cast<int>(i);
    PickFilter->setCurrentIndex(row);
}

void TFCReportDlg::WriteOwnControls() {
    // Clamping keeps the index inside RowLayouts; a missing selection, -1, becomes row 0.
    const int row = std::clamp(PickLayout->currentRow(), 0, 5);
    uint8_t layout = RowLayouts[row];
    // One row stands for two layouts, and the check box decides between them: row 1 gives
    // flSideBySideNumbered when it is checked and flSideBySide when it is not.
    if (layout == flSideBySideNumbered && !IncLineNums->isChecked()) layout = flSideBySide;
    fc_.SetLayout(layout);
    fc_.PatchStyle = PickPatch->currentIndex() + psNormal;
    fc_.StatsStyle = TabularStats->isChecked() ? ssCSV : ssDescriptive;
    const int filter = PickFilter->currentIndex();
    // With no current row the report keeps the filter it has.
    if (filter >= 0 && static_cast<size_t>(filter) < filters_.size()) fc_.SetLineFilter(filters_[filter]);
    fc_.SetJustSelection(PrintSelection->isChecked());
    fc_.SetIgnoreUnimportant(IgnoreUnimportantEdit->isChecked());
    // WrapMode stays as it is when none of the buttons is checked.
    for (uint8_t i = 0; i < 3; ++i)
        if (WrapButtons[i]->isChecked()) fc_.WrapMode = i;
}

// Called at the end of BtnClick, after WriteOwnControls has put the layout into the report.
void TFCReportDlg::UpdateOwnControls() {
    const uint8_t layout = fc_.LayoutKind;
    SubOptions->setCurrentIndex(layout == flSideBySide || layout == flSideBySideNumbered ? 1
                                : layout == flPatch                                      ? 2
                                : layout == flStatistics                                 ? 3
                                                                                         : 0);
    // The comparison with flComposite relies on the numeric order of the layouts, as does
    // PrintStyleAllowed below. A new layout value placed below or above flComposite changes which
    // controls it gets.
    PickFilter->setVisible(layout <= flComposite || layout == flXML);
    // Without selected ranges there is nothing to restrict the report to, so the box is greyed
    // out.
    PrintSelection->setEnabled(!fc_.SelectionRanges.empty());
    IgnoreUnimportantEdit->setEnabled(layout != flStatistics);
}

bool TFCReportDlg::PrintStyleAllowed() const {
    return fc_.LayoutKind <= flComposite;
}

TReportSaveChoice TFCReportDlg::SaveChoice() const {
    if (fc_.OutputKind == okHTML) return HtmlChoice;
    if (fc_.LayoutKind == flXML) return XmlChoice;
    // Statistics get the CSV choice only in tabular style; the descriptive form is saved as plain
    // text.
    if (fc_.LayoutKind == flStatistics && fc_.StatsStyle == ssCSV) return CsvChoice;
    return TextChoice;
}

// ---- Stored options ---------------------------------------------------------------------------

namespace {

const char* const kReportsKey = "\\Reports";

// Reads the values that are present into the fields they belong to.
class TSettingsReader {
public:
    // A value missing from the store leaves its field untouched, so whatever the report holds
    // before loading serves as the default.
    explicit TSettingsReader(TZVSettings& store) : store_(store) {}
    // The number is cast to the field's type without a range check. Fields with limits are checked
    // by the code that uses them, as FillOwnControls does with its fallbacks.
    template <class T> void Int(const std::string& name, T& field) {
        if (store_.ValueExists(name)) field = static_cast<T>(store_.ReadInteger(name));
    }
    void Bool(const std::string& name, bool& field) {
        if (store_.ValueExists(name)) field = store_.ReadBool(name);
    }
    void String(const std::string& name, std::string& field) {
        if (store_.ValueExists(name)) field = store_.ReadString(name);
    }
    // An empty stored title counts as missing. If the user clears the title, the empty text is
    // stored, but the next load keeps the title the report already has.
    void Title(const std::string& name, std::u16string& field) {
        if (store_.ValueExists(name) && !store_.ReadString(name).empty())
            field = QString::fromStdString(store_.ReadString(name)).toStdU16String();
    }
    // Hundredths of an inch.
    void Margin(const std::string& name, double& field) {
        if (store_.ValueExists(name)) field = store_.ReadInteger(name) / 100.0;
    }

private:
    TZVSettings& store_;
};

// What both reports keep under their prefix ("DC" or "FC") and in common.
void ReadCommon(TSettingsReader& in, TXXReport& report, const std::string& prefix) {
    // Names without the prefix are shared by both reports, so the dialog closed last decides the
    // printer, header font, word wrapping and stylesheet URL for both. The rest is separate, such
    // as "DCPaperSize" and "FCPaperSize".
    in.String("PrinterName", report.PrinterName);
    in.String("ReportFont1", report.HeaderFont);
    in.Int(prefix + "PaperSize", report.PaperSize);
    in.Title(prefix + "Title", report.Title);
    in.Int(prefix + "Output", report.OutputKind);
    in.Int(prefix + "Orientation", report.Orientation);
    in.Margin(prefix + "LMargin", report.LeftMargin);
    in.Margin(prefix + "RMargin", report.RightMargin);
    in.Margin(prefix + "TMargin", report.TopMargin);
    in.Margin(prefix + "BMargin", report.BottomMargin);
    in.Int(prefix + "StyleKind", report.StyleKind);
    in.Bool("HTMLWrap", report.HTMLWrap);
    in.String("StyleURL", report.StyleURL);
}

// The names and units must match those in ReadCommon, or a value is stored that no load finds.
void WriteCommon(TZVSettings& out, const TXXReport& report, const std::string& prefix) {
    out.WriteString("PrinterName", report.PrinterName);
    out.WriteString("ReportFont1", report.HeaderFont);
    out.WriteInteger(prefix + "PaperSize", report.PaperSize);
    out.WriteString(prefix + "Title", QString::fromStdU16String(report.Title).toStdString());
    out.WriteInteger(prefix + "Output", report.OutputKind);
    out.WriteInteger(prefix + "Orientation", report.Orientation);
    const std::pair<const char*, double> margins[] = {{"LMargin", report.LeftMargin},
                                                      {"RMargin", report.RightMargin},
                                                      {"TMargin", report.TopMargin},
                                                      {"BMargin", report.BottomMargin}};
    // Margins are rounded, not truncated: 0.29 * 100 comes out slightly below 29 in floating point
    // and would otherwise be stored as 28.
    for (const auto& [name, inches] : margins)
        out.WriteInteger(prefix + name, static_cast<int32_t>(std::lround(inches * 100)));
    out.WriteInteger(prefix + "StyleKind", report.StyleKind);
    out.WriteBool("HTMLWrap", report.HTMLWrap);
    out.WriteString("StyleURL", report.StyleURL);
}

// Loads or stores under \Reports; a failure to read is logged, one to write
// is reported once per run.
void WithReportsKey(bool writing, const std::function<void(TZVSettings&)>& body) {
    // Without a settings store, loading leaves the report as it is and storing does nothing.
    if (!GlobalSettings) return;
    try {
        TSettingsKeyGuard key(*GlobalSettings, kReportsKey);
        body(*GlobalSettings);
        // Closed explicitly inside the try, so that an exception from closing is handled below
        // like one from reading or writing.
        key.Close();
    } catch (const std::exception& e) {
        if (writing)
            ReportSettingsError(e);
        else
            LogException(e, llInfo);
    }
}

// The custom line filter's stored bits: matching, differences, left only,
// right only, context.
constexpr std::pair<uint16_t, int32_t> FilterFlagBits[] = {
    {0x0001, 0x10}, {0x0008, 0x20}, {0x0002, 0x40}, {0x0004, 0x80}, {lfContext, 0x2000}};

} // namespace

// The layout is taken over unchecked, since the dialog falls back to side by side for an unknown
// one. Display filter and columns are not among the stored values.
void LoadFolderReportSettings(TDirectoryComparisonReport& report) {
    WithReportsKey(false, [&](TZVSettings& store) {
        TSettingsReader in(store);
        ReadCommon(in, report, "DC");
        in.String("DCFont", report.BodyFont);
        in.Int("DCLayout", report.LayoutKind);
    });
}

void StoreFolderReportSettings(const TDirectoryComparisonReport& report) {
    WithReportsKey(true, [&](TZVSettings& store) {
        TSettingsBatchGuard batch(store);
        WriteCommon(store, report, "DC");
        store.WriteString("DCFont", report.BodyFont);
        store.WriteInteger("DCLayout", report.LayoutKind);
        batch.End();
    });
}

void LoadFileReportSettings(TFileComparisonReport& report) {
    WithReportsKey(false, [&](TZVSettings& store) {
        TSettingsReader in(store);
        ReadCommon(in, report, "FC");
        in.String("ReportFont2", report.BodyFont);
        in.Bool("PageBreaks", report.PageBreaks);
        // Read into a local first, so the value can be checked and then set through SetLayout. If
        // nothing is stored, the report's own layout passes through, and an unknown one becomes
        // numbered side by side.
        uint8_t layout = report.LayoutKind;
        in.Int("FCLayout", layout);
        report.SetLayout(layout <= flXML ? layout : uint8_t(flSideBySideNumbered));
        in.Int("PatchOption", report.PatchStyle);
        in.Int("StatsOption", report.StatsStyle);
        in.Int("WrapMode", report.WrapMode);
        // Values 0 to 3 are positions in NamedFilters, and 4 means a custom filter whose bits are
        // in FCFilterFlags. Any other value, or 4 without flags, keeps the report's filter.
        if (store.ValueExists("FCFilter")) {
            const int32_t named = store.ReadInteger("FCFilter");
            if (named >= 0 && named < 4) {
                report.SetLineFilter(NamedFilters[named]);
            } else if (named == 4 && store.ValueExists("FCFilterFlags")) {
                const int32_t flags = store.ReadInteger("FCFilterFlags");
                uint16_t filter = 0;
                // Translates stored flags to filter bits: flags 0x30 hold 0x10 and 0x20, which
                // give 0x0001 and 0x0008, so the filter is 0x0009.
                for (const auto& [bit, flag] : FilterFlagBits)
                    if (flags & flag) filter |= bit;
                if ((filter & lfAllLines) == lfAllLines) filter |= lfContext;
                // Flags that select no kind of line, such as 0, would make an empty report, so the
                // filter is then left unchanged.
                if (filter & lfAllLines) report.SetLineFilter(filter);
            }
        }
    });
    // These two belong to a single run and are not stored. They are reset outside the callback, so
    // it happens even when there is no settings store or reading fails.
    report.MultipleComparisons = false;
    report.SetJustSelection(false);
}

void StoreFileReportSettings(const TFileComparisonReport& report) {
    WithReportsKey(true, [&](TZVSettings& store) {
        TSettingsBatchGuard batch(store);
        WriteCommon(store, report, "FC");
        store.WriteString("ReportFont2", report.BodyFont);
        store.WriteBool("PageBreaks", report.PageBreaks);
        store.WriteInteger("FCLayout", report.LayoutKind);
        store.WriteInteger("PatchOption", report.PatchStyle);
        store.WriteInteger("StatsOption", report.StatsStyle);
        store.WriteInteger("WrapMode", report.WrapMode);
        // The patch layout sets its own filter while it is prepared.
        if (report.LayoutKind != flPatch) {
            // A named filter is stored by position, for instance 2 for lfDifferencesWithContext.
            // Flags left from an earlier custom filter may stay in the store, as loading looks at
            // them only when FCFilter is 4.
            const auto named = std::find(std::begin(NamedFilters), std::end(NamedFilters), report.LineFilter);
            if (named != std::end(NamedFilters)) {
                store.WriteInteger("FCFilter", static_cast<int32_t>(named - std::begin(NamedFilters)));
            } else {
                int32_t flags = 0;
                // The reverse of the translation in LoadFileReportSettings, using the same table:
                // filter 0x0009 becomes flags 0x30.
                for (const auto& [bit, flag] : FilterFlagBits)
                    if (report.LineFilter & bit) flags |= flag;
                store.WriteInteger("FCFilter", 4);
                store.WriteInteger("FCFilterFlags", flags);
            }
        }
        batch.End();
    });
}

// Finds the first display filter with exactly this mask; a mask that belongs to no filter gives
// number 1.
uint8_t DisplayFilterForMask(uint8_t displayMask) {
    for (uint8_t i = 0; i < DisplayFilterCount; ++i)
        if (DisplayFilterRow(i).Mask == displayMask) return i;
    return 1;
}

void ShowFolderReportDialog(TDirectoryComparisonReport& report, uint8_t displayMask, QWidget* owner) {
    LoadFolderReportSettings(report);
    // The mask passed in decides the display filter. It is set after loading and before the dialog
    // is built, because the constructor copies the report into the controls.
    report.SetDisplayFilter(DisplayFilterForMask(displayMask));
    {
        TDCReportDlg dlg(report, owner);
        dlg.exec();
    }
    // The result of exec is not looked at, so the options are kept however the dialog was closed,
    // including with Close.
    StoreFolderReportSettings(report);
}

// The order matters: loading replaces the line filter and clears MultipleComparisons, so the
// caller's values have to be applied after it.
void ShowFileReportDialog(TFileComparisonReport& report, uint16_t lineFilter, bool multiple, QWidget* owner) {
    LoadFileReportSettings(report);
    // A filter whose low byte is zero names no lines and leaves the stored filter in force;
    // 0x0008, for example, replaces it.
    if (lineFilter & 0x00FF) report.SetLineFilter(lineFilter);
    if (multiple) report.MultipleComparisons = true;
    {
        TFCReportDlg dlg(report, owner);
        dlg.exec();
    }
    StoreFileReportSettings(report);
}
