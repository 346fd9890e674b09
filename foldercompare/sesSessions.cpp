/*
 * Keeps named folder-comparison sessions, both those in a sessions file that other running copies
 * may also write and a separate shared set, plus the lists of recently used sessions, folders and
 * FTP sites. A TSession holds one session's live values and reads or writes them as a parameter
 * list that it looks up by name in the manager's tree. Before an own session is changed, the
 * manager merges in what the file holds now, and the save merges again under the file's lock. That
 * works through three pieces of state that must move together: the working tree, a copy of the
 * file's sessions as last read or written, and the stamp of that file. Recent lists go to the
 * settings store instead, with FTP passwords removed from folders and sites.
 */
#include "sesSessions.h"

#include "zvAtomicFile.h" // FileExists
#include "zvDataFile.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvRecent.h"
#include "zvUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

// Both reserved names end in control character 7, so a session stored plainly as "!default!" is a
// different one. SessionDisplayName turns them into display names, and SetName turns display names
// back.
const std::string UntitledSessionName = std::string("!untitled!") + '\x07';
const std::string DefaultSessionName = std::string("!default!") + '\x07';

TSessionManager* GlobalSessionManager = nullptr;

namespace {

const char* const kInvalid = "Invalid session file";
const TDataFileKind kSessionsFile{{'Z', 'V', 'S', 'E'}, "zv_settings\\sessions", kInvalid};

// The recent lists' places in the settings store. The kOld keys are read only when the matching
// new lists are empty, and are deleted after their entries have been taken over.
const char* const kRecentSessionsKey = "\\Recent\\Sessions";
const char* const kRecentLeftKey = "\\Recent\\Folders\\Left";
const char* const kRecentRightKey = "\\Recent\\Folders\\Right";
const char* const kRecentFTPKey = "\\Recent\\FTP";
const char* const kOldRecentSessionsKey = "\\RecentSessions";
const char* const kOldRecentBaseKey = "\\RecentBase";
const char* const kOldRecentFTPKey = "\\RecentFTP";

// Readonly bits of a stored session.
constexpr int32_t kLeftReadOnlyBit = 1;
constexpr int32_t kRightReadOnlyBit = 2;

// The user hears once per run about a sessions file that could not be read.
std::atomic<bool> damagedFileTold{false};

// The whole file, refusing anything but a regular file of at most
// MaxSessionsFileSize bytes. Open and read failures raise EOSError; a file
// too large raises EZVException (it is not a sessions file).
std::string ReadSessionsFile(const std::string& path) {
    // Every throw below builds its exception, errno included, before the stack unwinds, so the
    // close in Closer's destructor cannot change the error code that is reported.
    int fd = LongOpenFile(path, fmOpenRead | fmShareDenyWrite);
    if (fd < 0) throw EOSError("Error opening " + path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The checks look at the open descriptor, not at the path, so they hold for the very file that
    // is read even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw EOSError("Error reading " + path, errno);
    if (!S_ISREG(st.st_mode)) throw EOSError("Error reading " + path, EINVAL);
    if (st.st_size > MaxSessionsFileSize) throw EZVException(kInvalid);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError("Error reading " + path, errno);
        }
        if (n == 0) break;
        // The size is tested again while reading because the file can grow after fstat; the test
        // comes before the append, so bytes never exceeds the limit.
        if (bytes.size() + size_t(n) > size_t(MaxSessionsFileSize)) throw EZVException(kInvalid);
        bytes.append(buffer, size_t(n));
    }
    return bytes;
}

// Moves the sessions of a parsed file into tree; items that are not lists
// are no sessions and are dropped.
void TakeSessions(TParameterList& parsed, TParameterList& tree) {
    // Items are moved, not copied, so parsed is of no further use afterwards and both callers let
    // it go out of scope. Whatever tree held before is lost.
    tree.Clear();
    for (auto& item : parsed.Items)
        if (dynamic_cast<TListParameter*>(item.get())) tree.Add(std::move(item));
}

// The sessions of a sessions file in either form.
void ParseSessionsFile(const std::string& bytes, TParameterList& tree) {
    TParameterList parsed;
    ParseDataFile(bytes, kSessionsFile, parsed);
    TakeSessions(parsed, tree);
}

// Sessions live in name-ordered lists, so letter case is ignored as in the
// parameter lists themselves.
bool SameName(const std::string& a, const std::string& b) {
    return CompareTextIgnoreCase(a, b) == 0;
}

void StripPasswords(TStringList& list) {
    for (std::string& item : list)
        item = StripFTPPassword(item);
}

} // namespace

