// The undo history of a text comparison's line edits: every step in the
// order made, and the position of the newest step in effect. The steps are
// chained into the rows by their owner; the history owns them.
#pragma once

#include "textLineRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TEditHistory {
public:
    bool CanUndo() const { return Position >= 0; }
    bool CanRedo() const { return Position + 1 < static_cast<int32_t>(Steps.size()); }
    // The menu captions of the next undo and redo ("Undo Delete Line").
    std::string GetUndoCaption() const;
    std::string GetRedoCaption() const;
    // The generation of the newest step in effect (0 when none), and of the
    // step a redo would bring back (255 when none).
    uint8_t GetEditGeneration() const;
    uint8_t GetRedoGeneration() const;
    // A step in effect edits one of the sides (1 left, 2 right, 3 either).
    bool HasEdits(int32_t sides) const;

    int32_t GetCount() const { return static_cast<int32_t>(Steps.size()); }
    // Raises std::out_of_range for an index outside the history.
    TEditNode* GetStep(int32_t index) const { return Steps.at(static_cast<size_t>(index)).get(); }
    // The newest step in effect; -1 when none.
    int32_t GetPosition() const { return Position; }

    // A new edit ends the steps that could be redone.
    void DiscardRedoSteps();
    // Appends the step as the newest in effect.
    TEditNode& Push(std::unique_ptr<TEditNode> step);
    // The step an undo takes back, no longer in effect; nullptr when none.
    TEditNode* StepBack();
    // The step a redo brings back, in effect again; nullptr when none.
    TEditNode* StepForward();
    // The sides were exchanged: every step's sides follow them.
    void MirrorSides();
    void Clear();

private:
    std::vector<std::unique_ptr<TEditNode>> Steps;
    int32_t Position = -1;
};
