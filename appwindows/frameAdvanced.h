// The advanced comparison frame: the time adjustment of each side and the
// miscellaneous switches of the criteria.
#pragma once

#include "frameSession.h"

#include <array>
#include <cstdint>

class QLabel;
class QSpinBox;
class TZVCheckBox;

class TAdvancedFrame : public TSessionFrame {
public:
    explicit TAdvancedFrame(QWidget* parent = nullptr);

    void LoadFromSession(TSession* session) override;
    void SaveToCriteria() override;
    // Enables or disables both time-adjustment edits.
    void EnableTimezoneAdjust(bool on);

    // In 100-ns units: an hour, or half an hour with the half-hour preference.
    int64_t Unit() const { return unit_; }

    QSpinBox* LeftTimezoneAdjustEdit = nullptr;
    QSpinBox* RightTimezoneAdjustEdit = nullptr;
    std::array<QLabel*, 2> UnitLabels{};
    TZVCheckBox* IgnoreTimezoneEdit = nullptr;
    TZVCheckBox* ContainerFoldersEdit = nullptr;
    TZVCheckBox* CaseSensitiveEdit = nullptr;
    TZVCheckBox* UnbufferedReadEdit = nullptr;
    TZVCheckBox* KeepShortnamesEdit = nullptr;
    TZVCheckBox* TouchAfterUploadEdit = nullptr;
    TZVCheckBox* ComplexCompareEdit = nullptr;
    TZVCheckBox* DetectFileLocksEdit = nullptr;
    TZVCheckBox* IgnoreExtensionEdit = nullptr;

private:
    int64_t unit_ = 0;
    // The spin values as loaded: a side is written back only when its value
    // changed, so that a half-hour adjustment shown in whole hours survives.
    std::array<int, 2> loadedSpins_{};
};