std::string SessionDisplayName(const std::string& name) {
    if (name == UntitledSessionName) return UntitledDisplayName;
    if (name == DefaultSessionName) return DefaultDisplayName;
    return name;
}

std::string StripFTPPassword(const std::string& path) {
    if (!IsFTPPath(path)) return path;
    const size_t hostStart = 6; // after "ftp://"
    size_t end = path.find_first_of("/\\", hostStart);
    if (end == std::string::npos) end = path.size();
    // Only a colon before the first separator can introduce a password or a port; one further on
    // belongs to the folder path, and the path comes back unchanged.
    const size_t colon = path.find(':', hostStart);
    if (colon == std::string::npos || colon >= end) return path;
    // The user part ends at the last "@" of the site part.
    size_t at = path.rfind('@', end - 1);
    if (at == std::string::npos || at < colon) {
        // No "@" before the first separator: a port ("host:21"), or a
        // password that itself holds a separator; then the user part ends at
        // the next "@".
        const bool port =
            std::all_of(path.begin() + std::ptrdiff_t(colon) + 1, path.begin() + std::ptrdiff_t(end),
                        [](char c) { return c >= '0' && c <= '9'; });
        at = port ? std::string::npos : path.find('@', colon);
        if (at == std::string::npos) return path;
    }
    return path.substr(0, colon) + path.substr(at);
}

void ResetDamagedSessionsFileReport() {
    damagedFileTold = false;
}

// ---- TSession -----------------------------------------------------------------------------

TSession::TSession(TSessionManager* manager)
    : Manager(manager), CompareCriteria(std::make_unique<TCompareCriteria>()),
      DisplayCriteria(std::make_unique<TDisplayCriteria>()) {
    // Reset calls through both criteria objects, so they have to exist already; the initialiser
    // list makes them first.
    TSession::Reset();
}

TSession::~TSession() = default;

void TSession::Reset() {
    Name = UntitledSessionName;
    Kind = skOwn;
    LeftFolder.clear();
    RightFolder.clear();
    Locked = false;
    ExpandOnLoad = false;
    ExpandDiffsOnly = false;
    // Slot 0 is automatic scanning, slot 1 a read-only left side and slot 2 a read-only right
    // side. ReadFlags and WriteFlags rely on the same order.
    SideFlags = {true, false, false};
    CompareCriteria->Reset();
    DisplayCriteria->Reset();
    FoldersChanged = false;
    Modified = false;
}

std::string TSession::GetDisplayName() const {
    return SessionDisplayName(Name);
}

void TSession::SetName(const std::string& displayName) {
    if (displayName.size() > MaxSessionNameLength)
        throw EZVException("Session names must be shorter than 255 characters");
    // The display names of the two reserved sessions are mapped back whatever their letter case,
    // so a user cannot store an ordinary session that looks like one of them. The length is
    // checked first, and a name that is too long leaves Name as it was.
    if (SameName(displayName, UntitledDisplayName))
        Name = UntitledSessionName;
    else if (SameName(displayName, DefaultDisplayName))
        Name = DefaultSessionName;
    else
        Name = displayName;
}

// The setters go through here so that setting a flag to the value it already has does not make the
// session count as changed. Loading and resetting assign the fields directly instead.
void TSession::SetFlag(bool& flag, bool value) {
    if (flag == value) return;
    flag = value;
    Modified = true;
}

void TSession::SetLocked(bool value) {
    SetFlag(Locked, value);
}
void TSession::SetExpandOnLoad(bool value) {
    SetFlag(ExpandOnLoad, value);
}
void TSession::SetExpandDiffsOnly(bool value) {
    SetFlag(ExpandDiffsOnly, value);
}
void TSession::SetAutoScan(bool value) {
    SetFlag(SideFlags[0], value);
}

bool TSession::GetSideFlag(int32_t index) const {
    return index >= 0 && index < int32_t(SideFlags.size()) && SideFlags[size_t(index)];
}

void TSession::SetSideFlag(int32_t index, bool value) {
    if (index >= 0 && index < int32_t(SideFlags.size())) SetFlag(SideFlags[size_t(index)], value);
}

// The compare criteria keep their own modified mark, which the Modified flag here does not
// include, so both must be asked.
bool TSession::IsChanged() const {
    return FoldersChanged || Modified || CompareCriteria->Modified();
}

