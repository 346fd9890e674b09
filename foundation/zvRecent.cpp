/*
 * Keeps numbered recent lists and last-used folders in a settings store, and finds the user's
 * documents folder as the fallback. Loading a list reads the values "1", "2" and so on; saving
 * writes the trimmed list and removes leftover values. List writes run inside the store's
 * Exclusive, and UpdateMRULists puts reading, change and writing into one such call. Store errors
 * are swallowed for lists, while a failed folder write is reported.
 */
#include "zvRecent.h"

#include "zvUtils.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

std::atomic<int32_t> MRUSize{kDefaultMRUSize};

int32_t EffectiveMRUSize() {
    // A setting of -5 gives 0 and 1000 gives 256. The result is never negative, which
    // TrimToMRUSize needs for its cast to size_t.
    return std::clamp<int32_t>(MRUSize.load(), 0, kMaxMRUSize);
}

namespace {

// Still null when neither a store nor GlobalSettings exists, so callers test the result.
TZVSettings* StoreOrGlobal(TZVSettings* store) {
    return store ? store : GlobalSettings;
}

void TrimToMRUSize(TStringList& list) {
    size_t max = static_cast<size_t>(EffectiveMRUSize());
    if (list.size() > max) list.resize(max);
}

// What was read before an error stays; a recent list is never worth a message.
void ReadMRUValues(TZVSettings& s, const std::string& key, TStringList& list) {
    list.clear();
    try {
        TSettingsKeyGuard guard(s, key);
        // Taken once, so a change of MRUSize by another thread does not move the end of the loop.
        const int32_t n = EffectiveMRUSize();
        for (int32_t i = 1; i <= n; ++i) {
            std::string name = std::to_string(i);
            // Missing numbers are skipped and the gap closes: stored "1" and "3" load as a list of
            // two.
            if (s.ValueExists(name)) list.push_back(s.ReadString(name));
        }
        guard.Close();
    } catch (...) {
    }
}

// The list as the key's only values; errors reach the caller.
void WriteMRUValues(TZVSettings& s, const std::string& key, TStringList& list) {
    TSettingsKeyGuard guard(s, key);
    TStringList left;
    // The names present before writing; those written below are struck off, and the rest are
    // deleted. With "1" to "9" stored and three items to save, "4" to "9" go.
    s.GetValueNames(left);
    TrimToMRUSize(list);
    for (size_t i = 0; i < list.size(); ++i) {
        std::string name = std::to_string(i + 1);
        s.WriteString(name, list[i]);
        std::erase_if(left, [&](const std::string& v) { return SameSettingsName(v, name); });
    }
    for (const std::string& v : left)
        s.DeleteValue(v);
    guard.Close();
}

} // namespace

void LoadMRUList(const std::string& key, TStringList& list, TZVSettings* store) {
    list.clear();
    if (TZVSettings* s = StoreOrGlobal(store)) ReadMRUValues(*s, key, list);
}

void SaveMRUList(const std::string& key, TStringList& list, TZVSettings* store) {
    // Done before the store is looked up, so the caller's list is shortened even when there is no
    // store.
    TrimToMRUSize(list);
    TZVSettings* s = StoreOrGlobal(store);
    if (!s) return;
    try {
        // Whole: another copy's values never mix into the list.
        s->Exclusive([&] { WriteMRUValues(*s, key, list); });
    } catch (...) {
    }
}

void UpdateMRULists(const std::vector<TMRUListRef>& lists, const std::function<void()>& change,
                    TZVSettings* store) {
    // Tells whether change has completed. If the store fails before that, the last line still
    // applies it; if it fails while writing, change is not applied a second time.
    bool changed = false;
    auto run = [&] {
        change();
        changed = true;
        for (const TMRUListRef& l : lists)
            TrimToMRUSize(*l.List);
    };
    if (TZVSettings* s = StoreOrGlobal(store)) {
        try {
            s->Exclusive([&] {
                // This replaces what the caller's lists held, so change must put its items in
                // itself rather than count on earlier additions.
                for (const TMRUListRef& l : lists)
                    ReadMRUValues(*s, l.Key, *l.List);
                run();
                for (const TMRUListRef& l : lists)
                    WriteMRUValues(*s, l.Key, *l.List);
            });
        } catch (...) {
            // The lists keep the change though the store did not take it.
        }
    }
    if (!changed) run();
}

void AddToMRUList(const std::string& item, TStringList* list, bool ignoreCase) {
    if (item.empty() || !list) return;
    auto same = [&](const std::string& s) {
        return ignoreCase ? CompareTextIgnoreCase(s, item) == 0 : s == item;
    };
    // Only the first match moves, and it keeps its stored spelling even when ignoreCase matched a
    // different one. Adding c to a, b, c gives c, a, b.
    auto it = std::find_if(list->begin(), list->end(), same);
    if (it == list->end())
        list->insert(list->begin(), item);
    else
        std::rotate(list->begin(), it, it + 1);
    TrimToMRUSize(*list);
}

namespace {

// The user-dirs file is a few lines; anything far longer is not one.
constexpr std::streamsize kMaxUserDirsFileSize = 64 * 1024;

std::string HomeFolder() {
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

bool IsFolder(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from the user-dirs file, empty when absent.
std::string DocumentsDirSetting(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string file = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    if (!in) return {};
    std::string text(kMaxUserDirsFileSize, '\0');
    in.read(text.data(), kMaxUserDirsFileSize);
    // A file shorter than the buffer ends the read early; gcount tells how many characters really
    // came.
    text.resize(static_cast<size_t>(in.gcount()));
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        // A last line without a newline ends the loop by moving pos to the end of the text.
        pos = eol == std::string::npos ? text.size() : eol + 1;
        // The key must start the line, so indented or commented-out entries do not match. The
        // first line that matches decides the result.
        if (line.compare(0, key.size(), key) != 0) continue;
        size_t close = line.find('"', key.size());
        if (close == std::string::npos) return {};
        std::string value = line.substr(key.size(), close - key.size());
        // With home "/home/me", "$HOME/Documents" becomes "/home/me/Documents". A value that is
        // not absolute after this step is treated as absent.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

} // namespace

std::string UserDocumentsFolder() {
    std::string home = HomeFolder();
    std::string docs = DocumentsDirSetting(home);
    // An empty setting fails IsFolder too, so it also ends at the home folder.
    return IsFolder(docs) ? docs : home;
}

std::string ReadLastFolder(const std::string& key, TZVSettings* store) {
    if (TZVSettings* s = StoreOrGlobal(store)) {
        try {
            TSettingsKeyGuard guard(*s, key);
            std::string path;
            // Kept apart from the text, so a stored empty path is returned as it is and not
            // replaced by the documents folder.
            bool found = s->ValueExists("Path");
            if (found) path = s->ReadString("Path");
            guard.Close();
            if (found) return path;
        } catch (...) {
        }
    }
    return UserDocumentsFolder();
}

void WriteLastFolder(const std::string& key, const std::string& folder, TZVSettings* store) {
    TZVSettings* s = StoreOrGlobal(store);
    if (!s) return;
    try {
        TSettingsKeyGuard guard(*s, key);
        s->WriteString("Path", folder);
        guard.Close();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}
