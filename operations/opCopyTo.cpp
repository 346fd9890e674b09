/*
 * Copies the selected entries into one named target folder, on top of the gathering and running
 * that TOpList provides. Gather settles which items take part and how their folder structure is
 * treated. Perform then takes one item at a time: TargetPathOf works out its folder, which is
 * opened or created, a clash of names is put to the user, and CopyEntryTo does the transfer.
 * TargetFolder doubles as the stop signal: StopCopying empties it, and items performed later end
 * as canceled. Keep-relative mode relies on CommonPrefix, so FindCommonPrefix has to run before
 * the first Perform.
 */
#include "opCopyTo.h"
#include "zvDispatcher.h"

#include "entLocal.h"
#include "opCopy.h"
#include "opSettings.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvUtils.h"

namespace {

// A container is judged by its own capabilities, other entries by those of their parent. An entry
// that has neither counts as not local, so no disk check is made for it.
bool IsLocal(TEntry* entry) {
    TContainer* c = entry->IsContainer() ? entry->AsContainer() : entry->Parent;
    return c && (c->GetCapabilities() & capLocalFS);
}

std::string JoinComponents(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += '/';
        out += n;
    }
    return out;
}

// Empty parts are kept: "a/b" gives two components, but an empty path gives one empty component
// rather than none. Callers must therefore test for an empty path first, as TargetPathOf does with
// CommonPrefix.
std::vector<std::string> SplitComponents(const std::string& path) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// Climbs from pair towards the base folder, so pair counts as its own ancestor. A null pair gives
// false.
bool IsAncestorOrSelf(TEntryCompare* ancestor, TEntryCompare* pair) {
    for (TEntryCompare* p = pair; p; p = p->Parent)
        if (p == ancestor) return true;
    return false;
}

} // namespace

TOpCopyTo::TOpCopyTo(TCurrentSession* session, int32_t structure, std::optional<std::string> targetFolder,
                     int32_t sideFilter)
    : TOpList(session), SideFilter(sideFilter) {
    SideMode = 1;
    DialogClass = "TOpCopyToDlg";
    CaptionFormat = "Copying %0:d files and %1:d folders...";
    KeepRelative = structure == csKeepRelative;
    KeepBase = structure == csKeepBase;
    if (targetFolder) TargetFolder = *targetFolder;
}

TOpCopyTo::~TOpCopyTo() {
    // The wait belongs in this destructor and not just in the base class: once the derived part is
    // gone, a running operation could no longer use its members or its overrides.
    WaitFor();
}

void TOpCopyTo::AddSelectedNode(int32_t row, int32_t sides, bool& stop, TEntryCompare* pair) {
    // One row with an entry on both sides is enough to clear the flag. Nothing here sets it again,
    // which is why Gather sets it to true before the selection is walked.
    if (pair && sides == 3 && pair->GetEntry(1) && pair->GetEntry(2)) SingleSidedRows = false;
    TOpList::AddSelectedNode(row, sides, stop, pair);
}

void TOpCopyTo::Gather() {
    SingleSidedRows = true;
    refreshedTargets_.clear();
    TOpList::Gather();
    // Can only be decided after the base class has gathered, when the rows have had their chance
    // to clear SingleSidedRows.
    SideMode = SingleSidedRows ? 1 : 0;
    if (SideFilter != 0) {
        // A filter of 3 admits both sides, so there is nothing to sort out. Items are marked as
        // skipped instead of removed, and the steps that follow pass over that status.
        if (SideFilter != 3)
            for (auto& item : Items)
                if (!(item->Sides & SideFilter)) item->Status = isSkipped;
        FindCommonPrefix();
    } else {
        // On this path just the structure flags are set; CommonPrefix is not worked out here.
        CheckStructure(3);
    }
}

