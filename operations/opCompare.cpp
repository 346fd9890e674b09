/*
 * Compares the contents of chosen pairs of files and folders and keeps one result line for each
 * pair compared. A run gathers either one pair of its own, made from two picked entries, or the
 * selection; the scan then builds and counts the folders, and performing walks down the same tree
 * and compares pair after pair. Each walk below a folder goes over a snapshot taken on the main
 * thread, which holds the children while the walk lasts. Result lines are stored under a lock with
 * their place in the tree, so they can be read back in tree order although archive members are
 * compared in another order.
 */
#include "opCompare.h"
#include "entAbArchiveContainer.h"

#include "entLinks.h"
#include "sesCurrent.h"
#include "sesScriptText.h"
#include "uiDblLB.h"
#include "zvDispatcher.h"
#include "zvLog.h"

#include <cstdio>

namespace {

// What every compared pair adds to the total, whatever its size.
constexpr int64_t PairProgressWeight = 16384;

// Guards gPresenter. ShowCompareResults copies the presenter out under it and calls the copy after
// the lock is released.
std::mutex gPresenterLock;
TCompareResultsPresenter gPresenter;

std::string PathOf(TEntryCompare* pair) {
    std::string path;
    RunOnMainThreadAndWait([&] { path = pair->GetRelativePath(3); });
    return path;
}

// A missing side, null or a TNilContainer, gives an empty text instead of a path.
std::string FullPathOf(TEntry* entry) {
    if (!entry || dynamic_cast<TNilContainer*>(entry)) return {};
    return entry->GetFullPath();
}

// The order of the tests decides when several criteria are set: with both ccCRC and ccRulesBased
// the answer is cmCRC. No criteria object, or none of the three, gives cmByCriteria, for which
// GetSummaryText writes nothing.
TContentCompareMode ModeOfCriteria(TCompareCriteria* criteria) {
    if (!criteria) return cmByCriteria;
    if (criteria->HasCriterion(ccCRC)) return cmCRC;
    if (criteria->HasCriterion(ccBinary)) return cmBinary;
    if (criteria->HasCriterion(ccRulesBased)) return cmRulesBased;
    return cmByCriteria;
}

} // namespace

// The children of a folder pair as the main thread saw them: each child held
// and its entries referenced until the snapshot ends, so the walk off the
// main thread never reaches a freed pair or entry.
struct TOpCompare::TChildren {
    struct TChild {
        TEntryCompare* Pair = nullptr;
        TEntry* Entries[2] = {nullptr, nullptr};
        bool FolderPair = false;
        bool Filtered = false;
        int32_t Order = 0; // among the folder's children as the tree has them
        std::string Name;
        std::string Path;
        // The walks that weigh and compare pass over a child without both entries; CountFolder
        // still counts it.
        bool BothSides() const { return Entries[0] && Entries[1]; }
    };
    std::vector<TChild> List;

    explicit TChildren(TFolderCompare* folder) {
        RunOnMainThreadAndWait([&] {
            // Room for all children is made first, so no push_back below moves the list while c
            // refers to its last element.
            List.reserve(folder->Children.size());
            for (TEntryCompare* pair : folder->Children) {
                TChild child;
                child.Order = static_cast<int32_t>(List.size());
                HoldPair(pair);
                child.Pair = pair;
                List.push_back(child);
                TChild& c = List.back();
                for (int32_t side = 1; side <= 2; ++side)
                    if (TEntry* e = pair->GetEntry(side)) {
                        // One reference for each entry present, given back in the destructor; a
                        // missing side stays null.
                        e->AddRef();
                        c.Entries[side - 1] = e;
                    }
                c.FolderPair = pair->IsFolderPair();
                c.Filtered = pair->IsFiltered(3);
                c.Name = pair->GetName();
                c.Path = pair->GetRelativePath(3);
            }
        });
    }
    // Pairs reading archive members in the order of the members, so an
    // archive is read once instead of from its start for each; others after.
    void SortByArchivePosition() {
        // Pairs of archive position and index in List. With positions none, 900 and 100 the keys
        // are (INT64_MAX, 0), (900, 1) and (100, 2), so the children come out in the order 2, 1,
        // 0.
        std::vector<std::pair<int64_t, size_t>> keys;
        keys.reserve(List.size());
        bool any = false;
        for (size_t i = 0; i < List.size(); ++i) {
            int64_t at = -1;
            // The left entry's position counts; the right one is asked only when the left has
            // none.
            for (TEntry* e : List[i].Entries)
                if (at < 0) at = ArchivePositionOf(e);
            any = any || at >= 0;
            keys.emplace_back(at < 0 ? INT64_MAX : at, i);
        }
        if (!any) return;
        // Stable, so children with equal positions, among them all those without one, keep the
        // order of the tree.
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<TChild> sorted;
        sorted.reserve(List.size());
        for (const auto& k : keys)
            sorted.push_back(std::move(List[k.second]));
        // The holds and references are plain pointers that move along with the elements. The old
        // list is dropped without releasing anything, so each hold is still given back just once.
        List = std::move(sorted);
    }
    ~TChildren() {
        for (TChild& c : List) {
            for (TEntry* e : c.Entries)
                if (e) e->Release();
            // An exception that left a destructor would end the program, and the remaining
            // children must still be released.
            try {
                ReleasePair(c.Pair);
            } catch (...) {
            }
        }
    }
    // A copy would release the same holds and references a second time.
    TChildren(const TChildren&) = delete;
    TChildren& operator=(const TChildren&) = delete;
};

