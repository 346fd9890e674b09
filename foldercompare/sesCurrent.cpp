/*
 * Holds the main-thread control of one folder comparison and the switches its worker threads read.
 * Opening or reloading first cancels and empties the former comparison, then sets the switches and
 * starts a load in Operations, which reports back through LoadDone and FireLoadDone. Display
 * changes and re-reads are operations in the same list, and a re-read ends in AfterRefresh on the
 * main thread. OperationCancelled, ContentCompareWanted and BackgroundScanning are shared with the
 * workers, so closing and swapping run CancelAll, which waits for them, before they touch the tree
 * or the display list.
 */
#include "sesCurrent.h"

#include "entFactory.h"
#include "entNotifier.h"
#include "entWalk.h"
#include "sesBackground.h"
#include "zvDispatcher.h"
#include "zvUtils.h"

#include <unordered_set>

std::atomic<bool> ExpandAllOnLoad{false};
TCurrentSession* CurrentSession = nullptr;

namespace {

// Rejects null, the placeholder for a missing side and plain files, so callers may use AsContainer
// on whatever passes.
bool IsRealContainer(TEntry* entry) {
    return entry && entry != MissingSideContainer() && entry->IsContainer();
}

// Whether outer is inner or one of its ancestors.
bool IsOrContains(TEntry* outer, TEntry* inner) {
    // The walk starts at inner itself, so an entry counts as containing itself; a null inner gives
    // false.
    for (TEntry* e = inner; e; e = e->Parent)
        if (e == outer) return true;
    return false;
}

// True for the criteria that compare what is in the files; size or time criteria alone need no
// content comparison.
bool ContentCriteria(TCompareCriteria* criteria) {
    return criteria->HasCriterion(ccCRC) || criteria->HasCriterion(ccBinary) ||
           criteria->HasCriterion(ccRulesBased);
}

void ResetFactoryAborts() {
    if (TEntryFactory* factory = TEntryFactory::Instance()) factory->ResetAborts();
}

void CloseFactoryRoots() {
    if (TEntryFactory* factory = TEntryFactory::Instance()) factory->CloseAllRoots();
}

void QueueRootForComparison(TBaseFolderCompare* root) {
    if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Enqueue(root);
}

} // namespace

// Carries a re-read to its worker thread. The job owns one reference for each item in Entries,
// given back through ReleaseEntries.
struct TCurrentSession::TRefreshJob {
    TCurrentSession* Session;
    TEntryList Entries;
};

TCurrentSession::TCurrentSession(TSessionManager* manager) : TSession(manager) {
    // The handler keeps working on the list it is given here, so the list is made before it, and
    // the root gets its listener once the handler exists.
    DisplayList = std::make_unique<TDisplayList>();
    Root = std::make_unique<TBaseFolderCompare>(CompareCriteria.get());
    DisplayHandler = std::make_unique<TDblLBHandler>(DisplayCriteria.get(), DisplayList.get());
    Root->SetDisplayListener(DisplayHandler.get());
    Operations = std::make_unique<TActionList>();
}

TCurrentSession::~TCurrentSession() {
    try {
        CancelAll();
    } catch (...) {
    }
    // A separate try, so the teardown still runs when cancelling raised. The listener comes off
    // before the handler is freed, and the operations go before the handler, tree and list they
    // work on.
    try {
        Root->SetDisplayListener(nullptr);
        Operations.reset();
        DisplayHandler.reset();
        Root.reset();
        DisplayList.reset();
    } catch (...) {
    }
}

// ---- Switches and closing -----------------------------------------------------------------

void TCurrentSession::CancelAll() {
    Cancelling = true;
    // Lowers Cancelling on every way out, also when a wait below raises.
    struct TOff {
        std::atomic<bool>& flag;
        ~TOff() { flag = false; }
    } off{Cancelling};
    Operations->CancelAll();
    if (TEntryCompareThread* thread = CompareThread()) thread->CancelAndWait();
    // Cleared after both waits, so a switch that an ending operation turned on, as AfterRefresh
    // can, still ends up off.
    BackgroundScanning = false;
    AutoContentCompare = false;
    ContentCompareWanted = false;
}

