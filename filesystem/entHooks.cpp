// Stand-ins for the services that neighbouring units of this layer own.
// Each section goes when its owner's unit defines the function.
#include "entEntries.h"
#include "entStreams.h"

// ---- Stream cache (StreamCacheRemove, StreamCacheRename) ----

void StreamCacheRemove(TEntry*) {}

void StreamCacheRename(const std::string&, TEntry*) {}

// ---- Moving (TContainer::MoveEntry, IsSameStorage) ----

void TContainer::MoveEntry(TEntry* entry, TContainer*) {
    throw EContainerError("Error moving " + entry->Name + ": Moving is not available");
}

bool IsSameStorage(TEntry*, TContainer*) {
    return false;
}
