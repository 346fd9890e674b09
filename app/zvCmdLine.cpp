/*
 * Turns the process arguments into the global state that decides what a run does: its mode, the
 * two sides, a session, a script or a report. SetProcessArguments comes first, then
 * ParseCommandLine, which loads the preferences, hands them to the engine and sorts the arguments
 * into switches and paths. ResolveStartupArguments follows and either loads the script, recognises
 * a session name or opens the paths, and for a report run it writes the script lines itself. The
 * results stay in globals until ResetCommandLineState clears them.
 */
#include "zvCmdLine.h"

#include "entFTP.h"
#include "entFactory.h"
#include "entLocal.h"
#include "entStreamCache.h"
#include "entSnapshot.h"
#include "entStreams.h"
#include "ruleManager.h"
#include "sesCompare.h"
#include "sesDisplay.h"
#include "textFileComp.h"
#include "textLines.h"
#include "ruleTextBase.h"
#include "textLineRecord.h"
#include "zvMemoryStream.h"
#include "zvParse.h"
#include "zvAtomicFile.h"
#include "zvExceptions.h"
#include "zvLocation.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvUtils.h"
#include "zvWildcards.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

TRunMode RunMode = rmFolderCompare;
uint8_t QuickCompareResult = QuickCompareNotSet;
TStringList CommandLineSwitches;
// Arguments with a blank are stored in quotes here, while FirstArgument and SecondArgument keep
// the plain text.
TStringList CommandLineArguments;
std::string FirstArgument, SecondArgument;
std::string StartupFolder;
std::string LeftArgument, RightArgument;
std::string SessionName;
// 1 when the session lookup reports the session as the user's own, 2 when it does not.
uint8_t SessionKind = 1;
std::string ScriptFileName;
TStringList ScriptLines;
bool ScriptLinesCreated = false;
std::string ViewerTypeName;
std::string LeftTitle, RightTitle;
// Given by savetarget or mergeoutput; made absolute while the switches are parsed.
std::string SaveTarget;
std::string FiltersArgument;
std::string RulesArgument;
// The raw value of "out=", taken apart by BuildReportLine.
std::string ReportSpec;
// Index into size, crc, binary, rules (0 to 3), or QuickCompareKindUnknown, in which case
// UnknownQuickCompareKind holds the text as typed. It is meaningful only in a quick compare run,
// since 0 is also the starting value.
uint8_t QuickCompareKind = 0;
std::string UnknownQuickCompareKind;
bool LeftReadOnly, RightReadOnly, NoEditArgument, RestrictedViewerArgument, SilentMode, ExpandAllArgument,
    CloseScriptGrayed;
int32_t MaxLineLength = 65535;
TStringList CustomURLs;
// Each entry slot owns one reference. Change it through SetEntry, or the count goes wrong.
TEntry* LeftEntry = nullptr;
std::string LeftOpenFailure, RightOpenFailure;
TEntry* RightEntry = nullptr;
TtwMaskSet SnapshotMasks;
TtwMaskSet VersionViewerMasks;
const char* const DefaultSnapshotMasks = SnapshotFileMasks;
const char* const DefaultVersionViewerMasks = "*.exe;*.dll;*.sys;*.vxd;*.drv;*.ocx;*.386;*.scr";