// The flags and both criteria; "RO" and the folders are the callers'.
void TSession::ReadFlags(const TParameterList& params) {
    ExpandOnLoad = params.GetInteger("Expand") != 0;
    ExpandDiffsOnly = params.GetInteger("ExpandDiffs") != 0;
    // A stored session without "Auto" gets automatic scanning, the same value that Reset gives.
    SideFlags[0] = params.GetIntegerDef("Auto", 1) != 0;
    // Both sides share one number: 1 is left only, 2 right only, 3 both and 0 neither.
    const int32_t readOnly = params.GetInteger("Readonly");
    SideFlags[1] = (readOnly & kLeftReadOnlyBit) != 0;
    SideFlags[2] = (readOnly & kRightReadOnlyBit) != 0;
    CompareCriteria->LoadFromParams(params);
    DisplayCriteria->LoadFromParams(params);
}

void TSession::WriteFlags(TParameterList& params) const {
    params.SetInteger("Expand", ExpandOnLoad ? 1 : 0);
    params.SetInteger("ExpandDiffs", ExpandDiffsOnly ? 1 : 0);
    params.SetInteger("Auto", SideFlags[0] ? 1 : 0);
    params.SetInteger("Readonly",
                      (SideFlags[1] ? kLeftReadOnlyBit : 0) | (SideFlags[2] ? kRightReadOnlyBit : 0));
    CompareCriteria->SaveToParams(params);
    DisplayCriteria->SaveToParams(params);
}

// Fills the settings and the Stored folders but leaves LeftFolder and RightFolder alone when the
// session exists; Load is the one that copies the folders over. A name that is not found turns
// this into an untitled own session with the default session's settings, and Reset then clears the
// current folders too.
void TSession::LoadSettings(const std::string& name, int32_t kind) {
    Name = name;
    Kind = kind;
    const TParameterList* params = Manager->GetSessionParams(name, kind);
    bool fromDefaults = false;
    if (!params) {
        Reset();
        Name = UntitledSessionName;
        Kind = skOwn;
        params = Manager->GetSessionParams(DefaultSessionName, skOwn);
        fromDefaults = true;
    }
    if (params) {
        StoredLeftFolder = params->GetString("1");
        StoredRightFolder = params->GetString("2");
        Locked = params->GetInteger("RO") != 0;
        ReadFlags(*params);
    }
    // Folders belong to a particular session, so none are taken over from the default entry.
    if (fromDefaults) {
        StoredLeftFolder.clear();
        StoredRightFolder.clear();
    }
    FoldersChanged = false;
    Modified = false;
}

void TSession::Load(const std::string& name, int32_t kind) {
    LoadSettings(name, kind);
    LeftFolder = StoredLeftFolder;
    RightFolder = StoredRightFolder;
}

// Unlike the fallback in LoadSettings, this reads only the flags and criteria; the lock stays off
// and the folders stay empty as Reset left them.
void TSession::LoadDefaults() {
    Reset();
    if (const TParameterList* params = Manager->GetSessionParams(DefaultSessionName, skOwn))
        ReadFlags(*params);
}

void TSession::Save(bool addToRecent) {
    if (Kind != skOwn) return;
    // This must come before the lookup: a merge replaces the items of the tree, and a params
    // pointer taken earlier would then point to a destroyed list.
    Manager->ReloadIfChanged();
    TParameterList* params = Manager->GetSessionParams(Name, skOwn);
    if (!params) params = Manager->AddSession(Name, true);
    // A password typed into an FTP base folder is not kept in the file.
    params->SetString("1", StripFTPPassword(LeftFolder));
    params->SetString("2", StripFTPPassword(RightFolder));
    params->SetInteger("RO", Locked ? 1 : 0);
    WriteFlags(*params);
    FoldersChanged = false;
    Modified = false;
    // The session has to be in the tree by now, because AddRecentSession drops every entry whose
    // session it cannot find there.
    if (addToRecent) Manager->AddRecentSession(Name, Kind);
    Manager->SaveToFile({}, sfAuto);
}

void TSession::Rename(const std::string& displayName, bool addToRecent) {
    const std::string oldName = Name;
    SetName(displayName);
    if (Kind != skOwn) return;
    Manager->ReloadIfChanged();
    // Both entries go from the tree in memory only; the save below writes the
    // file once, so no moment exists where the session is stored under neither name.
    for (const std::string& name : {oldName, Name}) {
        // Deleting under the new name as well means that a session already stored there is
        // replaced by this one. Save then finds no entry and adds a fresh one from the values in
        // memory.
        const int32_t index = Manager->OwnSessions.IndexOfName(name);
        if (index >= 0) Manager->OwnSessions.Delete(index);
    }
    bool recentChanged = false;
    for (TRecentSession& r : Manager->RecentSessions)
        if (r.Kind == skOwn && r.Name == oldName) {
            r.Name = Name;
            recentChanged = true;
        }
    if (recentChanged && !addToRecent) Manager->SaveRecentSessions();
    Save(addToRecent);
}

