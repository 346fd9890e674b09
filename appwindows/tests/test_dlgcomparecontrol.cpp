// The Comparison Control dialog and its three frames on the current
// session of a real comparison, offscreen, driven through their controls.
#include "../../operations/tests/op_fixture.h"

#include "ZVCheckBox.h"
#include "dlgCompareControl.h"
#include "frameAdvanced.h"
#include "frameCriteria.h"
#include "frameFolderHandling.h"
#include "sesOps.h"
#include "zvParamList.h"
#include "zvPrefs.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

namespace {

using namespace optest;

constexpr int64_t kHalfHour = 18'000'000'000;

class CompareControlDialog : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteFile(left() / "sub" / "deep" / "f.txt", 10);
        WriteFile(right() / "sub" / "deep" / "f.txt", 10);
        WriteFile(left() / "top.txt", 3);
    }
    bool ExpandOnSetUp() const override { return false; }
    void TearDown() override {
        dlg.reset();
        Preferences.HalfHourTimezones = false;
        TOpFixture::TearDown();
    }

    void Open() {
        dlg = std::make_unique<TCompareControlDlg>(nullptr, session);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    void ClickOK() { QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); }
    void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    TCriteriaFrame& criteriaFrame() { return *dlg->CriteriaFrame; }
    TAdvancedFrame& advanced() { return *dlg->AdvancedFrame; }
    TCompareCriteria& criteria() { return *session->CompareCriteria; }

    std::unique_ptr<TCompareControlDlg> dlg;
};

TEST_F(CompareControlDialog, AnOldSessionWithCrcAndRulesLoadsAsCrcAndSavesOnlyCrc) {
    TParameterList stored;
    stored.SetInteger("Criteria", static_cast<int32_t>(CriterionBit(ccTimestamp) | CriterionBit(ccCRC) |
                                                       CriterionBit(ccRulesBased)));
    criteria().LoadFromParams(stored);
    Open();
    EXPECT_EQ(dlg->windowTitle(), "Comparison Control");
    EXPECT_EQ(dlg->PageControl->currentIndex(), 0);
    EXPECT_TRUE(criteriaFrame().CheckContentsEdit->isChecked());
    EXPECT_TRUE(criteriaFrame().CRCEdit->isChecked());
    ClickOK();
    EXPECT_TRUE(criteria().HasCriterion(ccCRC));
    EXPECT_FALSE(criteria().HasCriterion(ccRulesBased));
}

TEST_F(CompareControlDialog, UncheckingCompareContentsTurnsAllFourContentChoicesOff) {
    criteria().SetCriterion(ccBinary, true);
    Open();
    EXPECT_TRUE(criteriaFrame().BinaryEdit->isChecked());
    Click(criteriaFrame().CheckContentsEdit);
    EXPECT_FALSE(criteriaFrame().SizeAloneEdit->isEnabled());
    ClickOK();
    for (int32_t c : {ccSizeAlone, ccCRC, ccBinary, ccRulesBased})
        EXPECT_FALSE(criteria().HasCriterion(c)) << c;
}

TEST_F(CompareControlDialog, TheToleranceSavedIsTheSpinsPosition) {
    criteria().SetTolerance(2);
    criteria().SetCriterion(ccTimestamp, true);
    Open();
    QSpinBox* spin = criteriaFrame().TimeToleranceEdit;
    ASSERT_TRUE(spin->isEnabled());
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, "99999x");
    QTest::keyClick(spin, Qt::Key_Up);
    const int position = spin->value();
    EXPECT_LE(position, 32767);
    ClickOK();
    EXPECT_EQ(criteria().Tolerance(), position);

    Open();
    Click(criteriaFrame().CheckTimestampEdit);
    EXPECT_FALSE(criteriaFrame().TimeToleranceEdit->isEnabled());
    EXPECT_FALSE(criteriaFrame().IgnoreDSTEdit->isEnabled());
    EXPECT_TRUE(criteriaFrame().IgnoreDSTEdit->text().startsWith("Ignore Daylight Savings difference ("));
}