namespace {

// The arguments without the program name. They survive a reset.
TStringList ProcessArguments;

std::string Lower(std::string s) {
    // The cast matters: tolower has undefined behaviour for a negative char, which bytes above 127
    // can be.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Switches that take no value, and the names of those that take "=value".
const char* const PlainSwitches[] = {"leftreadonly", "lro", "rightreadonly", "rro", "readonly", "ro",
                                     "fileviewer", "fv", "noedit", "amengr", "silent", "expandall",
                                     "quickcompare", "qc", "closescript"};
// A name can stand in both lists, as "fv" does. One that stands in a single list is known only in
// that form: "/rules=x" is a switch but "/rules" is a path, and "/silent=1" is a path too.
const char* const ValueSwitches[] = {"fileviewer", "fv", "title1", "title2", "savetarget", "mergeoutput",
                                     "filters", "filter", "f", "out", "rules", "quickcompare", "qc"};

// "/name" and "-name" are switches only when the name is one of ours, so that
// "/home/a/x.txt" stays a path.
bool IsKnownSwitch(const std::string& body) {
    auto eq = body.find('=');
    std::string name = Lower(body.substr(0, eq));
    if (eq == std::string::npos)
        return std::any_of(std::begin(PlainSwitches), std::end(PlainSwitches),
                           [&](const char* s) { return name == s; });
    return std::any_of(std::begin(ValueSwitches), std::end(ValueSwitches),
                       [&](const char* s) { return name == s; });
}

} // namespace

bool HasSwitch(const std::string& name) {
    // Compares the whole switch, so "fv=Text" does not match "fv". That is why ParseSwitches looks
    // for the bare form and the value form separately.
    return std::any_of(CommandLineSwitches.begin(), CommandLineSwitches.end(),
                       [&](const std::string& s) { return SameText(s, name); });
}

namespace {

std::string CurrentFolder() {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // Only a buffer that is too small is worth another try, with the size doubled from 4096 to
        // 8192 and so on. With any other error, for example a deleted folder, the root stands in.
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Keeps one reference on the entry in the slot.
void SetEntry(TEntry*& slot, TEntry* entry) {
    // The new reference is taken before the old one is dropped. Otherwise, setting a slot to the
    // entry it already holds could destroy that entry in between.
    if (entry) entry->AddRef();
    if (slot) slot->Release();
    slot = entry;
}

// failure: why it could not be opened, when the storage said why.
TEntry* OpenArgument(const std::string& path, std::string& failure) {
    // An empty path or a missing factory returns null with no failure text, so callers can tell
    // "nothing given" from "could not be opened".
    failure.clear();
    TEntryFactory* factory = TEntryFactory::Instance();
    if (path.empty() || !factory) return nullptr;
    try {
        TEntry* entry = factory->OpenPath(path);
        if (!entry) failure = TEntryFactory::LastOpenFailure();
        return entry;
    } catch (const std::exception& e) {
        LogException(e, llInfo);
        failure = e.what();
        return nullptr;
    }
}

// False for a null entry as well, so a side that did not open counts neither as a file nor as a
// folder.
bool IsFile(TEntry* entry) { return entry && !IsFolderContainer(entry); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string QuotedIfBlank(const std::string& s) { return s.find(' ') != std::string::npos ? Quoted(s) : s; }

// CR LF is one line end, and a lone CR or LF is one too. Empty lines are kept, but a final line
// end adds none: "a\r\n\r\nb" gives "a", "" and "b", while "a\n" gives only "a".
TStringList SplitScriptLines(const std::string& text) {
    TStringList lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

// The script text as UTF-8 lines: a byte-order mark is skipped and UTF-16
// text (with a mark, or known by its zero bytes) is converted; 8-bit text
// keeps its bytes, as file names do. A NUL would cut its line short
// without a word, so it is refused, naming the line.
TStringList ScriptFileLines(const std::string& bytes, const std::string& name) {
    TMemoryStream stream(bytes);
    int32_t codePage = 0;
    bool byteOrderMark = false;
    DetectEncoding(stream, codePage, byteOrderMark);
    // DetectEncoding leaves the stream just after a byte-order mark, so this is where the text
    // begins.
    const size_t start = static_cast<size_t>(stream.GetPosition());
    std::string text;
    if (codePage == CP_UTF16LE || codePage == CP_UTF16BE) {
        std::string units = bytes.substr(start);
        // Big-endian units are swapped to little-endian, so one conversion serves both. An odd
        // last byte has no partner and is left alone.
        if (codePage == CP_UTF16BE)
            for (size_t i = 0; i + 1 < units.size(); i += 2)
                std::swap(units[i], units[i + 1]);
        text = WideToUtf8(Utf16LEToWide(units));
    } else {
        text = bytes.substr(start);
    }
    // Split and checked for NUL only after conversion, because plain letters in UTF-16 contain
    // zero bytes of their own.
    TStringList lines = SplitScriptLines(text);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find('\0') != std::string::npos)
            throw EZVException("The script file " + ShownName(name) + " holds a NUL character on line " +
                               std::to_string(i + 1));
    return lines;
}

void LoadScriptFile() {
    std::string name = ScriptFileName;
    // A relative name is looked up in the folder the program was started from, and then in the
    // shared folder of the preferences. The name as typed is used again for the second attempt and
    // in the "cannot open" message.
    if (!name.empty() && name[0] != '/') name = StartupFolder + "/" + name;
    if (!FileExists(name)) {
        const std::string& shared = Preferences.SharedPath;
        if (shared.empty())
            throw EZVException("Cannot open file \"" + ScriptFileName + "\". " + SystemErrorMessage(ENOENT));
        name = shared + (shared.back() == '/' ? "" : "/") + ScriptFileName;
        if (!FileExists(name))
            throw EZVException("Cannot open file \"" + ScriptFileName + "\". " + SystemErrorMessage(ENOENT));
    }
    try {
        // The read is bounded by MaxScriptFileSize; a larger file raises an error here and is not
        // cut off.
        ScriptLines = ScriptFileLines(ReadWholeFile(name, MaxScriptFileSize), name);
    } catch (const EFileTooLarge&) {
        throw EZVException("The script file " + name + " is too large");
    }
}

void AddFilterAndExpandLines() {
    // Appended after the load line, so that the filters and the expansion apply to what was
    // loaded.
    if (!FiltersArgument.empty()) ScriptLines.push_back("filters " + Quoted(FiltersArgument));
    if (ExpandAllArgument) ScriptLines.push_back("expand all");
}

} // namespace

// Takes the list as it stands, so it must not include the program name; the argc and argv form
// below skips it.
void SetProcessArguments(const TStringList& args) { ProcessArguments = args; }

void SetProcessArguments(int argc, char** argv) {
    ProcessArguments.clear();
    for (int i = 1; i < argc; ++i) ProcessArguments.emplace_back(argv[i]);
}

// Sorts the arguments without touching any global, so it can be run on any list. Each argument
// ends up as a switch, a title, or a path or script.
TArgumentWalk WalkArguments(const TStringList& args) {
    TArgumentWalk walk;
    bool onlyPaths = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty()) break; // an empty argument ends the walk
        if (!onlyPaths) {
            // After a lone "--" nothing is read as a switch or script, so files named "-ro" or
            // "@list" can still be given.
            if (arg == "--") {
                onlyPaths = true;
                continue;
            }
            // A double dash marks a switch whatever its name, with no check against the known
            // ones. An unknown name is stored and then matches nothing in ParseSwitches.
            if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
                walk.Switches.push_back(arg.substr(2));
                continue;
            }
            // The following argument is a title, even if it looks like a switch. The first goes to
            // the left and the second to the right; more are consumed and dropped, and a "-fname"
            // at the very end is ignored.
            if (SameText(arg, "-fname")) {
                if (i + 1 < args.size()) {
                    const std::string& title = args[++i];
                    if (walk.LeftTitle.empty())
                        walk.LeftTitle = title;
                    else if (walk.RightTitle.empty())
                        walk.RightTitle = title;
                }
                continue;
            }
            if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && IsKnownSwitch(arg.substr(1))) {
                walk.Switches.push_back(arg.substr(1));
                continue;
            }
        }
        // A script is left out of Arguments but still fills First or Second. Only one in first
        // place makes the run a script run.
        bool script = arg[0] == '@' && !onlyPaths;
        if (!script) walk.Arguments.push_back(arg);
        if (walk.First.empty()) {
            walk.First = arg;
            walk.FirstIsScript = script;
        } else if (walk.Second.empty())
            walk.Second = arg;
    }
    return walk;
}

