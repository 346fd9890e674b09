/*
 * Checks that the preferences object P gives the right defaults, survives a save and load through
 * both the ini and the XML store, and handles passwords, write errors and packed texts as agreed.
 * The data path is the same in most tests: SetNonDefaults or single writes fill an object or a
 * store, Load reads the store into a P object, and Dump turns its fields into text for comparison
 * by name. The kNotSaved set splits the fields into those a save must write and those it must
 * leave alone. PrefsStore hands out a new store file per call, so tests and rows don't see each
 * other's values. SharedListingFont is the one state outside the objects that these tests also
 * look at.
 */
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using P = TZVPreferences;

// ---- Every field as text, so two objects compare field by field and a
// mismatch names the field.

std::string Str(bool v) {
    // A bare char pointer would land in this overload, because pointer to bool ranks above the
    // conversion to std::string, and the result would be 1 for any text. Wrap such a value in
    // std::string first, as the ScrambleKey rows do.
    return v ? "1" : "0";
}
// std::to_string promotes the byte to int, so 3 gives the digit "3"; streaming a uint8_t would put
// out a raw character instead.
std::string Str(uint8_t v) {
    return std::to_string(v);
}
std::string Str(uint16_t v) {
    return std::to_string(v);
}
std::string Str(int32_t v) {
    return std::to_string(v);
}
// The quotes set texts apart from numbers and make leading or trailing blanks visible in a failure
// message.
std::string Str(const std::string& v) {
    return "\"" + v + "\"";
}
std::string Str(const TtwMaskSet& v) {
    return "masks:" + v.GetText();
}
// The System flag comes first as a number, then the preference text. "font:0:Courier New;9" is a
// named font, while "font:1:" is a system font whose preference text is empty.
std::string Str(const TFontSpec& v) {
    return "font:" + std::to_string(static_cast<int>(v.System)) + ":" + FontSpecToPreference(v);
}
// Defined stands after the slash because the packed text has no place for it: "0002020100/0" is
// ten option characters and Defined 0.
std::string Str(const TSyncPreset& v) {
    return SyncOptionsToText(v) + "/" + std::to_string(v.Defined);
}
// The bar follows every item instead of standing between items, so a list with one empty item
// gives "|" and stays different from an empty list.
std::string Str(const TStringList& v) {
    std::string out;
    for (const auto& s : v)
        out += s + "|";
    return out;
}
// Uses StoredCommandLine, not CommandLine, so the folder, the delimiter and the flags in the
// "<...>" prefix take part in the comparison. A record dumps as "Two=<R>two#0|", where the number
// after # is the shortcut.
std::string Str(const std::vector<TOpenWithRec>& v) {
    std::string out;
    for (const auto& app : v)
        out += app.Description + "=" + app.StoredCommandLine() + "#" + Str(app.Shortcut) + "|";
    return out;
}
// An item that is not a TStringParameter shows "?" as its value, so a wrong item type turns up as
// a mismatch instead of a null dereference.
std::string Str(const TParameterList& v) {
    std::string out;
    for (const auto& item : v.Items) {
        auto* text = dynamic_cast<const TStringParameter*>(item.get());
        out += item->Name + "=" + (text ? text->Value : "?") + "|";
    }
    return out;
}
std::string Str(const TTextStyle& v) {
    return TextStyleToText(v);
}
// This template has to stay below the overloads for its element types. Plain numbers bring no
// namespace with them for a later lookup, so only Str functions declared above this point are
// found for them.
template <class T, size_t N> std::string Str(const std::array<T, N>& v) {
    std::string out;
    for (const auto& x : v)
        out += Str(x) + ",";
    return out;
}

// Maps the field name to its text. A field added to P needs an F line here and a row in the
// defaults test, and, if no save writes it, an entry in kNotSaved; without the F line none of the
// comparisons sees it.
std::map<std::string, std::string> Dump(const P& p) {
    std::map<std::string, std::string> out;
// #x turns the member's name into the map key, so the key and the member read can't drift apart;
// Str is then chosen by the member's type.
#define F(x) out[#x] = Str(p.x)
    F(AllowMultipleViewers);
    F(AllowMultiInstances);
    F(ShowOnStartup);
    F(FileOnlyCompare);
    F(ConfigMode);
    F(FileOnlySkipOnMismatch);
    F(AudibleNotice);
    F(LastCompareType);
    F(LastSync);
    F(LastPathType);
    F(Recycle);
    F(SyncUseSelection);
    F(SyncCreateEmpty);
    F(SyncDisplayFilters);
    F(SyncInteractive);
    F(SyncRight);
    F(SyncLeft);
    F(OldCopyMethod);
    F(StripCDReadonly);
    F(CopyACLs);
    F(UseIndy9);
    F(ConfirmFileCopy);
    F(ConfirmFileMove);
    F(ConfirmFileDelete);
    F(ConfirmFolderCreate);
    F(ConfirmReadonly);
    F(ConfirmOverwriteSysFile);
    F(ConfirmMoveOverExisting);
    F(ConfirmCopyOverNewer);
    F(ConfirmContentCompare);
    F(ConfirmFileCompare);
    F(SafeDeleteConfirm);
    F(BackupOnCopy);
    F(BackupOnSave);
    F(BackupMask);
    F(BackupPath);
    F(BackupOption);
    F(WalkMode);
    F(WalkBeep);
    F(WalkConfirm);
    F(WalkSection);
    F(WalkSelect);
    F(Walk1Folder);
    F(ArchiveMasks);
    F(Tips);
    F(AutoSave);
    F(BeepType);
    F(CustomColors);
    F(LogFile);
    F(LogMode);
    F(NoCommaInRules);
    F(DialogFont);
    F(SharedSessions);
    F(Hints);
    F(StreamCacheSize);
    F(ViewersInExplorer);
    F(MRUSize);
    F(FullArchiveCompare);
    F(AutoComplete);
    F(DisableZVSSAssoc);
    F(SccSilentCheckout);
    F(BinaryBufferSize);
    F(ListingFont);
    F(MatchingColor);
    F(OlderThanColor);
    F(OrphanColor);
    F(NewerColor);
    F(OlderColor);
    F(FolderStampColor);
    F(BGColor);
    F(MainSelectedBG);
    F(MainStripeColor);
    F(LogColor);
    F(ClassicIcons);
    F(MainUseStripes);
    F(ColoredFolders);
    F(DisplayFilterStyle);
    F(DisplayFilters);
    F(ShowEmpties);
    F(SimilarAreExact);
    F(HalfHourTimezones);
    F(ComparePriority);
    F(ContextLines);
    F(CopyBothOverUnder);
    F(CopyBothSeperator);
    F(DetailsOnTop);
    F(MissingColor);
    F(Crosshatch);
    F(NotDifferentFG);
    F(OpenToFirstDiff);
    F(HideVScroll);
    F(SaveState);
    F(SpaceIndent);
    F(ViewerSelectedBG);
    F(ViewerFont);
    F(StateFlags);
    F(TextStyles);
    F(ViewerStripeColor);
    F(ViewerUseStripes);
    F(VisSpace);
    F(VisTab);
    F(VisFill);
    F(VisLF);
    F(VisCRLF);
    F(VisCR);
    F(VisCRCRLF);
    F(AsWebPageMasks);
    F(IgnoreUnicodeErrors);
    F(ReadonlyOnError);
    F(KeepReadonlyOnSave);
    F(MaxFileChunks);
    F(SambaSafeSave);
    F(AutoReconnect);
    F(DetailedTimestamps);
    F(FTPStripVMSVersions);
    F(PromptOnInitialFTP);
    F(LastDontSave);
    F(EMail);
    F(LinkResolution);
    F(TransferType);
    F(ASCIIMasks);
    F(ListOpts);
    F(ListOptions);
    F(NameMangling);
    F(PASVMode);
    F(UseFirewall);
    F(ProxyHost);
    F(ProxyUsername);
    F(ProxyPassword);
    F(ProxyPort);
    F(ProxyType);
    F(NoMDTM);
    F(Timeout);
    F(AfterLogin);
    F(UseCompression);
    F(KeepAliveCommands);
    F(KeepAliveInterval);
    F(ScrambleKey);
    F(CRC);
    F(StoreVersion);
    F(ExpandArchives);
    F(UseFilters);
    F(BeepWhenDone);
    F(CloseWhenDone);
    F(SharedPath);
    F(OpenWith);
    F(Filters);
    F(FTPPasswords);
    F(WebEquivalents);
#undef F
    return out;
}

