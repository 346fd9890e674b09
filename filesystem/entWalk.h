// A depth-first walk through the entries below a container, with the path
// down kept in a list rather than on the stack: a tree thousands of folders
// deep is walked like a flat one.
#pragma once

#include "entEntries.h"

#include <functional>
#include <string>
#include <utility>

// A folder (referenced; or none) and its children still to visit
// (referenced, the next at the back), let go together.
struct TFolderListing {
    TEntry* Folder = nullptr;
    TEntryList Children;

    TFolderListing() = default;
    // Takes over the references of both.
    TFolderListing(TEntry* folder, TEntryList children) : Folder(folder), Children(std::move(children)) {}
    TFolderListing(TFolderListing&& other) noexcept;
    TFolderListing& operator=(TFolderListing&&) = delete;
    ~TFolderListing();
    // The next child, with the reference the listing held on it.
    TEntry* TakeNext() {
        TEntry* next = Children.back();
        Children.pop_back();
        return next;
    }
};

enum class TWalkStep { Skip, Enter, Stop };

// Calls visit for each entry below top: each folder's children in their
// listing order (from the last with fromLast), the entries below a child
// right after it. Each entry is referenced while it is visited and while
// its children are walked. Enter on a container walks its children as they
// are listed now (the visitor loads the listing when it needs it); Stop ends
// the walk. Exceptions of visit end the walk and reach the caller.
void WalkEntriesBelow(TContainer* top, bool fromLast, const std::function<TWalkStep(TEntry*)>& visit);