void WalkCommandLine() {
    // The titles from "-fname" are stored before the switches are parsed, so "title1=" and
    // "title2=" override them.
    TArgumentWalk walk = WalkArguments(ProcessArguments);
    CommandLineSwitches = std::move(walk.Switches);
    CommandLineArguments.clear();
    for (const std::string& arg : walk.Arguments) CommandLineArguments.push_back(QuotedIfBlank(arg));
    FirstArgument = walk.First;
    SecondArgument = walk.Second;
    LeftTitle = walk.LeftTitle;
    RightTitle = walk.RightTitle;
    RunMode = rmFolderCompare;
    ParseSwitches();
    // Done after ParseSwitches, so a script given first wins over any mode chosen by a switch.
    if (walk.FirstIsScript) {
        ScriptFileName = FirstArgument.substr(1);
        RunMode = rmScript;
    }
}

// Only ever sets a side to true. A caller that wants a fresh answer has to pass in false.
void ReadOnlySwitchSides(const TStringList& switches, bool& left, bool& right) {
    auto has = [&](const char* name) {
        return std::any_of(switches.begin(), switches.end(), [&](const std::string& s) { return SameText(s, name); });
    };
    if (has("leftreadonly") || has("lro")) left = true;
    if (has("rightreadonly") || has("rro")) right = true;
    if (has("readonly") || has("ro")) left = right = true;
}

