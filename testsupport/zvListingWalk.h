// Walks a container's whole tree as a listing does, asking every entry what
// a listing asks of it. A child that opens as a container of its own but
// cannot be listed (an archive name on bytes that are none) fails alone: the
// walk goes on with the other children still held. Header-only, so that the
// fuzz targets share it with the tests.
#pragma once

#include "entEntries.h"
#include "zvWildcards.h"

inline void WalkListing(TContainer* c) {
    c->EnsureLoaded();
    TEntryList children = c->ReferencedChildren();
    for (TEntry* e : children) {
        (void)e->GetSize();
        (void)e->GetCRC();
        (void)e->GetVersion();
        (void)e->GetModifiedTime();
        (void)e->GetFullPath();
        if (!e->IsContainer()) continue;
        try {
            WalkListing(e->AsContainer());
        } catch (const EContainerError&) {
        }
    }
    ReleaseEntries(children);
}
