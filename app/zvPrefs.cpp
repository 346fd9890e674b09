/*
 * Holds the program's preferences in memory and moves them to and from a settings store, one store
 * key per section. Plain values go through field tables that drive both reading and writing;
 * fonts, sync presets, lists and passwords have code of their own. Defaults come first, then Load
 * overlays what the store holds, so a missing value keeps what was there. The Save methods each
 * write one section and report store errors, while a refused password is thrown to the caller.
 * Passwords go to the secret keeper for the program's own store and are scrambled into any other.
 */
#include "zvPrefs.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <exception>
#include <variant>

// LoadFTP falls back to this key when the store names none, and SaveFTP stores a key only when it
// differs. Changing the text would make passwords already stored that way unreadable.
const char* const DefaultScrambleKey = "Zq7Lm2Rx9Tc4V";

// LoadFolderViewer copies ListingFont here after reading it.
TFontSpec SharedListingFont;

namespace {

using P = TZVPreferences;

// A damaged store must not flood a menu or a list; no one keeps this many by hand.
constexpr size_t kMaxListValues = 4096;
// The scrambling key comes from the store: bound what we accept.
constexpr size_t kMaxScrambleKeyLength = 256;

// Both the load and the save side use these paths, so a changed path leaves the settings already
// stored under the old one unread.
const char* const kSettingsKey = "\\Settings";
const char* const kFolderViewerKey = "\\FolderViewer";
const char* const kFileViewerKey = "\\FileViewer";
const char* const kFTPKey = "\\FTP";
const char* const kFTPPasswordsKey = "\\FTP\\Passwords";
const char* const kWebEquivKey = "\\FTP\\WebEquiv";
const char* const kSnapshotKey = "\\Snapshot";
const char* const kScriptingKey = "\\Scripting";
const char* const kOpenWithKey = "\\OpenWith";
const char* const kOpenWithMenuKey = "\\OpenWith\\Menu";
const char* const kFiltersKey = "\\Filters";

// SaveGeneral deletes a colour that equals its entry here, so a changed default also reaches users
// who had kept the old one.
constexpr std::array<TColor, 16> kDefaultCustomColors = {
    0xE9E9E9, 0xFBE9E9, 0xE9FBE9, 0xFBFBE9, 0xE9E9FB, 0xFBE9FB, 0xE9FBFB, 0xFBFBFB,
    0xE0E0E0, 0xF8EDED, 0xEDF8ED, 0xF8F8ED, 0xEDEDF8, 0xF8EDF8, 0xEDF8F8, 0xF8F8F8,
};

// The position is the style index, stored under the names Text0 to Text4. SetDefaults parses these
// texts the same way as stored ones.
constexpr std::array<const char*, 5> kDefaultTextStyles = {
    "$000000;$FFFFFF", "$FF0000;$FFF0F0", "$0000FF;$F0F0FF", "$0000FF;$F0F0FF", "$808000;$A8FFFF;I",
};

// SaveFilters stores nothing while the list equals this one in content and order, so users who
// never changed it follow any edit made here.
constexpr std::array<const char*, 5> kDefaultFilters = {
    "All files (*.*)",
    "C++ source (*.cpp;*.hpp;*.c;*.h)",
    "Delphi source (*.pas;*.dfm;*.dpr;*.inc)",
    "HTML source (*.htm;*.html;*.xml;*.jpg;*.gif;*.png)",
    "Java source (*.java;*.jj;*.jjt)",
};

// ---- Field tables: one row per plainly stored value, in the section's read order.

enum TSaver : uint8_t {
    svNone, // only read; changed by editing the store
    // From here on, each tag belongs to the one Save method that passes it to WriteFields.
    svGeneral,
    svConfigMode,
    svSyncOptions,
    svFolderViewer,
    svFileViewer,
    svFTP,
    svSnapshot,
    svScripting,
};

using TFieldRef =
    std::variant<bool P::*, uint8_t P::*, uint16_t P::*, int32_t P::*, std::string P::*, TtwMaskSet P::*>;

// Ties a value's name in the store to a member of the preferences. The member's type decides which
// store call reads and writes it, so a row needs no type of its own.
struct TPrefField {
    const char* Key;
    TFieldRef Field;
    TSaver SavedBy;
};

// A new row is loaded at once and saved by the method its tag names. It also needs a default in
// SetDefaults, since a value missing from the store leaves the field untouched. ConfigMode and
// SyncInteractive carry their own tags so that SaveGeneral leaves them alone.
const TPrefField kSettingsFields[] = {
    {"AllowMultipleViewers", &P::AllowMultipleViewers, svGeneral},
    {"AllowMultiInstances", &P::AllowMultiInstances, svGeneral},
    {"ShowOnStartup", &P::ShowOnStartup, svGeneral},
    {"FileOnlyCompare", &P::FileOnlyCompare, svGeneral},
    {"ConfigMode", &P::ConfigMode, svConfigMode},
    {"FileOnlySkipOnMismatch", &P::FileOnlySkipOnMismatch, svGeneral},
    {"AudibleNotice", &P::AudibleNotice, svGeneral},
    {"LastCompareType", &P::LastCompareType, svGeneral},
    {"LastSync", &P::LastSync, svGeneral},
    {"LastPathType", &P::LastPathType, svGeneral},
    {"Recycle", &P::Recycle, svGeneral},
    {"SyncUseSelection", &P::SyncUseSelection, svGeneral},
    {"SyncCreateEmpty", &P::SyncCreateEmpty, svGeneral},
    {"SyncDisplayFilters", &P::SyncDisplayFilters, svGeneral},
    {"SyncInteractive", &P::SyncInteractive, svSyncOptions},
    {"OldCopyMethod", &P::OldCopyMethod, svNone},
    {"StripCDReadonly", &P::StripCDReadonly, svGeneral},
    {"CopyACLs", &P::CopyACLs, svNone},
    {"UseIndy9", &P::UseIndy9, svGeneral},
    {"ConfirmFileCopy", &P::ConfirmFileCopy, svGeneral},
    {"ConfirmFileMove", &P::ConfirmFileMove, svGeneral},
    {"ConfirmFileDelete", &P::ConfirmFileDelete, svNone},
    {"ConfirmFolderCreate", &P::ConfirmFolderCreate, svGeneral},
    {"ConfirmReadonly", &P::ConfirmReadonly, svGeneral},
    {"ConfirmOverwriteSysFile", &P::ConfirmOverwriteSysFile, svGeneral},
    {"ConfirmMoveOverExisting", &P::ConfirmMoveOverExisting, svGeneral},
    {"ConfirmCopyOverNewer", &P::ConfirmCopyOverNewer, svGeneral},
    {"ConfirmContentCompare", &P::ConfirmContentCompare, svGeneral},
    {"ConfirmFileCompare", &P::ConfirmFileCompare, svGeneral},
    {"SafeDeleteConfirm", &P::SafeDeleteConfirm, svNone},
    {"BackupOnCopy", &P::BackupOnCopy, svGeneral},
    {"BackupOnSave", &P::BackupOnSave, svGeneral},
    {"BackupMask", &P::BackupMask, svGeneral},
    {"BackupPath", &P::BackupPath, svGeneral},
    {"BackupOption", &P::BackupOption, svNone},
    {"WalkMode", &P::WalkMode, svGeneral},
    {"WalkBeep", &P::WalkBeep, svGeneral},
    {"WalkConfirm", &P::WalkConfirm, svGeneral},
    {"WalkSection", &P::WalkSection, svGeneral},
    {"WalkSelect", &P::WalkSelect, svGeneral},
    {"Walk1Folder", &P::Walk1Folder, svGeneral},
    {"ArchiveMasks", &P::ArchiveMasks, svGeneral},
    {"AutoSave", &P::AutoSave, svGeneral},
    {"BeepType", &P::BeepType, svGeneral},
    {"LogFile", &P::LogFile, svGeneral},
    {"LogMode", &P::LogMode, svGeneral},
    {"NoCommaInRules", &P::NoCommaInRules, svNone},
    {"SharedSessions", &P::SharedSessions, svGeneral},
    {"Hints", &P::Hints, svGeneral},
    {"StreamCacheSize", &P::StreamCacheSize, svGeneral},
    {"ViewersInExplorer", &P::ViewersInExplorer, svGeneral},
    {"MRUSize", &P::MRUSize, svGeneral},
    {"FullArchiveCompare", &P::FullArchiveCompare, svNone},
    {"AutoComplete", &P::AutoComplete, svNone},
    {"DisableZVSSAssoc", &P::DisableZVSSAssoc, svNone},
    {"SccSilentCheckout", &P::SccSilentCheckout, svGeneral},
    {"BinaryBufferSize", &P::BinaryBufferSize, svNone},
};

// SelectedBG, StripeColor and UseStripes also occur in the file viewer's table. The names need to
// be unique only within a section, and the Main and Viewer members keep the two apart.
const TPrefField kFolderViewerFields[] = {
    {"MatchingColor", &P::MatchingColor, svFolderViewer},
    {"OlderThanColor", &P::OlderThanColor, svFolderViewer},
    {"OrphanColor", &P::OrphanColor, svFolderViewer},
    {"NewerColor", &P::NewerColor, svFolderViewer},
    {"OlderColor", &P::OlderColor, svFolderViewer},
    {"FolderStampColor", &P::FolderStampColor, svFolderViewer},
    {"BGColor", &P::BGColor, svFolderViewer},
    {"SelectedBG", &P::MainSelectedBG, svFolderViewer},
    {"StripeColor", &P::MainStripeColor, svFolderViewer},
    {"LogColor", &P::LogColor, svFolderViewer},
    {"ClassicIcons", &P::ClassicIcons, svFolderViewer},
    {"UseStripes", &P::MainUseStripes, svFolderViewer},
    {"ColoredFolders", &P::ColoredFolders, svFolderViewer},
    {"DisplayFilterStyle", &P::DisplayFilterStyle, svFolderViewer},
    {"DisplayFilters", &P::DisplayFilters, svFolderViewer},
    {"ShowEmpties", &P::ShowEmpties, svFolderViewer},
    {"SimilarAreExact", &P::SimilarAreExact, svFolderViewer},
    {"HalfHourTimezones", &P::HalfHourTimezones, svNone},
};

// Names must match the stored ones letter for letter, so even the spelling CopyBothSeperator has
// to stay. Font and the Text styles are missing here because they need converting.
const TPrefField kFileViewerFields[] = {
    {"ComparePriority", &P::ComparePriority, svFileViewer},
    {"ContextLines", &P::ContextLines, svFileViewer},
    {"CopyBothOverUnder", &P::CopyBothOverUnder, svFileViewer},
    {"CopyBothSeperator", &P::CopyBothSeperator, svNone},
    {"DetailsOnTop", &P::DetailsOnTop, svNone},
    {"MissingColor", &P::MissingColor, svFileViewer},
    {"Crosshatch", &P::Crosshatch, svFileViewer},
    {"NotDifferentFG", &P::NotDifferentFG, svFileViewer},
    {"OpenToFirstDiff", &P::OpenToFirstDiff, svFileViewer},
    {"HideVScroll", &P::HideVScroll, svNone},
    {"SaveState", &P::SaveState, svFileViewer},
    {"SpaceIndent", &P::SpaceIndent, svFileViewer},
    {"SelectedBG", &P::ViewerSelectedBG, svFileViewer},
    {"StateFlags", &P::StateFlags, svFileViewer},
    {"StripeColor", &P::ViewerStripeColor, svFileViewer},
    {"UseStripes", &P::ViewerUseStripes, svFileViewer},
    {"VisSpace", &P::VisSpace, svNone},
    {"VisTab", &P::VisTab, svNone},
    {"VisFill", &P::VisFill, svNone},
    {"VisLF", &P::VisLF, svNone},
    {"VisCRLF", &P::VisCRLF, svNone},
    {"VisCR", &P::VisCR, svNone},
    {"VisCRCRLF", &P::VisCRCRLF, svNone},
    {"AsWebPageMasks", &P::AsWebPageMasks, svFileViewer},
    {"IgnoreUnicodeErrors", &P::IgnoreUnicodeErrors, svFileViewer},
    {"ReadonlyOnError", &P::ReadonlyOnError, svFileViewer},
    {"KeepReadonlyOnSave", &P::KeepReadonlyOnSave, svFileViewer},
    {"MaxFileChunks", &P::MaxFileChunks, svNone},
    {"SambaSafeSave", &P::SambaSafeSave, svNone},
};

// ProxyPassword, ScrambleKey and KeepAliveCommands are left to LoadFTP, as they need checking or
// decoding. KeepAliveCommands is only read, like the svNone rows.
const TPrefField kFTPFields[] = {
    {"AutoReconnect", &P::AutoReconnect, svFTP},
    {"DetailedTimestamps", &P::DetailedTimestamps, svFTP},
    {"FTPStripVMSVersions", &P::FTPStripVMSVersions, svFTP},
    {"PromptOnInitialFTP", &P::PromptOnInitialFTP, svFTP},
    {"LastDontSave", &P::LastDontSave, svFTP},
    {"EMail", &P::EMail, svFTP},
    {"LinkResolution", &P::LinkResolution, svFTP},
    {"TransferType", &P::TransferType, svFTP},
    {"ASCIIMasks", &P::ASCIIMasks, svFTP},
    {"ListOpts", &P::ListOpts, svFTP},
    {"ListOptions", &P::ListOptions, svFTP},
    {"NameMangling", &P::NameMangling, svFTP},
    {"PASVMode", &P::PASVMode, svFTP},
    {"UseFirewall", &P::UseFirewall, svFTP},
    {"ProxyHost", &P::ProxyHost, svFTP},
    {"ProxyUsername", &P::ProxyUsername, svFTP},
    {"ProxyPort", &P::ProxyPort, svFTP},
    {"ProxyType", &P::ProxyType, svFTP},
    {"NoMDTM", &P::NoMDTM, svNone},
    {"Timeout", &P::Timeout, svFTP},
    {"AfterLogin", &P::AfterLogin, svFTP},
    {"UseCompression", &P::UseCompression, svFTP},
    {"KeepAliveInterval", &P::KeepAliveInterval, svNone},
};

// ExpandArchives has no row because LoadSnapshot must also accept its older name.
const TPrefField kSnapshotFields[] = {
    {"CRC", &P::CRC, svSnapshot},
    {"StoreVersion", &P::StoreVersion, svSnapshot},
    {"UseFilters", &P::UseFilters, svSnapshot},
};

const TPrefField kScriptingFields[] = {
    {"BeepWhenDone", &P::BeepWhenDone, svScripting},
    {"CloseWhenDone", &P::CloseWhenDone, svScripting},
    {"SharedPath", &P::SharedPath, svScripting},
};

// Calls read only when the value exists; a value that cannot be read keeps
// what the field held.
template <class Read> void ReadIfPresent(TZVSettings& store, const std::string& name, Read&& read) {
    // The try surrounds a single value, so one damaged entry costs that entry and the rest of the
    // section still loads.
    try {
        if (store.ValueExists(name)) read();
    } catch (const std::exception&) {
    }
}

// Visiting the member pointer turns the row into a typed field; the branches below are chosen at
// compile time for each type in TFieldRef. The order matters, as the last branch takes whatever is
// left as an integer.
void ReadField(TZVSettings& store, P& prefs, const TPrefField& f) {
    ReadIfPresent(store, f.Key, [&] {
        std::visit(
            [&](auto member) {
                auto& field = prefs.*member;
                using T = std::remove_reference_t<decltype(field)>;
                // Integers are narrowed without a range check: a stored 257 becomes 1 in a uint8_t
                // field.
                if constexpr (std::is_same_v<T, bool>)
                    field = store.ReadBool(f.Key);
                else if constexpr (std::is_same_v<T, std::string>)
                    field = store.ReadString(f.Key);
                else if constexpr (std::is_same_v<T, TtwMaskSet>)
                    field.SetText(store.ReadString(f.Key)); // an empty text gives no masks
                else
                    field = static_cast<T>(store.ReadInteger(f.Key)); // stored into the field's width
            },
            f.Field);
    });
}

// The mirror of ReadField; the two chains must treat each type alike or a value would not survive
// a save and a load. Nothing is caught here, so a failing write ends the whole section in
// SaveSection.
void WriteField(TZVSettings& store, const P& prefs, const TPrefField& f) {
    std::visit(
        [&](auto member) {
            const auto& field = prefs.*member;
            using T = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_same_v<T, bool>)
                store.WriteBool(f.Key, field);
            else if constexpr (std::is_same_v<T, std::string>)
                store.WriteString(f.Key, field);
            else if constexpr (std::is_same_v<T, TtwMaskSet>)
                store.WriteString(f.Key, field.GetText());
            else
                store.WriteInteger(f.Key, static_cast<int32_t>(field));
        },
        f.Field);
}