// ---- Lifetime ---------------------------------------------------------------------------------

TOpCompare::TOpCompare(TCurrentSession* session, TContentCompareMode mode) : TOpList(session), Mode(mode) {
    // A comparison needs left and right together, so both sides of a pair form one item.
    SideMode = 2;
    DialogClass = "TOpCompareDlg";
    CaptionFormat = "Comparing %0:d files in %1:d folders...";
    StopsContentCompare = true;
    ReadsInArchiveOrder = true;
}

// The operation comes back with its item in place, and Gather then leaves the selection alone.
// When the entries are neither two folder containers nor two files, it comes back without items.
std::unique_ptr<TOpCompare> TOpCompare::CreateForEntries(TCurrentSession* session, TEntry* left,
                                                         TEntry* right) {
    auto op = std::make_unique<TOpCompare>(session, cmByCriteria);
    op->AddOwnPair(left, right);
    return op;
}

// The wait must come first: the thread uses fields of this class, which are gone by the time the
// base destructor runs. Only then can the pairs it was comparing be freed.
TOpCompare::~TOpCompare() {
    try {
        WaitFor();
    } catch (...) {
    }
    FreeOwnPairs();
}

// Action 1 marks the pairs made by AddOwnPair. Their pointers are taken out of the items before
// the pairs are freed, so nothing reaches them through an item later and a second call finds
// nothing to do.
void TOpCompare::FreeOwnPairs() {
    std::vector<TEntryCompare*> own;
    for (auto& item : Items)
        if (item->Action == 1 && item->Pair) {
            own.push_back(item->Pair);
            item->Pair = nullptr;
        }
    if (own.empty()) return;
    try {
        RunOnMainThreadAndWait([&] {
            for (TEntryCompare* pair : own)
                FreePair(pair);
        });
    } catch (...) {
    }
}

TEntryCompare* TOpCompare::AddOwnPair(TEntry* left, TEntry* right) {
    if (!left || !right) return nullptr;
    TEntryCompare* pair = nullptr;
    // The folder test comes first, so two entries that pass both tests become a folder pair.
    if (IsFolderContainer(left) && IsFolderContainer(right))
        pair = TFolderCompare::Create(nullptr, left, right);
    else if ((left->GetKind() & ekFile) && (right->GetKind() & ekFile))
        pair = TEntryCompare::Create(nullptr, left, right);
    if (!pair) return nullptr;
    // The operation owns this pair: no hold, freed by the destructor.
    auto item = std::make_unique<TOpItem>();
    item->Pair = pair;
    item->Sides = 3;
    item->Action = 1;
    // The item takes references of its own, so the entries stay alive whatever the caller does
    // with its references.
    left->AddRef();
    item->Entries[0] = left;
    right->AddRef();
    item->Entries[1] = right;
    Items.push_back(std::move(item));
    return pair;
}

// ---- Gather -------------------------------------------------------------------------------------