void TSession::SaveAsDefault() {
    // Another program may have written the file since it was read: its
    // sessions must survive this save as they do a session's.
    Manager->ReloadIfChanged();
    TParameterList* params = Manager->GetSessionParams(DefaultSessionName, skOwn);
    // With false, a stored untitled session survives; saving the defaults is no reason to drop it.
    if (!params) params = Manager->AddSession(DefaultSessionName, false);
    params->SetString("1", {});
    params->SetString("2", {});
    // The mark is read before WriteFlags and put back after it, so storing the settings as
    // defaults does not make the session itself look saved.
    const bool criteriaModified = CompareCriteria->Modified();
    WriteFlags(*params);
    CompareCriteria->MarkModified(criteriaModified);
    Manager->SaveToFile({}, sfAuto);
}

// ---- TSessionManager ----------------------------------------------------------------------

bool TSessionManager::TFileStamp::operator==(const TFileStamp& other) const {
    // A file that was replaced by renaming another over it has a different inode even if time and
    // size agree; one written in place is noticed by its time or size.
    return Time == other.Time && Device == other.Device && Inode == other.Inode && Size == other.Size;
}

TSessionManager::TSessionManager(bool temporary) {
    if (temporary) return;
    LoadRecentSessions();
    LoadRecentFolders();
}

TSessionManager::~TSessionManager() = default;

// The casts let const lookups hand out lists that callers such as Save write to. An unknown kind
// gives nullptr, which the lookups turn into -1, 0, an empty string or nullptr.
TParameterList* TSessionManager::SessionTree(int32_t kind) const {
    if (kind == skOwn) return const_cast<TParameterList*>(&OwnSessions);
    if (kind == skShared) return const_cast<TParameterList*>(&SharedSessions);
    return nullptr;
}

int32_t TSessionManager::IndexOfSession(const std::string& name, int32_t kind) const {
    const TParameterList* tree = SessionTree(kind);
    return tree ? tree->IndexOfName(name) : -1;
}

bool TSessionManager::IsSessionLocked(const std::string& name) const {
    const TParameterList* params = GetSessionParams(name, skOwn);
    return params && params->GetInteger("RO") != 0;
}

bool TSessionManager::RemoveUntitled() {
    const int32_t index = OwnSessions.IndexOfName(UntitledSessionName);
    if (index < 0) return false;
    OwnSessions.Delete(index);
    return true;
}

TParameterList* TSessionManager::AddSession(const std::string& name, bool removeUntitled) {
    if (removeUntitled) RemoveUntitled();
    auto item = std::make_unique<TListParameter>(name);
    // The address stays good after the move, since only ownership passes to the tree and the item
    // stays where it is on the heap. It ends when the item is deleted or a merge replaces the
    // tree's items.
    TParameterList* list = &item->List;
    OwnSessions.Add(std::move(item));
    return list;
}

void TSessionManager::DeleteSession(const std::string& name) {
    ReloadIfChanged();
    const int32_t index = OwnSessions.IndexOfName(name);
    if (index >= 0) OwnSessions.Delete(index);
    SaveToFile({}, sfAuto);
    auto it = std::find(RecentSessions.begin(), RecentSessions.end(), TRecentSession{name, skOwn});
    if (it != RecentSessions.end()) RecentSessions.erase(it);
}

void TSessionManager::DeleteAllSessions() {
    // Sessions that another copy has added since the last read must be in the tree and in the
    // loaded copy before the clear. Otherwise the merge during the save would take them for new
    // ones and keep them.
    ReloadIfChanged();
    OwnSessions.Clear();
    std::erase_if(RecentSessions,
                  [&](const TRecentSession& r) { return IndexOfSession(r.Name, skShared) < 0; });
    SaveToFile({}, sfAuto);
}

int32_t TSessionManager::GetSessionCount(int32_t kind) const {
    const TParameterList* tree = SessionTree(kind);
    return tree ? tree->Count() : 0;
}

std::string TSessionManager::GetSessionName(int32_t index, int32_t kind) const {
    const TParameterList* tree = SessionTree(kind);
    if (!tree || index < 0 || index >= tree->Count()) return {};
    return tree->GetItem(index)->Name;
}