void TCurrentSession::CloseComparison() {
    // Closed starts as true and stays true after closing, so the repeated calls from OpenSession
    // and then LoadFolders do the work once.
    if (Closed) return;
    Closed = true;
    CancelAll();
    // Lowered only after CancelAll has waited: earlier, running work could miss its cancellation;
    // left raised, OperationCancelled would make the next re-read stop at once.
    ContentCompareCancel = 0;
    OperationCancelled = false;
    DisplayList->Clear();
    DisplayList->InvalidateFromRow(-1);
    Root->CancelLoad();
    Root->ClearChildren();
    // The root object outlives the comparison and only its children go, so its row is reset by
    // hand.
    Root->RowIndex = -1;
    ResetFactoryAborts();
}

void TCurrentSession::SetLoadSwitches() {
    TCompareCriteria* criteria = CompareCriteria.get();
    ContentCompareWanted = ContentCriteria(criteria);
    // With a CRC criterion and both expand options on, this is true and BackgroundScanning goes on
    // even if AutoScan() is false. With ExpandDiffsOnly off, scanning follows AutoScan() alone.
    AutoContentCompare = ContentCompareWanted && ExpandOnLoad && ExpandDiffsOnly;
    BackgroundScanning = AutoScan() || AutoContentCompare;
    BackgroundScanDone = false;
    CaseSensitiveNames = criteria->CaseSensitive();
    if (Root) Root->ContentTestsSkipped = false;
}

// ---- Loading ---------------------------------------------------------------------------------

void TCurrentSession::LoadFolders(const std::string& leftPath, const std::string& rightPath) {
    CloseComparison();
    // Has to follow CloseComparison, which sets Closed; otherwise the next close would return
    // early and leave this comparison loaded.
    Closed = false;
    LeftFolder = leftPath;
    RightFolder = rightPath;
    OpenFailures[0].clear();
    OpenFailures[1].clear();
    SetLoadSwitches();
    try {
        TLoadSession::Start(Operations.get(), this, leftPath, rightPath);
    } catch (const ECanceledActionError&) {
    }
}

void TCurrentSession::LoadEntries(TEntry* left, TEntry* right) {
    CloseComparison();
    Closed = false;
    // A null side is allowed and leaves an empty path.
    LeftFolder = left ? left->GetFullPath() : std::string();
    RightFolder = right ? right->GetFullPath() : std::string();
    SetLoadSwitches();
    TLoadSession::Start(Operations.get(), this, left, right);
}

void TCurrentSession::OpenSession(std::string name, int32_t kind) {
    CloseComparison();
    CloseFactoryRoots();
    // Fills in both the local name and kind, which is why they are taken by value.
    if (name.empty()) Manager->GetLastSession(name, kind);
    LoadSettings(name, kind);
    CaseSensitiveNames = CompareCriteria->CaseSensitive();
    Manager->ReloadIfChanged();
    // Uses the members as LoadSettings left them, not the arguments.
    Manager->AddRecentSession(Name, Kind);
    // An untitled session is kept while it is the one being opened, and the file is saved only
    // when one was really removed.
    if (Name != UntitledSessionName && Manager->RemoveUntitled()) Manager->SaveToFile({}, sfAuto);
    LoadFolders(StoredLeftFolder, StoredRightFolder);
}

void TCurrentSession::OpenSessionOnFolders(const std::string& name, int32_t kind, const std::string& leftPath,
                                           const std::string& rightPath) {
    CloseComparison();
    CloseFactoryRoots();
    LoadSettings(name, kind);
    CaseSensitiveNames = CompareCriteria->CaseSensitive();
    // The settings come from the named session, but the comparison goes on as an untitled one
    // because its folders are not the stored ones.
    Name = UntitledSessionName;
    FoldersChanged = true;
    LoadFolders(leftPath, rightPath);
}