void TOpCompare::PickEntry(int32_t sides, bool& stop, TEntryCompare* pair) {
    // A row selected on both sides that has an entry on one side only counts as a pick of that
    // side. With both entries present sides stays 3, which ends the picking below.
    if (pair && sides == 3) {
        if (!pair->GetEntry(1))
            sides = 2;
        else if (!pair->GetEntry(2))
            sides = 1;
    }
    // State 3 means that the selection is not two single entries; Gather then falls back to the
    // ordinary items.
    if (!pair || (sides != 1 && sides != 2)) {
        PickState = 3;
    } else if (TEntry* entry = pair->GetEntry(sides)) {
        if (sides == 2) {
            if (!PickedRight) {
                PickedRight = entry;
            } else if (!PickedLeft) {
                // Two picks on the right: the first one moves over to the left. Selecting A and
                // then B there compares A with B, just as two picks on the left do.
                PickedLeft = PickedRight;
                PickedRight = entry;
            } else {
                // Both places are taken, so this is a third entry.
                PickState = 3;
            }
        } else {
            if (!PickedLeft)
                PickedLeft = entry;
            else if (!PickedRight)
                PickedRight = entry;
            else
                PickState = 3;
        }
    }
    // Once the picking has failed, the rest of the selection need not be visited.
    if (PickState == 3) stop = true;
}

void TOpCompare::Gather() {
    // Items that are there already, such as the pair from CreateForEntries, are kept.
    if (!Items.empty()) return;
    // A plug-in script run compares exactly what is selected: no picking of one-sided files.
    if (PluginScriptText()) {
        TOpList::Gather();
        return;
    }
    PickState = 0;
    PickedLeft = PickedRight = nullptr;
    if (Session && Session->DisplayList)
        Session->DisplayList->ForEachSelected([this](int32_t, int32_t sides, bool& stop,
                                                     TEntryCompare* pair) { PickEntry(sides, stop, pair); });
    TEntry* left = PickedLeft;
    TEntry* right = PickedRight;
    // The picks carry no reference, so they are not kept beyond this call; AddOwnPair takes the
    // references.
    PickedLeft = PickedRight = nullptr;
    if (left && right && PickState != 3) {
        AddOwnPair(left, right);
        return;
    }
    TOpList::Gather();
}

// ---- Scan ---------------------------------------------------------------------------------------

void TOpCompare::Scan() {
    // Everything starts from zero, so a repeated scan does not add to the counts of the one
    // before.
    LeftByteCount = RightByteCount = 0;
    LeftFileCount = RightFileCount = LeftFolderCount = RightFolderCount = 0;
    FileCount = FolderCount = PairCount = 0;
    OperationProgress.SetCurrentItem("");
    for (auto& item : Items)
        item->Counts[0] = item->Counts[1] = TOpCounts{};
    for (auto& item : Items) {
        // A cancel keeps what was counted so far, and Recount below still sums it up.
        if (OperationCancelled) break;
        // A skipped item keeps the zero counts set above and so adds nothing to the totals.
        if (item->Status == isSkipped) continue;
        TEntryCompare* pair = item->Pair;
        if (pair->IsFolderPair()) {
            // Building comes first because CountFolder reads the children as they are and builds
            // nothing.
            BuildForScan(pair);
            CountFolder(pair, item.get());
        } else {
            // The references keep both entries alive while their sizes are read.
            const TEntryRef left = pair->HoldEntry(1);
            const TEntryRef right = pair->HoldEntry(2);
            CountFile(left.get(), right.get(), item.get());
        }
    }
    Recount();
}

void TOpCompare::BuildForScan(TEntryCompare* pair) {
    if (!pair->IsTFolderCompare()) return;
    auto* folder = static_cast<TFolderCompare*>(pair);
    // A folder pair that is also a file pair is not built just for the count; CompareFolder builds
    // it when the run gets there. One that is built already is walked like any other folder.
    if ((!folder->IsFilePair() || folder->Built) && !OperationCancelled) {
        // Fetched before the folder is locked, as it waits for the main thread.
        const std::string path = PathOf(folder);
        try {
            TFolderLockGuard guard(folder);
            OperationProgress.SetCurrentItem(path);
            // Tested again under the lock, because the folder may have been built while this
            // thread waited for it.
            if (!folder->Built) BuildFolderCompare(folder);
        } catch (const ELoadCanceledError&) {
            return;
        } catch (const std::exception&) {
            // Counted without it; the run reports the folder when it gets there.
            return;
        }
    }
    // Taken after the build, so it shows the new children, and after the guard has ended, as the
    // snapshot waits for the main thread.
    TChildren children(folder);
    for (auto& child : children.List)
        if (child.FolderPair) BuildForScan(child.Pair);
}

