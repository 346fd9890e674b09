/*
 * Copies or moves the selected entries to the other side and keeps the comparison tree in step.
 * Gather settles which items run and in which direction; Perform then finds or creates the target
 * folder, hands the work to the virtual TransferEntry, and looks up and announces what arrived.
 * TOpMove replaces the transfer and the planning but shares the rest. Pairs are read and changed
 * inside calls to the main thread, while storage work stays on the calling thread, so holds and
 * references carry pairs and entries between the two. The last part gives local files the times
 * their uploaded copies got.
 */
#include "opCopy.h"

#include "entAbArchiveContainer.h"
#include "entLocal.h"
#include "entNotifier.h"
#include "entStreams.h"
#include "opSettings.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "zvDispatcher.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <cmath>

namespace {

// "Copied %0:s to %1:s" with both paths put in.
std::string FormatTransfer(const std::string& format, const std::string& from, const std::string& to) {
    std::string text = format;
    // Replaces the first occurrence only; a format without the mark is left unchanged.
    const auto put = [&text](const char* mark, const std::string& value) {
        const size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, std::string(mark).size(), value);
    };
    put("%0:s", from);
    put("%1:s", to);
    return text;
}

// The nearest container above (or at) the entry that is not a plain folder
// is an FTP site's root. No FTP storage exists yet, so this never matches;
// the steps that need it are in place for when one does.
bool IsOnFTPSite(TEntry* entry) {
    for (TEntry* e = entry; e; e = e->Parent) {
        // Plain folders and files are passed over; the first other container going up settles the
        // answer, even when it is not a site.
        if (!e->IsContainer() || dynamic_cast<TDirectoryContainer*>(e)) continue;
        TContainer* c = e->AsContainer();
        return (c->GetCapabilities() & capFTP) && (c->GetKind() & ekRoot);
    }
    return false;
}