void TCurrentSession::ReloadComparison() {
    // Goes by the folders now shown, so after SwapSides the swapped pair is loaded again, not the
    // stored pair.
    const std::string left = LeftFolder;
    const std::string right = RightFolder;
    CloseComparison();
    CloseFactoryRoots();
    LoadFolders(left, right);
}

void TCurrentSession::LoadDefaults() {
    CloseComparison();
    // Nothing is loaded, but the session counts as open, so the next CloseComparison runs in full.
    Closed = false;
    TSession::LoadDefaults();
}

void TCurrentSession::LoadDone() {
    try {
        std::string folders[2];
        for (int32_t side = 1; side <= 2; ++side) {
            TEntry* base = Root->GetEntry(side);
            if (!IsRealContainer(base)) continue;
            // FTP folders go to a list of their own and leave their slot empty. With an FTP folder
            // left and a local one right, AddRecentFolders gets an empty left path and the right
            // path.
            TContainer* top = RootContainerOf(base);
            if (top && (top->GetCapabilities() & capFTP))
                Manager->AddRecentFTPSite(base->GetFullPath());
            else
                folders[side - 1] = base->GetFullPath();
        }
        // Both sides in one change, so the lists' first items stay this comparison's pair.
        Manager->AddRecentFolders(folders[0], folders[1]);
        TEntry* left = Root->GetEntry(1);
        TEntry* right = Root->GetEntry(2);
        TCompareCriteria* criteria = CompareCriteria.get();
        if (IsRealContainer(left) && IsRealContainer(right) &&
            (criteria->HasCriterion(ccBinary) || criteria->HasCriterion(ccRulesBased))) {
            const TContainerCaps leftCaps = left->AsContainer()->GetCapabilities();
            const TContainerCaps rightCaps = right->AsContainer()->GetCapabilities();
            // One side without readable data is enough, since a content test needs both files. If
            // both sides store CRCs the comparison falls back to CRC; if either lacks them, to
            // size alone.
            if (!(leftCaps & capContent) || !(rightCaps & capContent)) {
                criteria->SetCriterion(ccBinary, false);
                criteria->SetCriterion(ccRulesBased, false);
                std::string choice;
                if ((leftCaps & capStoredCRC) && (rightCaps & capStoredCRC)) {
                    criteria->SetCriterion(ccCRC, true);
                    choice = "Size and CRC";
                } else {
                    criteria->SetCriterion(ccSizeAlone, true);
                    choice = "Size only";
                }
                ShowMessageDlg("File data is not available on one of the base folders.  "
                               "Comparison type has been changed to \"" +
                                   choice + "\"",
                               mtWarning, mbOK);
            }
        }
        // Comes after the fallback, so the callback sees the criteria that will really be used.
        if (OnSessionChanged) OnSessionChanged(this);
    } catch (...) {
    }
}

void TCurrentSession::FireLoadDone() {
    if (OnLoadDone) OnLoadDone(this);
}

// ---- Background scan -------------------------------------------------------------------------

void TCurrentSession::StartBackgroundScan(TFolderCompare* folder) {
    // With no real folder on either side there is nothing to scan, and the switch goes off.
    if (IsRealContainer(Root->GetEntry(1)) || IsRealContainer(Root->GetEntry(2))) {
        BackgroundScanning = true;
        QueueForBackgroundScan(folder);
    } else {
        BackgroundScanning = false;
    }
}

