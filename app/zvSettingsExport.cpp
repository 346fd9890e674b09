/*
 * Exports the program's preferences, sessions and rule sets, either to single files or together as
 * members of one zip archive. The archive route has each writer save into a private temporary
 * folder, adds the resulting files to the zip and replaces the target in one final save. The
 * support package is that same route with every exportable session and rule set chosen, passwords
 * left out and a text description of the machine added. The data comes in through a bundle of
 * borrowed pointers, so the writers work on whatever managers and store the caller supplies.
 * Failed writes are raised as exceptions, while unreadable system details become placeholder text.
 */
#include "zvSettingsExport.h"

#include "entAbArchiveFormats.h"
#include "opSnapshot.h" // MakeReplacingFileStream
#include "ruleManager.h"
#include "sesSessions.h"
#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvLocation.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

// Trees that WritePreferences copies straight from the settings store, in addition to what the
// preferences object saves itself. This happens only when that store is the registry kind.
const char* const MenuSettingsKeys[4] = {"\\FileViewer\\Menu", "\\FileViewer\\Toolbars", "\\FolderViewer\\Menu",
                                         "\\FolderViewer\\Toolbars"};
const char* const PluginSettingsKey = "\\Plugins";

namespace {

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return CompareTextIgnoreCase(a, b) == 0;
}

// Returns the extension with its dot, in lower case for A to Z only, or an empty string. A dot
// before the last slash belongs to a folder name: "/a.b/file" gives nothing, while
// "/a.b/File.ZVSE" gives ".zvse".
std::string LowerExtension(const std::string& file) {
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = file.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return ext;
}

} // namespace

// ---- The work folder -----------------------------------------------------------------------------

TPrivateWorkFolder::TPrivateWorkFolder() {
    std::string pattern;
    try {
        pattern = GetTempFolder() + "settings-XXXXXX";
    } catch (const std::exception& e) {
        // The system's reason is what tells the user what to mend.
        throw EZVException(std::string("Unable to create temporary folder: ") + e.what());
    }
    // mkdtemp replaces the six X characters in place, so the pattern holds the real folder name
    // afterwards. It creates the folder with access for the owner only, which matters because
    // exported files may hold passwords.
    if (!::mkdtemp(pattern.data())) {
        // Saved at once, because building the message below may change errno.
        const int error = errno;
        throw EZVException("Unable to create temporary folder \"" + pattern + "\": " + std::strerror(error));
    }
    path_ = pattern + "/";
}

// Removes the folder with everything in it. The stored path ends in a slash for easy joining with
// member names, and that slash is cut off here.
TPrivateWorkFolder::~TPrivateWorkFolder() {
    LongDeleteTree(path_.substr(0, path_.size() - 1));
}

// ---- Copying a settings tree ------------------------------------------------------------------

namespace {

// Copies the values of one key, then calls itself for each subkey. The key guards live in the
// inner block, so they are gone before the recursion starts and each level opens its own key by
// full path. A key without values is not opened in the target, though its subkeys are still
// visited. The starting key has depth 0, so levels 0 to 64 are copied and anything deeper is
// dropped silently.
void CopyTreeLevel(TZVSettings& from, TZVSettings& to, const std::string& key, int depth) {
    // Far beyond any real tree; a hostile one ends here.
    constexpr int kMaxDepth = 64;
    if (depth > kMaxDepth) return;
    TStringList values, subkeys;
    {
        TSettingsKeyGuard source(from, key);
        from.GetValueNames(values);
        from.GetKeyNames(subkeys);
        if (!values.empty()) {
            TSettingsKeyGuard target(to, key);
            for (const std::string& name : values) {
                try {
                    switch (from.GetDataType(name)) {
                    case sdtBool:
                        to.WriteBool(name, from.ReadBool(name));
                        break;
                    case sdtString:
                        to.WriteString(name, from.ReadString(name));
                        break;
                    case sdtInteger:
                        to.WriteInteger(name, from.ReadInteger(name));
                        break;
                    case sdtBinary: {
                        const int32_t size = from.GetDataSize(name);
                        // A negative size means there is nothing usable to read, and it would turn
                        // into a huge length in the cast below.
                        if (size < 0) break;
                        std::string bytes(static_cast<size_t>(size), '\0');
                        const int32_t n = from.ReadBinaryData(name, bytes.data(), size);
                        // Only the bytes actually read are written, so a short read does not pad
                        // the copy with zeros. A negative result is stored as an empty value.
                        to.WriteBinaryData(name, bytes.data(), std::max(n, 0));
                        break;
                    }
                    default:
                        break;
                    }
                } catch (const std::exception&) {
                    // A value that cannot be copied is left out; the others still go.
                }
            }
        }
    }
    for (const std::string& sub : subkeys)
        CopyTreeLevel(from, to, key + "\\" + sub, depth + 1);
}

} // namespace