// A folder that arrived whole (moved in one step) is announced before its
// listings are read, so the tree would show it empty: read them here, off the
// main thread, and apply it again with its contents.
void LoadTree(TEntry* folder) {
    // Reparse points are not followed, as they can lead out of the folder or back into it.
    // Containers that are files themselves stay unopened.
    if (OperationCancelled || !folder->IsContainer() || (folder->GetKind() & ekFile) ||
        (folder->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    TContainer* container = folder->AsContainer();
    container->EnsureLoaded();
    // The children stay referenced during the recursion, so both the normal and the throwing exit
    // have to release them.
    TEntryList children = container->ReferencedChildren();
    try {
        for (TEntry* child : children)
            LoadTree(child);
    } catch (...) {
        ReleaseEntries(children);
        throw;
    }
    ReleaseEntries(children);
}

// Runs after the entry has arrived, so a listing that fails is only logged and does not turn the
// finished transfer into a failure.
void ShowNewFolder(TCurrentSession* session, TEntry* folder, int32_t side) {
    if (!session) return;
    try {
        LoadTree(folder);
        RunOnMainThreadAndWait([&] {
            if (session->Root) session->Root->ApplyChange(folder, ecAdded, side);
        });
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
}

} // namespace

bool IsSafeTargetName(const std::string& name) {
    return IsValidEntryName(name);
}

// Tells whether the first argument is the second one or lies below it. The paths are compared byte
// by byte, so case counts.
bool IsSameOrBelow(TEntry* folder, TEntry* entry) {
    const std::string top = StripTrailingSeparator(entry->GetFullPath());
    const std::string path = StripTrailingSeparator(folder->GetFullPath());
    if (top.empty() || path.size() < top.size() || path.compare(0, top.size(), top) != 0) return false;
    // The character after the common part must be a separator: with "/a/b" as the top, "/a/b/c"
    // lies below it but "/a/bc" does not. A top that still ends in "/" has matched its separator
    // already.
    return path.size() == top.size() || path[top.size()] == '/' || top.back() == '/';
}

// ---- EnsureTargetFolder ------------------------------------------------------------------------

void EnsureTargetFolder(int32_t sourceSide, int32_t targetSide, TFolderCompare* folder,
                        const std::function<void(TEntry* created)>& callback, TOpList* op) {
    if (!folder) return;
    const int32_t s = sourceSide, t = targetSide;
    // Each round creates the highest missing folder, and the loop ends once the wanted pair has a
    // target side. With "src/x" missing below an existing "lib", the first round makes "src", the
    // second "x", and the third finds nothing left to do.
    for (;;) {
        // The tree is read on the main thread only: find the highest pair still
        // missing on the target side (C) and the pair above it that has one (A).
        bool done = false;
        // Declared outside the call because the pairs are needed again after the folder is
        // created; the holds keep them from being freed in between.
        TFolderHold holdA, holdC;
        TEntry* targetParent = nullptr; // referenced
        TEntry* source = nullptr;       // referenced
        std::string missingName;
        RunOnMainThreadAndWait([&] {
            if (folder->GetEntry(t)) {
                done = true;
                return;
            }
            TFolderCompare* c = folder;
            TFolderCompare* a = folder->Parent;
            // Throughout the climb, c is the direct child of a, so when it stops c is the folder
            // to create and a's entry is where it goes.
            while (a && !a->GetEntry(t)) {
                c = a;
                a = a->Parent;
            }
            TEntry* from = c->GetEntry(s);
            missingName = from ? from->Name : c->GetName();
            // Without a pair above that has a target side there is no place to create anything,
            // and without a source entry nothing to model the folder on.
            if (!a || !from || folder->IsDetached())
                throw EContainerError("Unable to create " + ShownName(missingName));
            holdA = TFolderHold(a);
            holdC = TFolderHold(c);
            targetParent = a->GetEntry(t);
            targetParent->AddRef();
            source = from;
            source->AddRef();
        });
        if (done) return;
        // The TEntryRefs take their own references first; only then are the ones taken on the main
        // thread given back. From here on every exit, thrown or not, releases the entries.
        TEntryRef keepParent(targetParent), keepSource(source);
        targetParent->Release();
        source->Release();

        const std::string path = AddTrailingSlash(targetParent->GetDisplayPath()) + ShownName(missingName);
        // Names come from any storage: one that is not a single component
        // would place the folder somewhere else than the chosen target.
        if (!IsValidEntryName(missingName))
            throw EContainerError("Unable to create " + path + ": the name is not a valid folder name");
        if (!targetParent->IsContainer()) throw EContainerError("Unable to create " + path);
        OperationProgress.SetCurrentItem("Creating " + path);

        TContainer* into = targetParent->AsContainer();
        // The new folder is an ordinary one even when its source is a root, a link or a
        // placeholder, so those bits are dropped.
        const TEntryKind kind = source->GetKind() & ~(ekRoot | ekLink | ekPlaceholder);
        TEntry* created = into->CreateChild(missingName, into, kind);
        if (!created) throw EContainerError("Unable to create " + ShownName(missingName));
        TEntryRef keepCreated(created);

        bool applied = false;
        RunOnMainThreadAndWait([&] {
            TBaseFolderCompare* root = holdA->Root();
            // No root means the pair left the tree while the folder was being created; applied
            // then stays false and the error below ends the loop.
            if (!root) return;
            root->ApplyChange(created, ecAdded, t);
            applied = holdC->GetEntry(t) != nullptr;
        });
        // The tree did not take the new folder: going round again would only
        // create it again.
        if (!applied) throw EContainerError("Unable to create " + path);

        const bool bothLocal = IsLocalDiskEntry(source) && IsLocalDiskEntry(created);
        if (IsLocalDiskEntry(created)) {
            try {
                // The times, attributes, archive look and access rights that follow are extras.
                // Each has its own catch, so one that fails neither stops the others nor undoes
                // the folder.
                if (HasRestorePrivilege()) {
                    const FILETIME time = source->GetModifiedTime();
                    if (!IsFileTimeZero(time)) created->SetModifiedTime(time);
                }
            } catch (...) {
            }
            try {
                // A read-only folder would refuse the files copied into it next.
                uint32_t attributes = source->GetAttributes();
                if (created->GetKind() & ekFolder) attributes &= ~uint32_t(FILE_ATTRIBUTE_READONLY);
                created->SetAttributes(attributes);
            } catch (...) {
            }
        }
        if (IsArchiveMember(created) && (created->GetKind() & ekFolder)) {
            // As a copy of the folder would store it.
            try {
                TakeSourceFolderLook(created, source);
            } catch (...) {
            }
        }
        // Both paths must be on local disks, since the descriptor is read from one and written to
        // the other by path.
        if (bothLocal && OperationSettings().CopyACLs) {
            try {
                CopySecurityDescriptor(source->GetDisplayPath(), created->GetDisplayPath());
            } catch (...) {
            }
        }
        (void)op;
        // Called once for each folder created, after its attributes are set and on the calling
        // thread, not the main one.
        if (callback) callback(created);
    }
}

// Returns the target folder with a reference the caller must release, or nullptr. An empty parent
// hold on return means the pair no longer has a parent pair.
TEntry* TargetFolderFor(TEntryCompare* pair, int32_t sourceSide, int32_t targetSide, TFolderHold& parent,
                        const std::function<void(TEntry* created)>& callback, TOpList* op) {
    TEntry* target = nullptr;
    const auto read = [&] {
        target = parent->GetEntry(targetSide);
        if (target) target->AddRef();
    };
    // Mostly read ahead with the item's surroundings; else one call for both.
    if (!op || !op->TakeTargetFolder(pair, targetSide, parent, target))
        RunOnMainThreadAndWait([&] {
            if (!pair->Parent) return;
            parent = TFolderHold(pair->Parent);
            read();
        });
    // Either the folder exists already, or there is no parent pair to create it for.
    if (target || !parent.get()) return target;
    EnsureTargetFolder(sourceSide, targetSide, parent.get(), callback, op);
    // EnsureTargetFolder returns nothing, so the entry is read from the tree again. target is null
    // at this point, so no reference is overwritten.
    RunOnMainThreadAndWait(read);
    return target;
}

// ---- TOpCopy ------------------------------------------------------------------------------------

TOpCopy::TOpCopy(TCurrentSession* session, int32_t direction) : TOpList(session), Direction(direction) {
    SideMode = 0;
    DialogClass = "TOpCopyDlg";
    CaptionFormat = "Copying %0:d files and %1:d folders...";
    ReadsInArchiveOrder = true;
    TCompareCriteria* criteria = session ? session->SessionCriteria() : nullptr;
    if (criteria && criteria->HasCriterion(ccTouchAfterUpload))
        OnCompleted = [](TOpList* op) {
            // Sides holds the source side, so 3 minus it is the side uploaded to: 1 gives 2, and 2
            // gives 1.
            CopyTimestampsStep(op, [](TOpItem* item) { return 3 - static_cast<int32_t>(item->Sides); });
        };
}

TOpCopy::~TOpCopy() {
    try {
        // The thread calls virtual methods and uses the fields of this class, so it must have
        // ended before they are destroyed. An exception must not leave a destructor.
        WaitFor();
    } catch (...) {
    }
}

bool TOpCopy::NeedsConfirmation() {
    return OperationSettings().ConfirmFileCopy;
}

void TOpCopy::CopyGather() {
    TOpList::Gather();
    for (auto& item : Items) {
        if (item->Status == isSkipped) continue;
        // Direction 1 accepts only items from the left and 2 only those from the right; any other
        // value lets the items keep their own direction.
        if ((Direction == 1 && item->Sides != 1) || (Direction == 2 && item->Sides != 2)) {
            item->Status = isSkipped;
            continue;
        }
        // It is the receiving side that must be writable; a copy only reads its source.
        SkipIfReadOnly(item.get(), item->Sides == 1 ? 2 : 1);
    }
    // The flags below are for a run without confirmation; with one they are left untouched.
    if (NeedsConfirmation()) return;
    int32_t side = 0;
    bool same = true, any = false;
    for (auto& item : Items) {
        if (item->Status == isSkipped) continue;
        if (!any)
            side = item->Sides;
        else if (item->Sides != side)
            same = false;
        any = true;
    }
    NothingToDo = !any;
    // Starts by itself only when all remaining items go the same way. Sides of 1, 1 start; 1, 2 do
    // not, and neither does an empty plan.
    AutoStart = any && same;
}

void TOpCopy::Gather() {
    CopyGather();
}

// Items with no side or with both have no single target, so they give 0.
int32_t TOpCopy::TargetFolderSide(TOpItem* item) {
    return item->Sides == 1 || item->Sides == 2 ? 3 - item->Sides : 0;
}

uint8_t TOpCopy::SidesTouchedBefore(TOpItem* item) {
    return item->Sides;
}

// The sides are the bits 1 and 2, so the subtraction gives the other one: a copy from the left (1)
// touches the right (2).
uint8_t TOpCopy::SidesTouchedAfter(TOpItem* item) {
    return static_cast<uint8_t>(3 - item->Sides);
}

namespace {

// The target must be a folder, and never the source folder itself or one
// below it: copying there would copy its own copy without end.
void CheckTransferTarget(TEntry* source, TEntry* targetFolder, const char* verb) {
    if (!targetFolder->IsContainer())
        throw EContainerError(std::string("Error ") + verb + " " + ShownName(source->Name) + ": " +
                              targetFolder->GetDisplayPath() + " is not a folder");
    // Asked only of real folders; a container that is a file, such as an archive, skips this test.
    if (source->IsContainer() && !(source->GetKind() & ekFile) && IsSameOrBelow(targetFolder, source))
        throw EContainerError(std::string("Error ") + verb + " " + ShownName(source->Name) + ": " +
                              targetFolder->GetDisplayPath() + " lies inside it");
}

} // namespace

void TOpCopy::TransferEntry(TEntry* source, TEntry* targetFolder) {
    CheckTransferTarget(source, targetFolder, "copying");
    CopyEntryTo(source, targetFolder->AsContainer());
    // Perform builds its message from this format after the transfer, so each override has to set
    // its own.
    TransferFormat = "Copied %0:s to %1:s";
}

// Passed to TargetFolderFor as the callback, so it runs for each parent folder made on the way to
// an item. The count and message serve the summary of a run that copied no files.
void TOpCopy::FolderCreated(TEntry* entry) {
    TouchContainer(entry, 2);
    ++FoldersCreated;
    LastMessage = "Created " + entry->GetDisplayPath();
    LogVerbose(LastMessage);
}

// Works in stages that each may end the item: a definite source side, a target folder, the
// transfer, then the lookup of the new entry. The item's status tells afterwards how far it got.
void TOpCopy::Perform(TOpItem* item) {
    const int32_t s = item->Sides, t = 3 - s;
    TEntry* source = item->Entry(s);
    if (s < 1 || s > 2 || !source) {
        item->Status = isSkipped;
        return;
    }

    TFolderHold holdParent;
    TEntry* found = nullptr;
    try {
        // The entry comes back with a reference, which keepTarget takes over below.
        found = TargetFolderFor(
            item->Pair, s, t, holdParent, [this](TEntry* created) { FolderCreated(created); }, this);
    } catch (...) {
        HandleItemException(item, std::current_exception());
    }
    TEntryRef keepTarget(found);
    if (found) found->Release();
    TFolderCompare* parent = holdParent.get();
    if (!parent) {
        HandleItemException(item, EContainerError("Error copying " + ShownName(source->Name) +
                                                  ": it is no longer part of the comparison"));
        return;
    }
    // Asked again because creating the folders can take time; nothing has been transferred yet.
    if (OperationCancelled) {
        item->Status = isFailed;
        return;
    }
    // If the handler above has settled the status, the item must not go on to the transfer.
    if (item->Status != isPending) return;
    TEntry* target = keepTarget.get();
    if (!target) {
        HandleItemException(item, EContainerError("Unable to create " + parent->GetName()));
        return;
    }

    try {
        const std::string name = source->Name;
        // Each name is joined to the target as one component: a name from
        // another storage holding a separator or a dot name would land
        // outside the chosen folder.
        if (!IsValidEntryName(name))
            throw EContainerError("Error copying " + ShownName(name) + ": the name is not a valid file name");
        // Read before the transfer, because after a move the source no longer stands at this path.
        const std::string sourcePath = source->GetDisplayPath();
        TransferEntry(source, target);
        item->Status = isDone;

        TEntry* created = nullptr;
        if (target->IsContainer()) {
            TContainer* folder = target->AsContainer();
            // The index is valid only while the list does not change, so the lookup and the AddRef
            // share one hold of the lock.
            TCriticalSectionGuard guard(folder->Lock);
            int32_t index;
            if (folder->FindExactName(name, index)) created = folder->GetChild(index);
            if (created) created->AddRef();
        }
        if (created) {
            TEntryRef keepCreated(created);
            created->Release();
            // Only a folder brings contents the tree has not seen.
            if (created->IsContainer() && !(created->GetKind() & ekFile)) ShowNewFolder(Session, created, t);
            LastMessage = FormatTransfer(TransferFormat, sourcePath, created->GetDisplayPath());
            LogVerbose(LastMessage);
            if (created->IsContainer() && IsOnFTPSite(created)) {
                bool listed = false;
                // RefreshList owns one reference for each entry in it, so an entry already listed
                // is not added or referenced again.
                for (TEntry* e : RefreshList)
                    if (e == created) listed = true;
                if (!listed) {
                    created->AddRef();
                    RefreshList.push_back(created);
                }
            }
        }
    } catch (...) {
        // A cancel asked for while the bytes flowed ends the item as cancelled,
        // not failed. A full disk also stops the run, but it is a failure.
        if (Cancelled) {
            try {
                // Rethrown to get at the exception's type, since a catch-all has no object to log.
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            } catch (...) {
            }
            item->Status = isCanceled;
            return;
        }
        HandleItemException(item, std::current_exception());
    }
}

void TOpCopy::GetSummaryText(std::string& text) {
    const int32_t files = OperationProgress.FilesDone;
    // Files take precedence; the created folders are reported only when no file was finished.
    text = files > 0 ? CountSummary(files, LastMessage, "Successfully Copied %d Files")
                     : CountSummary(FoldersCreated, LastMessage, "Successfully Created %d Folders");
}

// ---- TOpMove ------------------------------------------------------------------------------------

TOpMove::TOpMove(TCurrentSession* session, int32_t direction) : TOpCopy(session, direction) {
    DialogClass = "TOpMoveDlg";
    CaptionFormat = "Moving %0:d files and %1:d folders...";
    // The base constructor may have set the timestamp step. After a move the local source file is
    // gone, so there would be nothing to give the time to.
    OnCompleted = nullptr;
}

bool TOpMove::NeedsConfirmation() {
    return OperationSettings().ConfirmFileMove;
}

void TOpMove::Gather() {
    // A move changes both sides: with either protected it plans nothing.
    const uint8_t readOnly = (SideReadOnly(Session, 1) ? 1 : 0) | (SideReadOnly(Session, 2) ? 2 : 0);
    // Returns before CopyGather, so nothing is collected at all, not even items whose target side
    // is writable.
    if (readOnly) {
        NoteReadOnlySides(readOnly);
        return;
    }
    CopyGather();
}

// The source loses the entry and the target gains it, so both bits are set.
uint8_t TOpMove::SidesTouchedAfter(TOpItem*) {
    return 3;
}

void TOpMove::TransferEntry(TEntry* source, TEntry* targetFolder) {
    CheckTransferTarget(source, targetFolder, "moving");
    // A move within one volume renames without reporting progress; the
    // files still count their whole weight once it is done.
    const int64_t weight = EntryWeight(source);
    // Measured around the move because BytesDone runs on over all items; only the difference
    // belongs to this entry.
    const int64_t before = OperationProgress.BytesDone;
    MoveEntryTo(source, targetFolder->AsContainer());
    const int64_t added = OperationProgress.BytesDone - before;
    // Adds just what was not reported: with a weight of 1000 and 300 bytes counted, 700 are added.
    // A move that reported its full weight gets nothing more.
    if (added < weight) OperationProgress.BytesDone += weight - added;
    TransferFormat = "Moved %0:s to %1:s";
}

void TOpMove::GetSummaryText(std::string& text) {
    const int32_t files = OperationProgress.FilesDone;
    // From two files on the text counts them as moved; with one or none the base class chooses it
    // and passes on LastMessage.
    if (files >= 2)
        text = CountSummary(files, LastMessage, "Successfully Moved %d Files");
    else
        TOpCopy::GetSummaryText(text);
}

// ---- Timestamps after uploads -----------------------------------------------------------------

namespace {

// The time travels backwards here: target is the uploaded remote file and source the local one,
// and it is the source that gets changed.
void TakeRemoteTime(TEntry* target, TEntry* source, const TTimestampCriteria* criteria) {
    if (!target || !source || target == source) return;
    if (!IsOnFTPSite(target) || !IsLocalDiskEntry(source)) return;
    if (target->IsContainer() || source->IsContainer()) return;
    const FILETIME remote = target->GetModifiedTime();
    const FILETIME local = source->GetModifiedTime();
    if (IsFileTimeZero(remote) || IsFileTimeZero(local)) return;
    // The local file is written only when the two times differ under the criteria, so a difference
    // those rules accept leaves it alone.
    if (CompareTimestamps(criteria, local, remote, true) != 0) source->SetModifiedTime(remote);
}

} // namespace

// Best effort: errors are swallowed here, as the transfer itself is already done.
void TouchFromRemote(TEntryCompare* pair, int32_t targetSide, int32_t sourceSide) {
    try {
        // The entries are read and held on the main thread.
        std::vector<std::pair<TEntry*, TEntry*>> files; // target, source; referenced
        // Taken as a copy on the main thread, so the comparisons below do not reach back into the
        // pair.
        TTimestampCriteria criteria;
        bool haveCriteria = false;
        TEntry* target = nullptr;
        TEntry* source = nullptr;
        RunOnMainThreadAndWait([&] {
            target = pair->GetEntry(targetSide);
            source = pair->GetEntry(sourceSide);
            if (TCompareCriteria* c = pair->GetCriteria()) {
                criteria = c->TimestampCriteria();
                haveCriteria = true;
            }
            if (!target || !source || target == source) return;
            // A file present on one side only has no partner to take a time from or give it to, so
            // both are required.
            const auto add = [&files](TEntry* t, TEntry* s) {
                if (!t || !s) return;
                t->AddRef();
                s->AddRef();
                files.emplace_back(t, s);
            };
            // Covers the direct children only; subfolders end up in the list too, but
            // TakeRemoteTime passes over containers.
            if (pair->IsTFolderCompare() && !pair->IsFilePair()) {
                for (TEntryCompare* child : static_cast<TFolderCompare*>(pair)->Children)
                    add(child->GetEntry(targetSide), child->GetEntry(sourceSide));
            } else {
                add(target, source);
            }
        });
        if (!target || !source || target == source || !IsOnFTPSite(target) || !IsLocalDiskEntry(source)) {
            // Files may have been collected before this test failed, so their references are given
            // back here as well.
            for (auto& [t, s] : files) {
                t->Release();
                s->Release();
            }
            return;
        }
        for (auto& [t, s] : files) {
            // Caught for each file, so one that fails neither stops the rest nor skips the two
            // releases below.
            try {
                TakeRemoteTime(t, s, haveCriteria ? &criteria : nullptr);
            } catch (...) {
            }
            t->Release();
            s->Release();
        }
    } catch (...) {
    }
}

// Walks the finished items and asks targetSideOf for the side each was uploaded to; an answer
// other than 1 or 2 leaves the item out.
void CopyTimestampsStep(TOpList* op, const std::function<int32_t(TOpItem* item)>& targetSideOf) {
    OperationProgress.SetCurrentItem("Copying timestamps from remote files");
    const int32_t count = op->ItemCount();
    for (int32_t i = 0; i < count; ++i) {
        TOpItem* item = op->GetItem(i);
        if (item->Status != isDone) continue;
        const int32_t target = targetSideOf(item);
        if (target != 1 && target != 2) continue;
        TouchFromRemote(item->Pair, target, 3 - target);
        // Counts the items before this one: with 4 items, index 1 gives 25 and the last gives 75.
        OperationProgress.ItemPercent =
            static_cast<int32_t>(std::floor(static_cast<double>(i) / static_cast<double>(count) * 100.0));
    }
    // Setting times can raise change notifications, so the step ends only after the notifier has
    // settled.
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(false);
}