void TOpCopyTo::CheckStructure(uint8_t sideMask) {
    InSubfolders = false;
    MixedFolders = false;
    bool first = true, anyAtRoot = false, allSame = true;
    TFolderCompare* firstParent = nullptr;
    for (auto& item : Items) {
        if (item->Status == isSkipped || !(item->Sides & sideMask)) continue;
        TFolderCompare* parent = item->Pair->Parent;
        // An item lies at the root when its parent is the base folder, the one pair without a
        // parent, or when it has no parent at all.
        const bool atRoot = !parent || !parent->Parent;
        if (first) {
            InSubfolders = !atRoot;
            firstParent = parent;
            first = false;
        } else if (parent != firstParent) {
            allSame = false;
        }
        anyAtRoot = anyAtRoot || atRoot;
    }
    // True when the counted items have at least two different parents and none lies directly in
    // the base folder. Items a/x and b/y give true; x and a/y give false, because their common
    // folder is the base folder anyway.
    MixedFolders = !first && !anyAtRoot && !allSame;
}

std::vector<std::string> TOpCopyTo::PathComponents(TEntryCompare* pair, int32_t side) {
    std::vector<std::string> names;
    // The walk ends before the base folder, whose own name is never part of the result, and a null
    // pair gives an empty list. Names are collected from the bottom up and reversed on return:
    // file x in docs/old gives docs, old, x.
    for (TEntryCompare* p = pair; p && p->Parent; p = p->Parent) {
        TEntry* e = p->GetEntry(side);
        // A folder with no entry on this side still needs a name in the path, so the pair's name
        // stands in.
        names.push_back(e ? e->Name : p->GetName());
    }
    return {names.rbegin(), names.rend()};
}

// Starts with the first item itself as the candidate and lifts it until it is an ancestor of each
// further item. With a/b/x and a/c/y the candidate goes from a/b/x to a/b and then to a, which
// becomes the prefix. With a single item the prefix is that item's own full path, a case
// TargetPathOf allows for.
void TOpCopyTo::FindCommonPrefix() {
    if (!KeepRelative) return;
    TEntryCompare* candidate = nullptr;
    int32_t side = 1;
    for (auto& item : Items) {
        if (item->Status == isSkipped) continue;
        if (!candidate) {
            candidate = item->Pair;
            side = item->Sides == 2 ? 2 : 1;
            continue;
        }
        while (candidate->Parent && !IsAncestorOrSelf(candidate, item->Pair))
            candidate = candidate->Parent;
        // The base folder contains everything, so further items cannot change the result.
        if (!candidate->Parent) break;
    }
    if (!candidate) return;
    // With the base folder in common there is no prefix to cut off, and keeping the whole path
    // below the base gives the same result.
    if (!candidate->Parent) {
        CommonPrefix.clear();
        KeepRelative = false;
        KeepBase = true;
        return;
    }
    CommonPrefix = JoinComponents(PathComponents(candidate, side));
}

std::string TOpCopyTo::TargetPathOf(TOpItem* item) {
    // An item that covers both sides is copied from the left; Perform makes the same choice.
    const int32_t side = item->Sides == 2 ? 2 : 1;
    TEntry* source = item->Entry(side);
    const std::string sourceName = source ? source->Name : item->Pair->GetName();
    std::string path = AddTrailingSlash(UnifyPathSeparators(TargetFolder));
    std::vector<std::string> folders;
    // The tree's parents change on the main thread: read the path there.
    if (KeepBase || KeepRelative)
        RunOnMainThreadAndWait([&] { folders = PathComponents(item->Pair->Parent, side); });
    // With an empty prefix the folders stay complete, just as in keep-base mode.
    if (KeepRelative && !CommonPrefix.empty()) {
        const std::vector<std::string> prefix = SplitComponents(CommonPrefix);
        size_t n = 0;
        while (n < prefix.size() && n < folders.size() && prefix[n] == folders[n])
            ++n;
        // All of the item's parent folders are used up by the prefix. A lone item a/b/x has prefix
        // a/b/x and folders a, b, so it lands directly in the target folder.
        if (n == folders.size()) {
            // The item is the common folder itself or lies in its parent.
            folders.clear();
        } else if (n == prefix.size()) {
            // What remains is the part below the common folder: prefix a and folders a, b leave b.
            folders.erase(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(n));
        } else {
            // The comparison is by exact name, so a path that parts from the prefix halfway is
            // refused instead of being placed by a guess.
            throw EContainerError("Unable to copy " + ShownName(sourceName) +
                                  ": it does not lie in the folder " + ShownName(CommonPrefix));
        }
    }
    // Names come from any storage: each must stay one component below the target.
    folders.push_back(sourceName);
    for (const std::string& name : folders)
        if (!IsValidEntryName(name))
            throw EContainerError("Unable to copy " + ShownName(sourceName) + ": \"" + ShownName(name) +
                                  "\" cannot be used as a name in " + ShownName(TargetFolder));
    // The item's own name was added for the check alone; the result is the folder that receives
    // it.
    folders.pop_back();
    path += JoinComponents(folders);
    return AddTrailingSlash(path);
}

