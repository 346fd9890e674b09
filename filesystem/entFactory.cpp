/*
 * Turns path text into entries. Registered classes say which names they accept; for a path, a root
 * class takes the start and the remaining elements are walked down container by container, with
 * missing ones created on request. Opening and closing hold Lock, which its owner may enter again
 * and whose waiters can be sent away. Guard is taken briefly for the class lists, open roots and
 * cancel marks, so Cancel can act while an open is running. An opened root stays referenced in
 * OpenRoots under its key and is reused until CloseAllRoots releases it.
 */
#include "entFactory.h"

#include "entFTP.h"
#include "entAbArchiveContainer.h"
#include "entSnapshot.h"

#include "entLinks.h"
#include "entLocal.h"
#include "entStreams.h"
#include "twFileFilters.h"
#include "zvLog.h"
#include "zvUtils.h"

// Must precede the include: it makes the unsuffixed pcre2 names stand for the 8-bit library, which
// works on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Root patterns are short and anchored; this only stops a broken pattern
// from backtracking without end on a long path.
constexpr uint32_t RootMatchLimit = 100'000;

// Null before CreateEntryFactory and again after FreeEntryFactory, so users of Instance have to
// test it.
std::atomic<TEntryFactory*> factoryInstance{nullptr};

std::mutex settingsLock;
TEntryFactorySettingsSource settingsSource;

// The length of the match of pattern from the first byte of path; -1 when
// it does not match there. Byte mode: a path need not be valid UTF-8.
long long MatchRootPattern(const std::string& pattern, const std::string& path) {
    int error;
    PCRE2_SIZE offset;
    // PCRE2_DOTALL lets a dot match a newline too, which a file name may contain.
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOTALL, &error,
                      &offset, nullptr),
        &pcre2_code_free);
    // A pattern that does not compile counts as no match, so the other root classes still get
    // their turn.
    if (!code) {
        LogMessage("Bad root pattern: " + pattern, llError);
        return -1;
    }
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    if (!data || !context) return -1;
    pcre2_set_match_limit(context.get(), RootMatchLimit);
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(path.data()), path.size(), 0,
                               PCRE2_ANCHORED, data.get(), context.get());
    // Negative covers a plain mismatch as well as errors such as the match limit being reached. An
    // empty match is not negative and gives length 0.
    if (rc < 0) return -1;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    return static_cast<long long>(ov[1]);
}

std::string DropLeadingBlanks(const std::string& path) {
    size_t i = 0;
    // Control characters go as well as spaces. Without the cast, bytes of 0x80 and above could be
    // negative where char is signed, and a leading UTF-8 letter would be dropped as a blank.
    while (i < path.size() && static_cast<unsigned char>(path[i]) <= ' ')
        ++i;
    return path.substr(i);
}

// Holds the lock from a successful Acquire to the end of the scope.
class TLockHold {
public:
    explicit TLockHold(TLock& lock) : lock_(lock) {}
    ~TLockHold() { lock_.Release(); }
    // A copy would release the lock a second time.
    TLockHold(const TLockHold&) = delete;
    TLockHold& operator=(const TLockHold&) = delete;

private:
    TLock& lock_;
};

class TAtScopeEnd {
public:
    // fn runs on every way out of the scope, exceptions included. It must not throw itself,
    // because an exception leaving a destructor ends the program.
    explicit TAtScopeEnd(std::function<void()> fn) : fn_(std::move(fn)) {}
    ~TAtScopeEnd() { fn_(); }
    TAtScopeEnd(const TAtScopeEnd&) = delete;
    TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

private:
    std::function<void()> fn_;
};

} // namespace

// ---- TLock ------------------------------------------------------------------------

bool TLock::Acquire() {
    // Gives false when ReleaseWaiter sent this thread away; the caller then does not hold the lock
    // and must not release it. Each pass of the loop checks everything afresh, so a spurious wake
    // does no harm.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(guard_);
    for (;;) {
        waiting_.erase(self);
        // Tested before the count, so a waiter that was sent away gives up even if the lock has
        // just become free. Erasing uses up the mark, and the thread's next Acquire starts without
        // it.
        if (released_.erase(self) != 0) return false;
        if (count_ == 0) {
            owner_ = self;
            count_ = 1;
            return true;
        }
        // The owner may enter again, and each successful Acquire needs its own Release: after two
        // of them count_ is 2, and the first Release leaves the lock held with 1.
        if (owner_ == self) {
            ++count_;
            return true;
        }
        // Entered before wait gives up guard_, so ReleaseWaiter finds the thread as soon as it
        // sleeps.
        waiting_.insert(self);
        wake_.wait(guard);
    }
}

