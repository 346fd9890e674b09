/*
 * Runs the modal dialog that edits a set of text comparison rules, on four tabbed pages. The
 * constructor builds the pages and loads the set into the controls, with the classifications and
 * weights copied into working lists. The button handlers change only those lists and the rows that
 * show them, so row numbers and list indexes have to stay in step. OK checks the fields, then
 * writes controls and lists back into the set; Cancel leaves the set as it was. The last functions
 * hook this dialog and two others into the rules code, and a replaceable function, kept under a
 * lock, can stand in for the file dialog.
 */
#include "dlgRuleFreeForm.h"

#include "dlgCodePage.h"
#include "dlgEdtCriteria.h"
#include "dlgEdtWeight.h"
#include "dlgRuleParts.h"
#include "dlgRulePlugin.h"
#include "ruleFreeForm.h"
#include "zvLog.h"
#include "zvProcess.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace {

// Tab indexes as the page control numbers them. They hold only while the constructor builds the
// pages in this same order, since each build method appends its own tab.
enum TPage { pgGeneral = 0, pgImportance = 1, pgAlignment = 2, pgConversion = 3 };

// Indexed by list number: 0 is the unimportant text, 1 the string literals. The same captions head
// the group boxes and the dialog that edits an entry of that list.
const char* const kGroupCaptions[2] = {"Unimportant Text", "String Literals"};
// Both filters match by name alone, so they differ only through the comparison with this string in
// SetUpProgramBrowser. Its text must reach that comparison unchanged.
const char* const kExecutableFilter = "Executable files (*)";
const char* const kAllFilesFilter = "All files (*)";
constexpr int kSkewStep = 50;

// Guards programBrowser, which is written by SetProgramBrowser and copied by BrowseForProgram.
std::mutex browserLock;
TProgramBrowser programBrowser;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The parent owns the box and the layout only places it, so nothing here has to be deleted by the
// caller. The object name lets the control be found from outside.
QCheckBox* AddCheck(QLayout* layout, QWidget* parent, const char* caption, const char* name) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    layout->addWidget(box);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// A file name made one argument of a converter command: quoted when it holds
// blanks or quotes, and any "%" doubled so that it stays a "%".
QString CommandArgument(const QString& path) {
    // Percent signs are doubled first, so the early return hands them back doubled as well. The
    // path /opt/my tool/50% has a blank and becomes "/opt/my tool/50%%" with the quotes, while
    // /opt/50% becomes /opt/50%% without them. An empty path gives a pair of quotes, which is
    // still one argument.
    QString escaped = path;
    escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
    if (!escaped.contains(QLatin1Char(' ')) && !escaped.contains(QLatin1Char('\t')) &&
        !escaped.contains(QLatin1Char('"')) && !escaped.contains(QLatin1Char('\n')) && !escaped.isEmpty())
        return escaped;
    // Inner quotes are doubled before the outer pair is added; the other way round the outer
    // quotes would be doubled too. The name a"b comes out as "a""b".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// An empty result stands for a cancelled dialog, and BrowseBtnClick then leaves its field alone.
QString RunFileDialog(QWidget* owner, const QString& initial) {
    QFileDialog dialog(owner, QStringLiteral("Browse for Application"));
    SetUpProgramBrowser(dialog, initial);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString BrowseForProgram(QWidget* owner, const QString& initial) {
    TProgramBrowser browser;
    {
        // The lock is held only for the copy. The browser itself may wait for the user as long as
        // it likes, and may even call SetProgramBrowser, without blocking on this mutex.
        std::lock_guard g(browserLock);
        browser = programBrowser;
    }
    return browser ? browser(owner, initial) : RunFileDialog(owner, initial);
}

// Setting the current row also selects it in a list with single selection. The selection change
// reaches UpdateControls through the signal connected in BuildImportancePage.
void SetSelectedRow(QListWidget* list, int row) {
    list->clearSelection();
    list->setCurrentRow(row);
}

} // namespace

void SetUpProgramBrowser(QFileDialog& dialog, const QString& initial) {
    // Executable files are told by their permission, which only Qt's own
    // dialog can filter on.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QString::fromLatin1(kExecutableFilter), QString::fromLatin1(kAllFilesFilter)});
    // AllDirs keeps directories visible whatever the name filter says, and NoDot hides "." but
    // leaves ".." for going up. The Executable flag is added only for the first filter, so
    // choosing "All files" drops the permission test again.
    auto applyFilter = [&dialog](const QString& filter) {
        QDir::Filters filters = QDir::AllDirs | QDir::Files | QDir::NoDot;
        if (filter == QLatin1String(kExecutableFilter)) filters |= QDir::Executable;
        dialog.setFilter(filters);
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, applyFilter);
    // Selecting a filter from code does not send filterSelected, which reports the user's choice.
    // The lambda is therefore called by hand, or the dialog would open without the permission
    // test.
    dialog.selectNameFilter(QString::fromLatin1(kExecutableFilter));
    applyFilter(QString::fromLatin1(kExecutableFilter));
    // Only an absolute path moves the dialog to another directory. With /usr/bin/conv it opens in
    // /usr/bin with conv filled in; with plain conv it stays where it is and just fills in the
    // name.
    if (!initial.isEmpty()) {
        const QFileInfo info(initial);
        if (info.isAbsolute()) dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
}

// Replaces the file dialog for later browse clicks. An empty browser brings the built-in one back,
// because BrowseForProgram falls back to RunFileDialog when its copy is empty.
void SetProgramBrowser(TProgramBrowser browser) {
    std::lock_guard g(browserLock);
    programBrowser = std::move(browser);
}

// All controls have to exist before FormShow runs at the end, because it fills the four pages and
// finishes with UpdateControls, which reads controls from each of them.
TFreeFormPropertiesDlg::TFreeFormPropertiesDlg(QWidget* owner, TFreeForm1Rules& rules)
    : QDialog(owner), rules_(rules) {
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl);
    BuildGeneralPage();
    BuildImportancePage();
    BuildAlignmentPage();
    BuildConversionPage();

    HelpBtn = MakeButton(this, "Help", "HelpBtn");
    // OKBtn gets its button from this call, so the connection to OKBtnClick has to come after it.
    AddOKCancelRow(this, layout, OKBtn, CancelBtn)->addWidget(HelpBtn);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(HelpBtn, &QPushButton::clicked, this, [this] { ShowHelpTopic(HelpTopic()); });
    // The lists clear each other's selection as the focus moves between them.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The signal covers the whole application. A focus that went to another window, or to none
        // at all, says nothing about the lists here and is ignored.
        if (now && now->window() == this) UpdateControls();
    });

    FormShow();
}