// Each side counts only the folders it has, while FolderCount goes up once for the pair. Filtered
// children are left out along with all that lies below them.
void TOpCompare::CountFolder(TEntryCompare* pair, TOpItem* item) {
    if (OperationCancelled || !pair->IsTFolderCompare()) return;
    if (pair->GetEntry(1)) ++item->Counts[0].Folders;
    if (pair->GetEntry(2)) ++item->Counts[1].Folders;
    ++FolderCount;
    TChildren children(static_cast<TFolderCompare*>(pair));
    for (auto& child : children.List) {
        if (child.Filtered) continue;
        if (child.FolderPair)
            CountFolder(child.Pair, item);
        else
            CountFile(child.Entries[0], child.Entries[1], item);
    }
}

// FileCount goes up for one-sided files too, PairCount only when both sides exist. A left-only
// file of 10 bytes and a pair of 20 and 30 bytes give FileCount 2, PairCount 1, and 30 bytes on
// each side.
void TOpCompare::CountFile(TEntry* left, TEntry* right, TOpItem* item) {
    ++FileCount;
    if (left) {
        ++item->Counts[0].Files;
        item->Counts[0].Bytes += left->GetSize();
    }
    if (right) {
        ++item->Counts[1].Files;
        item->Counts[1].Bytes += right->GetSize();
    }
    if (left && right) ++PairCount;
}

// Must agree with what ComparePair adds to BytesDone: a fixed weight for each pair, and nothing
// for an item that lacks a side, since Perform compares nothing there.
int64_t TOpCompare::ItemWeight(TOpItem* item) {
    TEntryCompare* pair = item->Pair;
    if (!pair->GetEntry(1) || !pair->GetEntry(2)) return 0;
    if (!pair->IsFolderPair()) return PairProgressWeight;
    return PairWeight(static_cast<TFolderCompare*>(pair));
}

// Uses the same tests as CompareFolder to choose children, but sees only folders built so far.
// Three file pairs and a subfolder with two more weigh 5 x 16384 = 81920.
int64_t TOpCompare::PairWeight(TFolderCompare* folder) {
    int64_t weight = 0;
    TChildren children(folder);
    for (auto& child : children.List) {
        if (child.Filtered || !child.BothSides()) continue;
        if (child.FolderPair)
            weight += PairWeight(static_cast<TFolderCompare*>(child.Pair));
        else
            weight += PairProgressWeight;
    }
    return weight;
}

// ---- Perform ------------------------------------------------------------------------------------

void TOpCompare::Perform(TOpItem* item) {
    TEntryCompare* pair = item->Pair;
    if (pair->IsFolderPair()) {
        try {
            // The item's index starts the order key, so the lines of one item stay together in the
            // results.
            CompareFolder(item, static_cast<TFolderCompare*>(pair), {PerformingIndex()});
            item->Status = isDone;
        } catch (const std::exception& e) {
            HandleItemException(item, e);
        }
        return;
    }
    if (!pair->GetEntry(1) || !pair->GetEntry(2)) {
        // Nothing to compare against: the item is done and leaves no result line.
        item->Status = isDone;
        return;
    }
    // A cancel that came before the comparison started: nothing is compared.
    if (OperationCancelled) return;
    std::string name, path;
    // Both texts are fetched in one wait for the main thread.
    RunOnMainThreadAndWait([&] {
        name = pair->GetName();
        path = pair->GetRelativePath(3);
    });
    try {
        ComparePair(pair, name, path, {PerformingIndex()});
        // A comparison can end without an exception and still give no answer; the item then counts
        // as failed.
        item->Status = pair->Content.load() != crUnknown ? isDone : isFailed;
    } catch (const std::exception& e) {
        HandleItemException(item, e);
    }
}