// Reads all rows whatever their tag, svNone included. The array length is deduced, so a table can
// grow without a count to maintain.
template <size_t N> void ReadFields(TZVSettings& store, P& prefs, const TPrefField (&table)[N]) {
    for (const auto& f : table)
        ReadField(store, prefs, f);
}

// Writes just the rows that carry the given tag: SaveConfigMode, for instance, picks the single
// ConfigMode row out of kSettingsFields.
template <size_t N>
void WriteFields(TZVSettings& store, const P& prefs, const TPrefField (&table)[N], TSaver saver) {
    for (const auto& f : table)
        if (f.SavedBy == saver) WriteField(store, prefs, f);
}

// A null store means the program's own. With neither there it throws: SaveSection turns that into
// a report, whereas Load lets it reach its caller.
TZVSettings& StoreOrGlobal(TZVSettings* store) {
    if (store) return *store;
    if (GlobalSettings) return *GlobalSettings;
    throw ESettingsError("No settings store");
}

// Runs one section's writes; a store error ends the section and is reported.
// A refused password is the caller's to show, so it passes through.
template <class Write> void SaveSection(TZVSettings* store, const char* keyPath, Write&& write) {
    // Finding the store and opening the key are inside the try as well, so a missing store is
    // reported like a failed write.
    try {
        TZVSettings& s = StoreOrGlobal(store);
        TSettingsKeyGuard key(s, keyPath);
        write(s);
        key.Close();
    } catch (const EPasswordScrambleError&) {
        throw;
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
}

// Ordered (name, text) pairs of one key.
using TNamedTexts = std::vector<std::pair<std::string, std::string>>;

// Run before a list is rewritten, so that entries the user removed do not linger in the store. The
// names are collected first, which keeps the deleting apart from the enumeration.
void DeleteAllValues(TZVSettings& store) {
    TStringList names;
    store.GetValueNames(names);
    for (const auto& name : names)
        store.DeleteValue(name);
}

// All values of the open key as (name, text), skipping those that cannot be read.
TNamedTexts ReadAllStrings(TZVSettings& store) {
    TStringList names;
    store.GetValueNames(names);
    // Keeps the first 4096 names in the order the store gave them; the rest are ignored.
    if (names.size() > kMaxListValues) names.resize(kMaxListValues);
    TNamedTexts result;
    for (const auto& name : names) {
        try {
            result.emplace_back(name, store.ReadString(name));
        } catch (const std::exception&) {
        }
    }
    return result;
}

// The string items of a parameter list, in order.
TNamedTexts StringItems(const TParameterList& list) {
    TNamedTexts items;
    for (const auto& item : list.Items)
        if (auto* text = dynamic_cast<const TStringParameter*>(item.get()))
            items.emplace_back(text->Name, text->Value);
    // The result is a copy, which lets Load call SetString on FTPPasswords while it walks the
    // items.
    return items;
}

// Splits at semicolons and drops empty pieces: "NOOP;;PWD" gives NOOP and PWD, and an empty text
// gives no items.
TStringList SplitKeepAlive(const std::string& text) {
    TStringList items;
    size_t start = 0;
    while (start <= text.size() && items.size() < kMaxListValues) {
        size_t end = text.find(';', start);
        // The last piece has no semicolon and runs to the end. Then start becomes size + 1, which
        // ends the loop: for "NOOP;PWD", of length 8, start goes 0, 5, 9.
        if (end == std::string::npos) end = text.size();
        if (end > start) items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// An empty key must not get through, because scrambling takes positions modulo the key length. A
// rejected key leaves LoadFTP with the default one.
bool ValidScrambleKey(const std::string& key) {
    return !key.empty() && key.size() <= kMaxScrambleKeyLength;
}

} // namespace

// ---- Compound values

std::string SyncOptionsToText(const TSyncPreset& preset) {
    // One digit per action, then three flags. ParseSyncOptions looks for the flags at positions 7,
    // 8 and 9, so seven digits have to come before them.
    std::string text;
    // Clamping to 9 keeps every action one character wide; an action of 12 is written as 9 and the
    // flags stay in place.
    for (uint8_t action : preset.Actions)
        text += static_cast<char>('0' + std::min<uint8_t>(action, 9));
    for (uint8_t flag : {preset.CreateEmpty, preset.OnlyVisible, preset.JustSelection})
        text += flag ? '1' : '0';
    return text;
}

// Splits a stored text such as <2MP,W"/tmp">prog into its options and the command: Accepts 2,
// MultipleInstances set, PathDelimiter a comma, WorkingFolder /tmp and CommandLine prog. A text
// that does not start with "<" is taken as the command as it stands.
TOpenWithRec::TOpenWithRec(const std::string& description, const std::string& commandLine)
    : Description(description), CommandLine(commandLine) {
    if (commandLine.empty() || commandLine[0] != '<') return;
    size_t close = std::string::npos;
    bool quoted = false;
    // Looks for the ">" that ends the options, passing over those within quotes. A doubled quote
    // flips the state twice and so leaves it unchanged.
    for (size_t i = 1; i < commandLine.size(); ++i) {
        if (commandLine[i] == '"')
            quoted = !quoted;
        else if (commandLine[i] == '>' && !quoted) {
            close = i;
            break;
        }
    }
    // Without a closing ">" the text is no option prefix, and CommandLine keeps all of it from the
    // initializer.
    if (close == std::string::npos) return;
    const std::string options = commandLine.substr(1, close - 1);
    CommandLine = commandLine.substr(close + 1);

    // One character, or a quoted text in which "" stands for one quote.
    auto takeItem = [&](size_t& i) {
        std::string item;
        // A letter at the very end of the options has no item and gets an empty text.
        if (i >= options.size()) return item;
        // Since i is a reference, moving it here makes the option loop carry on behind the item.
        if (options[i] != '"') return std::string(1, options[i++]);
        // Starts after the opening quote and leaves i just past the closing one. The item "a""b"
        // yields a"b, and a text that is never closed runs to the end of the options.
        for (++i; i < options.size(); ++i) {
            if (options[i] == '"') {
                if (i + 1 < options.size() && options[i + 1] == '"') {
                    item += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            } else
                item += options[i];
        }
        return item;
    };
    for (size_t i = 0; i < options.size();) {
        // Letters count in either case. The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(options[i++])));
        switch (c) {
        case '1':
        case '2':
        case '3':
            Accepts = static_cast<uint8_t>(c - '0');
            break;
        case 'M':
            MultipleInstances = true;
            break;
        case 'X':
            WaitForPrevious = true;
            break;
        case 'R':
            Refresh = true;
            break;
        case 'P':
            PathDelimiter = takeItem(i);
            break;
        case 'W':
            WorkingFolder = takeItem(i);
            break;
        // Unknown characters are skipped one by one, so they do not spoil the options after them.
        default:
            break;
        }
    }
}

// Builds the text the constructor parses, so the two must change together. An option is written
// only when it differs from the plain case, which leaves a simple entry as its bare command line.
std::string TOpenWithRec::StoredCommandLine() const {
    // Doubles the quotes inside the text, the form takeItem turns back into single ones.
    auto quote = [](const std::string& text) {
        std::string q = "\"";
        for (char c : text)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string options;
    if (Accepts != 1) options += static_cast<char>('0' + Accepts);
    if (MultipleInstances) options += 'M';
    if (WaitForPrevious) options += 'X';
    if (Refresh) options += 'R';
    if (!PathDelimiter.empty()) {
        // A lone quote or ">" would be read as the start of a text or the end of the options.
        bool plain = PathDelimiter.size() == 1 && PathDelimiter != "\"" && PathDelimiter != ">";
        // A delimiter ";" is written as P; while ">" becomes P">" and a delimiter of two or more
        // characters is quoted as well.
        options += "P" + (plain ? PathDelimiter : quote(PathDelimiter));
    }
    if (!WorkingFolder.empty()) options += "W" + quote(WorkingFolder);
    // A command line that itself starts with "<" needs an empty prefix so it is not read as options.
    if (options.empty() && (CommandLine.empty() || CommandLine[0] != '<')) return CommandLine;
    // With no options, a command "<x" is stored as "<><x": the constructor ends the empty options
    // at the first ">" and gets "<x" back.
    return "<" + options + ">" + CommandLine;
}

// ---- Password scrambling

bool CanScramblePassword(const std::string& text, const std::string& key) {
    // The loop below takes positions modulo the key length, which an empty key would turn into a
    // division by zero.
    if (key.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The key repeats along the text, exactly as in ScramblePassword. Both must compute the
        // same x, or this check would pass characters that the scrambling cannot restore.
        unsigned x = static_cast<unsigned char>(text[i]) ^ static_cast<unsigned char>(key[i % key.size()]);
        // 223 would be stored as NUL; 255 reads back as a different character.
        if (x == 223 || x == 255) return false;
    }
    return true;
}

// Works in both directions and keeps the length, so an empty text stays empty. Encoding refuses
// what would not read back, while decoding accepts any bytes. Decoding needs the key that was used
// for encoding.
std::string ScramblePassword(const std::string& text, bool encode, const std::string& key) {
    if (key.empty()) throw EPasswordScrambleError("The password scrambling key is empty");
    if (encode && !CanScramblePassword(text, key))
        throw EPasswordScrambleError("The password holds a character that cannot be stored scrambled");
    std::string result(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned c = static_cast<unsigned char>(text[i]);
        unsigned k = static_cast<unsigned char>(key[i % key.size()]);
        // Adding 223 undoes adding 32, as the two sum to 255. For c 65 and k 75 the XOR gives 10,
        // stored as 42; back, (42 + 223) % 255 is 10, and 10 ^ 75 is 65. With wrapping, 240 is
        // stored as 17, and 17 + 223 is 240 again.
        unsigned r = encode ? ((c ^ k) + 32) % 255 : ((c + 223) % 255) ^ k;
        result[i] = static_cast<char>(r);
    }
    return result;
}

// ---- TZVPreferences

TZVPreferences::TZVPreferences() {
    SetDefaults();
}

// Loading leaves a field alone when the store lacks its value, so whatever is set here is what the
// user gets then. A new preference needs its line here as well as its table row. To reload from
// scratch, call this before Load.
void TZVPreferences::SetDefaults() {
    // \Settings
    AllowMultipleViewers = true;
    AllowMultiInstances = true;
    ShowOnStartup = 2;
    FileOnlyCompare = 2;
    ConfigMode = 0;
    FileOnlySkipOnMismatch = false;
    AudibleNotice = false;
    LastCompareType = 2;
    LastSync = 0;
    LastPathType = 1;
    Recycle = true;
    SyncUseSelection = false;
    SyncCreateEmpty = true;
    SyncDisplayFilters = true;
    SyncInteractive = 0;
    // Parsing starts from a fresh preset, because ParseSyncOptions can leave parts of the old one
    // standing. "0002020100" means the actions 0, 0, 0, 2, 0, 2, 0 with CreateEmpty on and the
    // other two flags off.
    SyncRight = TSyncPreset();
    ParseSyncOptions("0002020100", SyncRight);
    SyncLeft = TSyncPreset();
    ParseSyncOptions("0000101100", SyncLeft);
    OldCopyMethod = false;
    StripCDReadonly = false;
    CopyACLs = false;
    UseIndy9 = false; // only the 9x family wanted the older FTP back end
    ConfirmFileCopy = true;
    ConfirmFileMove = true;
    ConfirmFileDelete = true;
    ConfirmFolderCreate = true;
    ConfirmReadonly = true;
    ConfirmOverwriteSysFile = true;
    ConfirmMoveOverExisting = true;
    ConfirmCopyOverNewer = true;
    ConfirmContentCompare = true;
    ConfirmFileCompare = true;
    SafeDeleteConfirm = false;
    BackupOnCopy = false;
    BackupOnSave = false;
    BackupMask = "*.*;$2$4.~$3";
    BackupPath.clear();
    BackupOption.clear();
    WalkMode = 2;
    WalkBeep = false;
    WalkConfirm = true;
    WalkSection = true;
    WalkSelect = false;
    Walk1Folder = true;
    ArchiveMasks.SetText("*.zip;*.gz;*.tgz;*.tar;*.cab;*.jar;*.ear;*.war");
    Tips = {true, true, true, true};
    AutoSave = true;
    BeepType = 0;
    CustomColors = kDefaultCustomColors;
    LogFile.clear();
    LogMode = 1;
    NoCommaInRules = false;
    DialogFont = FontPreferenceToSpec("");
    SharedSessions.clear();
    Hints = true;
    StreamCacheSize = 4194304;
    ViewersInExplorer = true;
    MRUSize = 9;
    FullArchiveCompare = false;
    AutoComplete = true;
    DisableZVSSAssoc = false;
    SccSilentCheckout = false;
    BinaryBufferSize = 65536;

    // \FolderViewer
    ListingFont = FontPreferenceToSpec("");
    MatchingColor = 0x000000;
    OlderThanColor = 0x808000;
    OrphanColor = 0xFF0000;
    NewerColor = 0x0000FF;
    OlderColor = 0x808080;
    FolderStampColor = 0xC0C0C0;
    BGColor = clWindow;
    MainSelectedBG = 0xCCFFCC;
    MainStripeColor = 0xF0F8F0;
    LogColor = 0xCAE0C9;
    ClassicIcons = false;
    MainUseStripes = true;
    ColoredFolders = true;
    DisplayFilterStyle = 0;
    DisplayFilters = 0;
    ShowEmpties = false;
    SimilarAreExact = false;
    HalfHourTimezones = false;

    // \FileViewer
    ComparePriority = 2;
    ContextLines = 6;
    CopyBothOverUnder = true;
    CopyBothSeperator.clear();
    DetailsOnTop = false;
    MissingColor = 0xC0C0C0;
    Crosshatch = true;
    NotDifferentFG = clWindowText;
    OpenToFirstDiff = false;
    HideVScroll = false;
    SaveState = true;
    SpaceIndent = false;
    ViewerSelectedBG = 0xCCFFCC;
    ViewerFont = FontPreferenceToSpec("Courier New;9");
    StateFlags = 0;
    for (size_t i = 0; i < kDefaultTextStyles.size(); ++i)
        SetTextStyle(static_cast<int>(i), kDefaultTextStyles[i]);
    ViewerStripeColor = 0xDFFFE8;
    ViewerUseStripes = false;
    VisSpace = 126;
    VisTab = 187;
    VisFill = 32;
    VisLF = 182;
    VisCRLF = 164;
    VisCR = 171;
    VisCRCRLF = 164;
    AsWebPageMasks.SetText("*.html;*.htm;*.xml;*.php;*.asp;*.jpg;*.gif");
    IgnoreUnicodeErrors = false;
    ReadonlyOnError = false;
    KeepReadonlyOnSave = true;
    MaxFileChunks = 256;
    SambaSafeSave = false;

    // \FTP
    AutoReconnect = false;
    DetailedTimestamps = false;
    FTPStripVMSVersions = false;
    PromptOnInitialFTP = true;
    LastDontSave = false;
    EMail = "guest@";
    LinkResolution = 0;
    // Binary: a Linux server and this side end lines alike, and ASCII only changes CR LF files.
    TransferType = 0;
    ASCIIMasks.SetText(
        "*.bat;*.ini;*.htm;*.html;*.c;*.h;*.cpp;*.php;*.hpp;*.pas;*.cgi;*.conf;*.diz;*.nfo;*.txt;"
        "*.1st;*.java;*.jav;*.py;*.pl;*.css;*.js;*.asp;.htaccess;.htpasswd");
    ListOpts = 0;
    ListOptions.clear();
    NameMangling = 0;
    PASVMode = false;
    UseFirewall = false;
    ProxyHost.clear();
    ProxyUsername.clear();
    ProxyPassword.clear();
    ProxyPort = 21;
    ProxyType = 0;
    NoMDTM = false;
    Timeout = 120;
    AfterLogin.clear();
    UseCompression = false;
    // What a stored "NOOP;PWD" would give. A stored empty text replaces this with an empty list.
    KeepAliveCommands = {"NOOP", "PWD"};
    KeepAliveInterval = 0;
    ScrambleKey = DefaultScrambleKey;

    // \Snapshot
    CRC = true;
    StoreVersion = false;
    ExpandArchives = false;
    UseFilters = true;

    // \Scripting
    BeepWhenDone = false;
    CloseWhenDone = false;
    SharedPath.clear();

    // LoadOpenWith replaces this entry as soon as the store holds any application.
    OpenWith.assign(1, TOpenWithRec("Default application", "xdg-open"));
    Filters.assign(kDefaultFilters.begin(), kDefaultFilters.end());
    // LoadFTPLists sets items without emptying the lists first, so sites from an earlier load are
    // dropped only here.
    FTPPasswords.Clear();
    WebEquivalents.Clear();
}

// An index outside TextStyles is ignored, which lets callers pass one through unchecked.
void TZVPreferences::SetTextStyle(int index, const std::string& text) {
    if (index < 0 || index >= static_cast<int>(TextStyles.size())) return;
    TextStyles[index] = TextToTextStyle(text);
}

// Reads the text that SyncOptionsToText writes. A character that is no digit counts as action 0.
void TZVPreferences::ParseSyncOptions(const std::string& text, TSyncPreset& preset) {
    for (size_t i = 0; i < preset.Actions.size(); ++i) {
        // A text that ends among the actions stops everything: "12" sets the first two actions and
        // leaves the others, the flags and Defined as they were.
        if (i >= text.size()) return;
        char c = text[i];
        preset.Actions[i] = (c >= '0' && c <= '9') ? static_cast<uint8_t>(c - '0') : 0;
    }
    // Only "1" switches a flag on; any other character, or a text too short to reach the position,
    // gives 0.
    auto flag = [&](size_t i) -> uint8_t { return i < text.size() && text[i] == '1' ? 1 : 0; };
    preset.CreateEmpty = flag(7);
    preset.OnlyVisible = flag(8);
    preset.JustSelection = flag(9);
    preset.Defined = 0;
}

namespace {

// Borrowed, not owned: nothing here deletes it. The keeper must live until SetSecretKeeper
// replaces it or passes null.
ISecretKeeper* secretKeeper = nullptr;

// Only the program's own settings keep passwords in the secret service.
ISecretKeeper* KeeperFor(TZVSettings* store) {
    // Null and GlobalSettings mean the same store. Both are tested because SaveAll resolves null
    // to the real pointer before it calls the sections. For any other store, such as an export,
    // the result is null and passwords are scrambled into it.
    return store == nullptr || store == GlobalSettings ? AvailableSecretKeeper() : nullptr;
}

} // namespace

// The proxy password shares the keeper's names with the FTP sites, so this must not be a name that
// a site could have.
const char* const ProxySecretKey = "<proxy>";

void SetSecretKeeper(ISecretKeeper* keeper) {
    secretKeeper = keeper;
}

// Availability is asked anew on each call, so callers take the pointer once and test it for null
// instead of holding on to it.
ISecretKeeper* AvailableSecretKeeper() {
    ISecretKeeper* keeper = secretKeeper;
    return keeper && keeper->Available() ? keeper : nullptr;
}

// Overlays the stored values on the current ones. LoadFTP has to run before LoadFTPLists, since it
// settles the ScrambleKey that decodes the site passwords. Unlike the Save methods, this does not
// report errors itself; those not absorbed for a single value go to the caller.
void TZVPreferences::Load(TZVSettings* store) {
    TZVSettings& s = StoreOrGlobal(store);
    TSettingsBatchGuard batch(s);
    LoadSettings(s);
    LoadFolderViewer(s);
    LoadFileViewer(s);
    LoadFTP(s);
    LoadSnapshot(s);
    LoadScripting(s);
    LoadOpenWith(s);
    LoadFTPLists(s);
    LoadFilters(s);
    batch.End();
    // The settings name the sites whose passwords the service keeps; they
    // are read like the rest, so an export finds them.
    if (ISecretKeeper* keeper = KeeperFor(store)) {
        // A password found in the store wins over the keeper's. The next SaveFTP hands it to the
        // keeper and blanks the stored one.
        if (ProxyPassword.empty()) keeper->Get(ProxySecretKey, ProxyPassword);
        // SaveFTPPasswords stores a site kept by the keeper with an empty text, so an empty
        // password here means that the keeper has to be asked.
        for (const auto& [site, password] : StringItems(FTPPasswords)) {
            std::string kept;
            if (password.empty() && keeper->Get(site, kept)) FTPPasswords.SetString(site, kept);
        }
    }
}

void TZVPreferences::LoadSettings(TZVSettings& s) {
    TSettingsKeyGuard key(s, kSettingsKey);
    ReadFields(s, *this, kSettingsFields);
    ReadIfPresent(s, "SyncRight", [&] {
        std::string text = s.ReadString("SyncRight");
        // An empty text keeps the preset already there instead of being parsed.
        if (!text.empty()) ParseSyncOptions(text, SyncRight);
    });
    ReadIfPresent(s, "SyncLeft", [&] {
        std::string text = s.ReadString("SyncLeft");
        if (!text.empty()) ParseSyncOptions(text, SyncLeft);
    });
    ReadIfPresent(s, "Tip_0", [&] {
        // Bit i of the number is Tips[i]; the bits above the tips are ignored. A stored -11 is
        // 0xFFFFFFF5 and switches on tips 0 and 2.
        uint32_t bits = static_cast<uint32_t>(s.ReadInteger("Tip_0"));
        for (size_t i = 0; i < Tips.size(); ++i)
            Tips[i] = (bits >> i) & 1;
    });
    for (size_t i = 0; i < CustomColors.size(); ++i) {
        std::string name = "CustomColor" + std::to_string(i);
        // A missing value is normal here: SaveGeneral deletes colours that equal their default.
        ReadIfPresent(s, name, [&] { CustomColors[i] = s.ReadInteger(name); });
    }
    ReadIfPresent(s, "Font", [&] { DialogFont = FontPreferenceToSpec(s.ReadString("Font")); });
    // An older setting that named a folder instead of a file: both "/data" and "/data/" become
    // "/data/Shared.zvse". It must follow ReadFields, because a SharedSessions value read there
    // takes precedence.
    ReadIfPresent(s, "SharedDataPath", [&] {
        std::string folder = s.ReadString("SharedDataPath");
        if (SharedSessions.empty() && !folder.empty())
            SharedSessions = folder + (folder.back() == '/' ? "" : "/") + "Shared.zvse";
    });
    key.Close();
}

void TZVPreferences::LoadFolderViewer(TZVSettings& s) {
    TSettingsKeyGuard key(s, kFolderViewerKey);
    ReadIfPresent(s, "Font", [&] { ListingFont = FontPreferenceToSpec(s.ReadString("Font")); });
    // Runs even when no font is stored, so the shared copy then follows the font already held.
    SharedListingFont = ListingFont;
    ReadFields(s, *this, kFolderViewerFields);
    key.Close();
}

void TZVPreferences::LoadFileViewer(TZVSettings& s) {
    TSettingsKeyGuard key(s, kFileViewerKey);
    ReadFields(s, *this, kFileViewerFields);
    ReadIfPresent(s, "Font", [&] { ViewerFont = FontPreferenceToSpec(s.ReadString("Font")); });
    for (size_t i = 0; i < TextStyles.size(); ++i) {
        std::string name = "Text" + std::to_string(i);
        // An empty text is not parsed, so the style keeps its default.
        ReadIfPresent(s, name, [&] {
            std::string text = s.ReadString(name);
            if (!text.empty()) SetTextStyle(static_cast<int>(i), text);
        });
    }
    // Zero or a negative number lifts the limit, in effect, by turning into the largest int32_t.
    if (MaxFileChunks < 1) MaxFileChunks = INT32_MAX;
    key.Close();
}

void TZVPreferences::LoadFTP(TZVSettings& s) {
    TSettingsKeyGuard key(s, kFTPKey);
    // A store without its own key was scrambled with the built-in one.
    ScrambleKey = DefaultScrambleKey;
    // Must be done before ProxyPassword is read below, which is decoded with the result. An empty
    // key or one longer than 256 characters is passed over and the built-in one stays.
    ReadIfPresent(s, "ScrambleKey", [&] {
        std::string stored = s.ReadString("ScrambleKey");
        if (ValidScrambleKey(stored)) ScrambleKey = stored;
    });
    ReadFields(s, *this, kFTPFields);
    ReadIfPresent(s, "ProxyPassword", [&] {
        std::string stored = s.ReadString("ProxyPassword");
        ProxyPassword = stored.empty() ? stored : ScramblePassword(stored, false, ScrambleKey);
    });
    ReadIfPresent(s, "KeepAliveCommands",
                  [&] { KeepAliveCommands = SplitKeepAlive(s.ReadString("KeepAliveCommands")); });
    key.Close();
}

void TZVPreferences::LoadSnapshot(TZVSettings& s) {
    TSettingsKeyGuard key(s, kSnapshotKey);
    ReadFields(s, *this, kSnapshotFields);
    // Older stores hold the flag as ExpandZips; ExpandArchives, read last, wins.
    ReadIfPresent(s, "ExpandZips", [&] { ExpandArchives = s.ReadBool("ExpandZips"); });
    ReadIfPresent(s, "ExpandArchives", [&] { ExpandArchives = s.ReadBool("ExpandArchives"); });
    key.Close();
}

void TZVPreferences::LoadScripting(TZVSettings& s) {
    TSettingsKeyGuard key(s, kScriptingKey);
    ReadFields(s, *this, kScriptingFields);
    key.Close();
}

void TZVPreferences::LoadOpenWith(TZVSettings& s) {
    TSettingsKeyGuard key(s, kOpenWithKey);
    TNamedTexts apps = ReadAllStrings(s);
    key.Close();
    // With nothing stored the current list stays, by default the single entry from SetDefaults.
    // Otherwise the stored entries replace it entirely.
    if (!apps.empty()) {
        OpenWith.clear();
        for (const auto& [name, text] : apps)
            OpenWith.emplace_back(name, text);
    }

    // Shortcuts sit under a second key, found by the same description. An application without one
    // keeps the shortcut it was constructed with.
    TSettingsKeyGuard menu(s, kOpenWithMenuKey);
    for (auto& app : OpenWith)
        ReadIfPresent(s, app.Description,
                      [&] { app.Shortcut = static_cast<uint16_t>(s.ReadInteger(app.Description)); });
    menu.Close();
}

void TZVPreferences::LoadFTPLists(TZVSettings& s) {
    // Uses ScrambleKey as LoadFTP left it, which is never empty after that call. Sites stored with
    // an empty text get an empty password, and Load then asks the keeper for them.
    TSettingsKeyGuard passwords(s, kFTPPasswordsKey);
    for (const auto& [site, stored] : ReadAllStrings(s))
        FTPPasswords.SetString(site, ScramblePassword(stored, false, ScrambleKey));
    passwords.Close();

    TSettingsKeyGuard web(s, kWebEquivKey);
    for (const auto& [root, address] : ReadAllStrings(s))
        WebEquivalents.SetString(root, address);
    web.Close();
}

void TZVPreferences::LoadFilters(TZVSettings& s) {
    TSettingsKeyGuard key(s, kFiltersKey);
    TNamedTexts values = ReadAllStrings(s);
    key.Close();
    // An empty key means the defaults, as SaveFilters leaves it empty for them, so the current
    // list must stay.
    if (values.empty()) return;
    Filters.clear();
    // The value names only number the entries and are dropped; the list takes the order in which
    // the store returned them.
    for (const auto& value : values)
        Filters.push_back(value.second);
}

void TZVPreferences::SaveGeneral(TZVSettings* store) {
    SaveSection(store, kSettingsKey, [&](TZVSettings& s) {
        WriteFields(s, *this, kSettingsFields, svGeneral);
        // The bits above the tips are written as ones. Tips on, off, on, off give 0xFFFFFFF5,
        // stored as -11, which LoadSettings reads back bit by bit.
        uint32_t tips = 0xFFFFFFF0u;
        for (size_t i = 0; i < Tips.size(); ++i)
            if (Tips[i]) tips |= 1u << i;
        s.WriteInteger("Tip_0", static_cast<int32_t>(tips));
        for (size_t i = 0; i < CustomColors.size(); ++i) {
            std::string name = "CustomColor" + std::to_string(i);
            // Deleting matters as much as writing: a colour set back to its default would
            // otherwise keep its old stored value.
            if (CustomColors[i] != kDefaultCustomColors[i])
                s.WriteInteger(name, CustomColors[i]);
            else
                s.DeleteValue(name);
        }
        s.WriteString("Font", FontSpecToPreference(DialogFont));
        s.DeleteValue("SessionPick"); // the older form of ShowOnStartup
    });
}

// Shares the key with SaveGeneral but writes one row, so the mode can be saved without storing
// other pending changes.
void TZVPreferences::SaveConfigMode(TZVSettings* store) {
    SaveSection(store, kSettingsKey,
                [&](TZVSettings& s) { WriteFields(s, *this, kSettingsFields, svConfigMode); });
}

// Saves the two presets together with SyncInteractive, which SaveGeneral does not write.
void TZVPreferences::SaveSyncOptions(TZVSettings* store) {
    SaveSection(store, kSettingsKey, [&](TZVSettings& s) {
        WriteFields(s, *this, kSettingsFields, svSyncOptions);
        s.WriteString("SyncRight", SyncOptionsToText(SyncRight));
        s.WriteString("SyncLeft", SyncOptionsToText(SyncLeft));
    });
}

void TZVPreferences::SaveFolderViewer(TZVSettings* store) {
    SaveSection(store, kFolderViewerKey, [&](TZVSettings& s) {
        s.WriteString("Font", FontSpecToPreference(ListingFont));
        WriteFields(s, *this, kFolderViewerFields, svFolderViewer);
    });
}

void TZVPreferences::SaveFileViewer(TZVSettings* store) {
    SaveSection(store, kFileViewerKey, [&](TZVSettings& s) {
        WriteFields(s, *this, kFileViewerFields, svFileViewer);
        s.WriteString("Font", FontSpecToPreference(ViewerFont));
        for (size_t i = 0; i < TextStyles.size(); ++i)
            s.WriteString("Text" + std::to_string(i), TextStyleToText(TextStyles[i]));
    });
}

// The password is dealt with before the section opens, so a refusal throws while the stored FTP
// settings are still untouched.
void TZVPreferences::SaveFTP(TZVSettings* store) {
    std::string scrambled;
    ISecretKeeper* keeper = KeeperFor(store);
    if (keeper) {
        // Clearing the password must also remove the secret, or Load would find the store's text
        // empty and bring the old one back.
        if (ProxyPassword.empty()) keeper->Remove(ProxySecretKey);
        else if (!keeper->Put(ProxySecretKey, ProxyPassword))
            throw EPasswordScrambleError("Cannot save the proxy password in the secret service");
    } else if (!ProxyPassword.empty()) {
        if (!CanScramblePassword(ProxyPassword, ScrambleKey))
            throw EPasswordScrambleError("Cannot save the proxy password: it holds a character that "
                                         "cannot be stored scrambled");
        scrambled = ScramblePassword(ProxyPassword, true, ScrambleKey);
    }
    SaveSection(store, kFTPKey, [&](TZVSettings& s) {
        WriteFields(s, *this, kFTPFields, svFTP);
        // With a keeper this text is empty, which wipes a scrambled password left from earlier
        // saves.
        s.WriteString("ProxyPassword", scrambled);
        // Site passwords are decoded with this same key, so after a change of ScrambleKey they
        // have to be saved again too.
        if (ScrambleKey != DefaultScrambleKey)
            s.WriteString("ScrambleKey", ScrambleKey);
        else
            s.DeleteValue("ScrambleKey");
    });
}

void TZVPreferences::SaveFTPPasswords(TZVSettings* store) {
    TNamedTexts scrambled;
    if (ISecretKeeper* keeper = KeeperFor(store)) {
        // All passwords are handed over before the stored list is cleared. If the keeper refuses
        // one, the exception leaves the store as it was, though sites handled earlier are already
        // with the keeper.
        for (const auto& [site, password] : StringItems(FTPPasswords))
            if (!keeper->Put(site, password))
                throw EPasswordScrambleError("Cannot save the password for \"" + site + "\" in the secret service");
        // The file names the sites only: no password is left in it.
        SaveSection(store, kFTPPasswordsKey, [&](TZVSettings& s) {
            DeleteAllValues(s);
            for (const auto& [site, password] : StringItems(FTPPasswords))
                s.WriteString(site, "");
        });
        return;
    }
    // Everything is scrambled before anything is deleted, so one password that cannot be stored
    // does not cost the user the list saved before.
    for (const auto& [site, password] : StringItems(FTPPasswords)) {
        if (!CanScramblePassword(password, ScrambleKey))
            throw EPasswordScrambleError("Cannot save the password for \"" + site +
                                         "\": it holds a character that cannot be stored scrambled");
        scrambled.emplace_back(site, ScramblePassword(password, true, ScrambleKey));
    }
    SaveSection(store, kFTPPasswordsKey, [&](TZVSettings& s) {
        DeleteAllValues(s);
        for (const auto& [site, text] : scrambled)
            s.WriteString(site, text);
    });
}

// The list is rewritten as a whole. A root without an address is left out and so is gone after the
// next load.
void TZVPreferences::SaveWebEquivalents(TZVSettings* store) {
    SaveSection(store, kWebEquivKey, [&](TZVSettings& s) {
        DeleteAllValues(s);
        for (const auto& [root, address] : StringItems(WebEquivalents))
            if (!address.empty()) s.WriteString(root, address);
    });
}

void TZVPreferences::SaveSnapshot(TZVSettings* store) {
    SaveSection(store, kSnapshotKey, [&](TZVSettings& s) {
        WriteFields(s, *this, kSnapshotFields, svSnapshot);
        // Written under the newer name only. A leftover ExpandZips does no harm, as LoadSnapshot
        // lets this value override it.
        s.WriteBool("ExpandArchives", ExpandArchives);
    });
}

// The description is the value name under both keys and links a command to its shortcut, so it
// should be unique within the list.
void TZVPreferences::SaveOpenWith(TZVSettings* store) {
    SaveSection(store, kOpenWithKey, [&](TZVSettings& s) {
        DeleteAllValues(s);
        for (const auto& app : OpenWith)
            s.WriteString(app.Description, app.StoredCommandLine());
    });
    // DeleteKey works on whole paths, so it runs with no key open.
    try {
        // Dropping the whole key clears shortcuts of applications that were renamed, removed or
        // set to none; below, only those with a shortcut are written again.
        StoreOrGlobal(store).DeleteKey(kOpenWithMenuKey);
    } catch (const std::exception& e) {
        ReportSettingsError(e);
        // If the old shortcuts could not be removed, new ones are not written among them.
        return;
    }
    SaveSection(store, kOpenWithMenuKey, [&](TZVSettings& s) {
        for (const auto& app : OpenWith)
            if (app.Shortcut != 0) s.WriteInteger(app.Description, app.Shortcut);
    });
}

void TZVPreferences::SaveFilters(TZVSettings* store) {
    SaveSection(store, kFiltersKey, [&](TZVSettings& s) {
        DeleteAllValues(s);
        // For the default list the key stays empty, which LoadFilters takes as "keep the
        // defaults". The return leaves just the lambda, so SaveSection still closes the key.
        if (std::equal(Filters.begin(), Filters.end(), kDefaultFilters.begin(), kDefaultFilters.end()))
            return;
        // Names count from 1, so the first filter is stored as "1".
        for (size_t i = 0; i < Filters.size(); ++i)
            s.WriteString(std::to_string(i + 1), Filters[i]);
    });
}

void TZVPreferences::SaveScripting(TZVSettings* store) {
    SaveSection(store, kScriptingKey,
                [&](TZVSettings& s) { WriteFields(s, *this, kScriptingFields, svScripting); });
}

// Saves all sections even when a password is refused on the way. Without withPasswords the stored
// site passwords are not touched.
void TZVPreferences::SaveAll(TZVSettings* store, bool withPasswords) {
    TZVSettings* s = nullptr;
    try {
        // Resolving the store up front reports a missing one once, not again for each section.
        s = &StoreOrGlobal(store);
    } catch (const std::exception& e) {
        ReportSettingsError(e);
        return;
    }
    std::exception_ptr refused;
    // Catches refused passwords alone and remembers the first. A refused proxy password leaves the
    // FTP section unwritten, but the sections after it still run.
    auto run = [&](void (TZVPreferences::*save)(TZVSettings*)) {
        try {
            (this->*save)(s);
        } catch (const EPasswordScrambleError&) {
            if (!refused) refused = std::current_exception();
        }
    };
    try {
        TSettingsBatchGuard batch(*s);
        run(&TZVPreferences::SaveGeneral);
        run(&TZVPreferences::SaveConfigMode);
        run(&TZVPreferences::SaveFolderViewer);
        run(&TZVPreferences::SaveFileViewer);
        run(&TZVPreferences::SaveFTP);
        run(&TZVPreferences::SaveSnapshot);
        run(&TZVPreferences::SaveOpenWith);
        run(&TZVPreferences::SaveFilters);
        if (withPasswords) run(&TZVPreferences::SaveFTPPasswords);
        run(&TZVPreferences::SaveWebEquivalents);
        run(&TZVPreferences::SaveScripting);
        run(&TZVPreferences::SaveSyncOptions);
        batch.End();
    } catch (const std::exception& e) {
        ReportSettingsError(e);
    }
    // Thrown only now, after the batch has ended, so the caller can show the refusal while the
    // other sections are already written.
    if (refused) std::rethrow_exception(refused);
}

// Holds the defaults from its constructor on; stored values appear only after Load has been
// called.
TZVPreferences Preferences;