// Copies a key and everything below it to the same path in the other store; a key missing from the
// source is a no-op. WritePreferences calls this while its own batch on the target is open, so
// batches on one store must be able to nest.
void CopySettingsTree(TZVSettings& from, TZVSettings& to, const std::string& key) {
    TSettingsBatchGuard a(from);
    TSettingsBatchGuard b(to);
    if (!from.KeyExists(key)) return;
    CopyTreeLevel(from, to, key, 0);
    b.End();
    a.End();
}

// ---- Lists offered ---------------------------------------------------------------------------

TSettingsSources ProgramSettingsSources() {
    // The pointers are borrowed from the program's globals, so the bundle must not outlive them.
    // ExportEverything accepts null for Sessions and Rules, and WritePreferences accepts a null
    // Store, but Prefs is used unchecked.
    TSettingsSources s;
    s.Prefs = &Preferences;
    s.Sessions = GlobalSessionManager;
    s.Rules = &GlobalRulesManager();
    s.Store = GlobalSettings;
    s.StoreKind = SettingsKind;
    return s;
}

// Lists own sessions first, then shared ones, each group sorted by display name without regard to
// case. The untitled session is left out of both groups. The default session is kept only from the
// own group.
std::vector<TExportSession> ExportableSessions(const TSessionManager& sessions) {
    std::vector<TExportSession> own, shared;
    for (int32_t i = 0; i < sessions.GetSessionCount(skOwn); ++i) {
        std::string name = sessions.GetSessionName(i, skOwn);
        if (name != UntitledSessionName) own.push_back({name, skOwn});
    }
    for (int32_t i = 0; i < sessions.GetSessionCount(skShared); ++i) {
        std::string name = sessions.GetSessionName(i, skShared);
        if (name != UntitledSessionName && name != DefaultSessionName) shared.push_back({name, skShared});
    }
    auto byName = [](const TExportSession& a, const TExportSession& b) {
        return CompareTextIgnoreCase(SessionDisplayName(a.Name), SessionDisplayName(b.Name)) < 0;
    };
    std::stable_sort(own.begin(), own.end(), byName);
    std::stable_sort(shared.begin(), shared.end(), byName);
    own.insert(own.end(), shared.begin(), shared.end());
    return own;
}

// Builds one caption per item in the order of the list, so a caption's position is also the index
// that ExportRules expects. An item that is not a list still gets a caption, with empty brackets,
// to keep the positions aligned.
std::vector<std::string> RulesCaptions(const TParameterList& sets) {
    std::vector<std::string> captions;
    for (const auto& item : sets.Items) {
        auto* set = dynamic_cast<const TListParameter*>(item.get());
        captions.push_back(item->Name + " (" + (set ? set->List.GetString("FileTypes") : std::string()) + ")");
    }
    return captions;
}

// ---- Sessions and rules files ----------------------------------------------------------------

void ExportSessions(const std::string& file, bool update, const TSessionManager& sessions,
                    const std::vector<TExportSession>& chosen, bool withoutPasswords) {
    // With nothing chosen no file is written at all. ExportEverything relies on this: it adds a
    // member only when its file exists.
    if (chosen.empty()) return;
    const std::string ext = LowerExtension(file);
    // The extension alone picks the format, in any letter case; every other extension gives XML.
    const bool binary = ext == ".zvse" || ext == ".zvs";
    TSessionManager target(true);
    // A file that does not read as a sessions file raises here and is left as it is.
    if (update && FileExists(file)) TSessionManager::ReadSessionsFrom(file, target.OwnSessions);
    for (const TExportSession& s : chosen) {
        const TParameterList* params = sessions.GetSessionParams(s.Name, s.Kind);
        if (!params) continue;
        // When updating, a session of the same name already in the file is overwritten as a whole;
        // the file's other sessions stay.
        TParameterList* into = update ? target.GetSessionParams(s.Name, skOwn) : nullptr;
        if (!into) into = target.AddSession(s.Name, false);
        into->Assign(*params);
        if (withoutPasswords)
            for (const char* key : {"1", "2"})
                if (into->IndexOfName(key) >= 0) into->SetString(key, StripFTPPassword(into->GetString(key)));
    }
    target.SaveToFile(file, binary ? sfBinary : sfXML);
    // The save reports failure through this flag, so it has to be checked after SaveToFile.
    if (target.ReadOnly) throw EZVException("Unable to write the sessions file \"" + file + "\"");
}

