// Moving entries between folders, within one storage or across storages,
// keeping both trees, their folder sizes and the operation's progress up to
// date. The entry point is TContainer::MoveEntry (through MoveEntryTo).
#pragma once

#include "entEntries.h"

// A storage that can put an entry in place of an existing file of the same
// name in one step (no moment without either file). The move uses it when
// the user agreed to replace; other storages overwrite by copying in and
// delete the source only after the copy succeeded.
class IReplacingMove {
public:
    virtual ~IReplacingMove() = default;
    virtual void MoveEntryWithinReplacing(TEntry* entry, TContainer* targetFolder) = 0;
};

// The two steps of a move; both also run for the children of a folder
// that is moved item by item. existing: the target's entry of exactly that
// name, or nullptr. MoveFolderEntry returns whether everything moved.
void MoveFileEntry(TEntry* file, TContainer* target, TEntry* existing);
bool MoveFolderEntry(TContainer* folder, TContainer* target, TEntry* existing);
