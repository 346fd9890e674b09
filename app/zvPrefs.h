// The user's preferences: one object for the run, filled from the settings
// store at start-up and saved back one section at a time.
#pragma once

#include "opSettings.h"
#include "twFileFilters.h"
#include "zvColorFont.h"
#include "zvExceptions.h"
#include "zvParamList.h"
#include "zvSettings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A password whose scrambled form could not be stored or read back.
class EPasswordScrambleError : public EZVException {
public:
    using EZVException::EZVException;
};

// The \FolderViewer listing font, set by every load of the preferences.
extern TFontSpec SharedListingFont;

// ---- Compound values.

std::string SyncOptionsToText(const TSyncPreset& preset);

// One application of the Open With menu.
struct TOpenWithRec {
    std::string Description; // also the value name under \OpenWith
    std::string CommandLine;
    std::string WorkingFolder;
    std::string PathDelimiter;
    uint8_t Accepts = 1; // 1 files, 2 folders, 3 both
    bool MultipleInstances = false;
    bool WaitForPrevious = false;
    bool Refresh = false;
    uint16_t Shortcut = 0;

    TOpenWithRec() = default;
    // commandLine may start with the options prefix "<...>".
    TOpenWithRec(const std::string& description, const std::string& commandLine);
    // The command line with the options prefix when any option is not default.
    std::string StoredCommandLine() const;
    bool operator==(const TOpenWithRec&) const = default;
};

// The built-in scrambling key: the default of the \FTP value "ScrambleKey".
extern const char* const DefaultScrambleKey;

// Scrambles (encode) or unscrambles a password with key; the result has the
// same length. Encoding throws EPasswordScrambleError when the scrambled form
// would hold a NUL or would not read back as the same text.
std::string ScramblePassword(const std::string& text, bool encode,
                             const std::string& key = DefaultScrambleKey);
// Whether text survives encoding with key.
bool CanScramblePassword(const std::string& text, const std::string& key = DefaultScrambleKey);

// ---- Passwords kept outside the settings file.

// The desktop secret service, when one answers: the site passwords and the
// proxy password of the program's own settings go there instead of the
// settings file (an export still carries them scrambled).
class ISecretKeeper {
public:
    virtual ~ISecretKeeper() = default;
    virtual bool Available() = 0;
    virtual bool Get(const std::string& key, std::string& password) = 0;
    // False when the service did not keep it.
    virtual bool Put(const std::string& key, const std::string& password) = 0;
    virtual void Remove(const std::string& key) = 0;
    // Every item the program keeps there.
    virtual void RemoveAll() = 0;
};
void SetSecretKeeper(ISecretKeeper* keeper);
// The installed keeper when it answers; nullptr otherwise.
ISecretKeeper* AvailableSecretKeeper();
// The key of the proxy password among the site keys.
extern const char* const ProxySecretKey;

// ---- The preferences.

class TZVPreferences {
public:
    TZVPreferences();
    TZVPreferences(const TZVPreferences&) = delete;
    TZVPreferences& operator=(const TZVPreferences&) = delete;

    void SetDefaults();
    // Reads every section from store (nullptr: GlobalSettings). Values missing
    // from the store keep their current value; an error opening a key ends the
    // load with that error.
    void Load(TZVSettings* store = nullptr);

    // Each writes one section; a store error is handed to ReportSettingsError
    // and ends that section only. SaveFTP and SaveFTPPasswords throw
    // EPasswordScrambleError, writing nothing of their section, when a
    // password cannot be stored.
    void SaveGeneral(TZVSettings* store = nullptr);
    void SaveConfigMode(TZVSettings* store = nullptr);
    void SaveFolderViewer(TZVSettings* store = nullptr);
    void SaveFileViewer(TZVSettings* store = nullptr);
    void SaveFTP(TZVSettings* store = nullptr);
    void SaveFTPPasswords(TZVSettings* store = nullptr);
    void SaveWebEquivalents(TZVSettings* store = nullptr);
    void SaveSnapshot(TZVSettings* store = nullptr);
    void SaveOpenWith(TZVSettings* store = nullptr);
    void SaveFilters(TZVSettings* store = nullptr);
    void SaveScripting(TZVSettings* store = nullptr);
    void SaveSyncOptions(TZVSettings* store = nullptr);
    // All sections in order (\FTP\Passwords only withPasswords). A refused
    // password skips its section; the first refusal is thrown after the
    // other sections are written.
    void SaveAll(TZVSettings* store, bool withPasswords);

    void SetTextStyle(int index, const std::string& text);
    static void ParseSyncOptions(const std::string& text, TSyncPreset& preset);