void TCurrentSession::ApplyCriteria() {
    TEntry* left = Root->GetEntry(1);
    TEntry* right = Root->GetEntry(2);
    if (left == right) {
        // One container holds a single offset, so two different side adjustments could not both
        // apply to it.
        if (IsRealContainer(left)) left->AsContainer()->SetTimeOffset(-1);
    } else {
        for (int32_t side = 1; side <= 2; ++side)
            if (TEntry* base = side == 1 ? left : right; IsRealContainer(base))
                base->AsContainer()->SetTimeOffset(CompareCriteria->GetTimeAdjust(side));
    }
    // Brought up to date before RecompareAll, so the pairs are tested under the new setting.
    ContentCompareWanted = ContentCriteria(CompareCriteria.get());
    Root->RecompareAll();
    if (ContentCompareWanted)
        QueueRootForComparison(Root.get());
    else if (TEntryCompareThread* thread = CompareThread())
        thread->CancelAndWait();
    BackgroundScanning = AutoScan();
    if (BackgroundScanning) StartBackgroundScan(nullptr);
}

void TCurrentSession::QueueForScan(TFolderCompare* folder) {
    QueueForBackgroundScan(folder);
}

void TCurrentSession::RemoveFromScan(TFolderCompare* folder) {
    RemoveFromBackgroundScan(folder);
}

// ---- Display operations ----------------------------------------------------------------------

void TCurrentSession::StartDisplayOp(TDisplayOpKind kind, TFolderCompare* folder, int32_t argument) {
    // A null folder or a start refused during cancelling is silently ignored; callers get no sign
    // of it.
    if (!folder) return;
    try {
        TDisplayOp::Start(Operations.get(), DisplayHandler.get(), kind, folder, argument);
    } catch (const ECanceledActionError&) {
    }
}

void TCurrentSession::RefreshDisplay(bool reapply) {
    StartDisplayOp(dokRefresh, Root.get(), reapply ? 1 : 0);
}

void TCurrentSession::SortByColumn(int32_t sortKey) {
    StartDisplayOp(dokSort, Root.get(), sortKey);
    // Stored even when the sort could not start, so the next AfterRefresh sorts by this key.
    DisplayCriteria->SetSortBy(sortKey);
}

void TCurrentSession::ExpandFolder(TFolderCompare* folder) {
    StartDisplayOp(dokExpand, folder, 0);
}

void TCurrentSession::ExpandAll() {
    StartDisplayOp(dokExpandAll, Root.get(), 0);
}

void TCurrentSession::ExpandSubtree(TFolderCompare* folder) {
    StartDisplayOp(dokExpandAll, folder, 0);
}

void TCurrentSession::CollapseFolder(TFolderCompare* folder) {
    StartDisplayOp(dokCollapse, folder, 0);
}

void TCurrentSession::CollapseAll() {
    StartDisplayOp(dokCollapseAll, Root.get(), 0);
}

// ---- Refresh ---------------------------------------------------------------------------------

void TCurrentSession::RefreshBaseFolders(bool reread) {
    // Without reread the list stays empty, yet the job still runs, because it leads to
    // AfterRefresh.
    TEntryList list;
    if (reread) {
        TEntry* left = Root->GetEntry(1);
        TEntry* right = Root->GetEntry(2);
        const bool leftReal = IsRealContainer(left);
        const bool rightReal = IsRealContainer(right);
        // Needs its own case: IsOrContains is true both ways for equal entries, so the tests below
        // would list neither side.
        if (leftReal && left == right) {
            list.push_back(left);
        } else {
            // A side inside the other is left out, as re-reading the outer one covers it: with
            // left at data and right at data/old, only left is listed.
            if (leftReal && !(rightReal && IsOrContains(right, left))) list.push_back(left);
            if (rightReal && !(leftReal && IsOrContains(left, right))) list.push_back(right);
        }
        // One reference per listed entry, which the job gives back when it ends.
        for (TEntry* e : list)
            e->AddRef();
    }
    RefreshEntries(std::move(list), false);
}

void TCurrentSession::RefreshEntry(TEntry* entry) {
    if (!entry) return;
    entry->AddRef();
    RefreshEntries(TEntryList{entry}, false);
}

