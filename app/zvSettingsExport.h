// The settings export: the preferences, sessions and rules sets written to
// one zip archive (the settings archive, and the support package with a
// system description), or chosen sessions or rules sets to a sessions or
// rules file of their own, new or merged into an existing one.
#pragma once

#include "zvExceptions.h"
#include "zvParamList.h"

#include <cstdint>
#include <string>
#include <vector>

class TZVPreferences;
class TSessionManager;
class TRulesManager;
class TZVSettings;

// The members of the settings archive, stored without folders.
inline constexpr char PrefsMemberName[] = "Prefs.xml";
inline constexpr char SessionsMemberName[] = "Sessions.xml";
inline constexpr char RulesMemberName[] = "Rules.xml";
inline constexpr char SysInfoMemberName[] = "SysInfo.txt";

inline constexpr char DefaultSettingsArchiveName[] = "ZV Settings.zip";
inline constexpr char DefaultSupportArchiveName[] = "ZV Support.zip";

// The keys of the menus, toolbars and plug-ins, which the program's own
// store keeps beside the preferences when it is the registry layer.
extern const char* const MenuSettingsKeys[4];
extern const char* const PluginSettingsKey;

// A folder of mode 0700 inside the run's private temporary folder, deleted
// with its content when the object goes. Raises EZVException
// "Unable to create temporary folder "..."" when it cannot be made.
class TPrivateWorkFolder {
public:
    TPrivateWorkFolder();
    ~TPrivateWorkFolder();
    TPrivateWorkFolder(const TPrivateWorkFolder&) = delete;
    TPrivateWorkFolder& operator=(const TPrivateWorkFolder&) = delete;
    // With a trailing "/".
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Copies the values of key and of all its subkeys, kind by kind (boolean,
// text, integer, binary), from one store to another; a key without values
// is not made in the target, other kinds and values that fail are skipped.
void CopySettingsTree(TZVSettings& from, TZVSettings& to, const std::string& key);

// Where the export takes what it writes.
struct TSettingsSources {
    TZVPreferences* Prefs = nullptr;
    TSessionManager* Sessions = nullptr;
    TRulesManager* Rules = nullptr;
    // The program's own store and its kind (ssRegistry adds the menu,
    // toolbar and plug-in keys to the preferences).
    TZVSettings* Store = nullptr;
    uint8_t StoreKind = 0;
};
// The program's: Preferences, the global managers and the global store.
TSettingsSources ProgramSettingsSources();

// One session of the export list.
struct TExportSession {
    std::string Name;
    int32_t Kind = 1; // 1 own, 2 shared
    bool operator==(const TExportSession&) const = default;
};
// The sessions offered: own ones but the untitled one, then shared ones but
// the untitled and the default one, each group sorted by name.
std::vector<TExportSession> ExportableSessions(const TSessionManager& sessions);
// "name (file types)" of each entry of a rules list, in list order.
std::vector<std::string> RulesCaptions(const TParameterList& sets);

// Writes the chosen sessions, in order, to file (binary for ".zvse" and
// ".zvs", else XML). With update, an existing file is read first and a
// session of the same name in it takes the new settings. Shared sessions
// become own sessions of the file. Nothing is written when none is chosen.
// withoutPasswords: FTP addresses lose their passwords.
void ExportSessions(const std::string& file, bool update, const TSessionManager& sessions,
                    const std::vector<TExportSession>& chosen, bool withoutPasswords = false);
// Writes the chosen entries of sets (indexes, in order) to file (binary for
// ".zvru", else XML). With update, an existing file is read first and its
// first set of the same class and name (ignoring case) takes the new
// settings; others are appended. Nothing is written when none is chosen.
void ExportRules(const std::string& file, bool update, const TParameterList& sets,
                 const std::vector<size_t>& chosen);
// The preferences as a settings document; every stored secret (site
// passwords, the proxy password, the scramble key) only withPasswords.
void WritePreferences(const std::string& file, const TSettingsSources& sources, bool withPasswords);

// "(bytes / 1024 + 1023) / 1024" followed by "MB".
std::string FormatMegabytes(uint64_t bytes);
// The text of SysInfo.txt.
std::string SystemInfoText();

struct TExportEverything {
    bool WithPasswords = false;
    bool SupportMode = false;
    std::vector<TExportSession> Sessions;
    std::vector<size_t> Rules; // indexes into the sources' rules list
};
// Writes the settings archive: its four members are replaced (SysInfo.txt
// only written in support mode), any other member stays. The archive is
// written beside its place and renamed over it; the work folder goes in
// every case.
void ExportEverything(const std::string& zipFile, const TSettingsSources& sources, const TExportEverything& what);
// The support package: everything, no passwords, the system description.
void ExportSupportPackage(const std::string& zipFile, const TSettingsSources& sources);