TParameterList* TSessionManager::GetSessionParams(const std::string& name, int32_t kind) const {
    const TParameterList* tree = SessionTree(kind);
    return tree ? tree->GetList(name) : nullptr;
}

std::string TSessionManager::GetLeftBaseFolder(const std::string& name, int32_t kind) const {
    const TParameterList* params = GetSessionParams(name, kind);
    return params ? params->GetString("1") : std::string();
}

std::string TSessionManager::GetRightBaseFolder(const std::string& name, int32_t kind) const {
    const TParameterList* params = GetSessionParams(name, kind);
    return params ? params->GetString("2") : std::string();
}

// Gives the sessions sorted for display and returns the index of the one to select, which is the
// most recent session if it is listed. If it is not, an untitled entry is put in front and
// selected, so the list is never empty and the index is valid.
int32_t TSessionManager::ListSessions(std::vector<TSessionListItem>& items, bool includeUntitled) {
    ReloadIfChanged();
    std::vector<TSessionListItem> list;
    for (const auto& item : OwnSessions.Items) {
        const std::string& name = item->Name;
        if (SameName(name, DefaultSessionName)) continue;
        if (!includeUntitled && SameName(name, UntitledSessionName)) continue;
        list.push_back({name, IsSessionLocked(name) ? skOwn + LockedSessionMark : skOwn});
    }
    for (const auto& item : SharedSessions.Items)
        list.push_back({item->Name, skShared});
    // Own sessions were pushed first and the sort is stable, so an own session comes before a
    // shared one of the same name.
    std::stable_sort(list.begin(), list.end(), [](const TSessionListItem& a, const TSessionListItem& b) {
        return CompareTextIgnoreCase(a.Name, b.Name) < 0;
    });

    int32_t result = -1;
    if (!RecentSessions.empty()) {
        const TRecentSession& recent = RecentSessions.front();
        // Number carries the kind in its low 16 bits with the lock mark added on top, so the mark
        // is masked off before the kinds are compared.
        for (size_t i = 0; i < list.size() && result < 0; ++i)
            if (SameName(list[i].Name, recent.Name) && (list[i].Number & 0xFFFF) == recent.Kind)
                result = int32_t(i);
    }
    if (result < 0) {
        list.insert(list.begin(), TSessionListItem{UntitledSessionName, skOwn});
        result = 0;
    }
    items = std::move(list);
    return result;
}

bool TSessionManager::LookupSession(const std::string& name) {
    for (int32_t kind : {int32_t(skOwn), int32_t(skShared)}) {
        const int32_t index = IndexOfSession(name, kind);
        if (index < 0) continue;
        // The stored spelling goes into the recent list, not the caller's, because recent entries
        // are compared exactly in several places while the tree ignores letter case. Own sessions
        // are tried before shared ones.
        AddRecentSession(GetSessionName(index, kind), kind);
        return true;
    }
    return false;
}

bool TSessionManager::HasSession(const std::string& name) const {
    return IndexOfSession(name, skOwn) >= 0 || IndexOfSession(name, skShared) >= 0;
}

void TSessionManager::GetLastSession(std::string& name, int32_t& kind) const {
    if (RecentSessions.empty()) {
        name = UntitledSessionName;
        kind = skOwn;
    } else {
        name = RecentSessions.front().Name;
        kind = RecentSessions.front().Kind;
    }
}

void TSessionManager::AddRecentSession(const std::string& name, int32_t kind) {
    const TRecentSession entry{name, kind};
    auto it = std::find(RecentSessions.begin(), RecentSessions.end(), entry);
    // In an empty list begin and end are equal, so the second test is what lets the first entry
    // through to the insert.
    if (it == RecentSessions.begin() && it != RecentSessions.end()) return;
    if (it == RecentSessions.end())
        RecentSessions.insert(RecentSessions.begin(), entry);
    else
        std::rotate(RecentSessions.begin(), it, it + 1);

    // Moving C to the front of A, B, C has given C, A, B at this point. The untitled session is
    // kept only as the front entry; the loop starts at 1 and removes it further back.
    for (size_t i = 1; i < RecentSessions.size();)
        if (RecentSessions[i].Name == UntitledSessionName)
            RecentSessions.erase(RecentSessions.begin() + std::ptrdiff_t(i));
        else
            ++i;
    std::erase_if(RecentSessions,
                  [&](const TRecentSession& r) { return IndexOfSession(r.Name, r.Kind) < 0; });
    // The cut comes last, so entries without a session do not take up places that valid ones could
    // fill.
    const size_t max = size_t(EffectiveMRUSize());
    if (RecentSessions.size() > max) RecentSessions.resize(max);
    SaveRecentSessions();
}