const TStringList& ProcessArgumentList() { return ProcessArguments; }

// The first matching switch wins when one is repeated, and value is left alone when there is none.
// "title1=" with nothing after it is a match with an empty value.
bool MatchSwitchPrefix(const std::string& prefix, std::string& value) {
    for (const auto& s : CommandLineSwitches) {
        if (s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix)) {
            value = s.substr(prefix.size());
            return true;
        }
    }
    return false;
}

// The order of the tests decides, not the order on the command line: when several switches choose
// a mode, quick compare beats a report and a report beats the file viewer. In the same way "f="
// overrides "filter=", which overrides "filters=". Flags are only switched on here, so a second
// run needs ResetCommandLineState first.
void ParseSwitches() {
    try {
        std::string v;
        ReadOnlySwitchSides(CommandLineSwitches, LeftReadOnly, RightReadOnly);
        if (HasSwitch("fileviewer") || HasSwitch("fv")) RunMode = rmFileCompare;
        if (MatchSwitchPrefix("fileviewer=", v) || MatchSwitchPrefix("fv=", v)) {
            RunMode = rmFileCompare;
            ViewerTypeName = v;
        }
        if (MatchSwitchPrefix("title1=", v)) LeftTitle = v;
        if (MatchSwitchPrefix("title2=", v)) RightTitle = v;
        if (MatchSwitchPrefix("savetarget=", v)) SaveTarget = v;
        if (MatchSwitchPrefix("mergeoutput=", v)) SaveTarget = v;
        // Resolved against StartupFolder, which must already be set.
        if (!SaveTarget.empty()) SaveTarget = ResolvePathArgument(SaveTarget);
        if (HasSwitch("noedit")) NoEditArgument = true;
        if (HasSwitch("amengr")) NoEditArgument = RestrictedViewerArgument = true;
        if (MatchSwitchPrefix("filters=", v)) FiltersArgument = v;
        if (MatchSwitchPrefix("filter=", v)) FiltersArgument = v;
        if (MatchSwitchPrefix("f=", v)) FiltersArgument = v;
        if (MatchSwitchPrefix("out=", v)) {
            ReportSpec = v;
            RunMode = rmReportScript;
        }
        if (MatchSwitchPrefix("rules=", v)) RulesArgument = v;
        if (HasSwitch("silent")) SilentMode = true;
        if (HasSwitch("expandall")) ExpandAllArgument = true;
        if (HasSwitch("quickcompare") || HasSwitch("qc")) {
            RunMode = rmQuickCompare;
            // The bare switch means a comparison by rules, index 3 in the list of kinds below.
            QuickCompareKind = 3;
        }
        if (MatchSwitchPrefix("quickcompare=", v) || MatchSwitchPrefix("qc=", v)) {
            static const char* const kinds[] = {"size", "crc", "binary", "rules"};
            std::string kind = Lower(v);
            RunMode = rmQuickCompare;
            // Assumed unknown until a kind matches. "CRC" is lowered to "crc", matches index 1 and
            // clears the unknown text; "md5" matches nothing and stays recorded for a message.
            QuickCompareKind = QuickCompareKindUnknown;
            UnknownQuickCompareKind = v;
            for (uint8_t k = 0; k < 4; ++k) {
                if (kind == kinds[k]) {
                    QuickCompareKind = k;
                    UnknownQuickCompareKind.clear();
                }
            }
        }
        if (HasSwitch("closescript")) CloseScriptGrayed = true;
    } catch (...) {
        // A switch that cannot be interpreted is ignored.
    }
}

