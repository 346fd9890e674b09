// Recent-item lists and remembered folders, kept in the settings store.
#pragma once

#include "zvSettings.h"

#include <atomic>
#include <cstdint>
#include <string>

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
// Trims list to MRUSize, writes it and deletes every other value of the key.
// Errors are swallowed.
void SaveMRUList(const std::string& key, TStringList& list, TZVSettings* store = nullptr);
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