void TSessionManager::AddRecentFolder(const std::string& path, int32_t sides) {
    // Bit 1 of sides means left and bit 2 right, so 3 adds the path to both lists. An empty string
    // leaves that side without a new entry.
    AddRecentFolders(sides & 1 ? path : std::string(), sides & 2 ? path : std::string());
}

void TSessionManager::AddRecentFolders(const std::string& left, const std::string& right) {
    if (left.empty() && right.empty()) return;
    // The stripping is done inside the callback, together with the additions, so entries already
    // in the lists lose their passwords as well as the new ones.
    UpdateMRULists({{kRecentLeftKey, &RecentLeft}, {kRecentRightKey, &RecentRight}}, [&] {
        StripPasswords(RecentLeft);
        StripPasswords(RecentRight);
        if (!left.empty()) AddToMRUList(StripFTPPassword(left), &RecentLeft);
        if (!right.empty()) AddToMRUList(StripFTPPassword(right), &RecentRight);
    });
}

void TSessionManager::AddRecentFTPSite(const std::string& site) {
    if (site.empty()) return;
    UpdateMRULists({{kRecentFTPKey, &RecentFTP}}, [&] {
        StripPasswords(RecentFTP);
        AddToMRUList(StripFTPPassword(site), &RecentFTP);
    });
}

std::vector<TRecentMenuItem> TSessionManager::RecentMenuItems() const {
    std::vector<TRecentMenuItem> items;
    int32_t n = 0;
    for (const TRecentSession& r : RecentSessions) {
        // Skipped entries use up no number, so the menu counts 1, 2, 3 without gaps. The position
        // in the menu can therefore differ from the position in RecentSessions.
        if (r.Name == UntitledSessionName || IndexOfSession(r.Name, r.Kind) < 0) continue;
        ++n;
        // Only one-digit numbers get an access key: the first is "&1 Name", the tenth "10 Name".
        std::string caption = n <= 9 ? "&" : "";
        caption += std::to_string(n);
        caption += ' ';
        caption += EscapeAmpersands(r.Name);
        items.push_back({std::move(caption), r.Kind});
    }
    return items;
}

// Reverses RecentMenuItems: "&1 R&&D" is cut at its first blank and the doubled ampersand becomes
// one, giving "R&D". Later blanks belong to the name. A caption without a blank gives an empty
// name.
std::string TSessionManager::SessionNameFromCaption(const std::string& caption) {
    const size_t blank = caption.find(' ');
    if (blank == std::string::npos) return {};
    std::string name;
    const std::string rest = caption.substr(blank + 1);
    for (size_t i = 0; i < rest.size(); ++i) {
        name += rest[i];
        if (rest[i] == '&' && i + 1 < rest.size() && rest[i + 1] == '&') ++i;
    }
    return name;
}

// ---- Files --------------------------------------------------------------------------------

TSessionManager::TFileStamp TSessionManager::StampOf(const std::string& path) {
    TFileStamp stamp;
    struct stat st {};
    // A path that is empty or cannot be examined gives the default stamp, so a file that is
    // missing both times counts as unchanged.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
    stamp.Time = GetFileTimeLocal(path);
    stamp.Device = uint64_t(st.st_dev);
    stamp.Inode = uint64_t(st.st_ino);
    stamp.Size = int64_t(st.st_size);
    return stamp;
}

void TSessionManager::RecordStamp() {
    stamp_ = StampOf(FileName);
    FileTime = stamp_.Time;
}

void TSessionManager::KeepDamagedFile(const std::string& fileName, bool moveAside) {
    // An empty name from MoveDamagedFileAside means that the file is still in place. It is then
    // handled like one that could not be read at all: protectedFile_ names it, and SaveToFile
    // passes that on to the save.
    std::string keptAs = moveAside ? MoveDamagedFileAside(fileName) : std::string();
    std::string text;
    if (keptAs.empty()) {
        protectedFile_ = fileName;
        text = "The sessions file " + fileName +
               " could not be read. It is left as it is and will not be written over.";
    } else {
        DamagedFileKeptAs = keptAs;
        text = "The sessions file " + fileName + " could not be read. It was kept as " + keptAs + ".";
    }
    // Seen as it is now, so that the next listing does not read it again.
    RecordStamp();
    LogMessage(text, llError);
    // exchange returns the old value, so only the first call shows the message box; later ones
    // reach the log alone.
    if (!damagedFileTold.exchange(true)) ShowMessageDlg(text, mtWarning, mbOK);
}