void TLock::Release() {
    std::lock_guard<std::mutex> guard(guard_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--count_ == 0) {
        owner_ = std::thread::id();
        // All waiters wake; the first to get guard_ takes the lock and the others register and
        // sleep again.
        if (!waiting_.empty()) wake_.notify_all();
    }
}

TLock::TReleaseResult TLock::ReleaseWaiter(std::thread::id thread) {
    std::lock_guard<std::mutex> guard(guard_);
    // An owner cannot be sent away. The caller learns this from rrOwner and has to stop the
    // running work by other means, as Cancel does.
    if (count_ > 0 && thread == owner_) return rrOwner;
    if (waiting_.count(thread) == 0) return rrNotWaiting;
    // A mark is set just for a thread that is waiting, so it cannot linger and spoil a later
    // Acquire.
    released_.insert(thread);
    wake_.notify_all();
    return rrReleased;
}

// ---- Settings -------------------------------------------------------------------------

void SetEntryFactorySettingsSource(TEntryFactorySettingsSource source) {
    std::lock_guard<std::mutex> guard(settingsLock);
    settingsSource = std::move(source);
}

TEntryFactorySettings GetEntryFactorySettings() {
    TEntryFactorySettingsSource source;
    {
        // The source is copied here and called after the lock is dropped, so a source that itself
        // sets or reads the settings does not deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> guard(settingsLock);
        source = settingsSource;
    }
    return source ? source() : TEntryFactorySettings{};
}

// ---- TEntryFactory -----------------------------------------------------------------------

TEntryFactory::TEntryFactory() {
    // These two come first in their lists. CreateEntry searches from the end, which makes them the
    // last resort for plain files and folders.
    RegisterClass(TEntry::Class, fcFile);
    RegisterClass(TDirectoryContainer::Class, fcFolder);
}

TEntryFactory::~TEntryFactory() {
    // Closing the roots can raise, and nothing may leave a destructor.
    try {
        CloseAllRoots();
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    } catch (...) {
    }
}

TEntryFactory* TEntryFactory::Instance() {
    return factoryInstance.load();
}

void TEntryFactory::RegisterDefaultClasses() {
    // Root classes are tried in this order; of the file classes the last
    // registered is asked first.
    RegisterClass(TLocalDiskContainer::Class, fcRoot);
    RegisterClass(TFTPSiteContainer::Class, fcRoot);
    RegisterClass(TShortcutContainer::Class, fcLink);
    RegisterClass(TAbArchiveContainer::Class, fcFile);
    // Snapshot files open as folders unless the user turned that off.
    if (!GetEntryFactorySettings().DisableZVSSAssoc) RegisterClass(TSnapshotContainer::Class, fcFile);
}

TContainer* TEntryFactory::NilContainer() {
    return GetNilContainer();
}

void TEntryFactory::RegisterClass(const TEntryClass& cls, TFactoryCategory category) {
    // fcAll stands for all categories when unregistering or asking; here it would index past the
    // lists.
    if (category >= fcAll) return;
    TCriticalSectionGuard guard(Guard);
    auto& list = ClassLists[category];
    // The address is stored, so cls must outlive its registration. Registering a class again keeps
    // its old place in the order.
    if (std::find(list.begin(), list.end(), &cls) == list.end()) list.push_back(&cls);
}

void TEntryFactory::UnregisterClass(const TEntryClass& cls, TFactoryCategory category) {
    // The plain file and folder classes stay registered, as other classes are additions to them.
    if (&cls == &TEntry::Class || &cls == &TDirectoryContainer::Class) return;
    TCriticalSectionGuard guard(Guard);
    for (int i = 0; i < fcAll; ++i) {
        if (category != fcAll && category != i) continue;
        auto& list = ClassLists[i];
        list.erase(std::remove(list.begin(), list.end(), &cls), list.end());
    }
}

bool TEntryFactory::IsClassRegistered(const TEntryClass& cls, TFactoryCategory category) {
    TCriticalSectionGuard guard(Guard);
    for (int i = 0; i < fcAll; ++i) {
        if (category != fcAll && category != i) continue;
        const auto& list = ClassLists[i];
        if (std::find(list.begin(), list.end(), &cls) != list.end()) return true;
    }
    return false;
}

