// Stored sessions: a session's settings in memory (TSession) and the store
// of every saved session (TSessionManager) with its sessions file, the shared
// sessions file other users may provide, and the recent lists of sessions,
// folders and FTP sites kept in the settings store.
//
// Main thread only.
#pragma once

#include "sesCriteria.h"
#include "sesDisplay.h"
#include "zvParamList.h"
#include "zvSettings.h"
#include "zvTime.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TSessionKind : int32_t { skOwn = 1, skShared = 2 };

enum TSessionFileFormat : uint8_t { sfAuto = 0, sfBinary = 1, sfXML = 2 };

// The reserved names end in the character 7, so that no one can type them.
extern const std::string UntitledSessionName; // "!untitled!" + char 7
extern const std::string DefaultSessionName;  // "!default!" + char 7
inline constexpr char UntitledDisplayName[] = "<untitled>";
inline constexpr char DefaultDisplayName[] = "<default>";

// Longest session name in bytes: the binary sessions file holds a name in a
// length byte, so a longer one would make the whole file unwritable.
inline constexpr size_t MaxSessionNameLength = 255;
// Far above any real sessions file; a larger one is not read.
inline constexpr int64_t MaxSessionsFileSize = 32 * 1024 * 1024;
// ListSessions marks a locked own session by adding this to its kind.
inline constexpr int32_t LockedSessionMark = 65536;
// The separator FillRecentMenu puts before the recent sessions.
inline constexpr int32_t RecentMenuSeparatorTag = 9999;

// The reserved names as shown: "<untitled>", "<default>"; others unchanged.
std::string SessionDisplayName(const std::string& name);
// An FTP URL without the password of its user part
// ("ftp://user:secret@host/x" -> "ftp://user@host/x"); other texts unchanged.
std::string StripFTPPassword(const std::string& path);

class TSessionManager;

class TSession {
public:
    // Makes both criteria objects, then Reset. manager is not owned.
    explicit TSession(TSessionManager* manager);
    virtual ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // The untitled session with the program defaults.
    virtual void Reset();
    // Reset, then the flags and criteria of the stored defaults, when there are any.
    virtual void LoadDefaults();

    std::string GetDisplayName() const;
    // Raises EZVException for a name of more than MaxSessionNameLength bytes;
    // "<untitled>" and "<default>" (any letter case) become the reserved names.
    void SetName(const std::string& displayName);

    void SetLocked(bool value);
    void SetExpandOnLoad(bool value);
    void SetExpandDiffsOnly(bool value);
    void SetAutoScan(bool value);
    // Index 0 AutoScan, 1 left read-only, 2 right read-only; false outside.
    bool GetSideFlag(int32_t index) const;
    void SetSideFlag(int32_t index, bool value);
    bool AutoScan() const { return SideFlags[0]; }

    // Changed for its callers: folders, flags or compare criteria.
    bool IsChanged() const;

    // The stored settings of (name, kind); a session that is not stored gives
    // the untitled session with the stored defaults.
    void LoadSettings(const std::string& name, int32_t kind);
    // LoadSettings, then the current base folders become the stored ones.
    void Load(const std::string& name, int32_t kind);
    // Writes an own session into the sessions file (re-read first when
    // another program changed it).
    void Save(bool addToRecent);
    // Writes the flags and criteria as the stored defaults.
    void SaveAsDefault();
    // Stores this own session under a new name (replacing a session of that
    // name) in place of its old one, with one write of the sessions file: a
    // failed write leaves the file as it was. Raises for a name too long,
    // before anything changed.
    void Rename(const std::string& displayName, bool addToRecent);

    // Fields.
    TSessionManager* Manager;
    std::string Name;
    int32_t Kind = skOwn;
    std::string LeftFolder;
    std::string RightFolder;
    bool Locked = false;
    bool FoldersChanged = false;
    bool Modified = false;
    bool ExpandOnLoad = false;
    bool ExpandDiffsOnly = false;
    std::array<bool, 3> SideFlags{true, false, false};
    std::unique_ptr<TCompareCriteria> CompareCriteria;
    std::unique_ptr<TDisplayCriteria> DisplayCriteria;
    std::string StoredLeftFolder;
    std::string StoredRightFolder;

private:
    void SetFlag(bool& flag, bool value);
    void ReadFlags(const TParameterList& params);
    void WriteFlags(TParameterList& params) const;
};

struct TRecentSession {
    std::string Name;
    int32_t Kind = skOwn;
    bool operator==(const TRecentSession&) const = default;
};

// One entry of ListSessions: its number is the kind, plus LockedSessionMark
// for a locked own session.
struct TSessionListItem {
    std::string Name;
    int32_t Number = skOwn;
    bool operator==(const TSessionListItem&) const = default;
};

// One item of the recent-sessions menu: its caption, and the session's kind
// as its tag.
struct TRecentMenuItem {
    std::string Caption;
    int32_t Tag = skOwn;
    bool operator==(const TRecentMenuItem&) const = default;
};

class TSessionManager {
public:
    // The program's manager reads the recent sessions and folders from the
    // settings store; a temporary one (settings export and import) does not.
    explicit TSessionManager(bool temporary = false);
    ~TSessionManager();
    TSessionManager(const TSessionManager&) = delete;
    TSessionManager& operator=(const TSessionManager&) = delete;