void TCurrentSession::RefreshEntry(TEntryCompare* pair) {
    if (!pair) return;
    TEntryList list;
    // An entry on both sides is listed twice with a reference for each. A pair with no real entry
    // starts nothing.
    for (int32_t side = 1; side <= 2; ++side)
        if (TEntry* e = pair->GetEntry(side); e && e != MissingSideContainer()) {
            e->AddRef();
            list.push_back(e);
        }
    if (!list.empty()) RefreshEntries(std::move(list), false);
}

std::shared_ptr<TEvent> TCurrentSession::RefreshEntries(TEntryList entries, bool wantEvent) {
    auto job = std::make_unique<TRefreshJob>();
    job->Session = this;
    job->Entries = std::move(entries);
    std::shared_ptr<TEvent> event = wantEvent ? std::make_shared<TEvent>(true, false) : nullptr;
    // The smart pointer keeps the job until Start has returned, so a failed start can still
    // release the entries and free it.
    TRefreshJob* raw = job.get();
    try {
        TGenericFunctionOp::Start(
            Operations.get(),
            [](void* j, std::atomic<uint8_t>* cancelFlag) {
                RefreshJob(static_cast<TRefreshJob*>(j), cancelFlag);
            },
            raw, event);
    } catch (const ECanceledActionError&) {
        // The references the list came with are given back.
        ReleaseEntries(job->Entries);
        return nullptr;
    } catch (...) {
        ReleaseEntries(job->Entries);
        throw;
    }
    // From here RefreshJob owns the job; freeing it here too would be a double delete.
    job.release();
    return event;
}

void TCurrentSession::RefreshTree(TContainer* container, std::atomic<uint8_t>* cancelFlag) {
    // Reads the folder again: true when its subfolders are to be read too
    // (a refresh that went deep has read them already).
    auto refresh = [cancelFlag](TContainer* c) {
        // A folder whose children were never read has no outdated list, so it is left alone.
        if (*cancelFlag || OperationCancelled || !c->HasCache(cfChildren)) return false;
        return !c->Refresh();
    };
    if (!refresh(container)) return;
    WalkEntriesBelow(container, true, [&](TEntry* child) {
        if (*cancelFlag || OperationCancelled) return TWalkStep::Stop;
        if (!child->IsContainer() || (child->GetKind() & ekFile)) return TWalkStep::Skip;
        // The folder is re-read before the walk enters it, so the walk goes on through its new
        // children.
        return refresh(child->AsContainer()) ? TWalkStep::Enter : TWalkStep::Skip;
    });
}