void TSessionManager::LoadFromFile(const std::string& fileName) {
    // An empty fileName loads the current file again, which is how ReloadIfChanged calls this.
    if (!fileName.empty()) FileName = fileName;
    OwnSessions.Clear();
    loadedSessions_.Clear();
    protectedFile_.clear();
    DamagedFileKeptAs.clear();
    if (FileName.empty() || !FileExists(FileName)) return;
    try {
        // Stamped before the read: a copy written in between then reads as changed.
        const TFileStamp stamp = StampOf(FileName);
        ParseSessionsFile(ReadSessionsFile(FileName), OwnSessions);
        // This copy is the base for later merges: whatever differs between it and OwnSessions is
        // what this manager has changed.
        loadedSessions_.Assign(OwnSessions);
        stamp_ = stamp;
        FileTime = stamp.Time;
    } catch (const EOSError&) {
        // Not read at all: the file may be sound, so it stays where it is.
        OwnSessions.Clear();
        KeepDamagedFile(FileName, false);
    } catch (const std::exception&) {
        OwnSessions.Clear();
        KeepDamagedFile(FileName, true);
    }
}

// Reads into the caller's tree and leaves the manager's trees and stamp alone. Failures are not
// caught here, so the caller must handle them; tree is already empty by then.
void TSessionManager::ReadSessionsFrom(const std::string& fileName, TParameterList& tree) {
    tree.Clear();
    ParseSessionsFile(ReadSessionsFile(fileName), tree);
}

void TSessionManager::LoadSharedSessions(const std::string& fileName) {
    SharedSessions.Clear();
    if (fileName.empty() || !FileExists(fileName)) return;
    try {
        const std::string bytes = ReadSessionsFile(fileName);
        TParameterList parsed;
        // The extension alone decides which form is expected, so content in the other form is not
        // tried. A failure simply leaves no shared sessions and shows no message.
        if (HasXMLExtension(fileName))
            ParseDataFileXML(bytes, kSessionsFile, parsed);
        else
            ParseDataFileBinary(bytes, kSessionsFile, parsed);
        TakeSessions(parsed, SharedSessions);
    } catch (const std::exception&) {
        SharedSessions.Clear();
    }
}

void TSessionManager::ReloadIfChanged() {
    if (FileName.empty() || StampOf(FileName) == stamp_) return;
    try {
        MergeFileIntoTree(false);
        // The file reads again, so it is no longer kept from being written.
        protectedFile_.clear();
    } catch (const std::exception&) {
        // If the merge fails, a full load takes over, because it is what decides whether the file
        // is moved aside or protected and what the user is told.
        LoadFromFile({});
    }
}

// Merges three ways: if the loaded copy has A and B, this manager has deleted B and the file has
// gained C, the outcome is A and C. The members are replaced only after the reading and merging
// have succeeded, so an exception leaves trees and stamp as they were.
void TSessionManager::MergeFileIntoTree(bool saving) {
    const TFileStamp stamp = StampOf(FileName);
    TParameterList theirs;
    if (stamp == stamp_) {
        // Not written since this manager read or wrote it.
        theirs.Assign(loadedSessions_);
    } else if (FileExists(FileName)) {
        try {
            ParseSessionsFile(ReadSessionsFile(FileName), theirs);
        } catch (const EOSError&) {
            throw;
        } catch (const std::exception&) {
            throw EZVException("The sessions file " + FileName +
                               " could not be read; it was not written over.");
        }
    } else if (saving) {
        // A file moved away or being replaced while this copy saves removes
        // nobody's sessions.
        theirs.Assign(loadedSessions_);
    }
    TParameterList merged;
    MergeParameterListChanges(loadedSessions_, OwnSessions, theirs, merged);
    OwnSessions.Items.swap(merged.Items);
    // The new base is what the file holds, not the merged tree, so changes not yet saved still
    // show up as differences in the next merge.
    loadedSessions_.Items.swap(theirs.Items);
    stamp_ = stamp;
    FileTime = stamp.Time;
}