// Writes the sets picked by their index in the given list. Indices out of range and items that are
// not lists are skipped. When updating, a set replaces the first one in the file with the same
// class and the same name ignoring case; sets without a match are appended.
void ExportRules(const std::string& file, bool update, const TParameterList& sets, const std::vector<size_t>& chosen) {
    if (chosen.empty()) return;
    TParameterList out;
    if (update && FileExists(file)) TRulesManager::ReadSetsFrom(file, out);
    for (size_t index : chosen) {
        if (index >= sets.Items.size()) continue;
        auto* set = dynamic_cast<const TListParameter*>(sets.Items[index].get());
        if (!set) continue;
        const std::string cls = set->List.GetString("RulesClass");
        TListParameter* into = nullptr;
        if (update)
            for (auto& item : out.Items) {
                auto* old = dynamic_cast<TListParameter*>(item.get());
                if (old && old->List.GetString("RulesClass") == cls && SameTextIgnoringCase(old->Name, set->Name)) {
                    into = old;
                    break;
                }
            }
        if (!into) {
            auto added = std::make_unique<TListParameter>(set->Name);
            // The raw pointer stays valid after the move, since only ownership of the object
            // passes to the list.
            into = added.get();
            out.Add(std::move(added));
        }
        // The match ignores case, so the name is set again to take over the current spelling.
        into->Name = set->Name;
        into->List.Assign(set->List);
    }
    TRulesManager target;
    target.SetSets(out);
    target.SaveToFile(file, LowerExtension(file) == ".zvru" ? rfBinary : rfXML);
    if (target.ReadOnly) throw EZVException("Unable to write the rules file \"" + file + "\"");
}

// ---- Preferences ------------------------------------------------------------------------------

void WritePreferences(const std::string& file, const TSettingsSources& sources, bool withPasswords) {
    auto store = CreateSettingsStore(ssXML, file);
    {
        TSettingsBatchGuard batch(*store);
        // Must come before the deletions below, which work on what this call has written.
        sources.Prefs->SaveAll(store.get(), withPasswords);
        if (!withPasswords) {
            // Nothing that opens an account leaves the machine: the proxy
            // password and the key its scrambled form is read with go too.
            store->DeleteKey("\\FTP\\Passwords");
            TSettingsKeyGuard ftp(*store, "\\FTP");
            store->DeleteValue("ProxyPassword");
            store->DeleteValue("ScrambleKey");
        }
        if (sources.StoreKind == ssRegistry && sources.Store) {
            for (const char* key : MenuSettingsKeys)
                CopySettingsTree(*sources.Store, *store, key);
            CopySettingsTree(*sources.Store, *store, PluginSettingsKey);
        }
        batch.End();
    }
    if (!FileExists(file)) throw EZVException("Unable to write the preferences to \"" + file + "\"");
}

// ---- The system description ------------------------------------------------------------------

std::string FormatMegabytes(uint64_t bytes) {
    // Rounds up to whole megabytes after dropping any part of a kilobyte. For 1536 KB, (1536 +
    // 1023) / 1024 gives "2MB"; exactly 1024 KB stays "1MB".
    return std::to_string((bytes / 1024 + 1023) / 1024) + "MB";
}