TFreeFormPropertiesDlg::~TFreeFormPropertiesDlg() {
    // Controls going away move the focus and the selections: nothing may be
    // updated from their signals any more.
    closing_ = true;
}

void TFreeFormPropertiesDlg::BuildGeneralPage() {
    auto* page = new QWidget(PageControl);
    auto* layout = new QVBoxLayout(page);
    auto* names = new QFormLayout;
    NameEdit = MakeEdit(page, "NameEdit");
    names->addRow(QStringLiteral("Name:"), NameEdit);
    FileTypesEdit = MakeEdit(page, "FileTypesEdit");
    names->addRow(QStringLiteral("Associated with:"), FileTypesEdit);
    layout->addLayout(names);

    auto* whitespace = new QGroupBox(QStringLiteral("Whitespace Includes"), page);
    auto* grid = new QGridLayout(whitespace);
    // Radio buttons under one parent exclude each other, so these two need no button group. The
    // same holds for the two alignment choices, which is why each has its own group box.
    UseTabsEdit = new QRadioButton(QStringLiteral("Tabs and spaces"), whitespace);
    UseTabsEdit->setObjectName(QStringLiteral("UseTabsEdit"));
    DontUseTabsEdit = new QRadioButton(QStringLiteral("Only spaces"), whitespace);
    DontUseTabsEdit->setObjectName(QStringLiteral("DontUseTabsEdit"));
    auto* tabs = new QHBoxLayout;
    tabs->addWidget(new QLabel(QStringLiteral("Tab stops ="), whitespace));
    TabStopEdit = MakeEdit(whitespace, "TabStopEdit");
    TabStopEdit->setMaximumWidth(50);
    tabs->addWidget(TabStopEdit);
    tabs->addWidget(new QLabel(QStringLiteral("character positions"), whitespace));
    tabs->addStretch(1);
    grid->addWidget(UseTabsEdit, 0, 0);
    grid->addLayout(tabs, 1, 0);
    grid->addWidget(DontUseTabsEdit, 2, 0);
    CompareTermsEdit = new QCheckBox(QStringLiteral("Line endings (PC/MAC/Unix)"), whitespace);
    CompareTermsEdit->setObjectName(QStringLiteral("CompareTermsEdit"));
    grid->addWidget(CompareTermsEdit, 3, 0);
    layout->addWidget(whitespace);

    auto* charset = new QGroupBox(QStringLiteral("Character Set"), page);
    auto* charsetLayout = new QVBoxLayout(charset);
    charsetLayout->addWidget(
        new QLabel(QStringLiteral("(Unicode files are detected automatically)"), charset));
    UseCtrlZEdit = AddCheck(charsetLayout, charset, "Ctrl+Z indicates end of file", "UseCtrlZEdit");
    CodePageEdit = new QComboBox(charset);
    CodePageEdit->setObjectName(QStringLiteral("CodePageEdit"));
    charsetLayout->addWidget(CodePageEdit);
    layout->addWidget(charset);

    auto* length = new QGroupBox(QStringLiteral("Maximum Line Length"), page);
    auto* lengthLayout = new QHBoxLayout(length);
    WrapAtEdit = MakeEdit(length, "WrapAtEdit");
    WrapAtEdit->setMaximumWidth(70);
    lengthLayout->addWidget(WrapAtEdit);
    lengthLayout->addWidget(new QLabel(QStringLiteral("characters/line"), length));
    lengthLayout->addStretch(1);
    layout->addWidget(length);
    layout->addStretch(1);
    PageControl->addTab(page, QStringLiteral("General"));

    // The clicked signal comes from the user only, not from setChecked. Loading the set therefore
    // does not trigger these handlers, and FormShow has to call UpdateControls itself.
    for (QRadioButton* button : {UseTabsEdit, DontUseTabsEdit})
        connect(button, &QRadioButton::clicked, this, [this] { UpdateControls(); });
    connect(CompareTermsEdit, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    // The length is checked when the field is left or Enter is pressed, not on each key, so a
    // number can pass through odd values while it is typed.
    connect(WrapAtEdit, &QLineEdit::editingFinished, this, [this] { WrapAtEditExit(); });
}

void TFreeFormPropertiesDlg::BuildImportancePage() {
    auto* page = new QWidget(PageControl);
    auto* layout = new QVBoxLayout(page);
    QGroupBox* groups[2];
    // The two lists behave alike, so they are made and connected in one pass. The second loop
    // below only places them, since the first group has check boxes beside its list and the second
    // has one check box under it.
    for (int list = 0; list < 2; ++list) {
        groups[list] = new QGroupBox(QString::fromLatin1(kGroupCaptions[list]), page);
        // Tags start at 1 because a widget without the property reads as 0, which UpdateControls
        // takes as "no list". The buttons carry the tag of their list too: moving from a list to
        // its own Edit button must not clear the selection that Edit is about to use.
        const int tag = list + 1;
        ListBox[list] = new QListWidget(groups[list]);
        ListBox[list]->setObjectName(QStringLiteral("ListBox%1").arg(tag));
        NewBtn[list] = MakeButton(groups[list], "New", "");
        EditBtn[list] = MakeButton(groups[list], "Edit", "");
        DeleteBtn[list] = MakeButton(groups[list], "Delete", "");
        NewBtn[list]->setObjectName(QStringLiteral("NewBtn%1").arg(tag));
        EditBtn[list]->setObjectName(QStringLiteral("EditBtn%1").arg(tag));
        DeleteBtn[list]->setObjectName(QStringLiteral("DeleteBtn%1").arg(tag));
        for (QWidget* w :
             std::initializer_list<QWidget*>{ListBox[list], NewBtn[list], EditBtn[list], DeleteBtn[list]})
            w->setProperty("tag", tag);
        connect(NewBtn[list], &QPushButton::clicked, this, [this, list] { NewBtnClick(list); });
        connect(EditBtn[list], &QPushButton::clicked, this, [this, list] { EditBtnClick(list); });
        connect(ListBox[list], &QListWidget::itemDoubleClicked, this, [this, list] { EditBtnClick(list); });
        connect(DeleteBtn[list], &QPushButton::clicked, this, [this, list] { DeleteBtnClick(list); });
        // The filter is what brings the Delete key to eventFilter; without it the list would
        // handle the key itself.
        ListBox[list]->installEventFilter(this);
        connect(ListBox[list], &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
    }

    auto* unimportant = new QGridLayout(groups[0]);
    auto* note =
        new QLabel(QStringLiteral("This text is unimportant to the comparison, unless it is contained in a "
                                  "string literal (as defined below)."),
                   groups[0]);
    note->setWordWrap(true);
    unimportant->addWidget(note, 0, 0, 1, 2);
    auto* checks = new QVBoxLayout;
    CharCaseEdit = AddCheck(checks, groups[0], "Character case (ABC = abc)", "CharCaseEdit");
    LeadingWSEdit = AddCheck(checks, groups[0], "Leading whitespace", "LeadingWSEdit");
    TrailingWSEdit = AddCheck(checks, groups[0], "Trailing whitespace", "TrailingWSEdit");
    EmbeddedWSEdit = AddCheck(checks, groups[0], "Embedded whitespace", "EmbeddedWSEdit");
    BlankLinesEdit = AddCheck(checks, groups[0], "Blank lines", "BlankLinesEdit");
    IgnoreTermsEdit = AddCheck(checks, groups[0], "Line endings", "IgnoreTermsEdit");
    checks->addStretch(1);
    unimportant->addLayout(checks, 1, 0);
    for (int list = 0; list < 2; ++list) {
        auto* row = new QHBoxLayout;
        row->addWidget(ListBox[list], 1);
        auto* column = new QVBoxLayout;
        column->addWidget(NewBtn[list]);
        column->addWidget(EditBtn[list]);
        column->addWidget(DeleteBtn[list]);
        column->addStretch(1);
        row->addLayout(column);
        if (list == 0) {
            unimportant->addLayout(row, 1, 1);
            unimportant->setColumnStretch(1, 1);
        } else {
            auto* literals = new QVBoxLayout(groups[1]);
            literals->addLayout(row);
            DefaultIgnoreEdit =
                AddCheck(literals, groups[1], "All other text is unimportant", "DefaultIgnoreEdit");
        }
        layout->addWidget(groups[list]);
    }
    PageControl->addTab(page, QStringLiteral("Importance"));
}

void TFreeFormPropertiesDlg::BuildAlignmentPage() {
    auto* page = new QWidget(PageControl);
    auto* layout = new QVBoxLayout(page);

    auto* weights = new QGroupBox(QStringLiteral("Line Weights"), page);
    auto* weightsLayout = new QHBoxLayout(weights);
    WeightTable = new QTreeWidget(weights);
    WeightTable->setObjectName(QStringLiteral("WeightTable"));
    WeightTable->setHeaderLabels({QStringLiteral("Expression"), QStringLiteral("Weight")});
    WeightTable->setRootIsDecorated(false);
    // Several weights can be selected and deleted together, while Edit works on the current one
    // alone.
    WeightTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With the last column's stretching off and the first column set to stretch, spare width goes
    // to the expression and the weight keeps its own width.
    WeightTable->header()->setStretchLastSection(false);
    WeightTable->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    weightsLayout->addWidget(WeightTable, 1);
    auto* column = new QVBoxLayout;
    NewWeightBtn = MakeButton(weights, "New", "NewWeightBtn");
    EditWeightBtn = MakeButton(weights, "Edit", "EditWeightBtn");
    DeleteWeightBtn = MakeButton(weights, "Delete", "DeleteWeightBtn");
    column->addWidget(NewWeightBtn);
    column->addWidget(EditWeightBtn);
    column->addWidget(DeleteWeightBtn);
    column->addStretch(1);
    weightsLayout->addLayout(column);
    layout->addWidget(weights);
    connect(NewWeightBtn, &QPushButton::clicked, this, [this] { NewWeightBtnClick(); });
    connect(EditWeightBtn, &QPushButton::clicked, this, [this] { EditWeightBtnClick(); });
    connect(WeightTable, &QTreeWidget::itemDoubleClicked, this, [this] { EditWeightBtnClick(); });
    connect(DeleteWeightBtn, &QPushButton::clicked, this, [this] { DeleteWeightBtnClick(); });
    WeightTable->installEventFilter(this);

    auto* lines = new QGroupBox(QStringLiteral("Line Alignment"), page);
    auto* grid = new QGridLayout(lines);
    StandardLineAlign = new QRadioButton(QStringLiteral("Standard Method"), lines);
    StandardLineAlign->setObjectName(QStringLiteral("StandardLineAlign"));
    AlternateLineAlign = new QRadioButton(QStringLiteral("Alternate Method"), lines);
    AlternateLineAlign->setObjectName(QStringLiteral("AlternateLineAlign"));
    grid->addWidget(StandardLineAlign, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Fast and coarse"), lines), 1, 0);
    SyncSpeedEdit = new QSlider(Qt::Horizontal, lines);
    SyncSpeedEdit->setObjectName(QStringLiteral("SyncSpeedEdit"));
    SyncSpeedEdit->setRange(SlowestSpeed, FastestSpeed);
    SyncSpeedEdit->setPageStep(1);
    SyncSpeedEdit->setTickPosition(QSlider::TicksBelow);
    SyncSpeedEdit->setTickInterval(1);
    grid->addWidget(SyncSpeedEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Slow and thorough"), lines), 1, 2);
    auto* skew = new QHBoxLayout;
    skew->addWidget(new QLabel(QStringLiteral("Skew Tolerance"), lines));
    SkewUpDown = new QSpinBox(lines);
    SkewUpDown->setObjectName(QStringLiteral("SkewUpDown"));
    SkewUpDown->setRange(MinSkew, MaxSkew);
    SkewUpDown->setSingleStep(kSkewStep);
    skew->addWidget(SkewUpDown);
    skew->addStretch(1);
    grid->addLayout(skew, 2, 0, 1, 3);
    ClosenessEdit = new QCheckBox(QStringLiteral("Align similar lines"), lines);
    ClosenessEdit->setObjectName(QStringLiteral("ClosenessEdit"));
    NeverAlignEdit = new QCheckBox(QStringLiteral("Never align mismatches"), lines);
    NeverAlignEdit->setObjectName(QStringLiteral("NeverAlignEdit"));
    grid->addWidget(ClosenessEdit, 3, 0, 1, 3);
    grid->addWidget(NeverAlignEdit, 4, 0, 1, 3);
    grid->addWidget(AlternateLineAlign, 5, 0, 1, 3);
    layout->addWidget(lines);
    for (QRadioButton* button : {StandardLineAlign, AlternateLineAlign})
        connect(button, &QRadioButton::clicked, this, [this] { UpdateControls(); });
    // Unlike clicked, valueChanged is also sent when code moves the slider. FormShow relies on its
    // own order of steps because of this.
    connect(SyncSpeedEdit, &QSlider::valueChanged, this,
            [this](int position) { SyncSpeedEditChange(position); });
    // The two boxes exclude each other, yet both may be off, which radio buttons would not allow.
    // Since setChecked sends no clicked signal, the two handlers cannot set each other off.
    connect(ClosenessEdit, &QCheckBox::clicked, this, [this](bool on) {
        if (on) NeverAlignEdit->setChecked(false);
    });
    connect(NeverAlignEdit, &QCheckBox::clicked, this, [this](bool on) {
        if (on) ClosenessEdit->setChecked(false);
    });

    auto* chars = new QGroupBox(QStringLiteral("Character Alignment"), page);
    auto* charsLayout = new QHBoxLayout(chars);
    SimpleCharAlign = new QRadioButton(QStringLiteral("Simple"), chars);
    SimpleCharAlign->setObjectName(QStringLiteral("SimpleCharAlign"));
    StandardCharAlign = new QRadioButton(QStringLiteral("Standard"), chars);
    StandardCharAlign->setObjectName(QStringLiteral("StandardCharAlign"));
    ColumnCharAlign = new QRadioButton(QStringLiteral("Column-based"), chars);
    ColumnCharAlign->setObjectName(QStringLiteral("ColumnCharAlign"));
    charsLayout->addWidget(SimpleCharAlign);
    charsLayout->addWidget(StandardCharAlign);
    charsLayout->addWidget(ColumnCharAlign);
    charsLayout->addStretch(1);
    layout->addWidget(chars);
    PageControl->addTab(page, QStringLiteral("Alignment"));
}

void TFreeFormPropertiesDlg::BuildConversionPage() {
    auto* page = new QWidget(PageControl);
    auto* layout = new QVBoxLayout(page);
    auto* kind = new QGroupBox(QStringLiteral("Conversion Type"), page);
    auto* kindLayout = new QVBoxLayout(kind);
    ConversionTypeEdit = new QButtonGroup(this);
    const char* const items[4] = {"Detect Handled Types", "No Conversion", "Remove Rich Text Formatting",
                                  "External Program"};
    // Each button's id equals its index, so FormShow can pick a button by its ci constant and the
    // checked id can be compared with the same constants. The captions have to follow the order of
    // those constants.
    for (int i = 0; i < 4; ++i) {
        ConversionBtns[i] = new QRadioButton(QString::fromLatin1(items[i]), kind);
        ConversionTypeEdit->addButton(ConversionBtns[i], i);
        kindLayout->addWidget(ConversionBtns[i]);
    }
    layout->addWidget(kind);
    connect(ConversionTypeEdit, &QButtonGroup::idClicked, this, [this] { UpdateControls(); });

    auto* external = new QGroupBox(QStringLiteral("External Conversion"), page);
    auto* grid = new QGridLayout(external);
    InConvertCmdEdit = MakeEdit(external, "InConvertCmdEdit");
    OutConvertCmdEdit = MakeEdit(external, "OutConvertCmdEdit");
    ExtCmdBrowseBtn = MakeButton(external, "...", "ExtCmdBrowseBtn");
    ExtCmdBrowseBtn2 = MakeButton(external, "...", "ExtCmdBrowseBtn2");
    grid->addWidget(new QLabel(QStringLiteral("Run when loading:"), external), 0, 0);
    grid->addWidget(InConvertCmdEdit, 0, 1);
    grid->addWidget(ExtCmdBrowseBtn, 0, 2);
    ExternalReadonlyEdit = new QCheckBox(QStringLiteral("Read-only"), external);
    ExternalReadonlyEdit->setObjectName(QStringLiteral("ExternalReadonlyEdit"));
    grid->addWidget(ExternalReadonlyEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Run when saving:"), external), 2, 0);
    grid->addWidget(OutConvertCmdEdit, 2, 1);
    grid->addWidget(ExtCmdBrowseBtn2, 2, 2);
    layout->addWidget(external);
    connect(ExternalReadonlyEdit, &QCheckBox::clicked, this, [this] { UpdateControls(); });

    auto* form = new QGroupBox(QStringLiteral("Binary DFM Conversion"), page);
    auto* formLayout = new QGridLayout(form);
    auto* note =
        new QLabel(QStringLiteral("Binary Delphi forms are detected and converted automatically.  If the "
                                  "built in conversion fails use this converter program:"),
                   form);
    note->setWordWrap(true);
    formLayout->addWidget(note, 0, 0, 1, 2);
    DFMConvertEdit = MakeEdit(form, "DFMConvertEdit");
    DFMBrowseBtn = MakeButton(form, "...", "DFMBrowseBtn");
    formLayout->addWidget(DFMConvertEdit, 1, 0);
    formLayout->addWidget(DFMBrowseBtn, 1, 1);
    layout->addWidget(form);
    layout->addStretch(1);
    for (QPushButton* button : {ExtCmdBrowseBtn, ExtCmdBrowseBtn2, DFMBrowseBtn}) {
        button->setToolTip(QStringLiteral("Browse for Application"));
        button->setMaximumWidth(30);
    }
    // The two external fields hold command lines and get the chosen path quoted where needed. The
    // form converter's field, connected below, holds a bare path and gets it as it is.
    connect(ExtCmdBrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(InConvertCmdEdit, true); });
    connect(ExtCmdBrowseBtn2, &QPushButton::clicked, this,
            [this] { BrowseBtnClick(OutConvertCmdEdit, true); });
    connect(DFMBrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(DFMConvertEdit, false); });
    PageControl->addTab(page, QStringLiteral("Conversion"));
}

bool TFreeFormPropertiesDlg::eventFilter(QObject* watched, QEvent* event) {
    // The Delete key deletes the selected rows of the lists and the table.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        if (watched == ListBox[0] || watched == ListBox[1]) {
            DeleteBtnClick(watched == ListBox[0] ? 0 : 1);
            return true;
        }
        if (watched == WeightTable) {
            DeleteWeightBtnClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The set was already loaded in the constructor. What is left for this moment is the font, the
// starting focus and the enabled states that depend on where the focus is.
void TFreeFormPropertiesDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ApplyProgramFont(this);
    NameEdit->setFocus();
    UpdateControls();
}

// Fills the controls from the set and the working lists with clones. It is meant to run once: the
// lists and the weight table are appended to without being cleared, so a second call would show
// each entry twice.
void TFreeFormPropertiesDlg::FormShow() {
    setWindowTitle(Q("File Comparison Rules - " + rules_.GetName()));
    PageControl->setCurrentIndex(pgGeneral);
    NameEdit->setText(Q(rules_.GetName()));
    FileTypesEdit->setText(Q(rules_.GetFileTypes()));
    // A tab stop of 0 in the set means that only spaces count as whitespace. The field then shows
    // 8 as a starting value in case the user switches to tabs; OKBtnClick stores 0 again as long
    // as that is not done.
    if (rules_.TabStop != 0) {
        TabStopEdit->setText(QString::number(rules_.TabStop));
        UseTabsEdit->setChecked(true);
    } else {
        TabStopEdit->setText(QStringLiteral("8"));
        DontUseTabsEdit->setChecked(true);
    }
    CompareTermsEdit->setChecked(rules_.CompareLineEndings);

    // Moving the slider sets the skew and both check boxes: the set's own
    // values are put back after it.
    int32_t position = 5;
    // A skew, closeness and alignment that lie on the speed scale give the slider's place, raised
    // to the slider's lower end if needed. Any other combination shows the slider at 5, and the
    // real values still appear in the controls set below.
    if (SpeedScalePosition(rules_.Skew, rules_.Closeness, rules_.LineAlign, position))
        position = std::max(position, int32_t(SlowestSpeed));
    else
        position = 5;
    SyncSpeedEdit->setValue(position);
    SkewUpDown->setValue(rules_.Skew);
    ClosenessEdit->setChecked(rules_.Closeness);
    NeverAlignEdit->setChecked(rules_.NoAlignMM);
    (rules_.LineAlign == 0 ? StandardLineAlign : AlternateLineAlign)->setChecked(true);
    (rules_.CharAlign == 1   ? SimpleCharAlign
     : rules_.CharAlign == 2 ? ColumnCharAlign
                             : StandardCharAlign)
        ->setChecked(true);
    WrapAtEdit->setText(QString::number(rules_.MaxLen));

    // The rows must be there before the one for the set's code page can be looked up.
    FillCodePageCombo(CodePageEdit, true);
    CodePageEdit->setCurrentIndex(FindCodePageRow(CodePageEdit, rules_.CodePage));

    UseCtrlZEdit->setChecked(rules_.CtrlZ);
    CharCaseEdit->setChecked(rules_.IgnoreCase);
    LeadingWSEdit->setChecked(rules_.LeadingWhitespace);
    TrailingWSEdit->setChecked(rules_.TrailingWhitespace);
    EmbeddedWSEdit->setChecked(rules_.EmbeddedWhitespace);
    BlankLinesEdit->setChecked(rules_.BlankLinesUnimportant);
    IgnoreTermsEdit->setChecked(rules_.LineEndingsUnimportant);
    DefaultIgnoreEdit->setChecked(rules_.DefaultIgnore);

    // Each entry goes to the string literals if it is important and to the unimportant text
    // otherwise. Item and clone are added together, so row n of a list box shows element n of
    // classes_. With entries A important, B unimportant and C important, list 0 holds B and list 1
    // holds A and C; OKBtnClick then writes them back as B, A, C.
    for (const auto& c : rules_.Classifications) {
        const int list = c->Importance == imImportant ? 1 : 0;
        ListBox[list]->addItem(Q(c->GetDescription()));
        classes_[list].push_back(c->Clone());
    }
    for (const auto& w : rules_.Weights) {
        // The clone has to be in weights_ first, because ShowWeight reads it from there and
        // appends a table row for the new index.
        weights_.push_back(w->Clone());
        ShowWeight(int(weights_.size()) - 1);
    }

    // Only the fields of the conversion in use are filled below; the others stay empty, and
    // Read-only starts out ticked. OKBtnClick clears the same values in the set before it stores
    // the chosen conversion.
    InConvertCmdEdit->clear();
    OutConvertCmdEdit->clear();
    DFMConvertEdit->clear();
    ExternalReadonlyEdit->setChecked(true);
    switch (rules_.Convert) {
    case cvNone:
        ConversionBtns[ciNone]->setChecked(true);
        break;
    case cvDetect:
        ConversionBtns[ciDetect]->setChecked(true);
        DFMConvertEdit->setText(Q(rules_.DFMPath));
        break;
    case cvStripRTF:
        ConversionBtns[ciStripRTF]->setChecked(true);
        break;
    case cvExternal:
        ConversionBtns[ciExternal]->setChecked(true);
        InConvertCmdEdit->setText(Q(rules_.InCvtCmd));
        OutConvertCmdEdit->setText(Q(rules_.OutCvtCmd));
        ExternalReadonlyEdit->setChecked(rules_.CvtRO);
        break;
    }
    UpdateControls();
}

// The page is read at the moment Help is clicked, so the topic follows the tab in view. The
// General page is covered by the default case.
const char* TFreeFormPropertiesDlg::HelpTopic() const {
    switch (PageControl->currentIndex()) {
    case pgImportance:
        return "Rules_importance.html";
    case pgAlignment:
        return "Rules_alignment.html";
    case pgConversion:
        return "Rules_conversion.html";
    default:
        return "Rules_general.html";
    }
}

// Brings the enabled states in line with the choices made, and keeps a selection in at most the
// list being worked in. It reads everything afresh from the controls, so it may be called at any
// time and as often as needed.
void TFreeFormPropertiesDlg::UpdateControls() {
    if (closing_) return;
    SetEditEnabled(TabStopEdit, UseTabsEdit->isChecked());
    const QWidget* active = focusWidget();
    // Without a focused control, or with one that has no tag, the result is 0 and both lists keep
    // their selections.
    const int tag = active ? active->property("tag").toInt() : 0;
    if (tag == 1 || tag == 2) {
        QListWidget* other = ListBox[tag == 1 ? 1 : 0];
        // Clearing the selection would send itemSelectionChanged and enter this method again from
        // within itself. The blocker lasts to the end of this block.
        const QSignalBlocker quiet(other);
        other->clearSelection();
        // The edit and delete handlers start from the current row, so it is dropped together with
        // the selection.
        other->setCurrentRow(-1);
    }
    // This comes after the other list was cleared, so that its Edit and Delete buttons go grey in
    // the same call.
    for (int list = 0; list < 2; ++list) {
        const bool selected = !ListBox[list]->selectedItems().isEmpty();
        EditBtn[list]->setEnabled(selected);
        DeleteBtn[list]->setEnabled(selected);
    }
    // Unimportant line endings make sense only if line endings are compared. The box keeps its
    // tick while disabled, and OKBtnClick stores the tick only if both boxes are on.
    IgnoreTermsEdit->setEnabled(CompareTermsEdit->isChecked());
    // The speed, the skew and the similar-lines box belong to the standard method. NeverAlignEdit
    // is left enabled for both methods.
    const bool standard = StandardLineAlign->isChecked();
    SyncSpeedEdit->setEnabled(standard);
    SetEditEnabled(SkewUpDown, standard);
    ClosenessEdit->setEnabled(standard);
    const int conversion = ConversionTypeEdit->checkedId();
    SetEditEnabled(DFMConvertEdit, conversion == ciDetect);
    DFMBrowseBtn->setEnabled(conversion == ciDetect);
    const bool external = conversion == ciExternal;
    SetEditEnabled(InConvertCmdEdit, external);
    ExtCmdBrowseBtn->setEnabled(external);
    ExternalReadonlyEdit->setEnabled(external);
    // A command for saving is needed only when the converted file may be changed, so Read-only
    // greys the field and its browse button.
    const bool saving = external && !ExternalReadonlyEdit->isChecked();
    SetEditEnabled(OutConvertCmdEdit, saving);
    ExtCmdBrowseBtn2->setEnabled(saving);
}

// A slider position is shorthand for a skew and a closeness, and it also switches "Never align
// mismatches" off. It works one way: changing those controls by hand does not move the slider.
void TFreeFormPropertiesDlg::SyncSpeedEditChange(int position) {
    SkewUpDown->setValue(SpeedScaleSkew(position));
    ClosenessEdit->setChecked(SpeedScaleCloseness(position));
    NeverAlignEdit->setChecked(false);
    UpdateControls();
}

void TFreeFormPropertiesDlg::WrapAtEditExit() {
    bool ok = false;
    const int length = WrapAtEdit->text().trimmed().toInt(&ok);
    // Only a length above the limit is corrected here, with a beep. Text that does not read as an
    // int stays as typed, and so do zero and negative numbers; OKBtnClick ignores such input and
    // keeps the set's length.
    if (ok && length > TextMaxLineLength) {
        QApplication::beep();
        WrapAtEdit->setText(QString::number(TextMaxLineLength));
    }
}

// ---- Classification lists

void TFreeFormPropertiesDlg::ShowClassification(int list, int row) {
    // Both the row and the element of classes_ must exist already, which is why NewBtnClick adds
    // an empty item before calling this.
    ListBox[list]->item(row)->setText(Q(classes_[list][size_t(row)]->GetDescription()));
}

void TFreeFormPropertiesDlg::NewBtnClick(int list) {
    TEditCriteriaDlg dlg(this, nullptr);
    dlg.setWindowTitle(QString::fromLatin1(kGroupCaptions[list]));
    // Nothing is added unless the dialog was accepted and also delivered a classification. The
    // classification is moved out of the dialog, so the working list owns it from here on.
    if (dlg.exec() == QDialog::Accepted && dlg.Classification) {
        classes_[list].push_back(std::move(dlg.Classification));
        ListBox[list]->addItem(QString());
        const int row = ListBox[list]->count() - 1;
        ShowClassification(list, row);
        SetSelectedRow(ListBox[list], row);
    }
    ListBox[list]->setFocus();
    UpdateControls();
}

void TFreeFormPropertiesDlg::EditBtnClick(int list) {
    const int row = ListBox[list]->currentRow();
    // A row can be current without being selected, for instance after the selection was cleared,
    // so both are tested. The double click arrives here as well as the button.
    if (row >= 0 && ListBox[list]->item(row)->isSelected()) {
        TEditCriteriaDlg dlg(this, classes_[list][size_t(row)].get());
        dlg.setWindowTitle(QString::fromLatin1(kGroupCaptions[list]));
        if (dlg.exec() == QDialog::Accepted && dlg.Classification) {
            classes_[list][size_t(row)] = std::move(dlg.Classification);
            ShowClassification(list, row);
        }
        SetSelectedRow(ListBox[list], row);
    }
    ListBox[list]->setFocus();
    UpdateControls();
}

void TFreeFormPropertiesDlg::DeleteBtnClick(int list) {
    const int row = ListBox[list]->currentRow();
    if (row >= 0 && ListBox[list]->item(row)->isSelected()) {
        // takeItem gives up ownership of the item, so it is deleted here. The element with the
        // same index is erased right after it, or the rows below would show one classification and
        // edit another.
        delete ListBox[list]->takeItem(row);
        classes_[list].erase(classes_[list].begin() + row);
        // Removing a row can make the list select a neighbour. Clearing that means a repeated
        // Delete key finds nothing selected and does not run down the list.
        ListBox[list]->clearSelection();
    }
    ListBox[list]->setFocus();
    UpdateControls();
}

// ---- Line weights

void TFreeFormPropertiesDlg::ShowWeight(int row) {
    QTreeWidgetItem* item = WeightTable->topLevelItem(row);
    // There is no item for a row just past the end, and a new one made with the table as its
    // parent is appended to it. A new weight must therefore be the last element of weights_ when
    // this is called.
    if (!item) item = new QTreeWidgetItem(WeightTable);
    const TWeightClassification& w = *weights_[size_t(row)];
    item->setText(0, QString::fromStdU16String(w.Expression.GetExpression()));
    item->setText(1, QString::number(w.Weight));
}

void TFreeFormPropertiesDlg::NewWeightBtnClick() {
    TEditWeightDlg dlg(this, nullptr);
    if (dlg.exec() == QDialog::Accepted && dlg.Weight) {
        weights_.push_back(std::move(dlg.Weight));
        const int row = int(weights_.size()) - 1;
        ShowWeight(row);
        // The table allows several selected rows, so the old selection is cleared to leave only
        // the new weight selected.
        WeightTable->clearSelection();
        WeightTable->setCurrentItem(WeightTable->topLevelItem(row));
    }
}

void TFreeFormPropertiesDlg::EditWeightBtnClick() {
    QTreeWidgetItem* item = WeightTable->currentItem();
    // The weight buttons are not greyed by UpdateControls, so a click with nothing usable selected
    // is answered with a beep.
    if (!item || !item->isSelected()) {
        QApplication::beep();
        return;
    }
    const int row = WeightTable->indexOfTopLevelItem(item);
    TEditWeightDlg dlg(this, weights_[size_t(row)].get());
    if (dlg.exec() == QDialog::Accepted && dlg.Weight) {
        weights_[size_t(row)] = std::move(dlg.Weight);
        ShowWeight(row);
    }
}

void TFreeFormPropertiesDlg::DeleteWeightBtnClick() {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : WeightTable->selectedItems())
        rows.push_back(WeightTable->indexOfTopLevelItem(item));
    // Sorting through reverse iterators puts the highest row first, so a removal does not shift
    // the rows still to come. With rows 1 and 3 of A B C D E selected, D goes first and then B; in
    // rising order B would go first and row 3 would then be E.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        delete WeightTable->takeTopLevelItem(row);
        weights_.erase(weights_.begin() + row);
    }
    WeightTable->setFocus();
}

// ---- Browse, OK

void TFreeFormPropertiesDlg::BrowseBtnClick(QLineEdit* edit, bool command) {
    // The field's present text is the starting point for the dialog, and the chosen program
    // replaces all of it, including any arguments typed after the old name.
    const QString chosen = BrowseForProgram(this, edit->text());
    if (chosen.isEmpty()) return;
    // A command is split into arguments: the program's name must stay one.
    edit->setText(command ? CommandArgument(chosen) : chosen);
}

void TFreeFormPropertiesDlg::OKBtnClick() {
    // Stores the dialog's state into the set and closes it. A return before accept leaves the
    // dialog open for correction.
    if (RefuseEmptyRulesName(PageControl, NameEdit)) return;
    // Every field is checked before anything is stored: the set is changed
    // whole or not at all.
    int32_t tabStop = 0;
    // With only spaces chosen the field is not read at all, so text left in it cannot hold up OK,
    // and tabStop stays 0.
    if (UseTabsEdit->isChecked()) {
        bool ok = false;
        tabStop = TabStopEdit->text().trimmed().toInt(&ok);
        if (!ok) {
            const std::string text = TabStopEdit->text().toStdString();
            ShowMessageDlg("'" + text + "' is not a valid integer value", mtError, mbOK);
            PageControl->setCurrentIndex(pgGeneral);
            TabStopEdit->setFocus();
            return;
        }
        // As the rules file reads it back.
        tabStop = std::clamp(tabStop, 1, MaxTabStop);
    }
    bool lengthOk = false;
    // A bad length, unlike a bad tab stop, does not stop OK; the result is tested where the length
    // is stored.
    const int32_t maxLen = WrapAtEdit->text().trimmed().toInt(&lengthOk);

    std::vector<std::unique_ptr<TClassification>> classifications;
    for (int list = 0; list < 2; ++list)
        for (const auto& c : classes_[list]) {
            // The list an entry stands in decides its importance, so the value is set here
            // whatever the edited entry carried. Unimportant entries come first, each list in its
            // own order.
            classifications.push_back(c->Clone());
            classifications.back()->Importance = list == 0 ? imUnimportant : imImportant;
        }
    std::vector<std::unique_ptr<TWeightClassification>> weights;
    for (const auto& w : weights_)
        weights.push_back(w->Clone());

    rules_.SetName(NameEdit->text().toStdString());
    rules_.SetFileTypes(FileTypesEdit->text().toStdString());
    rules_.Version = ConfirmedRulesVersion;
    rules_.TabStop = tabStop;
    rules_.CompareLineEndings = CompareTermsEdit->isChecked();
    // Skew and closeness are stored even while the alternate method has them greyed out, so going
    // back to the standard method later finds them again.
    rules_.Skew = SkewUpDown->value();
    rules_.Closeness = ClosenessEdit->isChecked();
    rules_.NoAlignMM = NeverAlignEdit->isChecked();
    // FormShow shows a LineAlign other than 0 as the alternate method, and a CharAlign other than
    // 1 or 2 as Standard. Such values come back here as 1 and 0.
    rules_.LineAlign = StandardLineAlign->isChecked() ? 0 : 1;
    rules_.CharAlign = SimpleCharAlign->isChecked() ? 1 : ColumnCharAlign->isChecked() ? 2 : 0;
    // No usable length keeps the one the set has.
    if (lengthOk && maxLen > 0) rules_.MaxLen = std::min(maxLen, TextMaxLineLength);
    int32_t codePage = 0;
    // Without a usable choice in the combo box the set keeps the code page it has.
    if (SelectedCodePage(CodePageEdit, codePage)) rules_.CodePage = codePage;
    rules_.CtrlZ = UseCtrlZEdit->isChecked();
    rules_.IgnoreCase = CharCaseEdit->isChecked();
    rules_.LeadingWhitespace = LeadingWSEdit->isChecked();
    rules_.TrailingWhitespace = TrailingWSEdit->isChecked();
    rules_.EmbeddedWhitespace = EmbeddedWSEdit->isChecked();
    rules_.BlankLinesUnimportant = BlankLinesEdit->isChecked();
    rules_.DefaultIgnore = DefaultIgnoreEdit->isChecked();
    rules_.LineEndingsUnimportant = IgnoreTermsEdit->isChecked() && CompareTermsEdit->isChecked();

    // Clearing first leaves only the chosen conversion's values in the set. Switching from an
    // external program to no conversion therefore drops both commands.
    rules_.DFMPath.clear();
    rules_.InCvtCmd.clear();
    rules_.OutCvtCmd.clear();
    rules_.CvtRO = false;
    switch (ConversionTypeEdit->checkedId()) {
    case ciDetect:
        rules_.Convert = cvDetect;
        rules_.DFMPath = DFMConvertEdit->text().toStdString();
        break;
    case ciNone:
        rules_.Convert = cvNone;
        break;
    case ciStripRTF:
        rules_.Convert = cvStripRTF;
        break;
    case ciExternal:
        rules_.Convert = cvExternal;
        rules_.InCvtCmd = InConvertCmdEdit->text().toStdString();
        // The saving command is stored even when Read-only is ticked and its field is greyed, so
        // it is there again once the tick is removed.
        rules_.OutCvtCmd = OutConvertCmdEdit->text().toStdString();
        rules_.CvtRO = ExternalReadonlyEdit->isChecked();
        break;
    }
    // The copies were finished before the first field was stored, so only moves are left here.
    rules_.Classifications = std::move(classifications);
    rules_.Weights = std::move(weights);
    accept();
}

// Returns true only if the user pressed OK and the set was stored. With no active window the
// dialog simply has no parent.
bool EditTextRules(TFreeForm1Rules& rules) {
    TFreeFormPropertiesDlg dlg(QApplication::activeWindow(), rules);
    return dlg.exec() == QDialog::Accepted;
}

// Connects the rules code to the dialogs, so that it can ask the user through these three
// functions without calling the dialogs by name.
void InstallRulesDialogs() {
    SetFreeFormPropertiesDialog(EditTextRules);
    SetRegulorPropertiesDialog(EditPluginRules);
    SetCodePageQuestion(AskCodePage);
}

// Counterpart of InstallRulesDialogs: each of the three hooks set there is reset to null here. A
// hook added to one function belongs in the other too.
void RemoveRulesDialogs() {
    SetFreeFormPropertiesDialog(nullptr);
    SetRegulorPropertiesDialog(nullptr);
    SetCodePageQuestion(nullptr);
}
