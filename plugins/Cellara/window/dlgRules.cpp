/*
 * Edits a caller's TRules through a table with one row per comparison column and a group of
 * controls for the selected row. Selecting a row makes ShowColumn load the controls from rules_; a
 * control's handler writes back to rules_, and RefreshTable then rebuilds the row texts, so a row
 * index equals a column index. Column edits reach the caller's object at once, while the sort and
 * case flags are copied only on OK. The heading and the tolerance are typed text, committed when
 * editing finishes and once more on OK.
 */
#include "dlgRules.h"

#include "TWLisTab.h"
#include "clCodePage.h"
#include "zvPluginViewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <charconv>

namespace {

// Indexed by a column's Handling, so the order has to match the enum values and the radio buttons,
// whose index is cast to the same type.
const char* const HandlingTexts[4] = {"Std", "Key", "Unimp", "Rem"};

// Digits, editing keys and one period; any other character beeps.
class TToleranceFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the key, false lets the edit have it. Backspace and the arrows carry
    // no printable text and Ctrl shortcuts are passed by their modifier, so editing keeps working.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (text.isEmpty() || !text[0].isPrint() || (key->modifiers() & Qt::ControlModifier)) return false;
        const QChar c = text[0];
        auto* edit = static_cast<QLineEdit*>(watched);
        // An edit holding 15 accepts a period, one holding 1.5 refuses a second.
        const bool period = c == '.' && !edit->text().contains('.');
        if (c.isDigit() || period) return false;
        QApplication::beep();
        return true;
    }
};

} // namespace

