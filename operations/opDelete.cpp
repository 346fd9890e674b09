/*
 * Deletes the gathered entries one by one through their own Delete method. Gather narrows the
 * selection by side filter and read-only state and decides whether confirmation can be left out;
 * ItemWeight estimates an item's share of the progress bar, and Perform deletes it and records the
 * outcome. The item's Sides value says which entry is meant, so it has to be settled during
 * gathering.
 */
#include "opDelete.h"

#include "opSettings.h"
#include "sesCurrent.h"
#include "zvLog.h"

#include <cstdio>

namespace {

// Every entry below a folder whose deletions do not go to the trash: each
// is deleted one by one.
int64_t EntriesBelow(TContainer* folder) {
    folder->EnsureLoaded();
    // The list holds a reference to each child, so both ways out must release it, including an
    // exception from a deeper level.
    TEntryList children = folder->ReferencedChildren();
    int64_t count = 0;
    try {
        for (TEntry* child : children) {
            // Subfolders count themselves plus their content, while the folder passed in is not
            // counted. Two files and a subfolder with one file give 4. Containers that are also
            // files count as one and are not opened.
            ++count;
            if (child->IsContainer() && !(child->GetKind() & ekFile))
                count += EntriesBelow(child->AsContainer());
        }
    } catch (...) {
        ReleaseEntries(children);
        throw;
    }
    ReleaseEntries(children);
    return count;
}

} // namespace

TOpDelete::TOpDelete(TCurrentSession* session) : TOpList(session) {
    SideMode = 1;
    DialogClass = "TOpDeleteDlg";
    CaptionFormat = "Deleting %0:d files and %1:d folders...";
}

TOpDelete::~TOpDelete() {
    WaitFor();
}

TOpDelete* TOpDelete::CreateWithShift(TCurrentSession* session, bool shiftDown) {
    auto* op = new TOpDelete(session);
    op->ShiftDown = shiftDown;
    return op;
}

TOpDelete* TOpDelete::CreateForSides(TCurrentSession* session, int32_t sideFilter) {
    auto* op = new TOpDelete(session);
    op->SideFilter = sideFilter;
    return op;
}

void TOpDelete::AddSelectedNode(int32_t row, int32_t sides, bool& stop, TEntryCompare* pair) {
    // The same folder on both sides is one entry: deleted once.
    if (pair && sides == 3) {
        TEntry* left = pair->GetEntry(1);
        if (left && left == pair->GetEntry(2)) sides = 1;
    }
    TOpList::AddSelectedNode(row, sides, stop, pair);
}

void TOpDelete::Gather() {
    TOpList::Gather();
    for (auto& item : Items) {
        if (item->Status == isSkipped) continue;
        // The comparison is exact: under a filter of 1 or 2 an item covering both sides is skipped
        // too. Filters 0 and 3 let everything through.
        if ((SideFilter == 1 || SideFilter == 2) && item->Sides != SideFilter)
            item->Status = isSkipped;
        else
            SkipIfReadOnly(item.get(), item->Sides);
    }
    // Has to follow the loop above, which may have skipped the last remaining item.
    if (!OperationSettings().ConfirmFileDelete) {
        AutoStart = false;
        for (auto& item : Items)
            if (item->Status != isSkipped) AutoStart = true;
    }
}

int64_t TOpDelete::ItemWeight(TOpItem* item) {
    int64_t weight = 0;
    for (int32_t side = 1; side <= 2; ++side) {
        TEntry* entry = (item->Sides & side) ? item->Entry(side) : nullptr;
        if (!entry) continue;
        // One step is enough for a file, or for a folder whose container has the recycle
        // capability. Other folders weigh one step for each entry below, so the example of 4
        // entries gives 4 times MinFileProgressBytes.
        if ((entry->GetKind() & ekFile) || !entry->IsContainer() ||
            (entry->AsContainer()->GetCapabilities() & capRecycle)) {
            weight += MinFileProgressBytes;
            continue;
        }
        // The weight only moves the bar: a folder that cannot be listed
        // must not stop the run; its deletion will report the problem.
        try {
            weight += MinFileProgressBytes * EntriesBelow(entry->AsContainer());
        } catch (const std::exception& e) {
            LogException(e, llInfo);
            weight += MinFileProgressBytes;
        }
    }
    return weight;
}

void TOpDelete::Perform(TOpItem* item) {
    TEntry* entry = item->Entry(item->Sides);
    if (!entry) {
        item->Status = isSkipped;
        return;
    }
    try {
        // The path is read while the entry is still in place; the text is logged only after the
        // deletion has succeeded.
        LastMessage = "Deleted " + entry->GetFullPath();
        entry->Delete();
        item->Status = isDone;
        LogVerbose(LastMessage);
    } catch (const std::exception& e) {
        // The failure becomes this item's result instead of leaving Perform.
        HandleItemException(item, e);
    }
}

void TOpDelete::GetSummaryText(std::string& text) {
    text = CountSummary(OperationProgress.FilesDone, LastMessage, "Successfully Deleted %d Files");
}

uint8_t TOpDelete::SidesTouchedAfter(TOpItem* item) {
    return item->Sides;
}
