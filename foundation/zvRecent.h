// Recent-item lists and remembered folders, kept in the settings store.
#pragma once

#include "zvSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The length of recent lists (the preference MRUSize); the preferences copy
// their value here whenever they are loaded or changed.
extern std::atomic<int32_t> MRUSize;
constexpr int32_t kDefaultMRUSize = 9;
// Longest recent list honoured, whatever the setting says: a damaged value
// must not make a load ask for millions of values.
constexpr int32_t kMaxMRUSize = 256;
// MRUSize bounded to 0 .. kMaxMRUSize.
int32_t EffectiveMRUSize();

// A recent list under key: string values "1" .. "N", most recent first.
// store nullptr means GlobalSettings. Errors end the load quietly with what
// was read so far.
void LoadMRUList(const std::string& key, TStringList& list, TZVSettings* store = nullptr);
// Trims list to MRUSize, writes it and deletes every other value of the key,
// as one change of the store (another copy's values never mix into it).
// Errors are swallowed.
void SaveMRUList(const std::string& key, TStringList& list, TZVSettings* store = nullptr);

// A recent list held by the caller and the key it is stored under.
struct TMRUListRef {
    std::string Key;
    TStringList* List;
};
// Changes recent lists that belong together (the left and right lists of the
// sides of a comparison) as one change of the store: each list is first read
// as stored now, so what other copies of the program added stays; change
// then runs on them (putting its items first); all are trimmed and written
// back before another copy can save in between. So two copies saving at once
// never leave one's left item paired with the other's right item. Without a
// store, or when the store fails, change runs on the lists as they are and
// the error is swallowed.
void UpdateMRULists(const std::vector<TMRUListRef>& lists, const std::function<void()>& change,
                    TZVSettings* store = nullptr);
// Puts item first: an equal item already in the list moves to the top instead
// of being added twice. Items compare exactly, since local paths are
// case-sensitive; ignoreCase is for lists of case-insensitive texts.
void AddToMRUList(const std::string& item, TStringList* list, bool ignoreCase = false);

// The user's documents folder: XDG_DOCUMENTS_DIR of the user's folder
// settings when that folder exists, else the home folder.
std::string UserDocumentsFolder();
// The value "Path" under key, or the documents folder when absent or unreadable.
std::string ReadLastFolder(const std::string& key, TZVSettings* store = nullptr);
// Writes "Path" under key; a failure goes to ReportSettingsError.
void WriteLastFolder(const std::string& key, const std::string& folder, TZVSettings* store = nullptr);