// Fields that are only read: no save writes them.
const std::set<std::string> kNotSaved = {
    "OldCopyMethod",
    "CopyACLs",
    "ConfirmFileDelete",
    "SafeDeleteConfirm",
    "BackupOption",
    "NoCommaInRules",
    "FullArchiveCompare",
    "AutoComplete",
    "DisableZVSSAssoc",
    "BinaryBufferSize",
    "HalfHourTimezones",
    "CopyBothSeperator",
    "DetailsOnTop",
    "HideVScroll",
    "VisSpace",
    "VisTab",
    "VisFill",
    "VisLF",
    "VisCRLF",
    "VisCR",
    "VisCRCRLF",
    "MaxFileChunks",
    "SambaSafeSave",
    "NoMDTM",
    "KeepAliveCommands",
    "KeepAliveInterval",
};

// Every field away from its default; texts carry characters a file store must escape.
void SetNonDefaults(P& p) {
    // A value set here has to differ from the default for every field outside kNotSaved, which
    // EverySectionSavesAndLoadsBack checks before it saves anything. When a default changes, look
    // here for a value that now equals it.
    p.AllowMultipleViewers = false;
    p.AllowMultiInstances = false;
    p.ShowOnStartup = 1;
    p.FileOnlyCompare = 3;
    p.ConfigMode = 33;
    p.FileOnlySkipOnMismatch = true;
    p.AudibleNotice = true;
    p.LastCompareType = 3;
    p.LastSync = 4;
    p.LastPathType = 2;
    p.Recycle = false;
    p.SyncUseSelection = true;
    p.SyncCreateEmpty = false;
    p.SyncDisplayFilters = false;
    p.SyncInteractive = 1;
    // Seven digits and then three flags: "1234501010" is 1, 2, 3, 4, 5, 0, 1 with flags off, on,
    // off. The left side gets other digits and the opposite flags, so a mix-up of the two sides
    // would show.
    P::ParseSyncOptions("1234501010", p.SyncRight);
    P::ParseSyncOptions("5432100101", p.SyncLeft);
    p.OldCopyMethod = true;
    p.StripCDReadonly = true;
    p.CopyACLs = true;
    p.UseIndy9 = true;
    p.ConfirmFileCopy = false;
    p.ConfirmFileMove = false;
    p.ConfirmFileDelete = false;
    p.ConfirmFolderCreate = false;
    p.ConfirmReadonly = false;
    p.ConfirmOverwriteSysFile = false;
    p.ConfirmMoveOverExisting = false;
    p.ConfirmCopyOverNewer = false;
    p.ConfirmContentCompare = false;
    p.ConfirmFileCompare = false;
    p.SafeDeleteConfirm = true;
    p.BackupOnCopy = true;
    p.BackupOnSave = true;
    p.BackupMask = "*.txt;$1.bak";
    p.BackupPath = "/var/backups/zv";
    p.BackupOption = "x";
    p.WalkMode = 1;
    p.WalkBeep = true;
    p.WalkConfirm = false;
    p.WalkSection = false;
    p.WalkSelect = true;
    p.Walk1Folder = false;
    p.ArchiveMasks.SetText("*.7z;*.zip");
    p.Tips = {false, true, false, true};
    p.AutoSave = false;
    p.BeepType = 3;
    // Slot 3 gets an ordinary colour and the last slot gets 0. A stored zero has to come back as
    // zero and not be taken for a missing value, which would give the default 0xF8F8F8.
    p.CustomColors[3] = 0x123456;
    p.CustomColors[15] = 0;
    // Quotes, angle brackets, a percent sign followed by hex digits, and a line break: each has a
    // meaning in ini or XML text or in an escape scheme, and all must come back as they were.
    p.LogFile = "/tmp/log \"q\" <a> %41\r\nnext";
    p.LogMode = 2;
    p.NoCommaInRules = true;
    p.DialogFont = FontPreferenceToSpec("gui");
    // The store holds a folder under SharedDataPath, and loading "/srv/zv" gives
    // "/srv/zv/Shared.zvse". The file name used here must therefore be Shared.zvse, or the path
    // would not come back the same.
    p.SharedSessions = "/srv/shared/Shared.zvse";
    p.Hints = false;
    p.StreamCacheSize = 1 << 20;
    p.ViewersInExplorer = false;
    p.MRUSize = 20;
    p.FullArchiveCompare = true;
    p.AutoComplete = false;
    p.DisableZVSSAssoc = true;
    p.SccSilentCheckout = true;
    p.BinaryBufferSize = 4096;

    p.ListingFont = FontPreferenceToSpec("Arial;10;BI;$00FF;2");
    // Each plain colour from here down to ViewerStripeColor gets its own value, 0x010101 up to
    // 0x0E0E0E. Two colours that shared a key, or a colour loaded from another's key, would then
    // not match.
    p.MatchingColor = 0x010101;
    p.OlderThanColor = 0x020202;
    p.OrphanColor = 0x030303;
    p.NewerColor = 0x040404;
    p.OlderColor = 0x050505;
    p.FolderStampColor = 0x060606;
    p.BGColor = 0x070707;
    p.MainSelectedBG = 0x080808;
    p.MainStripeColor = 0x090909;
    p.LogColor = 0x0A0A0A;
    p.ClassicIcons = true;
    p.MainUseStripes = false;
    p.ColoredFolders = false;
    // A negative number, to see that the sign survives the trip through the store.
    p.DisplayFilterStyle = -1;
    p.DisplayFilters = 0x7F;
    p.ShowEmpties = true;
    p.SimilarAreExact = true;
    p.HalfHourTimezones = true;

    p.ComparePriority = 1;
    p.ContextLines = 3;
    p.CopyBothOverUnder = false;
    p.CopyBothSeperator = "--";
    p.DetailsOnTop = true;
    p.MissingColor = 0x0B0B0B;
    p.Crosshatch = false;
    p.NotDifferentFG = 0x0C0C0C;
    p.OpenToFirstDiff = true;
    p.HideVScroll = true;
    p.SaveState = false;
    p.SpaceIndent = true;
    p.ViewerSelectedBG = 0x0D0D0D;
    p.ViewerFont = FontPreferenceToSpec("DejaVu Sans Mono;11;I");
    p.StateFlags = 5;
    // The index becomes the last hex digit of the first colour, so style 3 gets
    // "$000003;$ABCDEF;B" and each of the five styles is different. The text only works for
    // one-digit indexes, as a second digit would make the colour seven digits long.
    for (int i = 0; i < 5; ++i)
        p.SetTextStyle(i, "$00000" + std::to_string(i) + ";$ABCDEF;B");
    p.ViewerStripeColor = 0x0E0E0E;
    p.ViewerUseStripes = true;
    // One shared value is enough here, because all seven fields are in kNotSaved: the round trip
    // only checks that they come back with their defaults.
    p.VisSpace = p.VisTab = p.VisFill = p.VisLF = p.VisCRLF = p.VisCR = p.VisCRCRLF = 46;
    p.AsWebPageMasks.SetText("*.md");
    p.IgnoreUnicodeErrors = true;
    p.ReadonlyOnError = true;
    p.KeepReadonlyOnSave = false;
    p.MaxFileChunks = 8;
    p.SambaSafeSave = true;

    p.AutoReconnect = true;
    p.DetailedTimestamps = true;
    p.FTPStripVMSVersions = true;
    p.PromptOnInitialFTP = false;
    p.LastDontSave = true;
    p.EMail = "someone@";
    p.LinkResolution = 2;
    p.TransferType = 1;
    p.ASCIIMasks.SetText("*.txt;README");
    p.ListOpts = 3;
    p.ListOptions = "-la";
    p.NameMangling = 1;
    p.PASVMode = true;
    p.UseFirewall = true;
    p.ProxyHost = "proxy.example.org";
    p.ProxyUsername = "proxyuser";
    // This text and the site passwords below are scrambled with the ScrambleKey set a few lines
    // down, so each character must be storable under that key. A change to either the key or a
    // password can make the save throw.
    p.ProxyPassword = "pr0xy \"pass\";%41";
    p.ProxyPort = 8021;
    p.ProxyType = 4;
    p.NoMDTM = true;
    p.Timeout = 30;
    p.AfterLogin = "SITE UMASK 022";
    p.UseCompression = true;
    p.KeepAliveCommands = {"STAT"};
    p.KeepAliveInterval = 60;
    // A key other than the built-in one, so SaveFTP has to write it and Load has to use it for the
    // proxy and site passwords. If the key got lost, both would be decoded wrongly.
    p.ScrambleKey = "OtherKey42";

    p.CRC = false;
    p.StoreVersion = true;
    p.ExpandArchives = true;
    p.UseFilters = false;

    p.BeepWhenDone = true;
    p.CloseWhenDone = true;
    p.SharedPath = "/srv/scripts";

    p.OpenWith.clear();
    // The prefix reads as 2 for Accepts, M for multiple instances and W with the quoted working
    // folder "/opt/my >dir". The > inside the quotes must not end the prefix, so the command is
    // just gedit.
    p.OpenWith.emplace_back("Editor", "<2MW\"/opt/my >dir\">gedit");
    p.OpenWith.back().Shortcut = 0x4045;
    p.OpenWith.emplace_back("Viewer", "less");
    p.Filters = {"Text (*.txt)", "All (*)"};
    // Site names serve as value names in the store, so these two carry @, dots and a colon, while
    // the second password adds a blank, a semicolon and a quote.
    p.FTPPasswords.SetString("user@host", "s3cret");
    p.FTPPasswords.SetString("anon@ftp.example.org:2121", "pa ss;w\"ord");
    p.WebEquivalents.Clear();
    p.WebEquivalents.SetString("ftp://user@host/pub", "http://www.host/pub");
}