TEntry* TEntryFactory::CreateEntry(const std::string& name, TContainer* container, TEntryKind kind) {
    const TEntryClass* chosen = nullptr;
    int chosenCategory = -1;
    {
        TCriticalSectionGuard guard(Guard);
        // Category i belongs to bit 1 << i of kind. With bits 0 and 2 set, list 0 is searched
        // before list 2, and the first class that accepts ends the search.
        for (int i = 0; i < fcAll && !chosen; ++i) {
            if (!(kind & static_cast<TEntryKind>(1u << i))) continue;
            const auto& list = ClassLists[i];
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                if ((*it)->AcceptsPath(name, container, kind)) {
                    chosen = *it;
                    chosenCategory = i;
                    break;
                }
            }
        }
    }
    // Guard is already released here, so the new entry's construction does not run under it.
    if (!chosen) return nullptr;
    // Only a link class makes link containers.
    const TEntryKind made = chosenCategory == fcLink ? kind : kind & ~ekLink;
    return chosen->Create(name, made, container);
}

const TEntryClass* TEntryFactory::FindRootClass(const std::string& path, std::string& rootText,
                                                std::string& rest) {
    // Reads ClassLists without locking, so the caller must hold Guard. The outputs are set just
    // when a class is returned.
    for (const TEntryClass* cls : ClassLists[fcRoot]) {
        const std::string pattern = cls->GetRootPattern();
        if (pattern.empty()) continue;
        const long long length = MatchRootPattern(pattern, path);
        if (length < 0) continue;
        const std::string match = path.substr(0, static_cast<size_t>(length));
        // The pattern gives the extent of the root text; the class still has the final say on that
        // text alone, without the rest of the path.
        if (!cls->AcceptsPath(match, nullptr, ekRoot)) continue;
        rootText = match;
        rest = path.substr(static_cast<size_t>(length));
        return cls;
    }
    return nullptr;
}

bool TEntryFactory::CreatesArchive(const std::string& name, TContainer* container) {
    // The masks are tested first: a name outside them is never treated as an archive, even if a
    // file class would accept it.
    if (!TtwMaskSet(GetEntryFactorySettings().ArchiveMasks).Matches(name)) return false;
    // Without an archive class the name would become a plain file that the
    // path cannot continue through.
    TCriticalSectionGuard guard(Guard);
    for (const TEntryClass* cls : ClassLists[fcFile])
        if (cls != &TEntry::Class && cls->AcceptsPath(name, container, ekFile)) return true;
    return false;
}

namespace {
// Per thread, so opens on different threads do not overwrite each other's message.
thread_local std::string lastOpenFailure;
} // namespace

std::string TEntryFactory::LastOpenFailure() {
    return lastOpenFailure;
}

bool TEntryFactory::OpenPathEx(const std::string& path, TEFFlags flags, TEntry*& entry) {
    entry = nullptr;
    // Set again below only when CreateRoot raises. An empty text after a failed open therefore
    // means another reason, such as a cancel or a missing element.
    lastOpenFailure.clear();
    const std::string text = DropLeadingBlanks(path);
    // False means that Cancel sent this thread away while it waited for another open.
    if (!Lock.Acquire()) return false;
    // Declared before the hold, so it runs after the lock is given back.
    TAtScopeEnd end([this] { EndOfHold(); });
    TLockHold hold(Lock);
    if (text.find('\0') != std::string::npos) return false;

    std::string rootText, rest, key;
    const TEntryClass* cls = nullptr;
    TContainer* existing = nullptr;
    {
        TCriticalSectionGuard guard(Guard);
        cls = FindRootClass(text, rootText, rest);
        if (!cls) return false;
        key = cls->GetRootKey(rootText);
        // Exact keys: local names differ by letter case.
        for (auto it = OpenRoots.rbegin(); it != OpenRoots.rend(); ++it)
            if (it->Key == key) {
                // Stays valid without a reference of its own: CloseAllRoots, which releases the
                // roots, needs the Lock held here.
                existing = it->Entry;
                break;
            }
    }

    TEntry* result = nullptr;
    try {
        // Runs outside Guard, because connecting to a site can take long and Cancel needs Guard to
        // interrupt it. CreateRoot may change rootText, leaving the part it did not resolve.
        result = cls->CreateRoot(rootText, existing);
        // What CreateRoot left over goes in front of the rest, so Walk sees one continuous path.
        rest = rootText + rest;
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        lastOpenFailure = e.what();
        result = nullptr;
    }
    if (!result) return false;
    if (!existing) {
        // CreateRoot may return an entry deep in the tree, but the list keeps the tree's top. The
        // added reference belongs to OpenRoots. This comes before the walk, so the root stays open
        // for reuse even if the walk fails.
        TContainer* root = RootContainerOf(result);
        if (root) {
            root->AddRef();
            TCriticalSectionGuard guard(Guard);
            OpenRoots.push_back({root, key});
        }
    }

    if (!Walk(result, rest, flags)) return false;
    // An entry of an excluded kind is reported as not found.
    if (result && (result->GetKind() & flags.ExcludeKinds)) result = nullptr;
    entry = result;
    return entry != nullptr;
}