// The rules are held by reference and must outlive the dialog. The field lists go into fields_[0]
// for left and fields_[1] for right, while ChooseField and UseHeadings number the sides 1 and 2
// and subtract one.
TRulesDlg::TRulesDlg(QWidget* owner, TRules& rules, std::vector<std::string> leftFields,
                     std::vector<std::string> rightFields)
    : QDialog(owner), rules_(rules), fields_{std::move(leftFields), std::move(rightFields)} {
    setWindowTitle("Data Compare Rules");
    auto* layout = new QGridLayout(this);
    ColumnTable = new TListTable(this);
    // The sections stand in the order of the tab-separated parts that RowText builds; change both
    // together.
    ColumnTable->SetSections({{"Heading", 130}, {"Type", 50}, {"Left Column", 130}, {"Right Column", 130},
                              {"Numeric", 60}, {"Tolerance", 70}});
    ColumnTable->TildeForTab = false;
    ColumnTable->VertLines = true;
    ColumnTable->setMinimumSize(580, 180);
    layout->addWidget(ColumnTable, 0, 0, 1, 2);

    auto* moves = new QVBoxLayout;
    MoveDownBtn = new QPushButton("Move Down", this);
    MoveUpBtn = new QPushButton("Move Up", this);
    auto* useLeft = new QPushButton("Use Left Heading", this);
    auto* useRight = new QPushButton("Use Right Heading", this);
    auto* useLetters = new QPushButton("Use Letter Heading", this);
    for (QPushButton* b : {MoveDownBtn, MoveUpBtn, useLeft, useRight, useLetters})
        moves->addWidget(b);
    moves->addStretch(1);
    layout->addLayout(moves, 0, 2);
    connect(MoveDownBtn, &QPushButton::clicked, this, [this] { MoveColumn(1); });
    connect(MoveUpBtn, &QPushButton::clicked, this, [this] { MoveColumn(-1); });
    connect(useLeft, &QPushButton::clicked, this, [this] { UseHeadings(1); });
    connect(useRight, &QPushButton::clicked, this, [this] { UseHeadings(2); });
    connect(useLetters, &QPushButton::clicked, this, [this] { UseHeadings(0); });

    ColumnGroup = new QGroupBox("Comparison Column", this);
    auto* group = new QGridLayout(ColumnGroup);
    auto* headingLabel = new QLabel("Column &Heading:", ColumnGroup);
    group->addWidget(headingLabel, 0, 0);
    HeadingEdit = new QLineEdit(ColumnGroup);
    headingLabel->setBuddy(HeadingEdit);
    group->addWidget(HeadingEdit, 0, 1, 1, 3);
    auto* handlingBox = new QGroupBox("Column Handling", ColumnGroup);
    auto* handlingLayout = new QVBoxLayout(handlingBox);
    const char* handlings[4] = {"&Standard", "&Key", "&Unimportant", "R&emoved"};
    for (int k = 0; k < 4; ++k) {
        HandlingEdit[k] = new QRadioButton(handlings[k], handlingBox);
        handlingLayout->addWidget(HandlingEdit[k]);
        // The clicked signal comes from the user and not from setChecked, so ShowColumn can set
        // the button without triggering a change of handling.
        connect(HandlingEdit[k], &QRadioButton::clicked, this,
                [this, k] { ChooseHandling(static_cast<TColumnHandling>(k)); });
    }
    group->addWidget(handlingBox, 1, 0, 4, 1);
    auto* leftLabel = new QLabel("&Left table column:", ColumnGroup);
    auto* rightLabel = new QLabel("&Right table column:", ColumnGroup);
    group->addWidget(leftLabel, 1, 1);
    group->addWidget(rightLabel, 2, 1);
    ColNo1Edit = new QComboBox(ColumnGroup);
    ColNo2Edit = new QComboBox(ColumnGroup);
    leftLabel->setBuddy(ColNo1Edit);
    rightLabel->setBuddy(ColNo2Edit);
    for (int side = 0; side < 2; ++side) {
        QComboBox* box = side == 0 ? ColNo1Edit : ColNo2Edit;
        for (const std::string& entry : fields_[side])
            box->addItem(QString::fromStdString(entry));
        box->setEnabled(!fields_[side].empty());
        group->addWidget(box, 1 + side, 2, 1, 2);
        // As with clicked, activated is not sent for setCurrentIndex, so showing a column cannot
        // start a field exchange.
        connect(box, &QComboBox::activated, this, [this, side](int index) { ChooseField(side + 1, index); });
    }
    NumericEdit = new QCheckBox("&Numeric column", ColumnGroup);
    group->addWidget(NumericEdit, 3, 1);
    auto* toleranceLabel = new QLabel("&Tolerance:", ColumnGroup);
    // The label has no member. ShowColumn and the numeric handler find it by this name and use the
    // result unchecked, so the name must stay the same in all three places.
    toleranceLabel->setObjectName("ToleranceLabel");
    ToleranceEdit = new QLineEdit(ColumnGroup);
    // The edit is the filter's parent and deletes it.
    ToleranceEdit->installEventFilter(new TToleranceFilter(ToleranceEdit));
    toleranceLabel->setBuddy(ToleranceEdit);
    group->addWidget(toleranceLabel, 4, 1);
    group->addWidget(ToleranceEdit, 4, 2);
    layout->addWidget(ColumnGroup, 1, 0, 1, 3);
    connect(NumericEdit, &QCheckBox::clicked, this, [this](bool on) {
        const int32_t c = Selected();
        if (c < 0) return;
        // Only the type changes. The stored tolerance stays, so unticking and ticking again keeps
        // it.
        rules_.GetColumn(c).ColumnType = on ? ctNumeric : ctText;
        ToleranceEdit->setVisible(on);
        findChild<QLabel*>("ToleranceLabel")->setVisible(on);
        RefreshTable();
    });
    connect(HeadingEdit, &QLineEdit::editingFinished, this, [this] { CommitHeading(); });
    connect(ToleranceEdit, &QLineEdit::editingFinished, this, [this] { CommitTolerance(); });

    SortEdit = new QCheckBox("S&ort tables by key columns", this);
    SaveEdit = new QCheckBox("S&ave configuration", this);
    CaseImportantEdit = new QCheckBox("&Case sensitive (ABC vs. abc is important diff)", this);
    layout->addWidget(SortEdit, 2, 0, 1, 2);
    layout->addWidget(CaseImportantEdit, 3, 0, 1, 2);
    layout->addWidget(SaveEdit, 4, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Selected() >= 0) {
            // The tolerance goes first because it alone can refuse: the dialog then stays open and
            // neither the flags nor the heading are written by this handler.
            if (!CommitTolerance()) return;
            CommitHeading();
        }
        rules_.Sort = SortEdit->isChecked();
        rules_.CaseImportant = CaseImportantEdit->isChecked();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 5, 0, 1, 3);

    SortEdit->setChecked(rules_.Sort);
    CaseImportantEdit->setChecked(rules_.CaseImportant);
    ColumnTable->OnClick = [this](TListTable*) { ShowColumn(); };
    // A row dragged within the table moves its column to where it is dropped.
    ColumnTable->ListBox()->setDragDropMode(QAbstractItemView::InternalMove);
    // The list has already moved its own row when this signal arrives; what remains is to give
    // rules_ the same order and rewrite the texts from it.
    connect(ColumnTable->ListBox()->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int before) {
                // The drop position counts rows as they were before the move. Dragging row 1 to
                // just below row 3 gives before = 4, and with row 1 taken out the column belongs
                // at 3. Dragging upwards needs no such correction.
                const int to = std::min(before > from ? before - 1 : before, rules_.ColumnCount() - 1);
                if (from < 0 || from >= rules_.ColumnCount() || to < 0 || to == from) return;
                TCompareColumn moved = rules_.Columns[static_cast<size_t>(from)];
                rules_.Columns.erase(rules_.Columns.begin() + from);
                rules_.Columns.insert(rules_.Columns.begin() + to, moved);
                RefreshTable();
                Select(to);
            });
    // Arrow keys change the row without a click, so the current row is followed as well.
    connect(ColumnTable->ListBox(), &QListWidget::currentRowChanged, this, [this] { ShowColumn(); });
    // The rows must exist before one can be selected. With no columns, Select(-1) still runs
    // ShowColumn, which hides the group.
    RefreshTable();
    Select(rules_.ColumnCount() > 0 ? 0 : -1);
}

