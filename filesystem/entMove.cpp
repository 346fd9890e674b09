/*
 * Carries out a move in two layers. MoveEntry settles whether an entry of the same name in the
 * target may be replaced, then passes a file to MoveFileEntry or a folder to MoveFolderEntry,
 * which runs both again for the children when it cannot move the folder whole. IsSameStorage
 * chooses between a move inside the storage, after which the tree and folder sizes are updated
 * here, and a copy followed by deleting the source. Failures travel as exceptions, but inside a
 * folder they are caught per child and become a false result. OperationCancelled is shared by all
 * steps.
 */
#include "entMove.h"

#include "entLocal.h"
#include "entStreams.h"
#include "zvLog.h"
#include "zvUtils.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char* const CanceledText = "Canceled";
const char* const ExistsText = "File already exists in target";

// MoveInProgress for the whole of one move, cleared on every way out.
class TMoveMark {
public:
    // exchange sets the flag and returns its old value in one step. A move begun inside another
    // reads true here and puts true back, so the outer one stays marked until its own end.
    TMoveMark() : previous_(MoveInProgress.exchange(true)) {}
    ~TMoveMark() { MoveInProgress = previous_; }
    TMoveMark(const TMoveMark&) = delete;
    TMoveMark& operator=(const TMoveMark&) = delete;

private:
    bool previous_;
};

// The container that does the storage work: the nearest one above that is
// not a folder.
TContainer* StorageOf(TContainer* c) {
    // For folder b in folder a on a disk, the walk passes b and a and stops at the disk. The
    // result is nullptr when c is null or the chain ends without a storage.
    while (c && dynamic_cast<TDirectoryContainer*>(c))
        c = c->Parent;
    return c;
}

// The child of exactly that name: a name that differs only in letter case
// is another entry.
TEntry* ExactChild(TContainer* folder, const std::string& name) {
    // A folder whose children are not loaded yet would otherwise seem to lack the name, and the
    // move would go on without asking about the existing entry.
    folder->EnsureLoaded();
    int32_t index;
    return folder->FindExactName(name, index) ? folder->GetChild(index) : nullptr;
}

