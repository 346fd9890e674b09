/*
 * Builds the panel of comparison criteria and carries its settings between the widgets and the
 * session's criteria object. LoadFromSession fills the widgets and SaveToCriteria writes them
 * back. In between, toggles and tolerance edits go through EditChange, which reports them with
 * Changed and then refreshes what is enabled. Filling the widgets fires the same signals as a
 * user's edit, so EditChange drops what arrives while Loading() holds. "Compare Contents" is no
 * criterion of its own but is worked out from four others on load and spread over them again on
 * save.
 */
#include "frameCriteria.h"

#include "ZVCheckBox.h"
#include "sesSessions.h"
#include "zvWindowHelpers.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Seconds of daylight-saving difference that read as "1 hour".
constexpr int32_t kOneHourSeconds = 3600;
// Upper limit of the tolerance box. The box clamps to it, so a larger loaded value shows as 32767.
constexpr int kMaxTolerance = 32767;

// Whole minutes by integer division for anything but exactly one hour: 1800 gives "30 minutes",
// 5400 gives "90 minutes" and 3600 takes the "1 hour" text. The constructor uses the one-hour
// wording until LoadFromSession puts in the session's own bias.
QString DstCaption(int32_t seconds) {
    if (seconds == kOneHourSeconds) return QStringLiteral("Ignore Daylight Savings difference (1 hour)");
    return QStringLiteral("Ignore Daylight Savings difference (%1 minutes)").arg(seconds / 60);
}

} // namespace

TCriteriaFrame::TCriteriaFrame(QWidget* parent) : TSessionFrame(parent) {
    setObjectName("CriteriaFrame");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(tr("Comparison Criteria"), this);
    outer->addWidget(group);
    auto* layout = new QGridLayout(group);

    CheckTimestampEdit = MakeFrameCheckBox(group, "CheckTimestampEdit", tr("Compare Timestamps"), 3101);
    TimeToleranceEdit = new QSpinBox(group);
    TimeToleranceEdit->setObjectName("TimeToleranceEdit");
    TimeToleranceEdit->setRange(0, kMaxTolerance);
    // Starting value until a session is loaded. It is set before the signals are connected, so it
    // is not reported as an edit.
    TimeToleranceEdit->setValue(2);
    TimeToleranceEdit->setGroupSeparatorShown(false);
    TimeToleranceEdit->setProperty("HelpContext", 3102);
    auto* tolerance = new QHBoxLayout;
    tolerance->addSpacing(20);
    tolerance->addWidget(TimeToleranceEdit);
    tolerance->addWidget(new QLabel(tr("second tolerance"), group));
    tolerance->addStretch(1);
    IgnoreDSTEdit = MakeFrameCheckBox(group, "IgnoreDSTEdit", DstCaption(kOneHourSeconds), 3103);
    auto* timestamps = new QVBoxLayout;
    timestamps->addWidget(CheckTimestampEdit);
    timestamps->addLayout(tolerance);
    auto* dst = new QHBoxLayout;
    dst->addSpacing(20);
    dst->addWidget(IgnoreDSTEdit);
    dst->addStretch(1);
    timestamps->addLayout(dst);
    CheckVersionEdit = MakeFrameCheckBox(group, "CheckVersionEdit", tr("Compare Versions"), 3120);
    timestamps->addSpacing(6);
    timestamps->addWidget(CheckVersionEdit);
    timestamps->addStretch(1);

    CheckContentsEdit = MakeFrameCheckBox(group, "CheckContentsEdit", tr("Compare Contents"), 3110);
    auto* contents = new QVBoxLayout;
    contents->addWidget(CheckContentsEdit);
    // The group makes the four content radios exclusive, so checking one clears the others.
    // LoadFromSession counts on that and checks only the one it wants.
    auto* kinds = new QButtonGroup(this);
    // Each row holds the address of the member to fill, so one loop can create the button, store
    // it in the frame and lay it out. A further kind of content comparison also needs its line in
    // LoadFromSession, SaveToCriteria and UpdateEnabled.
    const struct {
        TZVRadioButton** Field;
        const char* Name;
        const char* Caption;
        int Help;
    } radios[] = {{&SizeAloneEdit, "SizeAloneEdit", "Size alone", 3111},
                  {&CRCEdit, "CRCEdit", "Size and CRC", 3112},
                  {&BinaryEdit, "BinaryEdit", "Binary comparison", 3113},
                  {&RulesBasedEdit, "RulesBasedEdit", "Rules-based comparison", 3114}};
    for (const auto& r : radios) {
        *r.Field = new TZVRadioButton(tr(r.Caption), group);
        (*r.Field)->setObjectName(r.Name);
        (*r.Field)->setProperty("HelpContext", r.Help);
        kinds->addButton(*r.Field);
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(*r.Field);
        row->addStretch(1);
        contents->addLayout(row);
    }
    // One radio is checked from the start, and an exclusive group does not let it be unchecked
    // without another taking over, so a choice is always there when "Compare Contents" is switched
    // on.
    SizeAloneEdit->setChecked(true);
    contents->addSpacing(6);
    contents->addWidget(new QLabel(tr("File Attributes"), group));
    CheckArchiveEdit = MakeFrameCheckBox(group, "CheckArchiveEdit", tr("Archive"), 3130);
    CheckSystemEdit = MakeFrameCheckBox(group, "CheckSystemEdit", tr("System"), 3131);
    CheckHiddenEdit = MakeFrameCheckBox(group, "CheckHiddenEdit", tr("Hidden"), 3132);
    CheckReadonlyEdit = MakeFrameCheckBox(group, "CheckReadonlyEdit", tr("Read-only"), 3133);
    auto* attributes = new QGridLayout;
    attributes->setContentsMargins(20, 0, 0, 0);
    attributes->addWidget(CheckArchiveEdit, 0, 0, Qt::AlignLeft);
    attributes->addWidget(CheckSystemEdit, 0, 1, Qt::AlignLeft);
    attributes->addWidget(CheckHiddenEdit, 1, 0, Qt::AlignLeft);
    attributes->addWidget(CheckReadonlyEdit, 1, 1, Qt::AlignLeft);
    contents->addLayout(attributes);
    contents->addStretch(1);

    layout->addLayout(timestamps, 0, 0);
    layout->addLayout(contents, 0, 1);

    // Finds every check box and radio button created in the group so far, so a new one must be
    // made above this loop to be reported. Moving from one radio to another toggles both, and
    // EditChange then runs once for each of them.
    for (QAbstractButton* b : group->findChildren<QAbstractButton*>())
        connect(b, &QAbstractButton::toggled, this, [this, b] { EditChange(b); });
    connect(TimeToleranceEdit, qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { EditChange(TimeToleranceEdit); });
    UpdateEnabled();
}