bool TEntryFactory::Walk(TEntry*& result, std::string rest, const TEFFlags& flags) {
    std::vector<std::string> components;
    // Each call cuts one element off rest, which is why rest is taken by value; an empty name ends
    // the loop.
    for (std::string name; ExtractFirstPathElement(rest, name), !name.empty();)
        components.push_back(name);
    // The root class resolved the whole path: all of it exists.
    if (components.empty()) return !(flags.Options & efoFailIfExists);
    TContainer* c = result->AsContainer();
    if (!c) {
        result = nullptr;
        return false;
    }
    // c is the container to search next and result the entry reached so far. With efoCreateMissing
    // and "new/x.txt" absent, the first pass makes "new" and moves c into it, and the second makes
    // "x.txt" there with CreateKind.
    for (size_t i = 0; i < components.size() && c; ++i) {
        const std::string& name = components[i];
        const bool last = i + 1 == components.size();
        if (name == ".") {
            result = c;
            continue;
        }
        if (name == "..") {
            // At the top of the tree ".." stays where it is.
            if (c->Parent) c = c->Parent;
            result = c;
            continue;
        }
        // A cancelled walk gives no entry rather than a folder above the one asked for.
        if (CancelledHere()) return false;
        {
            TCriticalSectionGuard guard(Guard);
            // Published so that Cancel, on another thread, can abort this load. If the load
            // raises, EndOfHold clears it.
            LoadingContainer = c;
        }
        // Has to be read before EnsureLoaded: a listing fetched just now is fresh, and reading it
        // a second time would gain nothing.
        const bool loadedBefore = c->HasCache(cfChildren);
        int32_t index = -1;
        c->EnsureLoaded();
        if (!c->FindExactName(name, index)) index = -1;
        if (index < 0 && loadedBefore && (c->GetCapabilities() & capLocalFS)) {
            // Files made since the folder was read are found after one reload.
            try {
                c->Refresh();
                if (!c->FindExactName(name, index)) index = -1;
            } catch (const std::exception& e) {
                LogException(e, llInfo);
                index = -1;
            }
        }
        TEntry* child = index >= 0 ? c->GetChild(index) : nullptr;
        {
            TCriticalSectionGuard guard(Guard);
            LoadingContainer = nullptr;
        }
        // Checked again before the creating branch: after an aborted load, a name that was not
        // found may still exist.
        if (CancelledHere()) return false;

        if (child) {
            if (last && (flags.Options & efoFailIfExists)) return false;
            if (child->GetKind() & (ekFolder | ekLink)) {
                result = child;
                c = child->AsContainer();
                // A link without a container can be the result, but the path cannot go on through
                // it. As the last element it ends the loop with result set.
                if (!c && !last) return false;
                continue;
            }
            if (!last) return false; // a path cannot continue inside a plain file
            result = child;
            return true;
        }
        if (!(flags.Options & efoCreateMissing)) return false;
        if (!last) {
            // An archive name in the middle of the path is created as a file whose container takes
            // the remaining elements.
            const TEntryKind kind = CreatesArchive(name, c) ? ekFile : ekFolder;
            TEntry* created = c->CreateChild(name, c, kind);
            c = created ? created->AsContainer() : nullptr;
            // Stays null until a later element sets it. If the created entry is no container, the
            // loop stops and the final test reports failure.
            result = nullptr;
            continue;
        }
        TEntryKind kind = flags.CreateKind;
        if (kind == ekNone) return false;
        // A folder requested under an archive name becomes an archive file.
        if ((kind & ekFolder) && CreatesArchive(name, c)) kind = ekFile;
        result = c->CreateChild(name, c, kind);
        return result != nullptr;
    }
    return result != nullptr;
}

