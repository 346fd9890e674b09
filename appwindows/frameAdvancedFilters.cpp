/*
 * Edits which files a comparison leaves out by attribute and by size. LoadFromSession fills the
 * controls from the criteria and SaveToCriteria writes them back, with the attribute boxes packed
 * into one bit mask per column by MaskOf. User input passes through AttributeClick or EditChange,
 * which report the change and then refresh what is enabled. The handlers hang on signals that Qt
 * emits for user actions and not for setChecked or setText, so code that sets controls must call
 * UpdateEnabled itself.
 */
#include "frameAdvancedFilters.h"

#include "ZVCheckBox.h"
#include "sesSessions.h"
#include "zvWindowHelpers.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <charconv>

namespace {

struct TAttributeBox {
    const char* Include;
    const char* Exclude;
    const char* Caption;
    int32_t Bit;
    // No Linux file carries it; the stored bit is kept as it is.
    bool Settable;
};
// The row number is also the index into IncludeBoxes and ExcludeBoxes, which hold four boxes each,
// so a further row needs larger arrays and a wider MaskOf parameter.
constexpr TAttributeBox kAttributes[] = {
    {"IncArchiveEdit", "ExArchiveEdit", "Archive", 0x20, false},
    {"IncSystemEdit", "ExSystemEdit", "System", 0x04, false},
    {"IncHiddenEdit", "ExHiddenEdit", "Hidden", 0x02, true},
    {"IncReadOnlyEdit", "ExReadonlyEdit", "Read-only", 0x01, true},
};

} // namespace

TAdvancedFiltersFrame::TAdvancedFiltersFrame(QWidget* parent) : TSessionFrame(parent) {
    setObjectName("AdvancedFiltersFrame");
    auto* layout = new QVBoxLayout(this);
    auto* attributes = new QGroupBox(tr("Attributes"), this);
    auto* grid = new QGridLayout(attributes);
    auto* incLabel = new QLabel(tr("&Include files which are:"), attributes);
    auto* exLabel = new QLabel(tr("E&xclude files which are:"), attributes);
    incLabel->setProperty("HelpContext", 7301);
    exLabel->setProperty("HelpContext", 7302);
    grid->addWidget(incLabel, 0, 0);
    grid->addWidget(exLabel, 0, 1);
    for (size_t i = 0; i < std::size(kAttributes); ++i) {
        const TAttributeBox& a = kAttributes[i];
        // Tag 1 is the include column and tag 2 the exclude column; tag - 1 gives the grid column.
        for (int tag : {1, 2}) {
            auto* box = new TZVCheckBox(tr(a.Caption), attributes);
            box->setObjectName(tag == 1 ? a.Include : a.Exclude);
            box->setProperty("Tag", tag);
            box->setProperty("HelpContext", tag == 1 ? 7301 : 7302);
            grid->addWidget(box, static_cast<int>(i) + 1, tag - 1, Qt::AlignLeft);
            // clicked rather than toggled: AttributeClick unticks boxes in the other column, and
            // with toggled each of those would call it again.
            connect(box, &QAbstractButton::clicked, this, [this, tag, box] { AttributeClick(tag, box); });
            (tag == 1 ? IncludeBoxes : ExcludeBoxes)[i] = box;
        }
    }
    incLabel->setBuddy(IncludeBoxes[0]);
    exLabel->setBuddy(ExcludeBoxes[0]);
    layout->addWidget(attributes);

    auto* size = new QGroupBox(tr("Size"), this);
    size->setProperty("HelpContext", 7351);
    auto* row = new QHBoxLayout(size);
    FilterSizeEdit = new TZVCheckBox(tr("&Exclude files which are:"), size);
    FilterSizeEdit->setObjectName("FilterSizeEdit");
    SmallerEdit = new TZVRadioButton(tr("Smaller than"), size);
    SmallerEdit->setObjectName("SmallerEdit");
    // Radio buttons with the same parent exclude each other, so checking one here means exactly
    // one is on from the start.
    SmallerEdit->setChecked(true);
    LargerEdit = new TZVRadioButton(tr("Larger than"), size);
    LargerEdit->setObjectName("LargerEdit");
    auto* modes = new QVBoxLayout;
    modes->addWidget(SmallerEdit);
    modes->addWidget(LargerEdit);
    SizeEdit = new QLineEdit(size);
    SizeEdit->setObjectName("SizeEdit");
    row->addWidget(FilterSizeEdit, 0, Qt::AlignTop);
    row->addLayout(modes);
    row->addWidget(SizeEdit, 1);
    row->addWidget(new QLabel(tr("bytes"), size));
    layout->addWidget(size);
    layout->addStretch(1);

    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{FilterSizeEdit, SmallerEdit, LargerEdit})
        connect(b, &QAbstractButton::clicked, this, [this, b] { EditChange(b); });
    connect(SizeEdit, &QLineEdit::textEdited, this, [this] { EditChange(SizeEdit); });
    UpdateEnabled();
}