// Needs RunMode and SilentMode, so it is useful only after the command line has been parsed.
bool IsHeadlessRun() {
    if (RunMode == rmQuickCompare || RunMode == rmReportScript) return true;
    if (RunMode == rmScript && SilentMode) return true;
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = qpa ? qpa : "";
    // A script's boxes on a platform that draws nowhere would wait for ever.
    if (RunMode == rmScript && (platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0))
        return true;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as unset. A platform named explicitly means a run with windows,
    // even when neither display variable is there.
    return !(x && *x) && !(w && *w) && platform.empty();
}

void ParseCommandLine() {
    DetectWindowsVersion();
    ReadProgramVersion();
    // Taken before the arguments are walked, because relative paths among them are resolved
    // against it.
    StartupFolder = CurrentFolder();
    MaxLineLength = (WindowsVersion == 3 || WindowsVersion == 4) ? 8192 : 65535;
    TextMaxLineLength = MaxLineLength;
    ReadClearCaseSuffix();
    CustomURLs.clear();
    SnapshotMasks.SetText(DefaultSnapshotMasks);
    VersionViewerMasks.SetText(DefaultVersionViewerMasks);
    LocateSettings();
    // Defaults come first, so a setting that the stored preferences do not mention still has a
    // value.
    Preferences.SetDefaults();
    Preferences.Load(GlobalSettings);
    ApplyEnginePreferences();
    ScriptConfirmMode = cmPrompt;
    // Runs after the preferences are loaded, since the masks were filled with their default above
    // before this setting was known.
    if (Preferences.DisableZVSSAssoc) SnapshotMasks.Clear();
    WalkCommandLine();
    SetRulesArgument(RulesArgument);
    if (RunMode == rmScript || RunMode == rmReportScript) {
        // The run mode is known only after the walk. The lines start empty and are filled later by
        // ResolveStartupArguments.
        ScriptLines.clear();
        ScriptLinesCreated = true;
    }
}

