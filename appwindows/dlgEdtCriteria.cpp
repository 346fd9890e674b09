/*
 * Edits one classification through a stack of four pages, one for each kind. The radio button ids,
 * the page order and TCategory share the same numbers, so Category() picks both the page and the
 * checks. Each change of a field runs UpdateControls(), which enables OK only for complete input.
 * OKBtnClick() then fills a clone or a new object and hands it over in Classification, so the
 * object being edited stays as it was even when a field is refused.
 */
#include "dlgEdtCriteria.h"

#include "dlgEdtWeight.h"
#include "dlgRuleParts.h"
#include "ruleClassify.h"
#include "zvLog.h"
#include "zvWindowHelpers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A refused field: shown in a warning box, the dialog stays open.
struct TFieldError {
    // The complete sentence for the user; OKBtnClick() shows it unchanged.
    std::string Text;
};

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

// Blanks around the number are accepted. Empty text, other characters and numbers too large for an
// int give false, so UpdateControls() can test a half-typed field without raising an error.
bool ToNumber(const QLineEdit* edit, int& value) {
    bool ok = false;
    value = edit->text().trimmed().toInt(&ok);
    return ok;
}

// The throwing form of ToNumber() for use on OK: the exception leaves the reading of fields at
// once, and its text quotes the input, as in '12x' is not a valid integer value.
int NumberOf(const QLineEdit* edit) {
    int value = 0;
    if (!ToNumber(edit, value))
        throw TFieldError{"'" + edit->text().toStdString() + "' is not a valid integer value"};
    return value;
}

// The upper limit keeps the later casts to int16_t exact. The edits take five digits, so 40000 can
// be typed; without this test it would be stored as -25536.
bool ColumnInRange(int column) {
    return column >= 1 && column <= MaxClassificationColumn;
}

QLineEdit* AddEdit(QGridLayout* grid, QWidget* page, int row, const char* caption, const char* name) {
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    auto* label = new QLabel(QString::fromUtf8(caption), page);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

} // namespace