void TOpCompare::CompareFolder(TOpItem* item, TFolderCompare* folder, const std::vector<int32_t>& order) {
    if (OperationCancelled) return;
    try {
        TFolderLockGuard guard(folder);
        if (!folder->Built) BuildFolderCompare(folder);
    } catch (const ELoadCanceledError&) {
        // A cancel stops the build; anything else is the item's problem.
        if (OperationCancelled) return;
        throw;
    }
    TChildren children(folder);
    // This changes only the order of the work. Each child keeps its Order, from which
    // ComparedPairs restores the order of the tree.
    children.SortByArchivePosition();
    for (auto& child : children.List) {
        if (child.Filtered || !child.BothSides()) continue;
        if (OperationCancelled) break;
        // The key is the path of child numbers from the item down: in item 2, the first child of
        // its fourth child gets {2, 3, 0}.
        std::vector<int32_t> childOrder = order;
        childOrder.push_back(child.Order);
        if (child.FolderPair) {
            // A folder that cannot be read fails the item; its siblings are
            // still compared.
            try {
                CompareFolder(item, static_cast<TFolderCompare*>(child.Pair), childOrder);
            } catch (const std::exception& e) {
                // The exception is wrapped in a text made for this folder, as the item itself
                // stands for the whole tree above it.
                HandleItemException(
                    item, EContainerError(UnreadFolderText(static_cast<TFolderCompare*>(child.Pair), e)));
            }
            continue;
        }
        try {
            ComparePair(child.Pair, child.Name, child.Path, std::move(childOrder));
        } catch (const std::exception& e) {
            // The problem goes to the item and the loop carries on with the next child.
            HandleItemException(item, e);
        }
    }
}

void TOpCompare::ComparePair(TEntryCompare* pair, const std::string& name, const std::string& path,
                             std::vector<int32_t> order) {
    // Raised before the pair is shown, so the count reads from 1.
    ++PairIndex;
    ShowCurrentPair(name);
    TCompareOutcome outcome;
    // Reads the pair's result at the time of the call, so Content must be set before it. It moves
    // order away and may run only once; each way out of this method calls it once.
    auto record = [&] {
        TComparedPair line{path, pair->Content.load(), {}, outcome.ByStoredCRC, outcome.NoFileData};
        if (line.Result == crUnknown) line.Reason = outcome.Reason;
        std::lock_guard g(resultsLock_);
        compared_.push_back(TRecorded{std::move(order), std::move(line)});
    };
    try {
        CompareContentsOf(pair, Mode, &outcome);
    } catch (const std::exception& e) {
        // Without this, the line could show a result left over from before the failure.
        pair->Content = crUnknown;
        outcome.Reason = ExceptionMessageText(e);
        record();
        // The line is stored first; the caller then adds the problem to the item.
        throw;
    } catch (...) {
        pair->Content = crUnknown;
        record();
        throw;
    }
    record();
    // The same weight ItemWeight counted for this pair. A pair that throws does not get here.
    OperationProgress.BytesDone += PairProgressWeight;
}

void TOpCompare::ShowCurrentPair(const std::string& name) {
    // Large enough for the prefix: the fixed text has 18 characters and two 32-bit numbers take at
    // most 11 each, 40 in all. The name is appended as a string and is not cut.
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "Comparing (%d of %d): ", PairIndex, PairCount);
    OperationProgress.SetCurrentItem(prefix + name);
}

// Only a pair with both entries is read, so any other item touches no side.
uint8_t TOpCompare::SidesTouchedBefore(TOpItem* item) {
    return item->Pair && item->Pair->GetEntry(1) && item->Pair->GetEntry(2) ? 3 : 0;
}

// ---- Results ----------------------------------------------------------------------------------

TContentCompareMode TOpCompare::EffectiveMode() const {
    // A mode given to the operation wins; the session's criteria are asked only when it was left
    // open.
    if (Mode != cmByCriteria) return Mode;
    return ModeOfCriteria(Session && Session->CompareCriteria ? Session->CompareCriteria.get() : nullptr);
}

// An empty text means that there is nothing to say; the callers test for it before logging.
void TOpCompare::GetSummaryText(std::string& text) {
    text.clear();
    const TContentCompareMode mode = EffectiveMode();
    if (mode == cmByCriteria || mode > cmRulesBased) return;
    // Indexed by the mode, so its order must follow the enum. The test above keeps modes past the
    // last name out.
    static const char* const Kinds[] = {"", "CRC", "Binary", "Rules-Based"};
    const std::string kind = Kinds[mode];

    TOpItem* only = nullptr;
    int32_t count = 0;
    for (auto& item : Items)
        if (item->Status != isSkipped) {
            ++count;
            only = item.get();
        }
    if (count == 0) return;
    // A pair that is both a file and a folder pair gets the line with the count instead of the two
    // paths.
    if (count == 1 && only->Pair && only->Pair->IsFilePair() && !only->Pair->IsFolderPair()) {
        text = kind + " Comparison of <" + FullPathOf(only->Entry(1)) + "> to <" +
               FullPathOf(only->Entry(2)) + ">";
        return;
    }
    text = kind + " Comparison of " + std::to_string(FileCount) + " Files";
}