void TSessionManager::SaveToFile(const std::string& fileName, TSessionFileFormat format) {
    const std::string name = fileName.empty() ? FileName : fileName;
    if (name.empty()) return;
    // Saving under another name is a plain export of the tree: no merge, no new stamp and no new
    // base.
    const bool ownFile = name == FileName;
    // The own file is shared with other running copies: under its lock it is
    // read again and only this copy's changes go onto it.
    const bool xml = format == sfXML || (format == sfAuto && HasXMLExtension(name));
    const TDataFileSave saved = SaveDataFileList(
        name, kSessionsFile, xml, protectedFile_, ReadOnly, ownFile,
        [&]() -> const TParameterList& {
            if (ownFile) MergeFileIntoTree(true);
            return OwnSessions;
        },
        [&] {
            // Still under the lock: once it is released another copy may write the
            // file, and its stamp taken then would pass that copy's sessions as read.
            if (ownFile) RecordStamp();
        });
    // When nothing was written, the base stays as last read, so this copy's changes remain pending
    // for the next save.
    if (saved != TDataFileSave::Written || !ownFile) return;
    loadedSessions_.Assign(OwnSessions);
}

// ---- Recent lists -------------------------------------------------------------------------

void TSessionManager::LoadRecentSessions() {
    RecentSessions.clear();
    TZVSettings* store = GlobalSettings;
    if (!store) return;
    auto readKey = [&](const char* key) {
        try {
            TSettingsKeyGuard guard(*store, key);
            const int32_t n = EffectiveMRUSize();
            for (int32_t i = 1; i <= n; ++i) {
                const std::string value = std::to_string(i);
                if (!store->ValueExists(value)) continue;
                const std::string text = store->ReadString(value);
                if (text.size() < 2) continue;
                // The first character gives the kind and the rest is the name: "*Work" is the
                // shared session Work and "_Work" the own one. Texts shorter than two characters
                // hold no name and are skipped, as are missing numbers.
                RecentSessions.push_back({text.substr(1), text[0] == '*' ? skShared : skOwn});
            }
            guard.Close();
        } catch (const std::exception&) {
            // What was read so far stays.
        }
    };
    readKey(kRecentSessionsKey);
    if (!RecentSessions.empty()) return;
    try {
        if (!store->KeyExists(kOldRecentSessionsKey)) return;
        readKey(kOldRecentSessionsKey);
        SaveRecentSessions();
        store->DeleteKey(kOldRecentSessionsKey);
    } catch (const std::exception&) {
        // The old key stays for the next start.
    }
}

void TSessionManager::SaveRecentSessions() {
    TZVSettings* store = GlobalSettings;
    if (!store) return;
    try {
        TSettingsKeyGuard guard(*store, kRecentSessionsKey);
        TStringList names;
        store->GetValueNames(names);
        // All old values go first, since a list that shrank from five entries to three would
        // otherwise leave 4 and 5 behind to be read again.
        for (const std::string& name : names)
            store->DeleteValue(name);
        for (size_t i = 0; i < RecentSessions.size(); ++i)
            store->WriteString(std::to_string(i + 1),
                               (RecentSessions[i].Kind == skShared ? "*" : "_") + RecentSessions[i].Name);
        guard.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

void TSessionManager::LoadRecentFolders() {
    LoadMRUList(kRecentLeftKey, RecentLeft);
    LoadMRUList(kRecentRightKey, RecentRight);
    LoadMRUList(kRecentFTPKey, RecentFTP);
    StripPasswords(RecentLeft);
    StripPasswords(RecentRight);
    StripPasswords(RecentFTP);
    TZVSettings* store = GlobalSettings;
    if (!store) return;
    try {
        bool migrated = false;
        if (RecentLeft.empty() && RecentRight.empty() && store->KeyExists(kOldRecentBaseKey)) {
            LoadMRUList(kOldRecentBaseKey, RecentLeft);
            StripPasswords(RecentLeft);
            // The old key held one list for both sides, so left and right start out with the same
            // folders. It is used only when both new lists are empty, so newer entries are not
            // replaced.
            RecentRight = RecentLeft;
            migrated = true;
        }
        if (RecentFTP.empty() && store->KeyExists(kOldRecentFTPKey)) {
            LoadMRUList(kOldRecentFTPKey, RecentFTP);
            StripPasswords(RecentFTP);
            migrated = true;
        }
        if (!migrated) return;
        store->DeleteKey(kOldRecentBaseKey);
        store->DeleteKey(kOldRecentFTPKey);
        SaveRecentFolders();
    } catch (const std::exception&) {
        // Old keys are only ever migrated once; a failure here is not worth a word.
    }
}

void TSessionManager::SaveRecentFolders() {
    StripPasswords(RecentLeft);
    StripPasswords(RecentRight);
    StripPasswords(RecentFTP);
    SaveMRUList(kRecentLeftKey, RecentLeft);
    SaveMRUList(kRecentRightKey, RecentRight);
    SaveMRUList(kRecentFTPKey, RecentFTP);
}