void TOpCopyTo::StopCopying(const std::string& text) {
    // Perform looks at this first, so emptying it ends the items that follow without asking the
    // same question again. The exception ends the current one.
    TargetFolder.clear();
    HadErrors = true;
    throw EContainerError(text);
}

// The result is never null, as failures leave by exception: EZVSkipError gives up this item,
// StopCopying the whole run. The stale argument is the entry the tree still holds for a folder
// gone from the disk, or null.
TEntry* TOpCopyTo::CreateTargetFolder(const std::string& path, TEntry* stale) {
    const std::string shown = StripTrailingSeparator(path);
    if (OperationSettings().ConfirmFolderCreate && !HasOperationAnswer(oaCreateFolderYesToAll)) {
        const int answer =
            SyncMessageDlg("The folder " + EscapeAmpersands(shown) + " does not exist.  Create it?",
                           mtConfirmation, mbYes | mbYesToAll | mbCancel);
        if (answer == mrYesToAll) SetOperationAnswer(oaCreateFolderYesToAll);
        // Nothing is created unasked. Declined by an answer nobody gave, only
        // this item is left alone; a person's Cancel (or no answer) stops the run.
        if (answer != mrYes && answer != mrYesToAll) {
            if (LastAnswerUnattended()) throw EZVSkipError("The folder " + shown + " does not exist");
            StopCopying("The folder " + shown + " does not exist.");
        }
    }
    OperationProgress.SetCurrentItem("Creating " + shown);
    TEntry* created = nullptr;
    try {
        // Folders that vanished from the disk are still in the tree: read the
        // nearest one that exists again first, so they are made anew.
        for (TContainer* c = stale ? stale->Parent : nullptr; c; c = c->Parent)
            if (LongGetFileAttributes(StripTrailingSeparator(c->GetFullPath())) != INVALID_FILE_ATTRIBUTES) {
                c->Refresh();
                break;
            }
        // Getting an entry back is not proof enough: it must be a container, and a local one must
        // really exist on the disk, since the tree can hold folders that are gone.
        if (!FactoryOpenPathEx(path, ekFolder, efoCreateMissing, created) || !created ||
            !created->IsContainer() || (IsLocal(created) && !LongDirectoryExists(created->GetFullPath())))
            created = nullptr;
    } catch (const std::exception& e) {
        // The cause goes to the log at a low level; the user gets the plain message below, the
        // same for an exception as for a null result.
        LogException(e, llInfo);
        created = nullptr;
    }
    if (!created) {
        const std::string text = "Unable to create " + shown;
        SyncMessageDlg(text, mtWarning, mbOK);
        if (OnLog) ReportProblem(text);
        StopCopying(text);
    }
    // Counts one for each call, however many levels of the path had to be made.
    ++FoldersCreated;
    LastMessage = "Created " + shown;
    LogVerbose(LastMessage);
    return created;
}