bool TRulesDlg::SaveConfiguration() const {
    return SaveEdit->isChecked();
}

QString TRulesDlg::RowText(int32_t c) const {
    const TCompareColumn& col = rules_.Columns.at(static_cast<size_t>(c));
    auto entry = [&](int side) -> std::string {
        // A negative or too large field number gives an empty cell, so a column may lack a field
        // on either side.
        const int32_t f = col.ColNo[static_cast<size_t>(side)];
        return f >= 0 && f < static_cast<int32_t>(fields_[side].size()) ? fields_[side][static_cast<size_t>(f)] : "";
    };
    const std::string text = WideToUtf8(col.Heading) + "\t" + HandlingTexts[col.Handling & 3] + "\t" + entry(0) +
                             "\t" + entry(1) + "\t" + (col.ColumnType == ctNumeric ? "Yes" : "No") + "\t" +
                             FloatToText(col.Tolerance);
    return QString::fromStdString(text);
}

// Rows are overwritten in place, with surplus ones deleted and missing ones added, and the earlier
// selection is set again by index. A caller that moves a column must therefore call Select
// afterwards.
void TRulesDlg::RefreshTable() {
    const int32_t selected = Selected();
    TItemAccess& items = ColumnTable->Items();
    items.BeginUpdate();
    while (items.Count() > rules_.ColumnCount())
        items.Delete(items.Count() - 1);
    for (int32_t c = 0; c < rules_.ColumnCount(); ++c) {
        if (c < items.Count()) items.Put(c, RowText(c));
        else items.Add(RowText(c));
    }
    items.EndUpdate();
    if (selected >= 0 && selected < items.Count()) ColumnTable->SetItemIndex(selected);
}

int32_t TRulesDlg::Selected() const {
    return ColumnTable->ItemIndex();
}

void TRulesDlg::Select(int32_t column) {
    if (column >= 0) ColumnTable->SetItemIndex(column);
    ShowColumn();
}

// Loads the controls from the selected column. With no selection the group is hidden and both move
// buttons are disabled.
void TRulesDlg::ShowColumn() {
    const int32_t c = Selected();
    ColumnGroup->setVisible(c >= 0);
    MoveUpBtn->setEnabled(c > 0);
    MoveDownBtn->setEnabled(c >= 0 && c + 1 < rules_.ColumnCount());
    if (c < 0) return;
    // Hiding an edit that has the focus can make it report editingFinished. While this flag is
    // set, both commit methods return without writing a half-loaded value.
    showing_ = true;
    const TCompareColumn& col = rules_.GetColumn(c);
    ColumnGroup->setTitle(QString("Comparison Column %1").arg(c + 1));
    HeadingEdit->setText(QString::fromStdU16String(col.Heading));
    HandlingEdit[col.Handling & 3]->setChecked(true);
    // Index -1 leaves the box blank, both for a column without a field and for a number past the
    // end of the list.
    ColNo1Edit->setCurrentIndex(col.ColNo[0] < ColNo1Edit->count() ? col.ColNo[0] : -1);
    ColNo2Edit->setCurrentIndex(col.ColNo[1] < ColNo2Edit->count() ? col.ColNo[1] : -1);
    const bool numeric = col.ColumnType == ctNumeric;
    NumericEdit->setChecked(numeric);
    ToleranceEdit->setText(QString::fromStdString(FloatToText(col.Tolerance)));
    ToleranceEdit->setVisible(numeric);
    findChild<QLabel*>("ToleranceLabel")->setVisible(numeric);
    showing_ = false;
}