// Runs over the ini and the XML store.
class PrefsStore : public ::testing::TestWithParam<int> {
protected:
    // Each test gets its own fixture object, and with it a new folder, so files from one test are
    // not found by the next.
    TTempFolder dir{"zv-prefs"};
    int counter = 0;
    // Every call counts up and so names a file that doesn't exist yet: the first gives ZV2-1.ini
    // or ZV2-1.xml, the next ZV2-2. Keep the returned store to read back what was written; a
    // second call gives an empty one.
    std::unique_ptr<TZVSettings> NewStore() {
        std::string name = "ZV2-" + std::to_string(++counter) + (GetParam() == ssIni ? ".ini" : ".xml");
        return CreateSettingsStore(GetParam(), (dir.Path() / name).string());
    }
};

// Each TEST_P of the fixture runs once per store kind, and the lambda ends the test name in Ini or
// XML, so a failure tells which store it came from.
INSTANTIATE_TEST_SUITE_P(Kinds, PrefsStore, ::testing::Values(int(ssIni), int(ssXML)),
                         [](const auto& info) { return info.param == ssIni ? "Ini" : "XML"; });

// The object is filled with other values first, so a field that neither SetDefaults nor Load puts
// right keeps its fixture value and fails below. Loading from a store without values must not
// disturb the defaults either.
TEST_P(PrefsStore, EmptyStoreGivesTheDefaults) {
    auto store = NewStore();
    P p;
    SetNonDefaults(p);
    p.SetDefaults();
    p.Load(store.get());
    const auto dump = Dump(p);

    // The values have the form Str gives them: texts in quotes, list items followed by a bar,
    // array elements by a comma. Colours are written in hex for reading and converted, since Dump
    // prints them in decimal: 0x0000FF is compared as "255".
    const std::map<std::string, std::string> expected = {
        {"AllowMultipleViewers", "1"},
        {"AllowMultiInstances", "1"},
        {"ShowOnStartup", "2"},
        {"FileOnlyCompare", "2"},
        {"ConfigMode", "0"},
        {"FileOnlySkipOnMismatch", "0"},
        {"AudibleNotice", "0"},
        {"LastCompareType", "2"},
        {"LastSync", "0"},
        {"LastPathType", "1"},
        {"Recycle", "1"},
        {"SyncUseSelection", "0"},
        {"SyncCreateEmpty", "1"},
        {"SyncDisplayFilters", "1"},
        {"SyncInteractive", "0"},
        {"SyncRight", "0002020100/0"},
        {"SyncLeft", "0000101100/0"},
        {"OldCopyMethod", "0"},
        {"StripCDReadonly", "0"},
        {"CopyACLs", "0"},
        {"UseIndy9", "0"},
        {"ConfirmFileCopy", "1"},
        {"ConfirmFileMove", "1"},
        {"ConfirmFileDelete", "1"},
        {"ConfirmFolderCreate", "1"},
        {"ConfirmReadonly", "1"},
        {"ConfirmOverwriteSysFile", "1"},
        {"ConfirmMoveOverExisting", "1"},
        {"ConfirmCopyOverNewer", "1"},
        {"ConfirmContentCompare", "1"},
        {"ConfirmFileCompare", "1"},
        {"SafeDeleteConfirm", "0"},
        {"BackupOnCopy", "0"},
        {"BackupOnSave", "0"},
        {"BackupMask", "\"*.*;$2$4.~$3\""},
        {"BackupPath", "\"\""},
        {"BackupOption", "\"\""},
        {"WalkMode", "2"},
        {"WalkBeep", "0"},
        {"WalkConfirm", "1"},
        {"WalkSection", "1"},
        {"WalkSelect", "0"},
        {"Walk1Folder", "1"},
        {"ArchiveMasks", "masks:*.zip;*.gz;*.tgz;*.tar;*.cab;*.jar;*.ear;*.war"},
        {"Tips", "1,1,1,1,"},
        {"AutoSave", "1"},
        {"BeepType", "0"},
        {"CustomColors", std::to_string(0xE9E9E9) + "," + std::to_string(0xFBE9E9) + "," +
                             std::to_string(0xE9FBE9) + "," + std::to_string(0xFBFBE9) + "," +
                             std::to_string(0xE9E9FB) + "," + std::to_string(0xFBE9FB) + "," +
                             std::to_string(0xE9FBFB) + "," + std::to_string(0xFBFBFB) + "," +
                             std::to_string(0xE0E0E0) + "," + std::to_string(0xF8EDED) + "," +
                             std::to_string(0xEDF8ED) + "," + std::to_string(0xF8F8ED) + "," +
                             std::to_string(0xEDEDF8) + "," + std::to_string(0xF8EDF8) + "," +
                             std::to_string(0xEDF8F8) + "," + std::to_string(0xF8F8F8) + ","},
        {"LogFile", "\"\""},
        {"LogMode", "1"},
        {"NoCommaInRules", "0"},
        {"DialogFont", "font:1:"},
        {"SharedSessions", "\"\""},
        {"Hints", "1"},
        {"StreamCacheSize", "4194304"},
        {"ViewersInExplorer", "1"},
        {"MRUSize", "9"},
        {"FullArchiveCompare", "0"},
        {"AutoComplete", "1"},
        {"DisableZVSSAssoc", "0"},
        {"SccSilentCheckout", "0"},
        {"BinaryBufferSize", "65536"},
        // \FolderViewer
        {"ListingFont", "font:1:"},
        {"MatchingColor", std::to_string(0x000000)},
        {"OlderThanColor", std::to_string(0x808000)},
        {"OrphanColor", std::to_string(0xFF0000)},
        {"NewerColor", std::to_string(0x0000FF)},
        {"OlderColor", std::to_string(0x808080)},
        {"FolderStampColor", std::to_string(0xC0C0C0)},
        {"BGColor", std::to_string(clWindow)},
        {"MainSelectedBG", std::to_string(0xCCFFCC)},
        {"MainStripeColor", std::to_string(0xF0F8F0)},
        {"LogColor", std::to_string(0xCAE0C9)},
        {"ClassicIcons", "0"},
        {"MainUseStripes", "1"},
        {"ColoredFolders", "1"},
        {"DisplayFilterStyle", "0"},
        {"DisplayFilters", "0"},
        {"ShowEmpties", "0"},
        {"SimilarAreExact", "0"},
        {"HalfHourTimezones", "0"},
        // \FileViewer
        {"ComparePriority", "2"},
        {"ContextLines", "6"},
        {"CopyBothOverUnder", "1"},
        {"CopyBothSeperator", "\"\""},
        {"DetailsOnTop", "0"},
        {"MissingColor", std::to_string(0xC0C0C0)},
        {"Crosshatch", "1"},
        {"NotDifferentFG", std::to_string(clWindowText)},
        {"OpenToFirstDiff", "0"},
        {"HideVScroll", "0"},
        {"SaveState", "1"},
        {"SpaceIndent", "0"},
        {"ViewerSelectedBG", std::to_string(0xCCFFCC)},
        {"ViewerFont", "font:0:Courier New;9"},
        {"StateFlags", "0"},
        {"TextStyles", "$000000;$FFFFFF,$FF0000;$FFF0F0,$0000FF;$F0F0FF,$0000FF;$F0F0FF,$808000;$A8FFFF;I,"},
        {"ViewerStripeColor", std::to_string(0xDFFFE8)},
        {"ViewerUseStripes", "0"},
        {"VisSpace", "126"},
        {"VisTab", "187"},
        {"VisFill", "32"},
        {"VisLF", "182"},
        {"VisCRLF", "164"},
        {"VisCR", "171"},
        {"VisCRCRLF", "164"},
        {"AsWebPageMasks", "masks:*.html;*.htm;*.xml;*.php;*.asp;*.jpg;*.gif"},
        {"IgnoreUnicodeErrors", "0"},
        {"ReadonlyOnError", "0"},
        {"KeepReadonlyOnSave", "1"},
        {"MaxFileChunks", "256"},
        {"SambaSafeSave", "0"},
        // \FTP
        {"AutoReconnect", "0"},
        {"DetailedTimestamps", "0"},
        {"FTPStripVMSVersions", "0"},
        {"PromptOnInitialFTP", "1"},
        {"LastDontSave", "0"},
        {"EMail", "\"guest@\""},
        {"LinkResolution", "0"},
        {"TransferType", "0"},
        {"ASCIIMasks", "masks:*.bat;*.ini;*.htm;*.html;*.c;*.h;*.cpp;*.php;*.hpp;*.pas;*.cgi;*.conf;*.diz;"
                       "*.nfo;*.txt;*.1st;*.java;*.jav;*.py;*.pl;*.css;*.js;*.asp;.htaccess;.htpasswd"},
        {"ListOpts", "0"},
        {"ListOptions", "\"\""},
        {"NameMangling", "0"},
        {"PASVMode", "0"},
        {"UseFirewall", "0"},
        {"ProxyHost", "\"\""},
        {"ProxyUsername", "\"\""},
        {"ProxyPassword", "\"\""},
        {"ProxyPort", "21"},
        {"ProxyType", "0"},
        {"NoMDTM", "0"},
        {"Timeout", "120"},
        {"AfterLogin", "\"\""},
        {"UseCompression", "0"},
        {"KeepAliveCommands", "NOOP|PWD|"},
        {"KeepAliveInterval", "0"},
        {"ScrambleKey", Str(std::string(DefaultScrambleKey))},
        // \Snapshot, \Scripting
        {"CRC", "1"},
        {"StoreVersion", "0"},
        {"ExpandArchives", "0"},
        {"UseFilters", "1"},
        {"BeepWhenDone", "0"},
        {"CloseWhenDone", "0"},
        {"SharedPath", "\"\""},
        // Lists
        {"OpenWith", "Default application=xdg-open#0|"},
        {"Filters",
         "All files (*.*)|C++ source (*.cpp;*.hpp;*.c;*.h)|Delphi source (*.pas;*.dfm;*.dpr;*.inc)|"
         "HTML source (*.htm;*.html;*.xml;*.jpg;*.gif;*.png)|Java source (*.java;*.jj;*.jjt)|"},
        {"FTPPasswords", ""},
        {"WebEquivalents", ""},
    };
    for (const auto& [name, value] : dump) {
        auto it = expected.find(name);
        // A field that is dumped but not listed is reported by name, and the loop goes on so that
        // one run shows every gap. The continue is needed because the end iterator must not be
        // read.
        if (it == expected.end()) {
            ADD_FAILURE() << "no default listed for " << name;
            continue;
        }
        EXPECT_EQ(value, it->second) << name;
    }
    // The loop only finds dumped fields without a row. Equal sizes add the other direction, a row
    // whose field is no longer dumped, so together they prove that both sets of names are the
    // same.
    EXPECT_EQ(expected.size(), dump.size());
    // SharedListingFont lives outside P, so an earlier test in the same process can leave another
    // font in it. After this load it has to hold the default again.
    EXPECT_EQ(Str(SharedListingFont), "font:1:");
}

