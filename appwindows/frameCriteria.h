// The comparison criteria frame: how two entries are judged equal
// (timestamps, contents, versions, attributes).
#pragma once

#include "frameSession.h"

class QSpinBox;
class TZVCheckBox;
class TZVRadioButton;

class TCriteriaFrame : public TSessionFrame {
public:
    explicit TCriteriaFrame(QWidget* parent = nullptr);

    void LoadFromSession(TSession* session) override;
    void SaveToCriteria() override;
    void UpdateEnabled();

    TZVCheckBox* CheckTimestampEdit = nullptr;
    // Its value is the tolerance in seconds.
    QSpinBox* TimeToleranceEdit = nullptr;
    TZVCheckBox* IgnoreDSTEdit = nullptr;
    TZVCheckBox* CheckContentsEdit = nullptr;
    TZVRadioButton* SizeAloneEdit = nullptr;
    TZVRadioButton* CRCEdit = nullptr;
    TZVRadioButton* BinaryEdit = nullptr;
    TZVRadioButton* RulesBasedEdit = nullptr;
    TZVCheckBox* CheckVersionEdit = nullptr;
    TZVCheckBox* CheckArchiveEdit = nullptr;
    TZVCheckBox* CheckSystemEdit = nullptr;
    TZVCheckBox* CheckHiddenEdit = nullptr;
    TZVCheckBox* CheckReadonlyEdit = nullptr;

private:
    void EditChange(QObject* sender);
};