// Hands the preferences to the engine in two ways. Plain values, such as the log mode, whitespace
// marks and cache size, are copied now, so a later change needs another call. The source functions
// read Preferences each time they are called and so follow changes by themselves.
void ApplyEnginePreferences() {
    SetLogMode(Preferences.LogMode);
    MRUSize = Preferences.MRUSize;
    NoCommaInRules = Preferences.NoCommaInRules;
    SetVisibleWhitespace(Preferences.VisSpace, Preferences.VisTab, Preferences.VisFill);
    TFileComparisonSettings files;
    files.VisSpace = Preferences.VisSpace;
    files.VisTab = Preferences.VisTab;
    files.VisFill = Preferences.VisFill;
    files.ComparePriority = Preferences.ComparePriority;
    SetFileComparisonSettings(files);
    SetBackupMaskSource([] { return Preferences.BackupMask; });
    StreamCacheSize = Preferences.StreamCacheSize;
    MaxFileChunks = Preferences.MaxFileChunks;
    SetEntryFactorySettingsSource([] {
        TEntryFactorySettings s;
        s.ArchiveMasks = Preferences.ArchiveMasks.GetText();
        s.DisableZVSSAssoc = Preferences.DisableZVSSAssoc;
        return s;
    });
    SetDiskSettingsSource([] {
        TDiskSettings s;
        s.ConfirmReadonly = Preferences.ConfirmReadonly;
        s.ConfirmOverwriteSysFile = Preferences.ConfirmOverwriteSysFile;
        s.ConfirmCopyOverNewer = Preferences.ConfirmCopyOverNewer;
        s.ConfirmMoveOverExisting = Preferences.ConfirmMoveOverExisting;
        s.BackupOnCopy = Preferences.BackupOnCopy;
        s.OldCopyMethod = Preferences.OldCopyMethod;
        s.CopyACLs = Preferences.CopyACLs;
        s.ClearCaseHistorySuffix = ClearCaseHistorySuffix;
        return s;
    });
    SetDisplayFilterSettingsSource([] {
        TDisplayFilterSettings s;
        s.ShowEmpties = Preferences.ShowEmpties;
        // Read at call time on purpose: this function runs before the command line is walked, when
        // RunMode is not final yet.
        s.FolderWindowRun = RunMode == rmFolderCompare;
        return s;
    });
    SetPairSettingsSource([] {
        TPairSettings s;
        s.SimilarAreExact = Preferences.SimilarAreExact;
        s.BinaryBufferSize = Preferences.BinaryBufferSize;
        s.FullArchiveCompare = Preferences.FullArchiveCompare;
        return s;
    });
    SetOperationSettingsSource([] {
        TOperationSettings s;
        s.ConfirmFileCopy = Preferences.ConfirmFileCopy;
        s.ConfirmFileMove = Preferences.ConfirmFileMove;
        s.ConfirmFileDelete = Preferences.ConfirmFileDelete;
        s.ConfirmFolderCreate = Preferences.ConfirmFolderCreate;
        s.ConfirmContentCompare = Preferences.ConfirmContentCompare;
        s.SafeDeleteConfirm = Preferences.SafeDeleteConfirm;
        s.AudibleNotice = Preferences.AudibleNotice;
        s.BeepType = Preferences.BeepType;
        s.CopyACLs = Preferences.CopyACLs;
        s.LastCompareType = Preferences.LastCompareType;
        // The read-only switches are also read late, for they are parsed after this source is
        // installed.
        s.LeftReadOnlySwitch = LeftReadOnly;
        s.RightReadOnlySwitch = RightReadOnly;
        s.SyncRight = Preferences.SyncRight;
        s.SyncLeft = Preferences.SyncLeft;
        s.SyncInteractive = Preferences.SyncInteractive;
        s.SnapshotCRC = Preferences.CRC;
        s.SnapshotStoreVersion = Preferences.StoreVersion;
        s.SnapshotExpandArchives = Preferences.ExpandArchives;
        s.SnapshotUseFilters = Preferences.UseFilters;
        return s;
    });
    SetFTPSettingsSource([] {
        TFTPSettings s;
        s.AutoReconnect = Preferences.AutoReconnect;
        s.DetailedTimestamps = Preferences.DetailedTimestamps;
        s.FTPStripVMSVersions = Preferences.FTPStripVMSVersions;
        s.EMail = Preferences.EMail;
        s.LinkResolution = Preferences.LinkResolution;
        s.TransferType = Preferences.TransferType;
        s.ASCIIMasks = Preferences.ASCIIMasks.GetText();
        s.ListOpts = Preferences.ListOpts;
        s.NameMangling = Preferences.NameMangling;
        s.Timeout = Preferences.Timeout;
        s.NoMDTM = Preferences.NoMDTM;
        s.AfterLogin = Preferences.AfterLogin;
        s.UseCompression = Preferences.UseCompression;
        s.KeepAliveInterval = Preferences.KeepAliveInterval;
        // Joined with semicolons and none at the ends: "NOOP" and "PWD" become "NOOP;PWD".
        std::string commands;
        for (const std::string& command : Preferences.KeepAliveCommands)
            commands += (commands.empty() ? "" : ";") + command;
        s.KeepAliveCommands = commands;
        s.PASVMode = Preferences.PASVMode;
        s.UseFirewall = Preferences.UseFirewall;
        s.Proxy = TFtpProxySettings{static_cast<TFtpProxyType>(Preferences.ProxyType), Preferences.ProxyHost,
                                    Preferences.ProxyPort, Preferences.ProxyUsername, Preferences.ProxyPassword};
        s.ConfirmCopyOverNewer = Preferences.ConfirmCopyOverNewer;
        return s;
    });
    SetEntryLayerSettingsSource([] {
        TEntryLayerSettings s;
        s.BackupMask = Preferences.BackupMask;
        s.BackupPath = Preferences.BackupPath;
        s.Recycle = Preferences.Recycle;
        return s;
    });
}