TEST_P(PrefsStore, EverySectionSavesAndLoadsBack) {
    P defaults;
    P changed;
    SetNonDefaults(changed);
    // Taken from a newly constructed object, so this test relies on the constructor setting the
    // defaults; there is no call to SetDefaults.
    const auto before = Dump(defaults);
    const auto want = Dump(changed);
    // The fixture must move every saved field, or a field missing from a save would go unseen.
    for (const auto& [name, value] : want)
        if (!kNotSaved.count(name)) {
            EXPECT_NE(value, before.at(name)) << name << " is not changed by the fixture";
        }

    using Save = void (P::*)(TZVSettings*);
    // Two ways to save everything: one call per section through member pointers, or SaveAll. An
    // empty list selects SaveAll. A new section save belongs in the first list, or its fields come
    // back as defaults there and fail.
    const struct {
        const char* name;
        std::vector<Save> saves;
    } ways[] = {
        {"each section",
         {&P::SaveGeneral, &P::SaveConfigMode, &P::SaveFolderViewer, &P::SaveFileViewer, &P::SaveFTP,
          &P::SaveFTPPasswords, &P::SaveWebEquivalents, &P::SaveSnapshot, &P::SaveOpenWith, &P::SaveFilters,
          &P::SaveScripting, &P::SaveSyncOptions}},
        {"SaveAll", {}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Each way gets its own store. In a shared one, values from the first way would cover up a
        // section that SaveAll forgets.
        auto store = NewStore();
        if (way.saves.empty())
            changed.SaveAll(store.get(), true);
        else
            for (Save save : way.saves)
                (changed.*save)(store.get());

        // A new object starts from the defaults, so a value missing from the store shows up as its
        // default instead of the saved one.
        P loaded;
        loaded.Load(store.get());
        const auto got = Dump(loaded);
        // Fields in kNotSaved must come back with the default although the saved object held
        // something else; a save that wrote one would bring the fixture's value here. All others
        // must equal the saved object.
        for (const auto& [name, value] : got) {
            if (kNotSaved.count(name))
                EXPECT_EQ(value, before.at(name)) << name << " is only read, yet was saved";
            else
                EXPECT_EQ(value, want.at(name)) << name;
        }
        // Load passes the listing font on to the shared variable as well, so both must hold the
        // font that was saved.
        EXPECT_EQ(Str(SharedListingFont), want.at("ListingFont"));
    }
}

TEST_P(PrefsStore, SaveAllWithoutPasswordsLeavesThemOut) {
    P changed;
    SetNonDefaults(changed);
    auto store = NewStore();
    // The false leaves out the site passwords, of which the fixture has two, while the rest of the
    // \\FTP section is still written.
    changed.SaveAll(store.get(), false);
    P loaded;
    loaded.Load(store.get());
    EXPECT_EQ(loaded.FTPPasswords.Count(), 0);
    EXPECT_EQ(loaded.ProxyPassword, changed.ProxyPassword); // the proxy's belongs to \FTP
}

// Values that only an edit of the store sets, and the special readings.
TEST_P(PrefsStore, ReadsValuesWrittenIntoTheStore) {
    enum Kind { kBool, kInt, kText };
    // Each row writes one value under a section and key, then names the field to look at and the
    // text Dump must give for it. The key and the field can differ: SharedDataPath fills
    // SharedSessions, and Tip_0 fills Tips, where 5 is binary 0101 and so turns on the first and
    // third tip. A short text replaces only what it covers: "12" over the default "0002020100"
    // gives "1202020100". In "red;12" the 12 is read as decimal and comes back as $00000C.
    const struct {
        const char* section;
        const char* key;
        Kind kind;
        std::string value;
        const char* field;
        std::string expected;
    } rows[] = {
        {"\\Settings", "OldCopyMethod", kBool, "1", "OldCopyMethod", "1"},
        {"\\Settings", "CopyACLs", kBool, "1", "CopyACLs", "1"},
        {"\\Settings", "ConfirmFileDelete", kBool, "0", "ConfirmFileDelete", "0"},
        {"\\Settings", "SafeDeleteConfirm", kBool, "1", "SafeDeleteConfirm", "1"},
        {"\\Settings", "BackupOption", kText, "opt", "BackupOption", "\"opt\""},
        {"\\Settings", "NoCommaInRules", kBool, "1", "NoCommaInRules", "1"},
        {"\\Settings", "FullArchiveCompare", kBool, "1", "FullArchiveCompare", "1"},
        {"\\Settings", "AutoComplete", kBool, "0", "AutoComplete", "0"},
        {"\\Settings", "DisableZVSSAssoc", kBool, "1", "DisableZVSSAssoc", "1"},
        {"\\Settings", "BinaryBufferSize", kInt, "1024", "BinaryBufferSize", "1024"},
        {"\\Settings", "Tip_0", kInt, "5", "Tips", "1,0,1,0,"},
        {"\\Settings", "SyncRight", kText, "12", "SyncRight", "1202020100/0"},
        {"\\Settings", "SyncLeft", kText, "", "SyncLeft", "0000101100/0"},
        {"\\Settings", "ArchiveMasks", kText, "", "ArchiveMasks", "masks:"},
        {"\\Settings", "SharedDataPath", kText, "/srv/zv", "SharedSessions", "\"/srv/zv/Shared.zvse\""},
        {"\\Settings", "LogMode", kInt, "258", "LogMode", "2"}, // stored into the byte
        {"\\Settings", "Font", kText, "Tahoma;", "DialogFont", "font:0:Tahoma;8"},
        {"\\Settings", "Font", kText, "icon", "DialogFont", "font:1:"},
        {"\\FolderViewer", "HalfHourTimezones", kBool, "1", "HalfHourTimezones", "1"},
        {"\\FileViewer", "CopyBothSeperator", kText, "==", "CopyBothSeperator", "\"==\""},
        {"\\FileViewer", "DetailsOnTop", kBool, "1", "DetailsOnTop", "1"},
        {"\\FileViewer", "HideVScroll", kBool, "1", "HideVScroll", "1"},
        {"\\FileViewer", "VisTab", kInt, "8594", "VisTab", "8594"},
        {"\\FileViewer", "MaxFileChunks", kInt, "0", "MaxFileChunks", "2147483647"},
        {"\\FileViewer", "MaxFileChunks", kInt, "-3", "MaxFileChunks", "2147483647"},
        {"\\FileViewer", "MaxFileChunks", kInt, "10", "MaxFileChunks", "10"},
        {"\\FileViewer", "SambaSafeSave", kBool, "1", "SambaSafeSave", "1"},
        {"\\FileViewer", "Text0", kText, "$0000FF;$00FF00;BI", "TextStyles",
         "$0000FF;$00FF00;BI,$FF0000;$FFF0F0,$0000FF;$F0F0FF,$0000FF;$F0F0FF,$808000;$A8FFFF;I,"},
        {"\\FileViewer", "Text1", kText, "", "TextStyles",
         "$000000;$FFFFFF,$FF0000;$FFF0F0,$0000FF;$F0F0FF,$0000FF;$F0F0FF,$808000;$A8FFFF;I,"},
        {"\\FileViewer", "Text2", kText, "red;12", "TextStyles",
         "$000000;$FFFFFF,$FF0000;$FFF0F0,$FF000008;$00000C,$0000FF;$F0F0FF,$808000;$A8FFFF;I,"},
        {"\\FTP", "NoMDTM", kBool, "1", "NoMDTM", "1"},
        {"\\FTP", "KeepAliveCommands", kText, "NOOP;;STAT", "KeepAliveCommands", "NOOP|STAT|"},
        {"\\FTP", "KeepAliveInterval", kInt, "30", "KeepAliveInterval", "30"},
        {"\\FTP", "ScrambleKey", kText, "", "ScrambleKey", Str(std::string(DefaultScrambleKey))},
        {"\\Filters", "1", kText, "Only (*.x)", "Filters", "Only (*.x)|"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.section) + " " + row.key + "=" + row.value);
        auto store = NewStore();
        {
            // The guard selects the section for the writes below and is closed before Load goes
            // through the sections of the same store.
            TSettingsKeyGuard key(*store, row.section);
            // The row holds its value as text and the kind picks the write call. For kBool only
            // "1" means true; for kInt the text must be a number, since std::stoi throws
            // otherwise.
            if (row.kind == kBool)
                store->WriteBool(row.key, row.value == "1");
            else if (row.kind == kInt)
                store->WriteInteger(row.key, std::stoi(row.value));
            else
                store->WriteString(row.key, row.value);
            key.Close();
        }
        P p;
        p.Load(store.get());
        // Only the row's own field is compared. A misspelt field name makes at() throw, so such a
        // row fails instead of passing unnoticed.
        EXPECT_EQ(Dump(p).at(row.field), row.expected);
    }
}