bool IsLocalLink(TEntry* entry) {
    if (!IsLocalDiskEntry(entry)) return false;
    struct stat st {};
    // lstat looks at the link itself, where stat would report what it points to. A path that
    // cannot be examined counts as no link.
    return ::lstat(entry->GetDisplayPath().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Moves as one piece: a file, an archive, or a local link (never entered).
bool MovesAsFile(TEntry* entry) {
    // The link test matters for a link to a folder: taken as a folder, its children would be moved
    // out of the place it points to.
    return (entry->GetKind() & ekFile) || IsLocalLink(entry);
}

// Adds delta to the folder and its ancestors up to the first with ekFile or
// an unavailable size.
void AddToKnownSizes(TContainer* folder, int64_t delta) {
    // With delta -300, a folder of 1000 and a parent of 5000 become 700 and 4700. If the next
    // ancestor's size is unavailable the walk ends there, since there is no total to correct.
    for (TContainer* c = folder; c && !(c->Kind.load() & ekFile); c = c->Parent) {
        int64_t size = c->Size.load();
        if (size == SizeNotAvailable) return;
        // A failed exchange reloads size, so the sum is made again from the current value and
        // changes by other threads are not lost. The reload can also bring SizeNotAvailable, which
        // must not have delta added to it.
        while (size != SizeNotAvailable && !c->Size.compare_exchange_weak(size, size + delta)) {
        }
        if (size == SizeNotAvailable) return;
    }
}

std::string MovingText(const std::string& name, bool startedAtLeastOne) {
    int32_t started = OperationProgress.FilesStarted;
    // A folder is announced before its first file has started, so the text reads "1 of 12" there
    // instead of "0 of 12". The counter itself is not changed.
    if (startedAtLeastOne && started == 0) started = 1;
    return "Moving (" + std::to_string(started) + " of " +
           std::to_string(OperationProgress.FileTotal.load()) + "): " + name;
}

bool SameMount(const std::string& a, const std::string& b) {
    struct statx sa {
    }, sb{};
    // A path that cannot be queried counts as another mount, which sends the move down the copying
    // way instead of risking a rename that fails.
    if (::statx(AT_FDCWD, a.c_str(), 0, STATX_MNT_ID, &sa) != 0) return false;
    if (::statx(AT_FDCWD, b.c_str(), 0, STATX_MNT_ID, &sb) != 0) return false;
    if (sa.stx_dev_major != sb.stx_dev_major || sa.stx_dev_minor != sb.stx_dev_minor) return false;
    // Two mounts of one file system (bind mounts) refuse a rename between them too.
    if ((sa.stx_mask & STATX_MNT_ID) && (sb.stx_mask & STATX_MNT_ID) && sa.stx_mnt_id != sb.stx_mnt_id)
        return false;
    return true;
}

} // namespace

// The search starts at the entry's parent, so an archive being moved is judged by the storage it
// lies in. True means MoveEntryWithin can do the work.
bool IsSameStorage(TEntry* entry, TContainer* target) {
    TContainer* from = StorageOf(entry->Parent);
    TContainer* to = StorageOf(target);
    if (!from || !to) return false;
    const bool localFrom = dynamic_cast<TLocalDiskContainer*>(from) != nullptr;
    const bool localTo = dynamic_cast<TLocalDiskContainer*>(to) != nullptr;
    if (localFrom && localTo) {
        // Between two different local disk containers a folder is refused here and goes item by
        // item; its files may still pass, provided MoveWithProgressAvailable is set.
        if (from != to && !((entry->GetKind() & ekFile) && MoveWithProgressAvailable)) return false;
        // A rename works only within one mounted file system; elsewhere the
        // move copies and deletes the source after the copy succeeded.
        return SameMount(entry->GetFolderPath(), target->GetDisplayPath());
    }
    return from == to;
}

// Everything that needs an answer from the user is settled before storage is touched. The
// references keep entry, target and existing entry alive while a dialog is open.
void TContainer::MoveEntry(TEntry* entry, TContainer* targetFolder) {
    if (entry->Parent == targetFolder) return;
    TEntryRef holdEntry(entry);
    TEntryRef holdTarget(targetFolder);
    TMoveMark moving;
    const std::string name = entry->Name;
    const std::string prefix = "Error moving " + name + ": ";
    if (!IsValidEntryName(name)) throw EContainerError(prefix + "Target filename is invalid");

    TEntry* existing = ExactChild(targetFolder, name);
    TEntryRef holdExisting(existing);
    bool proceed = true;
    // Tells a question put just now from a refusal by a standing answer or by a file and folder
    // clash; only the first can end as a skip.
    bool asked = false;
    if (existing) {
        const bool existingIsFile = MovesAsFile(existing);
        if (existingIsFile != MovesAsFile(entry)) {
            // A file never takes the place of a folder, nor a folder of a file.
            proceed = false;
        } else if (HasOperationAnswer(oaReplaceOnMoveNoToAll)) {
            proceed = false;
        } else if (HasOperationAnswer(oaReplaceOnMoveYesToAll) ||
                   !GetDiskSettings().ConfirmMoveOverExisting) {
            proceed = true;
        } else {
            asked = true;
            const int answer =
                existingIsFile
                    ? ConfirmReplace(entry, existing,
                                     "This folder already contains a file named '" + name + "'.")
                    : SyncMessageDlg(
                          "This folder already contains a folder named '" + EscapeAmpersands(name) +
                              "'.\r\rIf the files in the existing folder have the same name as files in "
                              "the folder you are moving, they will be replaced.  Do you still want to "
                              "move the folder?",
                          mtConfirmation, mbYes | mbNo | mbCancel | mbYesToAll);
            switch (answer) {
            case mrCancel:
                OperationCancelled = true;
                proceed = false;
                break;
            case mrNoToAll:
                SetOperationAnswer(oaReplaceOnMoveNoToAll);
                proceed = false;
                break;
            case mrYesToAll:
                SetOperationAnswer(oaReplaceOnMoveYesToAll);
                proceed = true;
                break;
            case mrYes:
                proceed = true;
                break;
            default:
                // No, or no answer at all (the question could not be shown).
                proceed = false;
                break;
            }
        }
    }
    if (OperationCancelled) throw EContainerError(prefix + CanceledText);
    if (existing && !proceed) {
        // Declined by an answer nobody gave: the item is left alone, not failed.
        if (asked && LastAnswerUnattended()) throw EZVSkipError("Skipped moving " + name + ": " + ExistsText);
        throw EContainerError(prefix + ExistsText);
    }

    if (MovesAsFile(entry))
        MoveFileEntry(entry, targetFolder, existing);
    else if (entry->IsContainer())
        MoveFolderEntry(entry->AsContainer(), targetFolder, existing);
    else
        throw EContainerError(prefix + "Source is not a file or directory");
}

void MoveFileEntry(TEntry* file, TContainer* target, TEntry* existing) {
    TEntryRef holdFile(file);
    TEntryRef holdTarget(target);
    // Read once, so that the started and done counters are raised under the same condition even if
    // the switch changes during the move. A failed file stays started but not done.
    const bool counting = ByteCountingOn;
    if (counting) ++OperationProgress.FilesStarted;
    const std::string name = file->Name;
    OperationProgress.SetCurrentItem(MovingText(name, false));
    const std::string failed = "Error moving " + name;

    TEntryRef holdExisting(existing);
    if (existing) {
        if (GetDiskSettings().BackupOnCopy) {
            const int answer = BackupBeforeOverwrite(existing, true);
            if (answer == mrCancel) OperationCancelled = true;
            if (answer == mrNo) throw EContainerError(failed);
            // A backup by renaming takes the name away.
            existing = ExactChild(target, name);
        }
        if (OperationCancelled) throw EContainerError(failed);
    }
    TEntryRef holdStillExisting(existing);
    if (OperationCancelled) throw EContainerError(failed);

    TContainer* oldParent = file->Parent;
    if (!oldParent) throw EContainerError(failed + ": Source is not a file or directory");
    TEntryRef holdParent(oldParent);
    // Null when the storage cannot replace in one step. With an existing file that leads to the
    // copying branch even inside one storage.
    auto* replacer = dynamic_cast<IReplacingMove*>(StorageOf(oldParent));
    if (IsSameStorage(file, target) && (!existing || replacer)) {
        if (existing) {
            // The existing file is replaced in one step, never deleted first.
            replacer->MoveEntryWithinReplacing(file, target);
            // The replaced entry is kept alive by holdStillExisting, so its size can be read
            // although its file is gone. For 500 bytes replacing 300, the target's chain gets -300
            // and +500, the old parent's chain -500; an ancestor common to both ends 300 lower.
            const int64_t oldSize = existing->Size.load();
            target->RemoveChild(existing);
            if (oldSize > 0) AddToKnownSizes(target, -oldSize);
        } else {
            oldParent->MoveEntryWithin(file, target);
        }
        // The storage has already moved the file, so a null result must not stop the work: the old
        // parent is still corrected below.
        TEntry* moved = CreateEntry(name, target, file->GetKind() & ~(ekRoot | ekPlaceholder));
        const int64_t size = file->Size.load();
        const bool knownSize = file->HasCache(cfSize) && size > 0;
        if (moved) {
            moved->Attributes = file->Attributes.load();
            moved->ModifiedTime = file->ModifiedTime.load();
            moved->Size = size;
            moved->CRC = file->CRC.load();
            if (file->HasCache(cfVersion)) moved->SetProperty(pidVersion, file->GetVersion());
            // The new entry has no loaded children, so carrying cfChildren over would claim a list
            // that is not there.
            moved->CacheFlags = static_cast<uint8_t>(file->CacheFlags.load() & ~(cfChildren | cfSccStatus));
            if (knownSize) AddToKnownSizes(target, size);
        }
        if (knownSize) AddToKnownSizes(oldParent, -size);
        if (moved) target->AddChild(moved);
        oldParent->RemoveChild(file);
    } else {
        // Across storages (or mounts) the target is overwritten by the copy,
        // and the source goes only after the copy succeeded.
        if (TEntry* created = target->CopyEntryIn(file, target)) created->Release();
        // Leaving here after a cancel keeps the source, even if the copy was completed.
        if (OperationCancelled) throw EContainerError(failed);
        oldParent->DeleteEntry(file);
    }
    if (counting) ++OperationProgress.FilesDone;
}

bool MoveFolderEntry(TContainer* folder, TContainer* target, TEntry* existing) {
    TEntryRef holdFolder(folder);
    TEntryRef holdTarget(target);
    TEntryRef holdExisting(existing);
    const std::string name = folder->Name;
    const std::string prefix = "Error moving " + name + ": ";
    OperationProgress.SetCurrentItem(MovingText(name, true));
    TContainer* oldParent = folder->Parent;
    if (!oldParent) throw EContainerError(prefix + "Source is not a file or directory");
    TEntryRef holdParent(oldParent);

    // An existing folder has to be merged with, which a single move of the whole folder cannot do.
    if (!existing && IsSameStorage(folder, target)) {
        int64_t files = 0;
        try {
            // Counted before the move, while the folder can still be read at its old place. A
            // failure only costs progress figures: files stays 0 and the move goes on.
            files = CountFiles(folder);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
        oldParent->MoveEntryWithin(folder, target);
        if (ByteCountingOn) {
            OperationProgress.FilesStarted += static_cast<int32_t>(files);
            OperationProgress.FilesDone += static_cast<int32_t>(files);
        }
        // The new folder lists its children afresh when first used, and its
        // size then joins the target's.
        const int64_t size = folder->Size.load();
        if (TEntry* moved = CreateEntry(name, target, folder->GetKind() & ~(ekRoot | ekPlaceholder)))
            target->AddChild(moved);
        if (size > 0) AddToKnownSizes(oldParent, -size);
        oldParent->RemoveChild(folder);
        return true;
    }

    TEntry* targetFolder =
        existing ? existing : target->CreateChild(name, target, folder->GetKind() & ~(ekRoot | ekLink));
    if (!targetFolder) throw EContainerError(prefix + "Could not create target location");
    TEntryRef holdTargetFolder(targetFolder);
    if (!IsFolderContainer(targetFolder)) throw EContainerError(prefix + "Target is not a folder");
    TContainer* into = targetFolder->AsContainer();

    bool allMoved = true;
    folder->EnsureLoaded();
    // A list with its own references, since each moved child leaves the folder's child list during
    // the loop. ReleaseEntries gives them back.
    TEntryList children = folder->ReferencedChildren();
    size_t done = 0;
    for (auto it = children.rbegin(); it != children.rend() && !OperationCancelled; ++it, ++done) {
        TEntry* child = *it;
        try {
            TEntry* same = ExactChild(into, child->Name);
            if (same && MovesAsFile(same) != MovesAsFile(child))
                throw EContainerError("Error moving " + child->Name + ": " + ExistsText);
            if (MovesAsFile(child))
                MoveFileEntry(child, into, same);
            else if (child->IsContainer())
                allMoved = MoveFolderEntry(child->AsContainer(), into, same) && allMoved;
            else
                allMoved = false;
        } catch (const std::exception& e) {
            LogException(e, llInfo);
            ReportOperationProblem(e.what());
            allMoved = false;
        }
    }
    // A cancel leaves the children not yet moved where they are.
    if (done < children.size()) allMoved = false;
    ReleaseEntries(children);
    // A child left behind deep down makes each folder above it return false, so none of them is
    // deleted with that child inside.
    if (allMoved) oldParent->DeleteEntry(folder);
    return allMoved;
}
