// The current session: the open folder comparison. It is the stored session
// whose two base folders are loaded and shown, with the comparison tree, the
// display list and handler that show it, and the list of running session
// operations. It is the one place that opens, reloads, refreshes, swaps and
// closes a comparison, and it sets the program-wide switches the comparison
// engine and its threads read. The folder window and the script window drive
// it and install its callbacks.
//
// Everything here is called on the main thread, except Log (any thread).
#pragma once

#include "TWSyncObjs.h"
#include "sesOps.h"
#include "sesRoot.h"
#include "sesSessions.h"
#include "uiDblLB.h"
#include "zvLog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

// The command line's expandall switch: a load expands every folder. The
// start-up copies it here.
extern std::atomic<bool> ExpandAllOnLoad;

class TCurrentSession : public TSession, public ISessionServices, public ILogTarget {
public:
    using TNotifyEvent = std::function<void(TCurrentSession* sender)>;
    using TLogEvent = std::function<void(TCurrentSession* sender, const std::string& text, uint8_t level)>;

    explicit TCurrentSession(TSessionManager* manager);
    // Cancels every operation and waits for them first; never raises.
    ~TCurrentSession() override;

    // Cancels the session operations and the background comparison and
    // waits for them; the content-comparison switches go off.
    void CancelAll();
    void CloseComparison();

    void LoadFolders(const std::string& leftPath, const std::string& rightPath);
    // Raises ECanceledActionError while operations are being cancelled.
    void LoadEntries(TEntry* left, TEntry* right);
    // Without a name, the most recent session.
    void OpenSession(std::string name, int32_t kind);
    void OpenSessionOnFolders(const std::string& name, int32_t kind, const std::string& leftPath,
                              const std::string& rightPath);
    // Everything is read again from storage.
    void ReloadComparison();
    void LoadDefaults() override;

    // nullptr: the root.
    void StartBackgroundScan(TFolderCompare* folder);
    // After the criteria or flags were edited: the base containers take
    // their sides' time adjustments (none when both sides are one
    // container), every pair is compared again, content comparison and the
    // background scan follow the new settings.
    void ApplyCriteria();

    // Display operations on their own threads.
    void RefreshDisplay(bool reapply);
    void SortByColumn(int32_t sortKey);
    void ExpandFolder(TFolderCompare* folder);
    void ExpandAll();
    void ExpandSubtree(TFolderCompare* folder);
    void CollapseFolder(TFolderCompare* folder);
    void CollapseAll();

    // Re-reads the base folders (reread) and then re-tests, rescans and sorts.
    void RefreshBaseFolders(bool reread);
    void RefreshEntry(TEntry* entry);
    // Takes over the references the list holds. With wantEvent, an event set
    // when the re-read has ended; nullptr when none was asked for or the
    // operation could not be started.
    std::shared_ptr<TEvent> RefreshEntries(TEntryList entries, bool wantEvent);

    void SwapSides();

    // Any thread: the text without its surrounding blanks to OnLog.
    void Log(const std::string& text, uint8_t level) override;
    // Waits until no call of the previous callback is still running.
    void SetOnLog(TLogEvent callback);

    // Main thread, run by the load operation once both base folders were opened.
    void LoadDone();
    // Main thread, by the load operation when it ends.
    void FireLoadDone();

    // ISessionServices.
    TCompareCriteria* SessionCriteria() override { return CompareCriteria.get(); }
    bool AutoScanning() override { return BackgroundScanning.load(); }
    void QueueForScan(TFolderCompare* folder) override;
    void RemoveFromScan(TFolderCompare* folder) override;
    void RefreshEntry(TEntryCompare* pair) override;

    // Fields.
    std::unique_ptr<TDisplayList> DisplayList;
    std::unique_ptr<TBaseFolderCompare> Root;
    std::unique_ptr<TDblLBHandler> DisplayHandler;
    TNotifyEvent OnSessionChanged;
    TNotifyEvent OnLoadDone;
    std::unique_ptr<TActionList> Operations;
    bool Closed = true;
    std::atomic<bool> Cancelling{false};
    // Main thread: why each base folder of the last load could not be
    // opened, when its storage said why (index 0 left, 1 right).
    std::string OpenFailures[2];

private:
    struct TRefreshJob;
    void StartDisplayOp(TDisplayOpKind kind, TFolderCompare* folder, int32_t argument);
    void SetLoadSwitches();
    static void RefreshJob(TRefreshJob* job, std::atomic<uint8_t>* cancelFlag);
    static void RefreshTree(TContainer* container, std::atomic<uint8_t>* cancelFlag);
    void AfterRefresh();

    std::shared_mutex logLock_;
    TLogEvent onLog_;
};

// The current session of the run; nullptr outside Create/FreeCurrentSession.
extern TCurrentSession* CurrentSession;

// Start-up, after the session manager: makes the current session on
// GlobalSessionManager and installs it as the log target, the session
// services of the comparison and the background comparison's expand request.
void CreateCurrentSession();
// Shutdown, after the background thread stopped and before the session
// manager is freed: cancels its operations, removes it and frees it.
void FreeCurrentSession();