    // \Settings
    bool AllowMultipleViewers;
    bool AllowMultiInstances;
    uint8_t ShowOnStartup;
    uint8_t FileOnlyCompare;
    int32_t ConfigMode;
    bool FileOnlySkipOnMismatch;
    bool AudibleNotice;
    uint8_t LastCompareType;
    int32_t LastSync;
    int32_t LastPathType;
    bool Recycle;
    bool SyncUseSelection;
    bool SyncCreateEmpty;
    bool SyncDisplayFilters;
    uint8_t SyncInteractive;
    TSyncPreset SyncRight;
    TSyncPreset SyncLeft;
    bool OldCopyMethod;
    bool StripCDReadonly;
    bool CopyACLs;
    bool UseIndy9;
    bool ConfirmFileCopy;
    bool ConfirmFileMove;
    bool ConfirmFileDelete;
    bool ConfirmFolderCreate;
    bool ConfirmReadonly;
    bool ConfirmOverwriteSysFile;
    bool ConfirmMoveOverExisting;
    bool ConfirmCopyOverNewer;
    bool ConfirmContentCompare;
    bool ConfirmFileCompare;
    bool SafeDeleteConfirm;
    bool BackupOnCopy;
    bool BackupOnSave;
    std::string BackupMask;
    std::string BackupPath;
    std::string BackupOption;
    uint8_t WalkMode;
    bool WalkBeep;
    bool WalkConfirm;
    bool WalkSection;
    bool WalkSelect;
    bool Walk1Folder;
    TtwMaskSet ArchiveMasks;
    std::array<bool, 4> Tips;
    bool AutoSave;
    int32_t BeepType;
    std::array<TColor, 16> CustomColors;
    std::string LogFile;
    uint8_t LogMode;
    bool NoCommaInRules;
    TFontSpec DialogFont;
    std::string SharedSessions;
    bool Hints;
    int32_t StreamCacheSize;
    bool ViewersInExplorer;
    int32_t MRUSize;
    bool FullArchiveCompare;
    bool AutoComplete;
    bool DisableZVSSAssoc;
    bool SccSilentCheckout;
    int32_t BinaryBufferSize;

    // \FolderViewer
    TFontSpec ListingFont;
    TColor MatchingColor;
    TColor OlderThanColor;
    TColor OrphanColor;
    TColor NewerColor;
    TColor OlderColor;
    TColor FolderStampColor;
    TColor BGColor;
    TColor MainSelectedBG;
    TColor MainStripeColor;
    TColor LogColor;
    bool ClassicIcons;
    bool MainUseStripes;
    bool ColoredFolders;
    int32_t DisplayFilterStyle;
    int32_t DisplayFilters;
    bool ShowEmpties;
    bool SimilarAreExact;
    bool HalfHourTimezones;

    // \FileViewer
    uint8_t ComparePriority;
    int32_t ContextLines;
    bool CopyBothOverUnder;
    std::string CopyBothSeperator;
    bool DetailsOnTop;
    TColor MissingColor;
    bool Crosshatch;
    TColor NotDifferentFG;
    bool OpenToFirstDiff;
    bool HideVScroll;
    bool SaveState;
    bool SpaceIndent;
    TColor ViewerSelectedBG;
    TFontSpec ViewerFont;
    int32_t StateFlags;
    std::array<TTextStyle, 5> TextStyles;
    TColor ViewerStripeColor;
    bool ViewerUseStripes;
    uint16_t VisSpace;
    uint16_t VisTab;
    uint16_t VisFill;
    uint16_t VisLF;
    uint16_t VisCRLF;
    uint16_t VisCR;
    uint16_t VisCRCRLF;
    TtwMaskSet AsWebPageMasks;
    bool IgnoreUnicodeErrors;
    bool ReadonlyOnError;
    bool KeepReadonlyOnSave;
    int32_t MaxFileChunks; // below 1 on loading: no limit
    bool SambaSafeSave;

    // \FTP
    bool AutoReconnect;
    bool DetailedTimestamps;
    bool FTPStripVMSVersions;
    bool PromptOnInitialFTP;
    bool LastDontSave;
    std::string EMail;
    uint8_t LinkResolution;
    uint8_t TransferType;
    TtwMaskSet ASCIIMasks;
    uint8_t ListOpts;
    std::string ListOptions;
    uint8_t NameMangling;
    bool PASVMode;
    bool UseFirewall;
    std::string ProxyHost;
    std::string ProxyUsername;
    std::string ProxyPassword; // plain in memory, scrambled in the store
    int32_t ProxyPort;
    uint8_t ProxyType;
    bool NoMDTM;
    int32_t Timeout;
    std::string AfterLogin;
    bool UseCompression;
    TStringList KeepAliveCommands;
    int32_t KeepAliveInterval;
    std::string ScrambleKey;

    // \Snapshot
    bool CRC;
    bool StoreVersion;
    bool ExpandArchives;
    bool UseFilters;

    // \Scripting
    bool BeepWhenDone;
    bool CloseWhenDone;
    std::string SharedPath;

    // Lists
    std::vector<TOpenWithRec> OpenWith;
    TStringList Filters;
    TParameterList FTPPasswords;   // string items: site key -> plain password
    TParameterList WebEquivalents; // string items: FTP site root -> web address

private:
    void LoadSettings(TZVSettings& store);
    void LoadFolderViewer(TZVSettings& store);
    void LoadFileViewer(TZVSettings& store);
    void LoadFTP(TZVSettings& store);
    void LoadSnapshot(TZVSettings& store);
    void LoadScripting(TZVSettings& store);
    void LoadOpenWith(TZVSettings& store);
    void LoadFTPLists(TZVSettings& store);
    void LoadFilters(TZVSettings& store);
};

// The preferences of the run.
extern TZVPreferences Preferences;