std::string NormalisePath(const std::string& path) {
    // Works on the text alone, without asking the disk, so symbolic links are not followed.
    // Anything that is not absolute comes back unchanged.
    if (path.empty() || path[0] != '/') return path;
    std::vector<std::string> parts;
    size_t i = 1;
    // The bound includes the size itself, so the last component is handled even when it is empty.
    // "/a//b/../c/." collects a and b, drops b again, adds c and gives "/a/c".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        if (comp.empty() || comp == ".") {
            // dropped
        } else if (comp == "..") {
            if (!parts.empty()) parts.pop_back(); // never above the root
        } else {
            parts.push_back(comp);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // Nothing left, as with "/" or "/..", means the root itself.
    return out.empty() ? "/" : out;
}

std::string ResolvePathArgument(const std::string& name) {
    if (name.empty()) return {};
    // Tested before the URL check, so an absolute path that contains "://" is still a path.
    if (name[0] == '/') return NormalisePath(name);
    // URLs are not paths on this disk. Any other byte but "/" and NUL is part
    // of a name here ("*", "?", "|" included).
    if (name.find("://") != std::string::npos) return name;
    // A name with a NUL is returned as it is and not joined to the startup folder.
    if (name.find('\0') != std::string::npos) return name;
    return NormalisePath(StartupFolder + "/" + name);
}

void ResolveCommandLineArguments(const std::string& left, const std::string& right) {
    LeftArgument = ResolvePathArgument(left);
    RightArgument = ResolvePathArgument(right);
    SetEntry(LeftEntry, OpenArgument(LeftArgument, LeftOpenFailure));
    SetEntry(RightEntry, OpenArgument(RightArgument, RightOpenFailure));
    // One side is a folder and the other a file. With "/a" against "/b/x.txt", the pair becomes
    // "/a/x.txt" and "/b/x.txt" when the folder holds that name, and otherwise "/a" and "/b". A
    // file without a parent is left as it is.
    if (LeftEntry && RightEntry && IsFolderContainer(LeftEntry) != IsFolderContainer(RightEntry)) {
        // References to the slots themselves, so the replacement below lands on the correct side
        // whichever one holds the folder.
        TEntry*& folderSide = IsFolderContainer(LeftEntry) ? LeftEntry : RightEntry;
        TEntry*& fileSide = IsFolderContainer(LeftEntry) ? RightEntry : LeftEntry;
        auto* folder = static_cast<TContainer*>(folderSide);
        // Keeps the folder alive while its slot is handed over to one of its children.
        TEntryRef holdFolder(folder);
        int32_t index = folder->IndexOfName(fileSide->Name);
        if (index >= 0)
            SetEntry(folderSide, folder->GetChild(index)); // a file against the same-named file
        else if (fileSide->Parent)
            SetEntry(fileSide, fileSide->Parent); // a folder against a folder
    }
    // The paths are taken from the entries again, because a side may have been replaced above. A
    // side that did not open keeps its resolved path.
    if (LeftEntry) LeftArgument = LeftEntry->GetFullPath();
    if (RightEntry) RightArgument = RightEntry->GetFullPath();
}

void ClearCommandLineEntries() {
    // Releases the references that the slots own; calling it again is harmless, as the slots are
    // null by then.
    SetEntry(LeftEntry, nullptr);
    SetEntry(RightEntry, nullptr);
}

// The first character chooses the output, the next three are the format and the rest holds
// options. For output 2 a colon ends the options and starts the file name: "2abcxy:/tmp/r.txt"
// gives "report format:abc output:/tmp/r.txt;xy". A short spec just leaves parts empty.
std::string BuildReportLine(const std::string& spec) {
    char kind = spec.empty() ? '\0' : spec[0];
    std::string format = spec.size() > 1 ? spec.substr(1, 3) : std::string();
    std::string rest = spec.size() > 4 ? spec.substr(4) : std::string();
    std::string options = rest;
    std::string target;
    switch (kind) {
    case '1':
        target = "<printer>";
        break;
    case '2': {
        size_t colon = spec.find(':');
        if (colon != std::string::npos) target = QuotedIfBlank(spec.substr(colon + 1));
        size_t optColon = rest.find(':');
        if (optColon != std::string::npos) options = rest.substr(0, optColon);
        break;
    }
    case '3':
        target = "<clipboard>";
        break;
    default:
        break;
    }
    std::string line = "report format:" + format + " output:" + target;
    if (!options.empty()) line += ";" + options;
    return line;
}