void TOpCopyTo::Perform(TOpItem* item) {
    // Set in advance so that an item reached after StopCopying is reported as canceled and not as
    // done.
    item->Status = isCanceled;
    if (TargetFolder.empty()) return;
    item->Status = isDone;
    TargetFolder = AddTrailingSlash(UnifyPathSeparators(TargetFolder));

    const int32_t side = item->Sides == 2 ? 2 : 1;
    TEntry* source = item->Entry(side);
    if (!source) return;
    const std::string path = TargetPathOf(item);

    TEntry* target = nullptr;
    // Opens without creating, because a missing folder must go through the question in
    // CreateTargetFolder.
    FactoryOpenPathEx(path, ekNone, efoNone, target);
    TEntryRef holdFound(target);
    if (OperationCancelled) {
        item->Status = isCanceled;
        return;
    }
    // For a local target the tree alone is not trusted: an entry whose folder has vanished from
    // the disk counts as missing. Other storages are taken at their word.
    const bool missing =
        !target || (IsLocal(target) && LongGetFileAttributes(StripTrailingSeparator(target->GetFullPath())) ==
                                           INVALID_FILE_ATTRIBUTES);
    if (missing) target = CreateTargetFolder(path, target);
    TEntryRef holdTarget(target);
    if (!target->IsContainer())
        throw EContainerError("Unable to copy " + source->Name + ": " + StripTrailingSeparator(path) +
                              " is not a folder");
    // A folder copied into itself or below itself would take its own copy
    // along again and again.
    if (source->IsContainer() && !(source->GetKind() & ekFile) && IsSameOrBelow(target, source))
        throw EContainerError("Unable to copy " + source->Name + ": " + StripTrailingSeparator(path) +
                              " lies inside it");
    TContainer* folder = target->AsContainer();
    if (IsFolderContainer(target)) TouchContainer(target, 2);
    // Children read earlier may be out of date, and the clash test below depends on them. The set
    // limits this to one refresh for each target folder, so many items going to the same place do
    // not list it again and again.
    if (IsLocal(target) && target->HasCache(cfChildren) && refreshedTargets_.insert(target).second)
        folder->Refresh();

    const bool isFolder = source->GetKind() & ekFolder;
    int32_t index = -1;
    folder->EnsureLoaded();
    if (folder->FindExactName(source->Name, index)) {
        // Files and folders have separate answers: agreeing to replace all files does not agree to
        // merging into existing folders.
        const TOperationAnswer yesToAll = isFolder ? oaCopyToFolderYesToAll : oaCopyToFileYesToAll;
        if (!HasOperationAnswer(yesToAll)) {
            const std::string where = EscapeAmpersands(StripTrailingSeparator(path));
            const std::string name = EscapeAmpersands(ShownName(source->Name));
            const std::string question =
                isFolder ? where + " already contains a folder named " + name +
                               ".  Any files with the same name as files in " + name +
                               " will be replaced.\r\rDo you still want to copy the folder?"
                         : where + " already contains a file named " + name + ".  Overwrite?";
            const int answer = SyncMessageDlg(question, mtConfirmation, mbYes | mbNo | mbCancel | mbYesToAll);
            if (answer == mrCancel) {
                OperationCancelled = true;
                HadErrors = true;
                SetItemProblem("Operation canceled");
                LogMessage("Operation canceled", llInfo);
                return;
            }
            if (answer == mrYesToAll) SetOperationAnswer(yesToAll);
            // No, or no answer: this item only is left alone.
            if (answer != mrYes && answer != mrYesToAll)
                throw EZVSkipError("Skipped copying " + source->Name + ": Target already exists");
        }
    }

    CopyEntryTo(source, folder);
    item->Status = isDone;
    // The folder is searched again because the earlier index is from before the transfer and may
    // be stale or may never have been found.
    if (folder->FindExactName(source->Name, index)) {
        if (TEntry* copied = folder->GetChild(index)) {
            TEntryRef holdCopied(copied);
            LastMessage = "Copied " + source->GetFullPath() + " to " + copied->GetFullPath();
            LogVerbose(LastMessage);
            if (copied->IsContainer() && (folder->GetCapabilities() & capFTP) &&
                refreshListed_.insert(copied).second) {
                // RefreshList outlives the local holder, so it needs a reference of its own. The
                // set above keeps a folder from being listed twice.
                copied->AddRef();
                RefreshList.push_back(copied);
            }
        }
    }
}

void TOpCopyTo::GetSummaryText(std::string& text) {
    const int32_t files = OperationProgress.FilesDone;
    // Folders are mentioned only when no file was done: 3 files and 1 new folder give the sentence
    // about files.
    text = files > 0 ? CountSummary(files, LastMessage, "Successfully Copied %d Files")
                     : CountSummary(FoldersCreated, LastMessage, "Successfully Created %d Folders");
}

uint8_t TOpCopyTo::SidesTouchedBefore(TOpItem* item) {
    return item->Sides;
}