TEST_F(CompareControlDialog, HalfHourAdjustmentsAreKeptWhenShownInWholeHours) {
    Preferences.HalfHourTimezones = true;
    Open();
    EXPECT_EQ(advanced().UnitLabels[0]->text(), "1/2 hours");
    EXPECT_EQ(advanced().UnitLabels[1]->text(), "1/2 hours");
    ASSERT_TRUE(advanced().LeftTimezoneAdjustEdit->isEnabled()) << "two different folders";
    advanced().LeftTimezoneAdjustEdit->setValue(-3);
    ClickOK();
    EXPECT_EQ(criteria().GetTimeAdjust(1), -54'000'000'000);
    EXPECT_EQ(criteria().GetTimeAdjust(2), 0);

    // In whole hours the same adjustment shows as -1; confirming it untouched keeps -1.5 h.
    Preferences.HalfHourTimezones = false;
    Open();
    EXPECT_EQ(advanced().UnitLabels[0]->text(), "hours");
    EXPECT_EQ(advanced().LeftTimezoneAdjustEdit->value(), -1);
    ClickOK();
    EXPECT_EQ(criteria().GetTimeAdjust(1), -3 * kHalfHour);

    // A side the user changes takes the new whole hours; the other stays.
    criteria().SetTimeAdjust(2, kHalfHour);
    Open();
    EXPECT_EQ(advanced().RightTimezoneAdjustEdit->value(), 0);
    advanced().LeftTimezoneAdjustEdit->setValue(-2);
    ClickOK();
    EXPECT_EQ(criteria().GetTimeAdjust(1), -2 * 2 * kHalfHour);
    EXPECT_EQ(criteria().GetTimeAdjust(2), kHalfHour);
}

TEST_F(CompareControlDialog, ComparingAFolderWithItselfDisablesTheTimeAdjustment) {
    session->LoadFolders(left().string(), left().string());
    PumpUntil([&] { return session->Root && session->Root->Built.load(); }, "no load");
    WaitIdle();
    ASSERT_TRUE(SidesShareContainer(session));
    Open();
    EXPECT_FALSE(advanced().LeftTimezoneAdjustEdit->isEnabled());
    EXPECT_FALSE(advanced().RightTimezoneAdjustEdit->isEnabled());
}

TEST_F(CompareControlDialog, ExpandingOffDisablesButKeepsOnlyDifferences) {
    session->SetExpandOnLoad(true);
    session->SetExpandDiffsOnly(true);
    Open();
    TFolderHandlingFrame& f = *dlg->FolderHandlingFrame;
    EXPECT_TRUE(f.AutoExpandDiffOnStartup->isEnabled());
    Click(f.AutoExpandOnStartup);
    EXPECT_FALSE(f.AutoExpandDiffOnStartup->isEnabled());
    EXPECT_TRUE(f.AutoExpandDiffOnStartup->isChecked());
    ClickOK();
    EXPECT_FALSE(session->ExpandOnLoad);
    EXPECT_TRUE(session->ExpandDiffsOnly);
}

TEST_F(CompareControlDialog, TurningBackgroundScanningOnScansAtOnceAndOffStopsIt) {
    ReloadUnopened();
    ASSERT_FALSE(session->AutoScan());
    BackgroundScanning = false;
    TFolderCompare* sub = nullptr;
    for (int32_t i = 0; i < session->Root->GetChildCount(); ++i)
        if (session->Root->GetChild(i)->GetName() == "sub")
            sub = static_cast<TFolderCompare*>(session->Root->GetChild(i));
    ASSERT_NE(sub, nullptr);
    ASSERT_FALSE(sub->Built.load());

    Open();
    Click(dlg->FolderHandlingFrame->AutoBuildFolders);
    ClickOK();
    EXPECT_TRUE(session->AutoScan());
    EXPECT_TRUE(BackgroundScanning.load());
    PumpUntil([&] { return sub->Built.load(); }, "the background scan did not build the subfolder");
    WaitIdle();

    Open();
    Click(dlg->FolderHandlingFrame->AutoBuildFolders);
    ClickOK();
    EXPECT_FALSE(session->AutoScan());
    EXPECT_FALSE(BackgroundScanning.load());
}

TEST_F(CompareControlDialog, CancelStoresNothingAndTheSwitchesRoundTrip) {
    Open();
    TAdvancedFrame& a = advanced();
    for (TZVCheckBox* box :
         {a.IgnoreTimezoneEdit, a.ContainerFoldersEdit, a.UnbufferedReadEdit, a.KeepShortnamesEdit,
          a.TouchAfterUploadEdit, a.ComplexCompareEdit, a.DetectFileLocksEdit, a.IgnoreExtensionEdit})
        Click(box);
    const bool caseSensitive = a.CaseSensitiveEdit->isChecked();
    Click(a.CaseSensitiveEdit);
    QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    EXPECT_FALSE(criteria().HasCriterion(ccIgnoreTimezone));
    EXPECT_FALSE(criteria().Modified());

    Open();
    for (TZVCheckBox* box :
         {advanced().IgnoreTimezoneEdit, advanced().ContainerFoldersEdit, advanced().UnbufferedReadEdit,
          advanced().KeepShortnamesEdit, advanced().TouchAfterUploadEdit, advanced().ComplexCompareEdit,
          advanced().DetectFileLocksEdit, advanced().IgnoreExtensionEdit})
        Click(box);
    Click(advanced().CaseSensitiveEdit);
    ClickOK();
    for (int32_t c : {ccIgnoreTimezone, ccUnbufferedRead, ccKeepShortnames, ccTouchAfterUpload,
                      ccComplexCompare, ccDetectFileLocks, ccIgnoreExtension})
        EXPECT_TRUE(criteria().HasCriterion(c)) << c;
    EXPECT_TRUE(criteria().ArchivesAsFolders());
    EXPECT_EQ(criteria().CaseSensitive(), !caseSensitive);
    // Back to the defaults the rest of the run expects.
    criteria().SetCriterion(ccUnbufferedRead, false);
    criteria().SetCriterion(ccDetectFileLocks, false);
    criteria().SetCriterion(ccKeepShortnames, false);
}

} // namespace