namespace {

// "name: value kB" lines of /proc/meminfo, in bytes; 0 when absent.
uint64_t MemInfoBytes(const std::string& text, const std::string& name) {
    // The leading newline ties the match to the start of a line, so a name cannot match the tail
    // of a longer one. The text gets a newline in front too, so that its first line can be found.
    const std::string key = "\n" + name + ":";
    const size_t at = ("\n" + text).find(key);
    if (at == std::string::npos) return 0;
    unsigned long long kb = 0;
    // The search ran on text shifted by one character, so "at" is already where the name starts in
    // the original. Adding the name's length and one for the colon reaches the number: "MemTotal:
    // 16 kB" is read from offset 9 and returns 16384.
    if (std::sscanf(text.c_str() + at + name.size() + 1, " %llu", &kb) != 1) return 0;
    return static_cast<uint64_t>(kb) * 1024;
}

// Takes the first non-empty value among the keys that different processor families use for their
// name. When none is found it falls back to the machine type from uname; an unreadable file gives
// "Unknown" straight away.
std::string ProcessorName() {
    std::string text;
    try {
        text = ReadWholeFile("/proc/cpuinfo", 4u << 20);
    } catch (const std::exception&) {
        return "Unknown";
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // The keys are padded with tabs or blanks before the colon, which would defeat the exact
        // comparison below.
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        if (key == "model name" || key == "Processor" || key == "cpu model") {
            std::string value = line.substr(colon + 1);
            // For a value of blanks only, the search returns npos and the erase empties the
            // string, so the loop goes on to the next line.
            value.erase(0, value.find_first_not_of(" \t"));
            if (!value.empty()) return value;
        }
    }
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("Unknown");
}

// The address space a process may use: its limit, else the user half of
// the 64-bit address space as the kernel gives it (47 bits).
uint64_t VirtualBytes() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return limit.rlim_cur;
    return uint64_t(1) << 47;
}

uint64_t UsedVirtualBytes() {
    try {
        const std::string status = ReadWholeFile("/proc/self/status", 1u << 20);
        return MemInfoBytes(status, "VmSize");
    } catch (const std::exception&) {
        return 0;
    }
}

// An empty TMPDIR counts as unset.
std::string TempFolderText() {
    const char* env = std::getenv("TMPDIR");
    return env && *env ? std::string(env) : std::string("/tmp");
}

std::string SettingsText() {
    if (SettingsKind == ssRegistry) return RegistryHiveFile(HKEY_CURRENT_USER);
    return SettingsLocation;
}

} // namespace

std::string SystemInfoText() {
    std::string out;
    auto line = [&](const std::string& text) { out += text + "\n"; };
    char version[96];
    std::snprintf(version, sizeof version, "v%d.%d%s (build %d)", ProgramVersion.Major, ProgramVersion.Minor,
                  VersionSuffix.c_str(), ProgramVersion.Build);
    line(std::string("Zorvane ") + version);
    line("");
    line("Operating System:");
    struct utsname u {};
    const bool named = ::uname(&u) == 0;
    std::string build = named ? std::string(u.version) : std::string();
    // Keeps an overlong kernel build text from swamping the line.
    if (build.size() > 128) build.resize(128);
    line("   " + (named ? std::string(u.sysname) : std::string("Unknown")) + " " + build);
    int major = 0, minor = 0, patch = 0;
    // Reading stops at the first character that does not fit, so "6.8.0-45-generic" gives 6, 8 and
    // 0. Parts that are absent stay 0.
    if (named) std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "   %d.%d.%d", major, minor, patch);
    line(numbers);
    line("");
    line("Processor: ");
    // Counts the configured processors, including any that are offline; the number is shown only
    // when it is above one.
    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    line("   " + ProcessorName() + (processors > 1 ? " (" + std::to_string(processors) + ")" : std::string()));
    line("");
    line("Memory:");
    std::string meminfo;
    try {
        meminfo = ReadWholeFile("/proc/meminfo", 1u << 20);
    } catch (const std::exception&) {
    }
    // The question marks appear when the memory file could not be read or was empty. If only a
    // single entry is missing, its amount shows as "0MB".
    auto amount = [&](const char* caption, uint64_t bytes, bool known) {
        line(std::string("   ") + caption + (known ? FormatMegabytes(bytes) : std::string("???")));
    };
    const bool haveMem = !meminfo.empty();
    amount("Physical: ", MemInfoBytes(meminfo, "MemTotal"), haveMem);
    amount("Avail. Physical: ", MemInfoBytes(meminfo, "MemAvailable"), haveMem);
    amount("Page File: ", MemInfoBytes(meminfo, "SwapTotal"), haveMem);
    amount("Avail. Page File: ", MemInfoBytes(meminfo, "SwapFree"), haveMem);
    const uint64_t virtualBytes = VirtualBytes();
    const uint64_t used = UsedVirtualBytes();
    amount("Virtual: ", virtualBytes, true);
    // The amounts are unsigned, so use above the limit has to be caught here or the difference
    // would wrap to a huge number.
    amount("Avail. Virtual: ", virtualBytes > used ? virtualBytes - used : 0, true);
    line("");
    line("Directories:");
    line("   System: /usr/lib/");
    line("   Windows: /");
    line("   Temp: " + TempFolderText());
    line("");
    line("   Exe: " + ProgramFolder());
    line("   AppData: " + DataFolder);
    line("   Settings: " + SettingsText());
    return out;
}

