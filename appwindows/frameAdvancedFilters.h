// The other-filters frame: files included or excluded by their attributes,
// and files excluded by size.
#pragma once

#include "frameSession.h"

#include <array>

class QLineEdit;
class TZVCheckBox;
class TZVRadioButton;

class TAdvancedFiltersFrame : public TSessionFrame {
public:
    explicit TAdvancedFiltersFrame(QWidget* parent = nullptr);

    void LoadFromSession(TSession* session) override;
    void SaveToCriteria() override;
    // No attribute or size filter; the criteria are not touched.
    void IncludeAll();
    void UpdateEnabled();

    // Archive, System, Hidden, Read-only, in both columns.
    std::array<TZVCheckBox*, 4> IncludeBoxes{};
    std::array<TZVCheckBox*, 4> ExcludeBoxes{};
    TZVCheckBox* FilterSizeEdit = nullptr;
    TZVRadioButton* SmallerEdit = nullptr;
    TZVRadioButton* LargerEdit = nullptr;
    QLineEdit* SizeEdit = nullptr;

private:
    // Tag 1: the include column was clicked, 2 the exclude column.
    void AttributeClick(int tag, QObject* box);
    void EditChange(QObject* sender);
    int32_t MaskOf(const std::array<TZVCheckBox*, 4>& boxes) const;
};
