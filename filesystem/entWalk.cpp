/*
 * Walks a container tree with a vector of TFolderListing in place of recursion, each level owning
 * references to its folder and to the children still waiting.
 */
#include "entWalk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

TFolderListing::TFolderListing(TFolderListing&& other) noexcept
    : Folder(std::exchange(other.Folder, nullptr)), Children(std::move(other.Children)) {
    // Emptied for certain, so that the destructor of the moved-from listing cannot release the
    // same children twice.
    other.Children.clear();
}

TFolderListing::~TFolderListing() {
    try {
        ReleaseEntries(Children);
        if (Folder) Folder->Release();
    } catch (...) {
    }
}

void WalkEntriesBelow(TContainer* top, bool fromLast, const std::function<TWalkStep(TEntry*)>& visit) {
    auto listing = [fromLast](TContainer* container) {
        TEntryList children = container->ReferencedChildren();
        // TakeNext takes from the back, so a, b, c is turned into c, b, a to visit a first.
        if (!fromLast) std::reverse(children.begin(), children.end());
        return children;
    };
    std::vector<TFolderListing> down;
    down.emplace_back(nullptr, listing(top));
    while (!down.empty()) {
        if (down.back().Children.empty()) {
            down.pop_back();
            continue;
        }
        // The reference the listing gave goes to whoever holds the entry next.
        TFolderListing own(down.back().TakeNext(), {});
        TEntry* entry = own.Folder;
        const TWalkStep step = visit(entry);
        if (step == TWalkStep::Stop) return;
        if (step != TWalkStep::Enter || !entry->IsContainer()) continue;
        own.Children = listing(entry->AsContainer());
        // The folder's reference moves along and is dropped once its last child is done.
        down.push_back(std::move(own));
    }
}