// A stored limit is shown just while the size filter is on; with the filter off the edit is
// cleared and "Smaller than" is preselected.
void TAdvancedFiltersFrame::LoadFromSession(TSession* session) {
    BeginLoad(session);
    TCompareCriteria* c = Criteria();
    for (size_t i = 0; i < std::size(kAttributes); ++i) {
        IncludeBoxes[i]->setChecked(c->IncludeAttributes() & kAttributes[i].Bit);
        ExcludeBoxes[i]->setChecked(c->ExcludeAttributes() & kAttributes[i].Bit);
    }
    const uint8_t mode = c->SizeFilterMode();
    FilterSizeEdit->setChecked(mode != sfmOff);
    if (mode != sfmOff) {
        (mode == sfmExcludeSmaller ? static_cast<QAbstractButton*>(SmallerEdit) : LargerEdit)
            ->setChecked(true);
        SizeEdit->setText(QString::number(c->SizeFilter()));
    } else {
        SmallerEdit->setChecked(true);
        SizeEdit->clear();
    }
    EndLoad();
    // Setting the boxes above emitted no clicked signal, so the enabled state still has to follow
    // the loaded filter switch.
    UpdateEnabled();
}

// Combines the bits of the ticked boxes: Hidden and Read-only give 0x02 | 0x01 = 0x03. Disabled
// boxes count as well, which is how the loaded Archive and System bits get through a save.
int32_t TAdvancedFiltersFrame::MaskOf(const std::array<TZVCheckBox*, 4>& boxes) const {
    int32_t mask = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked()) mask |= kAttributes[i].Bit;
    return mask;
}

void TAdvancedFiltersFrame::SaveToCriteria() {
    TCompareCriteria* c = Criteria();
    if (!c) return;
    const int32_t include = MaskOf(IncludeBoxes);
    // The comparison has to come before the setter, which replaces the old mask it is compared
    // with.
    c->MarkModified(include != c->IncludeAttributes());
    c->SetIncludeAttributes(include);
    const int32_t exclude = MaskOf(ExcludeBoxes);
    c->MarkModified(exclude != c->ExcludeAttributes());
    c->SetExcludeAttributes(exclude);
    // Leaves early with the stored limit untouched, so switching the filter off does not lose it.
    if (!FilterSizeEdit->isChecked()) {
        c->SetSizeFilterMode(sfmOff);
        return;
    }
    c->SetSizeFilterMode(SmallerEdit->isChecked() ? sfmExcludeSmaller : sfmExcludeLarger);
    // A limit that is no signed 64-bit number turns the size filter off and keeps the old limit.
    const std::string text = SizeEdit->text().toStdString();
    int64_t limit = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // from_chars stops at the first character that does not fit, so comparing end with the end of
    // the text rejects "10 KB", where it stops after two characters. Leading spaces and a plus
    // sign fail at once, a number too large for 64 bits reports an error, and a minus sign is
    // accepted.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        c->SetSizeFilterMode(sfmOff);
    else
        c->SetSizeFilter(limit);
}

// Unticks every box, also the disabled ones, so no filter is left. The limit text and the choice
// of smaller or larger stay. Changed is not called here, so reporting the edit is up to the
// caller.
void TAdvancedFiltersFrame::IncludeAll() {
    for (TZVCheckBox* box : IncludeBoxes)
        box->setChecked(false);
    for (TZVCheckBox* box : ExcludeBoxes)
        box->setChecked(false);
    FilterSizeEdit->setChecked(false);
    UpdateEnabled();
}

// Keeps an attribute from being both included and excluded: ticking Hidden under include unticks
// Hidden under exclude. The loop checks all rows, so a pair loaded with both boxes ticked is
// resolved by any click too, in favour of the clicked column. Unticking a box leaves its twin
// alone.
void TAdvancedFiltersFrame::AttributeClick(int tag, QObject* box) {
    const auto& clicked = tag == 1 ? IncludeBoxes : ExcludeBoxes;
    const auto& twins = tag == 1 ? ExcludeBoxes : IncludeBoxes;
    for (size_t i = 0; i < clicked.size(); ++i)
        if (clicked[i]->isChecked()) twins[i]->setChecked(false);
    EditChange(box);
}

void TAdvancedFiltersFrame::EditChange(QObject* sender) {
    Changed(sender);
    UpdateEnabled();
}

// The size controls follow the filter box. Attributes that are not Settable are disabled whatever
// the filter state, but keep showing their loaded value.
void TAdvancedFiltersFrame::UpdateEnabled() {
    const bool on = FilterSizeEdit->isChecked();
    LargerEdit->setEnabled(on);
    SmallerEdit->setEnabled(on);
    SetEditEnabled(SizeEdit, on);
    for (size_t i = 0; i < std::size(kAttributes); ++i)
        if (!kAttributes[i].Settable) {
            IncludeBoxes[i]->setEnabled(false);
            ExcludeBoxes[i]->setEnabled(false);
        }
}