// ---- The archive -------------------------------------------------------------------------------

void ExportEverything(const std::string& zipFile, const TSettingsSources& sources, const TExportEverything& what) {
    // Declared first so that it is destroyed last: the archive object is gone before the folder
    // with its source files is deleted.
    TPrivateWorkFolder work;
    // A new archive starts as an empty file in the work folder: the target
    // appears only when the whole archive is there.
    std::string source = zipFile;
    // A new archive is made private first (it may hold passwords): the save
    // keeps the mode of the file it replaces. It goes again when the export fails.
    std::string placeholder;
    if (!FileExists(zipFile)) {
        source = work.Path() + "empty.zip";
        WriteFileAtomically(source, {});
        // O_EXCL makes creation fail if something has appeared under this name since the check
        // above. The error is raised before the cleanup object exists, so a file this call did not
        // create is not removed.
        const int fd = ::open(zipFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw EOSError("Cannot create file \"" + zipFile + "\"", errno);
        ::close(fd);
        placeholder = zipFile;
    }
    // Deletes the placeholder on every way out by exception. For an archive that existed before,
    // the path is empty and the file is left alone.
    struct TPlaceholder {
        std::string path;
        ~TPlaceholder() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } pending{placeholder};
    std::unique_ptr<TZipArchive> zip;
    try {
        // Reading and writing are separate: the archive is opened from the source, which may be
        // the empty file in the work folder, while the save always goes to the requested name.
        zip = std::make_unique<TZipArchive>(source, [zipFile] { return MakeReplacingFileStream(zipFile); });
    } catch (const EContainerError& e) {
        throw EZVException(zipFile + " does not appear to be a valid zip archive (" + e.what() + ")");
    }
    // Drops the members of an earlier export, so none is doubled and none stays behind when this
    // run does not write it. Other members of an existing archive are kept. Each index is looked
    // up just before its deletion, as a deletion may shift the rest.
    for (const char* member : {PrefsMemberName, SessionsMemberName, RulesMemberName, SysInfoMemberName})
        if (const int64_t index = zip->Find(member); index >= 0) zip->Delete(static_cast<size_t>(index));

    const int64_t now = static_cast<int64_t>(::time(nullptr));
    // Adds a member only if its writer produced a file, which is how an empty choice of sessions
    // or rules leaves that member out.
    auto add = [&](const char* member) {
        const std::string path = work.Path() + member;
        if (FileExists(path)) zip->AddFile(member, path, now, 0);
    };
    // Support mode overrides the request for passwords, and both the preferences and the sessions
    // follow this one value.
    const bool withPasswords = what.WithPasswords && !what.SupportMode;
    WritePreferences(work.Path() + PrefsMemberName, sources, withPasswords);
    add(PrefsMemberName);
    if (sources.Sessions) {
        ExportSessions(work.Path() + SessionsMemberName, false, *sources.Sessions, what.Sessions, !withPasswords);
        add(SessionsMemberName);
    }
    if (sources.Rules) {
        TParameterList sets;
        sources.Rules->GetSets(sets);
        ExportRules(work.Path() + RulesMemberName, false, sets, what.Rules);
        add(RulesMemberName);
    }
    if (what.SupportMode) {
        WriteFileAtomically(work.Path() + SysInfoMemberName, SystemInfoText());
        add(SysInfoMemberName);
    }
    try {
        zip->Save();
    } catch (const EContainerError& e) {
        throw EZVException("Unable to write " + zipFile + ": " + e.what());
    }
    // Reached only after a successful save; from here on the file is the finished archive and must
    // not be deleted.
    pending.path.clear();
}

void ExportSupportPackage(const std::string& zipFile, const TSettingsSources& sources) {
    TExportEverything what;
    what.SupportMode = true;
    if (sources.Sessions) what.Sessions = ExportableSessions(*sources.Sessions);
    if (sources.Rules) {
        TParameterList sets;
        sources.Rules->GetSets(sets);
        // These are positions in the list just fetched, and ExportEverything fetches the sets
        // again, so the rules must not change between the two calls.
        for (size_t i = 0; i < sets.Items.size(); ++i)
            what.Rules.push_back(i);
    }
    ExportEverything(zipFile, sources, what);
}