// BeginLoad has to come first, since Criteria() is read right after it. The closing UpdateEnabled
// is needed because EditChange returns early during the load and leaves the enabled states as they
// were.
void TCriteriaFrame::LoadFromSession(TSession* session) {
    BeginLoad(session);
    const TCompareCriteria* c = Criteria();
    CheckTimestampEdit->setChecked(c->HasCriterion(ccTimestamp));
    // Only the low 16 bits are shown: a stored 65538 would appear as 2.
    TimeToleranceEdit->setValue(c->Tolerance() & 0xFFFF);
    IgnoreDSTEdit->setChecked(c->HasCriterion(ccIgnoreDST));
    IgnoreDSTEdit->setText(DstCaption(c->DstBias()));
    CheckArchiveEdit->setChecked(c->HasCriterion(ccArchive));
    CheckSystemEdit->setChecked(c->HasCriterion(ccSystem));
    CheckHiddenEdit->setChecked(c->HasCriterion(ccHidden));
    CheckReadonlyEdit->setChecked(c->HasCriterion(ccReadonly));
    // On when at least one of the four content criteria is set.
    CheckContentsEdit->setChecked(c->HasCriterion(ccRulesBased) || c->HasCriterion(ccSizeAlone) ||
                                  c->HasCriterion(ccBinary) || c->HasCriterion(ccCRC));
    // An old session may hold more than one content criterion: the first of this order wins.
    TZVRadioButton* picked = c->HasCriterion(ccCRC)          ? CRCEdit
                             : c->HasCriterion(ccBinary)     ? BinaryEdit
                             : c->HasCriterion(ccRulesBased) ? RulesBasedEdit
                                                             : SizeAloneEdit;
    // With no content criterion set this checks "Size alone", although "Compare Contents" itself
    // is off. With both CRC and binary set it checks CRC, and the next save then clears binary.
    picked->setChecked(true);
    CheckVersionEdit->setChecked(c->HasCriterion(ccVersion));
    EndLoad();
    UpdateEnabled();
}

// Does nothing while there are no criteria to write to. Disabled controls are saved like enabled
// ones, so the tolerance and the daylight-saving choice survive switching timestamps off.
void TCriteriaFrame::SaveToCriteria() {
    TCompareCriteria* c = Criteria();
    if (!c) return;
    const bool contents = CheckContentsEdit->isChecked();
    c->SetCriterion(ccTimestamp, CheckTimestampEdit->isChecked());
    c->SetTolerance(TimeToleranceEdit->value());
    c->SetCriterion(ccIgnoreDST, IgnoreDSTEdit->isChecked());
    c->SetCriterion(ccArchive, CheckArchiveEdit->isChecked());
    c->SetCriterion(ccSystem, CheckSystemEdit->isChecked());
    c->SetCriterion(ccHidden, CheckHiddenEdit->isChecked());
    c->SetCriterion(ccReadonly, CheckReadonlyEdit->isChecked());
    // At most one of these four is set, and none when contents are not compared. The picked radio
    // is not stored in that case, so the next load falls back to "Size alone".
    c->SetCriterion(ccSizeAlone, contents && SizeAloneEdit->isChecked());
    c->SetCriterion(ccCRC, contents && CRCEdit->isChecked());
    c->SetCriterion(ccBinary, contents && BinaryEdit->isChecked());
    c->SetCriterion(ccRulesBased, contents && RulesBasedEdit->isChecked());
    c->SetCriterion(ccVersion, CheckVersionEdit->isChecked());
}

// Changes only what can be edited and leaves marks and values alone, so switching a main option
// off and on again brings back the earlier choice. Versions and attributes depend on no other
// option and stay enabled.
void TCriteriaFrame::UpdateEnabled() {
    const bool timestamps = CheckTimestampEdit->isChecked();
    SetEditEnabled(TimeToleranceEdit, timestamps);
    IgnoreDSTEdit->setEnabled(timestamps);
    for (TZVRadioButton* r : {SizeAloneEdit, CRCEdit, BinaryEdit, RulesBasedEdit})
        r->setEnabled(CheckContentsEdit->isChecked());
}

void TCriteriaFrame::EditChange(QObject* sender) {
    if (Loading()) return;
    Changed(sender);
    UpdateEnabled();
}