TEditCriteriaDlg::TEditCriteriaDlg(QWidget* owner, const TClassification* editing)
    : QDialog(owner), editing_(editing) {
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    layout->addLayout(body);

    auto* categoryBox = new QGroupBox(QStringLiteral("Category"), this);
    auto* categoryLayout = new QVBoxLayout(categoryBox);
    // The group gives each button its TCategory value as id, which Category() reads back. The
    // captions must therefore stay in the order of the enum.
    PickCategory = new QButtonGroup(this);
    const char* const categories[] = {"Delimited", "Regular Expression", "Columns", "Page Headings"};
    for (int i = 0; i < 4; ++i) {
        CategoryBtns[i] = new QRadioButton(QString::fromLatin1(categories[i]), categoryBox);
        PickCategory->addButton(CategoryBtns[i], i);
        categoryLayout->addWidget(CategoryBtns[i]);
    }
    categoryLayout->addStretch(1);
    CategoryBtns[ctDelimited]->setChecked(true);
    body->addWidget(categoryBox);

    // The pages below must be added in the order of TCategory, because the category number is used
    // directly as the page index.
    Pages = new QStackedWidget(this);
    Pages->setMinimumWidth(300);
    body->addWidget(Pages, 1);

    auto* delimited = new QWidget(Pages);
    auto* grid = new QGridLayout(delimited);
    StartEdit = AddEdit(grid, delimited, 0, "Beginning with:", "StartEdit");
    StopEdit = AddEdit(grid, delimited, 1, "and ending with:", "StopEdit");
    SingleLineEdit = new QCheckBox(QStringLiteral("stopping at end of line"), delimited);
    SingleLineEdit->setObjectName(QStringLiteral("SingleLineEdit"));
    grid->addWidget(SingleLineEdit, 2, 1);
    EscEdit = AddEdit(grid, delimited, 3, "Escape character:", "EscEdit");
    // The classification keeps a single UTF-16 unit as its escape character, so one character is
    // all that can be entered.
    EscEdit->setMaxLength(1);
    EscEdit->setMaximumWidth(40);
    grid->setRowStretch(4, 1);
    Pages->addWidget(delimited);

    auto* expression = new QWidget(Pages);
    grid = new QGridLayout(expression);
    ExpressionEdit = AddEdit(grid, expression, 0, "Regular expression:", "ExpressionEdit");
    HelpBtn = new QPushButton(QStringLiteral("RE Examples"), expression);
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    grid->addWidget(HelpBtn, 1, 1, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
    Pages->addWidget(expression);

    auto* columns = new QWidget(Pages);
    grid = new QGridLayout(columns);
    StartColEdit = AddEdit(grid, columns, 0, "Start column:", "StartColEdit");
    StopColEdit = AddEdit(grid, columns, 1, "Stop column:", "StopColEdit");
    for (QLineEdit* edit : {StartColEdit, StopColEdit}) {
        edit->setMaxLength(5);
        edit->setMaximumWidth(60);
    }
    ColStopAtEndEdit = new QCheckBox(QStringLiteral("stopping at end of line"), columns);
    ColStopAtEndEdit->setObjectName(QStringLiteral("ColStopAtEndEdit"));
    grid->addWidget(ColStopAtEndEdit, 2, 1);
    grid->setRowStretch(3, 1);
    Pages->addWidget(columns);

    auto* headings = new QWidget(Pages);
    auto* row = new QHBoxLayout;
    LinesAtTopEdit = new QLineEdit(headings);
    LinesAtTopEdit->setObjectName(QStringLiteral("LinesAtTopEdit"));
    LinesAtTopEdit->setMaximumWidth(60);
    row->addWidget(LinesAtTopEdit);
    row->addWidget(new QLabel(QStringLiteral("lines at top of each page"), headings));
    row->addStretch(1);
    auto* headingsLayout = new QVBoxLayout(headings);
    headingsLayout->addLayout(row);
    headingsLayout->addStretch(1);
    Pages->addWidget(headings);

    AddOKCancelRow(this, layout, OKBtn, CancelBtn);

    // idClicked comes only from the user's clicks, not from setChecked(). That is why the
    // constructor selects the page itself after FillFrom().
    connect(PickCategory, &QButtonGroup::idClicked, this, [this] { CategoryClick(); });
    for (QLineEdit* edit :
         {StartEdit, StopEdit, EscEdit, ExpressionEdit, StartColEdit, StopColEdit, LinesAtTopEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
    for (QCheckBox* box : {SingleLineEdit, ColStopAtEndEdit})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateControls(); });
    connect(HelpBtn, &QPushButton::clicked, this, [] { ShowRegExprExamples(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });

    // Filling comes after the connections, so each setText() already runs UpdateControls(); all
    // the controls, OKBtn included, must exist by then. The final call covers a new
    // classification, where no field has changed yet.
    if (editing_) FillFrom(*editing_);
    Pages->setCurrentIndex(Category());
    UpdateControls();
}

TEditCriteriaDlg::~TEditCriteriaDlg() = default;

void TEditCriteriaDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ApplyProgramFont(this);
    SnapCursorToDefaultButton(this);
}

// With no button checked the group reports -1, which is taken as ctDelimited so that the result is
// always a valid page index.
TEditCriteriaDlg::TCategory TEditCriteriaDlg::Category() const {
    const int id = PickCategory->checkedId();
    return id < 0 ? ctDelimited : static_cast<TCategory>(id);
}

// The dynamic type decides which button is checked and which fields are filled. The fields of the
// other pages stay empty.
void TEditCriteriaDlg::FillFrom(const TClassification& c) {
    if (auto* d = dynamic_cast<const TDelimiterClassification*>(&c)) {
        CategoryBtns[ctDelimited]->setChecked(true);
        StartEdit->setText(Q(d->StartText));
        StopEdit->setText(Q(d->StopText));
        // The box states the opposite of the field: MultiLine false shows as "stopping at end of
        // line" checked. OKBtnClick() inverts it again.
        SingleLineEdit->setChecked(!d->MultiLine);
        // An Escape of 0 means no escape character and shows as an empty field, not as a NUL
        // character.
        EscEdit->setText(d->Escape ? QString(QChar(d->Escape)) : QString());
    } else if (auto* r = dynamic_cast<const TRegExpClassification*>(&c)) {
        CategoryBtns[ctExpression]->setChecked(true);
        ExpressionEdit->setText(Q(r->Expression.GetExpression()));
    } else if (auto* col = dynamic_cast<const TColumnClassification*>(&c)) {
        CategoryBtns[ctColumns]->setChecked(true);
        StartColEdit->setText(QString::number(col->StartColumn));
        // A StopColumn of -1 stands for the end of the line. It shows as the check box, and the
        // stop field stays empty instead of showing -1.
        if (col->StopColumn == -1)
            ColStopAtEndEdit->setChecked(true);
        else
            StopColEdit->setText(QString::number(col->StopColumn));
    } else if (auto* h = dynamic_cast<const TPageHeadingClassification*>(&c)) {
        CategoryBtns[ctHeadings]->setChecked(true);
        LinesAtTopEdit->setText(QString::number(h->LineCount));
    }
}

void TEditCriteriaDlg::CategoryClick() {
    Pages->setCurrentIndex(Category());
    UpdateControls();
}

// Decides from the current page alone whether OK is available; what the hidden pages contain does
// not matter.
void TEditCriteriaDlg::UpdateControls() {
    // The kind of an existing classification stays.
    for (QRadioButton* button : CategoryBtns)
        button->setEnabled(editing_ == nullptr);
    SetEditEnabled(StopColEdit, !ColStopAtEndEdit->isChecked());
    bool ok = false;
    int start = 0, stop = 0, lines = 0;
    switch (Category()) {
    case ctDelimited:
        // A start text is required, but the end text may be missing when the end of the line
        // closes the range: "//" with an empty end is accepted once the box is checked.
        ok = !StartEdit->text().isEmpty() && (!StopEdit->text().isEmpty() || SingleLineEdit->isChecked());
        break;
    case ctExpression:
        ok = !ExpressionEdit->text().isEmpty();
        break;
    case ctColumns:
        // The stop column is read only when the box is clear. Start 5 with stop 5 is accepted as
        // one column, start 5 with stop 3 is not.
        ok = ToNumber(StartColEdit, start) && ColumnInRange(start) &&
             (ColStopAtEndEdit->isChecked() ||
              (ToNumber(StopColEdit, stop) && stop >= start && ColumnInRange(stop)));
        break;
    case ctHeadings:
        ok = ToNumber(LinesAtTopEdit, lines) && lines > 0;
        break;
    }
    OKBtn->setEnabled(ok);
}

// Builds the result in a local object and returns early on an error, so Classification is set only
// together with accept().
void TEditCriteriaDlg::OKBtnClick() {
    std::unique_ptr<TClassification> result;
    if (editing_) {
        // The clone has the same kind as the original, so the casts below choose the branch by the
        // object itself and not by the radio buttons.
        result = editing_->Clone();
    } else {
        switch (Category()) {
        case ctDelimited:
            result = std::make_unique<TDelimiterClassification>();
            break;
        case ctExpression:
            result = std::make_unique<TRegExpClassification>();
            break;
        case ctColumns:
            result = std::make_unique<TColumnClassification>();
            break;
        case ctHeadings:
            result = std::make_unique<TPageHeadingClassification>();
            break;
        }
    }
    // Every field is read into the copy first; the caller sees it only when all are good.
    try {
        if (auto* d = dynamic_cast<TDelimiterClassification*>(result.get())) {
            d->StartText = StartEdit->text().toStdU16String();
            d->StopText = StopEdit->text().toStdU16String();
            d->MultiLine = !SingleLineEdit->isChecked();
            const QString escape = EscEdit->text();
            d->Escape = escape.isEmpty() ? 0 : escape.at(0).unicode();
        } else if (auto* r = dynamic_cast<TRegExpClassification*>(result.get())) {
            r->Expression.SetExpression(ExpressionEdit->text().toStdU16String());
            // An expression that does not compile ends in the ERegExprError handler below, which
            // leaves the dialog open for correction. The line weight dialog has no such check.
            r->Expression.Check();
        } else if (auto* col = dynamic_cast<TColumnClassification*>(result.get())) {
            const int start = NumberOf(StartColEdit);
            // The disabled stop field may still hold text, so it is not read when the box is
            // checked; -1 is stored instead.
            const int stop = ColStopAtEndEdit->isChecked() ? -1 : NumberOf(StopColEdit);
            if (!ColumnInRange(start) || (stop != -1 && !ColumnInRange(stop)))
                throw TFieldError{"Columns must be from 1 to " + std::to_string(MaxClassificationColumn)};
            col->StartColumn = static_cast<int16_t>(start);
            col->StopColumn = static_cast<int16_t>(stop);
        } else if (auto* h = dynamic_cast<TPageHeadingClassification*>(result.get())) {
            h->LineCount = NumberOf(LinesAtTopEdit);
        }
    } catch (const TFieldError& e) {
        ShowMessageDlg(e.Text, mtWarning, mbOK);
        return;
    } catch (const ERegExprError& e) {
        ShowMessageDlg(e.what(), mtWarning, mbOK);
        return;
    }
    Classification = std::move(result);
    accept();
}
