/*
 * Keeps the edit steps of a comparison in one list with a position that splits it: steps up to
 * Position are in effect, those after it can be redone. StepBack and StepForward only move the
 * position and hand out the step, so the caller changes the rows. DiscardRedoSteps must come
 * before Push, which sets the position to the end of the list.
 */
#include "textEditHistory.h"

namespace {

const char* const kUndoCaptions[] = {"Undo Revert", "Undo Delete Line", "Undo Copy Line", "Undo Edit Line",
                                     "Undo Insert Line"};
const char* const kRedoCaptions[] = {"Redo Revert", "Redo Delete Line", "Redo Copy Line", "Redo Edit Line",
                                     "Redo Insert Line"};

} // namespace

std::string TEditHistory::GetUndoCaption() const {
    if (!CanUndo()) return "Undo";
    const uint8_t action = Steps[static_cast<size_t>(Position)]->Action;
    // The action is an index into the captions, so their order must follow the action values.
    return action <= eaInsertLine ? kUndoCaptions[action] : "Undo";
}

std::string TEditHistory::GetRedoCaption() const {
    if (!CanRedo()) return "Redo";
    const uint8_t action = Steps[static_cast<size_t>(Position + 1)]->Action;
    return action <= eaInsertLine ? kRedoCaptions[action] : "Redo";
}

uint8_t TEditHistory::GetEditGeneration() const {
    return CanUndo() ? Steps[static_cast<size_t>(Position)]->Generation : 0;
}

uint8_t TEditHistory::GetRedoGeneration() const {
    return CanRedo() ? Steps[static_cast<size_t>(Position + 1)]->Generation : 255;
}

bool TEditHistory::HasEdits(int32_t sides) const {
    for (int32_t i = 0; i <= Position; ++i)
        if (Steps[static_cast<size_t>(i)]->Side & sides) return true;
    return false;
}

void TEditHistory::DiscardRedoSteps() {
    // With five steps and Position 2, three stay; with Position -1 the list is emptied.
    Steps.resize(static_cast<size_t>(Position + 1));
}

TEditNode& TEditHistory::Push(std::unique_ptr<TEditNode> step) {
    Steps.push_back(std::move(step));
    Position = static_cast<int32_t>(Steps.size()) - 1;
    return *Steps.back();
}

TEditNode* TEditHistory::StepBack() {
    if (!CanUndo()) return nullptr;
    return Steps[static_cast<size_t>(Position--)].get();
}

TEditNode* TEditHistory::StepForward() {
    if (!CanRedo()) return nullptr;
    return Steps[static_cast<size_t>(++Position)].get();
}

void TEditHistory::MirrorSides() {
    // 3 - side turns 1 into 2 and 2 into 1; other values stay.
    auto mirror = [](uint8_t side) { return side == 1 || side == 2 ? static_cast<uint8_t>(3 - side) : side; };
    for (auto& step : Steps) {
        step->Side = mirror(step->Side);
        step->FocusSide = mirror(step->FocusSide);
    }
}

void TEditHistory::Clear() {
    Steps.clear();
    Position = -1;
}