// Two keys can hold this setting. Either one alone is enough, but when both are stored
// ExpandArchives decides: ExpandZips 1 with ExpandArchives 0 loads as false, and 0 with 1 as true.
TEST_P(PrefsStore, ArchiveExpansionReadsEitherNameAndWritesOne) {
    const struct {
        int zips; // -1 absent, else the stored flag
        int archives;
        bool expected;
    } rows[] = {
        {-1, -1, false}, {1, -1, true}, {-1, 1, true}, {1, 0, false}, {0, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("ExpandZips " + std::to_string(row.zips) + ", ExpandArchives " +
                     std::to_string(row.archives));
        auto store = NewStore();
        {
            TSettingsKeyGuard key(*store, "\\Snapshot");
            // With -1 nothing is written, which keeps an absent key apart from a stored false. The
            // rows need that difference to show which key wins.
            if (row.zips >= 0) store->WriteBool("ExpandZips", row.zips == 1);
            if (row.archives >= 0) store->WriteBool("ExpandArchives", row.archives == 1);
            key.Close();
        }
        P p;
        p.Load(store.get());
        EXPECT_EQ(p.ExpandArchives, row.expected);

        // The save goes to a second store, because the first may already hold ExpandZips from the
        // row and the check for its absence would then say nothing about SaveSnapshot.
        auto fresh = NewStore();
        p.SaveSnapshot(fresh.get());
        TSettingsKeyGuard key(*fresh, "\\Snapshot");
        EXPECT_FALSE(fresh->ValueExists("ExpandZips"));
        // An assertion, not an expectation: without the value, the read below would compare a
        // fallback, so the test ends here.
        ASSERT_TRUE(fresh->ValueExists("ExpandArchives"));
        EXPECT_EQ(fresh->ReadBool("ExpandArchives"), row.expected);
    }
}

TEST_P(PrefsStore, GeneralSaveWritesTipsColoursAndDropsOldValues) {
    auto store = NewStore();
    {
        TSettingsKeyGuard key(*store, "\\Settings");
        // Plants a colour for slot 0, which the object below keeps at its default. SaveGeneral has
        // to delete this value, as leaving it would bring 0x111111 back on the next load.
        // SessionPick is planted to see that it goes too.
        store->WriteInteger("CustomColor0", 0x111111);
        store->WriteInteger("SessionPick", 1);
        key.Close();
    }
    P p;
    p.CustomColors[1] = 0x222222;
    p.SaveGeneral(store.get());
    TSettingsKeyGuard key(*store, "\\Settings");
    // The tips are packed into one integer with one bit each, and the unused upper bits are
    // written as ones. All four tips on therefore gives 32 set bits, which is -1 as a signed
    // number.
    EXPECT_EQ(store->ReadInteger("Tip_0"), -1);
    EXPECT_FALSE(store->ValueExists("CustomColor0")) << "a default colour is deleted";
    EXPECT_EQ(store->ReadInteger("CustomColor1"), 0x222222);
    EXPECT_FALSE(store->ValueExists("SessionPick"));
    key.Close();

    // The first tip is the lowest bit, so on, off, on, off gives 0101, or 5, in the low four bits.
    // With the upper 28 bits set this is 0xFFFFFFF5, read back as -11, hence the cast to unsigned.
    p.Tips = {true, false, true, false};
    p.SaveGeneral(store.get());
    TSettingsKeyGuard again(*store, "\\Settings");
    EXPECT_EQ(static_cast<uint32_t>(store->ReadInteger("Tip_0")), 0xFFFFFFF5u);
}

TEST_P(PrefsStore, DefaultFiltersAreNotWrittenAndSavesReplaceOldLists) {
    auto store = NewStore();
    P p;
    p.Filters = {"a", "b", "c"};
    // Puts three entries into the section first, so the second save has something to remove. The
    // default list is then saved as no entries at all, and a load from the empty section gives the
    // default list again.
    p.SaveFilters(store.get());
    p.SetDefaults();
    p.SaveFilters(store.get());
    TStringList names;
    {
        TSettingsKeyGuard key(*store, "\\Filters");
        store->GetValueNames(names);
        key.Close();
    }
    EXPECT_TRUE(names.empty());

    // A shorter Open With list leaves no stale applications or shortcuts behind.
    p.OpenWith = {TOpenWithRec("One", "one"), TOpenWithRec("Two", "two")};
    // Both applications get a shortcut, so the first save leaves two applications and their menu
    // entries in the store. The second save has one application with no shortcut, and nothing of
    // the earlier entries may remain.
    p.OpenWith[0].Shortcut = 0x4031;
    p.OpenWith[1].Shortcut = 0x4032;
    p.SaveOpenWith(store.get());
    p.OpenWith = {TOpenWithRec("Two", "<R>two")};
    p.SaveOpenWith(store.get());
    P loaded;
    loaded.Load(store.get());
    // Loading shows one application with shortcut 0. A leftover "One", or the old shortcut of
    // "Two", would appear in this text.
    EXPECT_EQ(Str(loaded.OpenWith), "Two=<R>two#0|");
    TSettingsKeyGuard menu(*store, "\\OpenWith\\Menu");
    store->GetValueNames(names);
    EXPECT_TRUE(names.empty());
}

// ---- Passwords

TEST(PrefsPasswords, EveryCharacterBelow128RoundTrips) {
    // Holds the characters 1 to 127 in order. NUL is left out, since it is the one value the
    // scrambled text must not contain either.
    std::string plain;
    for (int c = 1; c < 128; ++c)
        plain += static_cast<char>(c);
    // Two keys of different length, where the one-character key repeats for every position. Both
    // characters and key are below 128, so their XOR stays below 128 as well and can't reach the
    // refused results 223 and 255.
    for (const std::string& key : {std::string(DefaultScrambleKey), std::string("k")}) {
        std::string scrambled = ScramblePassword(plain, true, key);
        // Scrambling maps byte to byte, so the length stays the same, the result has no NUL, and
        // the same function with false as its second argument turns it back.
        EXPECT_EQ(scrambled.size(), plain.size());
        EXPECT_NE(scrambled, plain);
        EXPECT_EQ(scrambled.find('\0'), std::string::npos);
        EXPECT_EQ(ScramblePassword(scrambled, false, key), plain);
    }
}

// Characters that the scrambling turns into a NUL (x ^ k == 223) or cannot
// give back (x ^ k == 255) are refused, wherever they stand.
std::vector<std::string> UnstorablePasswords(const std::string& key) {
    // The bad character stands at index 0, 2 and 17, each built from the key character used there;
    // past the end of the key, index 17 wraps round by the modulo. For a key character of 77 the
    // refused one is 77 ^ 223 = 146. The key must have at least three characters, because key[2]
    // is read directly.
    return {std::string(1, static_cast<char>(key[0] ^ 223)),
            "ab" + std::string(1, static_cast<char>(key[2] ^ 255)),
            "0123456789abcdefg" + std::string(1, static_cast<char>(key[17 % key.size()] ^ 223))};
}

TEST(PrefsPasswords, UnstorableCharactersAreRefused) {
    for (const auto& password : UnstorablePasswords(DefaultScrambleKey)) {
        // Both calls use the built-in key by default, which has to be the key the list was made
        // from. The first answers the question without an exception, while the second throws for
        // the same password.
        EXPECT_FALSE(CanScramblePassword(password));
        EXPECT_THROW(ScramblePassword(password, true), EPasswordScrambleError);
    }
    // Non-ASCII text is fine as long as no byte meets its key character that way.
    EXPECT_TRUE(CanScramblePassword("\xC3\xA9t\xC3\xA9"));
    EXPECT_THROW(ScramblePassword("x", true, ""), EPasswordScrambleError);
}

TEST_P(PrefsStore, StoredPasswordsAreScrambledAndRoundTrip) {
    auto store = NewStore();
    P p;
    // Ends in a two-byte UTF-8 character, so the length check below counts bytes: ten here, and
    // ten in the store.
    p.ProxyPassword = "hunter2 \xC3\xA9";
    p.FTPPasswords.SetString("me@host", "s3cret");
    p.SaveFTP(store.get());
    p.SaveFTPPasswords(store.get());
    {
        // Reads the raw store before any Load, because a loaded object shows only the decoded
        // password and couldn't tell whether the stored text was scrambled.
        TSettingsKeyGuard key(*store, "\\FTP");
        std::string stored = store->ReadString("ProxyPassword");
        EXPECT_NE(stored, p.ProxyPassword);
        EXPECT_EQ(stored.size(), p.ProxyPassword.size());
        EXPECT_FALSE(store->ValueExists("ScrambleKey")) << "the built-in key is not written";
        key.Close();
        // Site passwords have their own section with the site as the value name, so \\FTP is
        // closed first and this one opened in its place.
        TSettingsKeyGuard sites(*store, "\\FTP\\Passwords");
        EXPECT_NE(store->ReadString("me@host"), "s3cret");
        sites.Close();
    }
    P loaded;
    loaded.Load(store.get());
    EXPECT_EQ(loaded.ProxyPassword, p.ProxyPassword);
    EXPECT_EQ(loaded.FTPPasswords.GetString("me@host"), "s3cret");
}

TEST_P(PrefsStore, ScrambleKeyFromTheStoreIsUsed) {
    // A key set by editing the store decodes what was scrambled with it.
    auto store = NewStore();
    const std::string key = "MyOwnKey99";
    {
        // The values are written straight into the store, already scrambled with the custom key,
        // so the test covers the reading side without any help from a save.
        TSettingsKeyGuard k(*store, "\\FTP");
        store->WriteString("ScrambleKey", key);
        store->WriteString("ProxyPassword", ScramblePassword("proxy-pw", true, key));
        k.Close();
        TSettingsKeyGuard sites(*store, "\\FTP\\Passwords");
        store->WriteString("a@b", ScramblePassword("site-pw", true, key));
        sites.Close();
    }
    P p;
    p.Load(store.get());
    EXPECT_EQ(p.ScrambleKey, key);
    EXPECT_EQ(p.ProxyPassword, "proxy-pw");
    EXPECT_EQ(p.FTPPasswords.GetString("a@b"), "site-pw");

    // A store without a key of its own was scrambled with the built-in one.
    auto other = NewStore();
    P plain;
    plain.ProxyPassword = "x-pw";
    plain.SaveFTP(other.get());
    // The same object is loaded again while it still holds the key of the first store. Load has to
    // go back to the built-in key here, or the password would be decoded with the wrong one.
    p.Load(other.get());
    EXPECT_EQ(p.ScrambleKey, DefaultScrambleKey);
    EXPECT_EQ(p.ProxyPassword, "x-pw");
}

TEST_P(PrefsStore, RefusedPasswordWritesNothingOfItsSection) {
    auto store = NewStore();
    P p;
    // The known first state of both sections. Each row below starts from it, and what a refused
    // save leaves behind is compared with it.
    p.ProxyHost = "old-host";
    p.ProxyPassword = "old-pw";
    p.FTPPasswords.SetString("site", "old-site-pw");
    p.SaveFTP(store.get());
    p.SaveFTPPasswords(store.get());

    for (const auto& bad : UnstorablePasswords(DefaultScrambleKey)) {
        P q;
        q.Load(store.get());
        q.ProxyHost = "new-host";
        q.ProxyPassword = bad;
        // Caught by hand instead of with EXPECT_THROW, because the message matters too: it must
        // name the proxy password but not repeat its text. The failure line runs only if SaveFTP
        // returns normally.
        try {
            q.SaveFTP(store.get());
            ADD_FAILURE() << "the proxy password should be refused";
        } catch (const EPasswordScrambleError& e) {
            EXPECT_NE(std::string(e.what()).find("proxy password"), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find(bad), std::string::npos) << "the message shows no password";
        }
        // The host is a plain value that could be stored, yet it must still be the old one. This
        // shows that the password is checked before anything of \\FTP is written, so host and
        // password can't end up from different saves.
        P afterRefusal;
        afterRefusal.Load(store.get());
        EXPECT_EQ(afterRefusal.ProxyHost, "old-host");
        EXPECT_EQ(afterRefusal.ProxyPassword, "old-pw");

        // From here the proxy password is storable and a site password is the bad one, so the
        // refusal moves from \\FTP to the site passwords.
        q.ProxyPassword = "fine";
        q.FTPPasswords.SetString("site", bad);
        EXPECT_THROW(q.SaveFTPPasswords(store.get()), EPasswordScrambleError);

        // SaveAll writes every other section, then reports the refusal.
        q.SharedPath = "/after/refusal";
        EXPECT_THROW(q.SaveAll(store.get(), true), EPasswordScrambleError);

        // Loading shows how far SaveAll got before it threw: the new host, the new proxy password
        // and SharedPath are stored, while the site still has its old password because that
        // section was refused as a whole.
        P loaded;
        loaded.Load(store.get());
        EXPECT_EQ(loaded.ProxyHost, "new-host") << "SaveAll wrote \\FTP, whose password was fine";
        EXPECT_EQ(loaded.ProxyPassword, "fine");
        EXPECT_EQ(loaded.FTPPasswords.GetString("site"), "old-site-pw");
        EXPECT_EQ(loaded.SharedPath, "/after/refusal");

        // Put the first state back for the next row.
        p.SaveFTP(store.get());
    }
}

// ---- Write errors

class PrefsWriteErrors : public PrefsStore {
protected:
    // Counts the error boxes and keeps the last caption. As a member of the fixture it is in place
    // before the test body makes its first save.
    TSettingsErrorBoxes presenter;
};

// googletest binds an instantiation to the name of its fixture. The one for PrefsStore does not
// cover this derived class, so its tests would not run without this one.
INSTANTIATE_TEST_SUITE_P(Kinds, PrefsWriteErrors, ::testing::Values(int(ssIni), int(ssXML)),
                         [](const auto& info) { return info.param == ssIni ? "Ini" : "XML"; });

TEST_P(PrefsWriteErrors, AFailedSaveIsReportedOnceAndDoesNotThrow) {
    // A file where the store's folder should be: every save fails, also for root.
    std::ofstream(dir.Path() / "blocker") << "x";
    // The path goes through a regular file as if it were a folder, so the store can't create its
    // file. The name ends in .cfg for both kinds, since the kind comes from the parameter.
    auto store = CreateSettingsStore(GetParam(), (dir.Path() / "blocker" / "ZV2.cfg").string());
    P p;
    EXPECT_NO_THROW(p.SaveGeneral(store.get()));
    EXPECT_NO_THROW(p.SaveAll(store.get(), true));
    // Two calls, the second going through all the sections, still give one box. A failed write is
    // reported through the presenter, unlike a refused password, which is thrown.
    EXPECT_EQ(presenter.shows.load(), 1);
    EXPECT_EQ(presenter.LastCaption(), "Error writing settings");
}

// Uses XML only, since the broken input is an unclosed tag. Loading throws, where a failed save
// shows a box, so a caller of Load has to be ready for an exception.
TEST(PrefsLoad, AnUnreadableStoreEndsTheLoadWithItsError) {
    TTempFolder dir{"zv-prefs"};
    std::ofstream(dir.Path() / "ZV2.xml") << "<zv_settings><Settings><unclosed";
    auto store = CreateSettingsStore(ssXML, (dir.Path() / "ZV2.xml").string());
    P p;
    EXPECT_THROW(p.Load(store.get()), std::exception);
}

// ---- Packed text forms

TEST(PrefsTextForms, SyncOptions) {
    const struct {
        std::string text;
        std::string expected; // on a preset that held "9999999111" with Defined 1
    } rows[] = {
        {"12", "1299999111/1"},         // stops at the end, the rest as it was
        {"abcdefg111", "0000000111/0"}, // non-digits give 0
        {"0002020", "0002020000/0"},    // missing flags are off
        {"00020201x1", "0002020101/0"}, // any flag but "1" is off
        {"3", "3999999111/1"},
    };
    for (const auto& row : rows) {
        TSyncPreset preset;
        // Fills every digit with 9 and sets every flag, so a place the next parse leaves alone can
        // be recognised: "12" gives "1299999111".
        P::ParseSyncOptions("9999999111", preset);
        // Has to come after the first parse, because a text that reaches the flags sets Defined to
        // 0. The rows show the limit: "12" and "3" leave Defined at 1, while the seven digits of
        // "0002020" already clear it and the flags.
        preset.Defined = 1;
        P::ParseSyncOptions(row.text, preset);
        EXPECT_EQ(Str(preset), row.expected) << row.text;
    }
}

TEST(PrefsTextForms, OpenWithRecords) {
    // The prefix between < and > holds the options: a digit for Accepts, M for multiple, X for
    // wait, R for refresh, W with a quoted folder and P with the delimiter. Letters may come in
    // either case and any order, so "<m3rx>cmd" is written back as "<3MXR>cmd". Inside quotes a
    // doubled quote stands for one. Without a closing > the whole text is the command, and writing
    // it needs an empty prefix in front: "<abc" becomes "<><abc".
    const struct {
        std::string stored;
        std::string command;
        std::string folder;
        std::string delimiter;
        int accepts;
        bool multiple, wait, refresh;
        std::string written; // empty: the stored text itself
    } rows[] = {
        {"xdg-open", "xdg-open", "", "", 1, false, false, false, ""},
        {"<2MW\"/opt/a>b\">tool %1", "tool %1", "/opt/a>b", "", 2, true, false, false, ""},
        {"<m3rx>cmd", "cmd", "", "", 3, true, true, true, "<3MXR>cmd"},
        {"<P/>cmd", "cmd", "", "/", 1, false, false, false, ""},
        {"<P\">\">cmd", "cmd", "", ">", 1, false, false, false, ""},
        {"<W\"/say \"\"hi\"\"\">cmd", "cmd", "/say \"hi\"", "", 1, false, false, false, ""},
        {"<abc", "<abc", "", "", 1, false, false, false, "<><abc"},
        {"<><x>", "<x>", "", "", 1, false, false, false, ""},
    };
    for (const auto& row : rows) {
        TOpenWithRec rec("App", row.stored);
        EXPECT_EQ(rec.CommandLine, row.command) << row.stored;
        EXPECT_EQ(rec.WorkingFolder, row.folder) << row.stored;
        EXPECT_EQ(rec.PathDelimiter, row.delimiter) << row.stored;
        EXPECT_EQ(rec.Accepts, row.accepts) << row.stored;
        EXPECT_EQ(rec.MultipleInstances, row.multiple) << row.stored;
        EXPECT_EQ(rec.WaitForPrevious, row.wait) << row.stored;
        EXPECT_EQ(rec.Refresh, row.refresh) << row.stored;
        std::string written = rec.StoredCommandLine();
        EXPECT_EQ(written, row.written.empty() ? row.stored : row.written) << row.stored;
        // Parsing the written form must give an equal record, also where the written text differs
        // from the stored one, so repeated loads and saves don't change an entry.
        EXPECT_EQ(TOpenWithRec("App", written), rec) << row.stored;
    }
    // Delimiters that would break the prefix if written bare.
    for (const char* delimiter : {"\"", ">", "::"}) {
        TOpenWithRec rec("App", "cmd");
        rec.PathDelimiter = delimiter;
        EXPECT_EQ(TOpenWithRec("App", rec.StoredCommandLine()), rec) << delimiter;
    }
}

} // namespace