    // Index in the own (kind 1) or shared (kind 2) tree, ignoring letter
    // case; -1 when absent or for any other kind.
    int32_t IndexOfSession(const std::string& name, int32_t kind) const;
    bool IsSessionLocked(const std::string& name) const;
    // Deletes the own untitled entry; true when there was one.
    bool RemoveUntitled();
    // Appends an empty session to the own tree; returns its list.
    TParameterList* AddSession(const std::string& name, bool removeUntitled);
    void DeleteSession(const std::string& name);
    void DeleteAllSessions();

    int32_t GetSessionCount(int32_t kind) const;
    std::string GetSessionName(int32_t index, int32_t kind) const;
    TParameterList* GetSessionParams(const std::string& name, int32_t kind) const;
    std::string GetLeftBaseFolder(const std::string& name, int32_t kind) const;
    std::string GetRightBaseFolder(const std::string& name, int32_t kind) const;

    // Every session but the defaults (and the untitled one unless asked),
    // sorted by name; returns the index of the most recent one.
    int32_t ListSessions(std::vector<TSessionListItem>& items, bool includeUntitled);
    // An own session of that name, else a shared one; a found one becomes
    // the most recent.
    bool LookupSession(const std::string& name);
    // The same question with no change to the recent sessions.
    bool HasSession(const std::string& name) const;
    void GetLastSession(std::string& name, int32_t& kind) const;

    void AddRecentSession(const std::string& name, int32_t kind);
    // sides: bit 1 left, bit 2 right.
    void AddRecentFolder(const std::string& path, int32_t sides);
    // The base folders of a comparison (either may be empty), put first in the
    // left and right lists together: the lists are read as stored and saved
    // in one change, so what other copies of the program added stays and the
    // lists' first items stay one comparison's pair.
    void AddRecentFolders(const std::string& left, const std::string& right);
    void AddRecentFTPSite(const std::string& site);

    // The items of the recent-sessions menu, most recent first; the window
    // puts a separator tagged RecentMenuSeparatorTag before them.
    std::vector<TRecentMenuItem> RecentMenuItems() const;
    static std::string SessionNameFromCaption(const std::string& caption);

    // Reads the sessions file (fileName, or FileName when empty). A file that
    // cannot be read leaves the own tree empty and is never written over: it
    // is moved aside (or, when that fails, left alone) and the user told once.
    void LoadFromFile(const std::string& fileName);
    // The sessions of a sessions file in either form, without touching the
    // file or any manager; raises for a file that cannot be read or is no
    // sessions file.
    static void ReadSessionsFrom(const std::string& fileName, TParameterList& tree);
    // Reads the shared tree; any failure leaves it empty.
    void LoadSharedSessions(const std::string& fileName);
    // Brings the own tree up to the sessions file when another program
    // changed it, keeping this manager's changes not yet written; a file that
    // no longer reads is loaded as LoadFromFile does.
    void ReloadIfChanged();
    // Writes the own tree through a temporary file and a rename. The own file
    // is written under its lock, read again first: sessions another program
    // saved or deleted meanwhile stay as it left them, and only the sessions
    // this manager added, changed or deleted since it read the file are
    // applied (the own tree then holds the result). A read-only file is left
    // alone (ReadOnly); failures go to ReportSettingsError.
    void SaveToFile(const std::string& fileName, TSessionFileFormat format);

    void LoadRecentSessions();
    void SaveRecentSessions();
    void LoadRecentFolders();
    void SaveRecentFolders();

    // Fields.
    TParameterList OwnSessions;
    TParameterList SharedSessions;
    std::vector<TRecentSession> RecentSessions;
    bool ReadOnly = false;
    std::string FileName;
    FILETIME FileTime{};
    TStringList RecentFTP;
    TStringList RecentLeft;
    TStringList RecentRight;
    // Where the last unreadable sessions file was moved; empty when none.
    std::string DamagedFileKeptAs;

private:
    // What tells that another program wrote the file: the rename of every
    // write gives a new file, and times alone may repeat within a clock tick.
    struct TFileStamp {
        FILETIME Time{};
        uint64_t Device = 0;
        uint64_t Inode = 0;
        int64_t Size = 0;
        bool operator==(const TFileStamp& other) const;
    };
    static TFileStamp StampOf(const std::string& path);
    void RecordStamp();
    void KeepDamagedFile(const std::string& fileName, bool moveAside);
    // Reads the file as another program may have left it (unless it is as
    // this manager last saw it) and makes the own tree that file with this
    // manager's changes since loadedSessions_ applied. Throws when the file
    // cannot be read; the tree is then unchanged.
    // saving: a missing file then counts as unchanged, never as emptied.
    void MergeFileIntoTree(bool saving);
    TParameterList* SessionTree(int32_t kind) const;

    TFileStamp stamp_;
    // The own sessions as the file held them when last read or written.
    TParameterList loadedSessions_;
    // A sessions file that could not be read nor moved aside: never written over.
    std::string protectedFile_;
};

// The manager of the run; start-up creates it and sets it here.
extern TSessionManager* GlobalSessionManager;

// For tests: the next unreadable sessions file is shown in a box again.
void ResetDamagedSessionsFileReport();