void TCurrentSession::RefreshJob(TRefreshJob* job, std::atomic<uint8_t>* cancelFlag) {
    // Takes ownership first, so the job is freed on every path, including the early return.
    std::unique_ptr<TRefreshJob> owned(job);
    TCurrentSession* session = job->Session;
    bool cancelled = false;
    try {
        // An entry below another listed one is covered by it.
        const std::unordered_set<TEntry*> listed(job->Entries.begin(), job->Entries.end());
        for (TEntry* entry : job->Entries) {
            if (*cancelFlag || OperationCancelled) break;
            bool covered = false;
            // With A, A/B and C listed, B finds A among its parents and is skipped, while A and C
            // are handled. Only parents are looked up, so an entry listed twice does not hide
            // itself.
            for (TEntry* a = entry->Parent; a && !covered; a = a->Parent)
                covered = listed.count(a) != 0;
            if (covered) continue;
            if (entry->IsContainer() && entry->HasCache(cfChildren))
                RefreshTree(entry->AsContainer(), cancelFlag);
            else if (!entry->IsContainer() && entry->Parent)
                entry->Parent->RefreshEntryInfo(entry);
        }
        cancelled = *cancelFlag != 0;
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        cancelled = true;
    }
    // Apart from the re-read, so the references are given back after a failure there, and a
    // failure here does not skip the flag reset below.
    try {
        ReleaseEntries(job->Entries);
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    // Reads and clears the program-wide flag in one step, so this cancellation does not carry over
    // to the next operation.
    if (OperationCancelled.exchange(false)) cancelled = true;
    ResetFactoryAborts();
    if (cancelled || ProgramClosing) return;
    // Changes reported by the re-read are worked off first, so AfterRefresh tests and sorts the
    // updated tree.
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(false);
    // The raw session pointer stays valid because CancelAll waits for this operation before the
    // session is freed.
    SynchronizeLocked([session] { session->AfterRefresh(); });
}

void TCurrentSession::AfterRefresh() {
    if (AutoScan()) StartBackgroundScan(nullptr);
    // CancelAll turns the switch off, so a refresh is also what brings content comparison back
    // after a cancel.
    if (!ContentCompareWanted) {
        ContentCompareWanted = ContentCriteria(CompareCriteria.get());
        Root->RecompareAll();
        if (ContentCompareWanted) QueueRootForComparison(Root.get());
    }
    // Comes last, as the recompare above can change what the rows show.
    SortByColumn(DisplayCriteria->SortBy);
}

// ---- Swapping --------------------------------------------------------------------------------

void TCurrentSession::SwapSides() {
    // Kept aside because CancelAll clears the switch, which is put back once the sides are
    // swapped.
    const bool wanted = ContentCompareWanted;
    CancelAll();
    ContentCompareCancel = 0;
    OperationCancelled = false;
    std::swap(LeftFolder, RightFolder);
    std::swap(SideFlags[1], SideFlags[2]);
    FoldersChanged = true;
    // Criteria, tree and list have to swap together, with the workers stopped, or a row would show
    // one side's data under the other's settings.
    DisplayCriteria->SwapSides();
    Root->SwapSides();
    DisplayList->SwapSides();
    // Every row changed sides: the whole view at once.
    if (DisplayList->GetListBox()) DisplayList->InvalidateFromRow(-1);
    ContentCompareWanted = wanted;
    if (wanted) QueueRootForComparison(Root.get());
}

// ---- Log -------------------------------------------------------------------------------------

void TCurrentSession::Log(const std::string& text, uint8_t level) {
    // Shared, so several threads can log at once. It is held during the callback, which must
    // therefore not call SetOnLog: that would wait for itself.
    std::shared_lock g(logLock_);
    if (onLog_) onLog_(this, TrimBlanks(text), level);
}

void TCurrentSession::SetOnLog(TLogEvent callback) {
    std::unique_lock g(logLock_);
    onLog_ = std::move(callback);
}

// ---- The program's current session ----------------------------------------------------------

void CreateCurrentSession() {
    if (CurrentSession) return;
    if (!GlobalSessionManager) throw EZVException("Session manager not created");
    auto* session = new TCurrentSession(GlobalSessionManager);
    // Set before the session is installed below, so a request arriving through those hooks already
    // finds it.
    CurrentSession = session;
    SetLogTarget(session);
    SetSessionServices(session);
    SetExpandFolderRequest([](TFolderCompare* folder) {
        if (CurrentSession) CurrentSession->ExpandFolder(folder);
    });
}

void FreeCurrentSession() {
    TCurrentSession* session = CurrentSession;
    if (!session) return;
    try {
        session->CancelAll();
    } catch (...) {
    }
    // New requests are cut off before the tree is taken apart.
    SetExpandFolderRequest(nullptr);
    SetLogTarget(nullptr);
    // Freeing the tree takes its folders off the scan; the session still
    // answers until it is gone.
    session->Root->SetDisplayListener(nullptr);
    session->Root->ClearChildren();
    // Services and the global pointer are cleared before the delete, so nothing can reach a
    // half-destroyed session through them.
    SetSessionServices(nullptr);
    CurrentSession = nullptr;
    delete session;
}