void TRulesDlg::CommitHeading() {
    const int32_t c = Selected();
    if (c < 0 || showing_) return;
    const std::u16string heading = HeadingEdit->text().toStdU16String();
    // An unchanged heading needs no rebuilding of the table.
    if (rules_.GetColumn(c).Heading == heading) return;
    rules_.GetColumn(c).Heading = heading;
    RefreshTable();
}

// Returns true also when there is nothing to commit, such as no selection or a text column, so OK
// is held back only by a bad number.
bool TRulesDlg::CommitTolerance() {
    const int32_t c = Selected();
    if (c < 0 || showing_ || rules_.GetColumn(c).ColumnType != ctNumeric) return true;
    // The edit takes digits and a period only: read in that form whatever the locale.
    const std::string text = ToleranceEdit->text().trimmed().toStdString();
    long double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number. A lone period gets past the key filter but fails here, as
    // does an empty edit.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        const std::string text = ToleranceEdit->text().toStdString();
        ShowPluginBox(TPluginBox::Error, "'" + text + "' is not a valid floating point value");
        return false;
    }
    rules_.GetColumn(c).SetTolerance(value);
    RefreshTable();
    return true;
}

// A column with no field on either side has nothing to compare, so it cannot keep another
// handling.
void TRulesDlg::ForceRemovedWithoutFields(TCompareColumn& column) {
    if (column.ColNo[0] < 0 && column.ColNo[1] < 0) column.Handling = chRemoved;
}

void TRulesDlg::ChooseHandling(TColumnHandling handling) {
    const int32_t c = Selected();
    if (c < 0) return;
    TCompareColumn& col = rules_.GetColumn(c);
    col.Handling = handling;
    ForceRemovedWithoutFields(col);
    // The handling may have been forced back: choosing Key for a column without fields ends as
    // Removed, and the button has to show that.
    HandlingEdit[col.Handling & 3]->setChecked(true);
    RefreshTable();
}

void TRulesDlg::ChooseField(int side, int32_t field) {
    const int32_t c = Selected();
    if (c < 0 || field < 0) return;
    const size_t s = static_cast<size_t>(side - 1);
    TCompareColumn& col = rules_.GetColumn(c);
    for (int32_t other = 0; other < rules_.ColumnCount(); ++other) {
        TCompareColumn& o = rules_.GetColumn(other);
        if (other == c || o.ColNo[s] != field) continue;
        // The other column takes this one's old field. If this column has left field 2 and picks
        // 5, the column that had 5 gets 2; if this one had none, the other loses its field and may
        // become Removed.
        o.ColNo[s] = col.ColNo[s];
        o.Width = 0;
        ForceRemovedWithoutFields(o);
    }
    // Assigned only after the loop, which still needs the old field for the exchange. A column
    // that was Removed stays so when it gains a field.
    col.ColNo[s] = field;
    col.Width = 0;
    ForceRemovedWithoutFields(col);
    ShowColumn();
    RefreshTable();
}

void TRulesDlg::MoveColumn(int delta) {
    const int32_t c = Selected();
    const int32_t to = c + delta;
    if (c < 0 || to < 0 || to >= rules_.ColumnCount()) return;
    // The edit still belongs to the column at c, so its text must be stored before the swap puts
    // another column there.
    CommitHeading();
    std::swap(rules_.Columns[static_cast<size_t>(c)], rules_.Columns[static_cast<size_t>(to)]);
    RefreshTable();
    Select(to);
}

void TRulesDlg::UseHeadings(int which) {
    for (int32_t c = 0; c < rules_.ColumnCount(); ++c) {
        TCompareColumn& col = rules_.GetColumn(c);
        // The letters follow the column's place in the comparison, not its field number. They also
        // remain as the heading when the column has no field on the chosen side.
        std::u16string heading = ColumnLetters(c);
        if (which > 0) {
            const int32_t f = col.ColNo[static_cast<size_t>(which - 1)];
            const auto& list = fields_[which - 1];
            if (f >= 0 && f < static_cast<int32_t>(list.size())) {
                const std::string& entry = list[static_cast<size_t>(f)];
                const size_t at = entry.find(": ");
                // The entry "C: Price" gives "Price". The first separator counts, so "C: Size: mm"
                // gives "Size: mm", and an entry without one gives an empty heading.
                heading = at == std::string::npos ? std::u16string() : Utf8ToWide(entry.substr(at + 2));
            }
        }
        col.Heading = heading;
    }
    RefreshTable();
    ShowColumn();
}