void ResolveStartupArguments(TSessionLookup* sessions) {
    if (RunMode == rmScript) {
        // No desktop check here: a script runs with its window unless silent.
        LoadScriptFile();
        return;
    }
    bool own = true;
    // Quick comparison compares two paths: its first argument is never a session name.
    if (sessions && RunMode != rmQuickCompare && !FirstArgument.empty() &&
        sessions->LookupSession(FirstArgument, own)) {
        // A session name takes precedence over a path of the same name, and the function returns
        // before any path is opened, so the entry slots are not filled.
        SessionKind = own ? 1 : 2;
        SessionName = FirstArgument;
        if (RunMode == rmReportScript) {
            ScriptLines.push_back("load " + Quoted(SessionName));
            AddFilterAndExpandLines();
            ScriptLines.push_back(BuildReportLine(ReportSpec));
        }
        return;
    }
    ResolveCommandLineArguments(FirstArgument, SecondArgument);
    // One file is enough to treat the pair as files, for instance when the other side is missing.
    bool someFile = IsFile(LeftEntry) || IsFile(RightEntry);
    if (someFile) {
        if (RunMode == rmReportScript) {
            // For files the report line carries both paths itself; for folders, further down, they
            // are loaded first and reported afterwards.
            std::string line = BuildReportLine(ReportSpec);
            if (!LeftArgument.empty()) line += " " + Quoted(LeftArgument);
            if (!RightArgument.empty()) line += " " + Quoted(RightArgument);
            ScriptLines.push_back(line);
        } else if (RunMode == rmFolderCompare) {
            // Only the default mode is changed; a mode chosen by a switch stays.
            RunMode = rmFileCompare;
        }
    } else if (RunMode == rmReportScript) {
        // Also when neither path exists: the load then fails in the script and
        // the run ends with an error instead of succeeding with no report.
        ScriptLines.push_back("load <default>");
        std::string load = "load";
        if (!LeftArgument.empty()) load += " " + Quoted(LeftArgument);
        if (!RightArgument.empty()) load += " " + Quoted(RightArgument);
        ScriptLines.push_back(load);
        AddFilterAndExpandLines();
        ScriptLines.push_back(BuildReportLine(ReportSpec));
    }
}

int QuickCompareExitCode(int defaultCode) {
    static const int table[] = {qeError, qeError, qeDifferent, qeSimilar, qeSame};
    // Values 0 to 4 index the table, where 0 and 1 both mean an error and 4 means the same. An
    // unset result, or one beyond the table, gives the caller's default.
    if (QuickCompareResult == QuickCompareNotSet || QuickCompareResult > 4) return defaultCode;
    return table[QuickCompareResult];
}

// Empties the lists and masks but does not release the two entries; ClearCommandLineEntries does
// that.
void FreeCommandLineObjects() {
    CommandLineArguments.clear();
    CommandLineSwitches.clear();
    ScriptLines.clear();
    ScriptLinesCreated = false;
    CustomURLs.clear();
    SnapshotMasks.Clear();
    VersionViewerMasks.Clear();
}

// Needed between two runs in one process, since parsing only switches flags on. StartupFolder and
// the process arguments stay, so parsing again walks the same arguments unless new ones are set.
void ResetCommandLineState() {
    FreeCommandLineObjects();
    RunMode = rmFolderCompare;
    QuickCompareResult = QuickCompareNotSet;
    FirstArgument.clear();
    SecondArgument.clear();
    LeftArgument.clear();
    RightArgument.clear();
    SessionName.clear();
    SessionKind = 1;
    ScriptFileName.clear();
    ViewerTypeName.clear();
    LeftTitle.clear();
    RightTitle.clear();
    SaveTarget.clear();
    FiltersArgument.clear();
    RulesArgument.clear();
    ReportSpec.clear();
    QuickCompareKind = 0;
    UnknownQuickCompareKind.clear();
    LeftReadOnly = RightReadOnly = NoEditArgument = RestrictedViewerArgument = SilentMode = ExpandAllArgument =
        CloseScriptGrayed = false;
    ClearCommandLineEntries();
}