void TOpCompare::LogSummary() {
    // Said once a run, however many pairs had a snapshot on a side.
    int32_t byCRC = 0, noData = 0;
    for (const TComparedPair& line : ComparedPairs()) {
        byCRC += line.ByStoredCRC ? 1 : 0;
        noData += line.NoFileData ? 1 : 0;
    }
    if (byCRC > 0)
        LogMessage("Compared by CRC where a side is a snapshot (" + std::to_string(byCRC) +
                       (byCRC == 1 ? " file" : " files") + "): a snapshot holds no file data, only the CRCs it recorded",
                   llInfo);
    if (noData > 0)
        LogMessage(std::to_string(noData) + (noData == 1 ? " file" : " files") + " not compared: " + NoFileDataReason,
                   llInfo);
    if (GetLogMode() == lmVerbose) {
        std::string text;
        GetSummaryText(text);
        if (!text.empty()) LogMessage(text, llEntry);
    }
    TOpList::LogSummary();
}

std::vector<TOpCompare::TComparedPair> TOpCompare::ComparedPairs() const {
    std::vector<const TRecorded*> sorted;
    // Held until the lines are copied: sorted points into compared_, and a pair recorded meanwhile
    // could move its elements.
    std::lock_guard g(resultsLock_);
    sorted.reserve(compared_.size());
    for (const TRecorded& r : compared_)
        sorted.push_back(&r);
    // Keys compare number by number and a shorter one goes before its extensions: {0, 2}, then {0,
    // 2, 1}, then {0, 10}.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TRecorded* a, const TRecorded* b) { return a->Order < b->Order; });
    std::vector<TComparedPair> lines;
    lines.reserve(sorted.size());
    for (const TRecorded* r : sorted)
        lines.push_back(r->Line);
    return lines;
}

std::string TOpCompare::ResultText(TContentResult result) {
    switch (result) {
    case crSame:
        return "Same";
    case crSimilar:
        return "Similar";
    case crDifferent:
        return "Different";
    case crComparing:
        return "Comparing";
    default:
        return "Unknown";
    }
}

// An empty presenter takes the current one away, and results go to the log again.
void SetCompareResultsPresenter(TCompareResultsPresenter presenter) {
    std::lock_guard g(gPresenterLock);
    gPresenter = std::move(presenter);
}

void ShowCompareResults(TOpCompare* op) {
    TCompareResultsPresenter presenter;
    {
        std::lock_guard g(gPresenterLock);
        presenter = gPresenter;
    }
    if (presenter)
        presenter(op);
    else
        LogCompareResults(op);
}

void LogCompareResults(TOpCompare* op) {
    if (!op) return;
    // One slot for each result value up to crSame, so crSame must stay the highest value used as
    // an index here.
    int32_t counts[crSame + 1] = {};
    const std::vector<TOpCompare::TComparedPair> lines = op->ComparedPairs();
    for (const TOpCompare::TComparedPair& line : lines) {
        // A pair still marked as comparing has no answer and is counted as unknown. Its line
        // carries no reason, as one is kept only for crUnknown, so it reads "no answer".
        const TContentResult result = line.Result == crComparing ? crUnknown : line.Result;
        ++counts[result];
        std::string text = TOpCompare::ResultText(result) + ": " + line.Path;
        if (result == crUnknown) text += " (" + (line.Reason.empty() ? std::string("no answer") : line.Reason) + ")";
        LogMessage(text, llEntry);
    }
    std::string summary;
    op->GetSummaryText(summary);
    if (!summary.empty()) LogMessage(summary, llEntry);
    LogMessage(std::to_string(lines.size()) + (lines.size() == 1 ? " pair" : " pairs") + " compared: " +
                   std::to_string(counts[crSame]) + " same, " + std::to_string(counts[crSimilar]) + " similar, " +
                   std::to_string(counts[crDifferent]) + " different, " + std::to_string(counts[crUnknown]) +
                   " unknown",
               llEntry);
}
