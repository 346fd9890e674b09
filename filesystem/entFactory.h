// The entry factory: the one place that turns a path typed by a user, kept
// in a session or given on the command line into an entry of some storage,
// and the one place that decides which class an entry gets. Root classes
// are tried in the order they were registered, each by the regular
// expression that recognises its root paths; an open root is reused when a
// later path has the same root key; the rest of the path is walked through
// the containers, optionally creating what is missing.
//
// TLock serialises path resolution across threads and lets a session loader
// give up its wait (or stop a walk) through Cancel.
#pragma once

#include "TWSyncObjs.h"
#include "entEntries.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The index of a class list: the bit number of the TEntryKind bit it serves.
enum TFactoryCategory : uint8_t { fcFile = 0, fcFolder = 1, fcRoot = 2, fcLink = 3, fcAll = 4 };

// Options of one OpenPathEx call.
struct TEFFlags {
    TEFFlags(TEntryKind createKind = ekNone, TEFOptions options = efoNone)
        : CreateKind(createKind), Options(options) {}
    TEntryKind CreateKind; // kind of a missing last component to create; ekNone: nothing is created
    TEntryKind ExcludeKinds = ekNone; // a result with any of these bits is dropped
    TEFOptions Options;
};

// A lock that the thread holding it may take again. A waiting thread can
// be released (it then gets false from Acquire) without disturbing the
// owner; every released thread is remembered until it has seen its release,
// so concurrent cancels of several waiters are all delivered.
class TLock {
public:
    TLock() = default;
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

    // true: the calling thread holds the lock (once more); false: its wait
    // was given up through ReleaseWaiter.
    bool Acquire();
    void Release();
    enum TReleaseResult : uint8_t { rrNotWaiting = 0, rrReleased = 1, rrOwner = 2 };
    // Gives up the wait of a thread that waits now. Tells in the same step
    // whether the thread holds the lock instead, so a thread cannot slip
    // between the two answers.
    TReleaseResult ReleaseWaiter(std::thread::id thread);

private:
    std::mutex guard_;
    std::condition_variable wake_;
    int32_t count_ = 0;
    std::thread::id owner_; // default id: free
    std::set<std::thread::id> released_;
    std::set<std::thread::id> waiting_;
};

// What the factory reads of the preferences; start-up installs a source
// that copies them. Without one, the defaults below hold.
struct TEntryFactorySettings {
    // The file names opened as archives (preference ArchiveMasks).
    std::string ArchiveMasks = "*.zip;*.gz;*.tgz;*.tar;*.cab;*.jar;*.ear;*.war";
    // The preference DisableZVSSAssoc: snapshot files stay plain files.
    bool DisableZVSSAssoc = false;
};
using TEntryFactorySettingsSource = std::function<TEntryFactorySettings()>;
void SetEntryFactorySettingsSource(TEntryFactorySettingsSource source);
TEntryFactorySettings GetEntryFactorySettings();

class TEntryFactory {
public:
    // Registers TEntry for files and TDirectoryContainer for folders.
    TEntryFactory();
    // Closes all roots; never raises.
    ~TEntryFactory();
    TEntryFactory(const TEntryFactory&) = delete;
    TEntryFactory& operator=(const TEntryFactory&) = delete;

    // The program's factory; nullptr outside CreateEntryFactory..FreeEntryFactory.
    static TEntryFactory* Instance();

    // The storage classes of the program, in their designed order.
    void RegisterDefaultClasses();

    // Adds the class to the end of that list unless it is there already.
    void RegisterClass(const TEntryClass& cls, TFactoryCategory category);
    // fcAll: from every list. TEntry and TDirectoryContainer stay.
    void UnregisterClass(const TEntryClass& cls, TFactoryCategory category);
    // fcAll: in any list.
    bool IsClassRegistered(const TEntryClass& cls, TFactoryCategory category);

    // The entry of the last registered class that accepts the name (file
    // classes first, then folder, root and link classes, as kind asks);
    // nullptr when none does. Made outside the factory's guard.
    TEntry* CreateEntry(const std::string& name, TContainer* container, TEntryKind kind);

    // Resolves path; true with an entry, false without one. The entry
    // carries no reference for the caller. Leading blanks are dropped; a
    // trailing blank is part of a name (callers trim typed input). False at
    // once when this thread's wait for the lock was cancelled.
    bool OpenPathEx(const std::string& path, TEFFlags flags, TEntry*& entry);
    TEntry* OpenPath(const std::string& path);
    // Why the last OpenPathEx of this thread found no entry, when its
    // storage said why (a site that refused the login); empty otherwise.
    static std::string LastOpenFailure();

    // The placeholder that stands for a missing target (kept for the run).
    TContainer* NilContainer();

    // Gives back the factory's reference on every open root, last first.
    void CloseAllRoots();
    // Clears the abort marks of every open tree; a site that stopped
    // answering is tried again by the next operation.
    void ResetAborts();
    // Stops the walk of that thread at its next component, or gives up its
    // wait for the lock.
    void Cancel(std::thread::id thread);

    // Called by Cancel before anything else; the FTP site class installs the
    // disconnect of a site that is logging in. Empty to remove.
    void SetConnectingSiteCanceller(std::function<void()> canceller);

private:
    struct TRootNode {
        TContainer* Entry; // one reference held
        std::string Key;
    };

    // A root class whose pattern matches the path from its first character
    // and that accepts the match; rootText gets the match, rest the remainder.
    const TEntryClass* FindRootClass(const std::string& path, std::string& rootText, std::string& rest);
    // Whether a missing component of this name becomes a file that a file
    // container class opens (an archive).
    bool CreatesArchive(const std::string& name, TContainer* container);
    bool Walk(TEntry*& result, std::string rest, const TEFFlags& flags);
    bool CancelledHere();
    // Ends a hold of Lock: no container is loading, a cancel of this thread is spent.
    void EndOfHold();

    TCriticalSection Guard; // the lists, LoadingContainer, the canceller
    TLock Lock;
    std::vector<const TEntryClass*> ClassLists[fcAll];
    std::vector<TRootNode> OpenRoots;
    std::thread::id CancelledThread; // under Guard; the owner whose walk must stop
    TContainer* LoadingContainer = nullptr;
    std::function<void()> connectingSiteCanceller_;
};

// Start-up and shutdown of the program's factory.
void CreateEntryFactory();
void FreeEntryFactory();