void TEntryFactory::EndOfHold() {
    TCriticalSectionGuard guard(Guard);
    LoadingContainer = nullptr;
    // After the lock was given back: a Cancel that still saw this thread as
    // the owner has set its mark by now.
    if (CancelledThread == std::this_thread::get_id()) CancelledThread = std::thread::id();
}

bool TEntryFactory::CancelledHere() {
    TCriticalSectionGuard guard(Guard);
    return CancelledThread == std::this_thread::get_id();
}

TEntry* TEntryFactory::OpenPath(const std::string& path) {
    TEntry* entry = nullptr;
    OpenPathEx(path, TEFFlags(), entry);
    return entry;
}

void TEntryFactory::CloseAllRoots() {
    if (!Lock.Acquire()) return;
    TAtScopeEnd end([this] { EndOfHold(); });
    TLockHold hold(Lock);
    std::vector<TRootNode> nodes;
    {
        TCriticalSectionGuard guard(Guard);
        // Swapping empties the list in one step under Guard, so no other thread finds a root that
        // is about to be released.
        nodes.swap(OpenRoots);
    }
    // Trees are freed outside the guard: freeing may reach the storages.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        it->Entry->Release();
}

void TEntryFactory::ResetAborts() {
    TCriticalSectionGuard guard(Guard);
    for (const TRootNode& node : OpenRoots) {
        ClearContainerAbort(node.Entry);
        // RetryAfterStall just sets an atomic flag, so this does not wait for a site that is busy
        // under its connection lock.
        if (auto* site = dynamic_cast<TFTPSiteContainer*>(node.Entry)) site->RetryAfterStall();
    }
}

void TEntryFactory::Cancel(std::thread::id thread) {
    TCriticalSectionGuard guard(Guard);
    // Called whichever thread is being cancelled, and before Lock is looked at.
    if (connectingSiteCanceller_) {
        try {
            connectingSiteCanceller_();
        } catch (const std::exception& e) {
            LogException(e, llInfo);
        }
    }
    // A waiting thread is sent away and needs nothing more. An owner gets a mark, which Walk polls
    // between steps, and its current load is aborted. LoadingContainer changes under Guard only,
    // so it cannot be cleared between the test and the call.
    if (Lock.ReleaseWaiter(thread) == TLock::rrOwner) {
        CancelledThread = thread;
        if (LoadingContainer) LoadingContainer->Abort();
    }
}

void TEntryFactory::SetConnectingSiteCanceller(std::function<void()> canceller) {
    // Cancel calls the canceller under Guard, so once this returns no other thread is still
    // running the previous one. An empty function removes it.
    TCriticalSectionGuard guard(Guard);
    connectingSiteCanceller_ = std::move(canceller);
}

// ---- The program's factory ---------------------------------------------------------------

void CreateEntryFactory() {
    if (factoryInstance.load()) return;
    auto* factory = new TEntryFactory();
    // Reads the settings for the snapshot class, so the settings source must be installed before
    // this. The factory is published afterwards, when its default classes are in place.
    factory->RegisterDefaultClasses();
    factoryInstance = factory;
}

void FreeEntryFactory() {
    // The pointer is cleared before the destructor runs, so code reached while the trees are freed
    // sees no factory.
    delete factoryInstance.exchange(nullptr);
}

// ---- Services of the factory for the rest of the layer ------------------------------------------

TEntry* CreateEntry(const std::string& name, TContainer* container, TEntryKind kind) {
    if (TEntryFactory* factory = TEntryFactory::Instance())
        return factory->CreateEntry(name, container, kind);
    // Without a factory: plain files and folders.
    if ((kind & (ekFolder | ekLink)) && TDirectoryContainer::AcceptsPath(name, container, ekFolder))
        return new TDirectoryContainer(name, kind & ~ekLink, container);
    // The link bit is dropped, as the factory does when a class outside the link list is chosen.
    if (TEntry::AcceptsPath(name, container, kind)) return new TEntry(name, kind & ~ekLink, container);
    return nullptr;
}

bool FactoryOpenPathEx(const std::string& path, TEntryKind createKind, TEFOptions options, TEntry*& entry) {
    // Set first, so entry is defined even when there is no factory.
    entry = nullptr;
    TEntryFactory* factory = TEntryFactory::Instance();
    return factory && factory->OpenPathEx(path, TEFFlags(createKind, options), entry);
}

TEntry* FactoryOpenPath(const std::string& path) {
    TEntryFactory* factory = TEntryFactory::Instance();
    return factory ? factory->OpenPath(path) : nullptr;
}
