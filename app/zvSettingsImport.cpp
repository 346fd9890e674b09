/*
 * Reads a settings file picked for import, works out what it offers, and on request merges the
 * chosen parts into the program's settings. Analyse sorts the file by type and fills the private
 * lists and store, the Offers flags and the Sessions and Rules items. The caller may then change
 * the Import flags, the check marks and the DeleteAll flags, which SummaryLines describes and Run
 * carries out. Run reads what Analyse kept, not the picked file, so Analyse must come first.
 * Options are read through a store on a private copy, so the work folder has to live as long as
 * that store.
 */
#include "zvSettingsImport.h"

#include "entAbArchiveFormats.h"
#include "ruleManager.h"
#include "sesCriteria.h"
#include "sesSessions.h"
#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvUtils.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A settings document, sessions or rules file larger than this is refused
// before it is read: the largest of the program's own readers takes.
constexpr int64_t kMaxImportFileSize = int64_t(kMaxSettingsFileSize);

bool SameText(const std::string& a, const std::string& b) {
    return CompareTextIgnoreCase(a, b) == 0;
}

// Ignores the case of ASCII letters only, so "OLD.INI" matches; a name shorter than four
// characters never does.
bool HasIniExtension(const std::string& file) {
    if (file.size() < 4) return false;
    std::string ext = file.substr(file.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return ext == ".ini";
}

// The first bytes of a file; fewer when it is shorter.
std::string FileHead(const std::string& file, size_t count) {
    std::string head(count, '\0');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // One read is made; an error or an empty file gives an empty string, which matches no
    // signature in Analyse.
    const ssize_t n = ::read(fd, head.data(), count);
    ::close(fd);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}

// A member's content, held in memory up to a bound.
class TBoundedSink : public TStream {
public:
    explicit TBoundedSink(int64_t limit) : limit_(limit) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        // The test comes before the append, so the buffer never passes the limit: with a limit of
        // 10 and 8 bytes held, a write of 3 throws and leaves the 8 as they are.
        if (count < 0 || static_cast<int64_t>(bytes.size()) + count > limit_)
            throw EZVException("The archive member is too large to be a settings file");
        bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
    // The sink can only be appended to. The seeks accepted are those that ask for the position or
    // stay at the end; any other would need rewriting and throws.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == TSeekOrigin::soCurrent && offset == 0) return static_cast<int64_t>(bytes.size());
        if (origin == TSeekOrigin::soEnd && offset == 0) return static_cast<int64_t>(bytes.size());
        if (origin == TSeekOrigin::soBeginning && offset == static_cast<int64_t>(bytes.size())) return offset;
        throw EZVException("Stream seek not supported");
    }
    std::string bytes;

private:
    int64_t limit_;
};

// The next field of a version-1 value: up to the next "/" or the end.
std::string NextSlashField(std::string& value) {
    // Takes the field off the front of value, so successive calls walk through it: "a//b" gives
    // "a", then "", then "b". Once value is used up every call returns an empty string, so missing
    // trailing fields read like empty ones.
    const size_t slash = value.find('/');
    std::string field = value.substr(0, slash);
    value = slash == std::string::npos ? std::string() : value.substr(slash + 1);
    return field;
}

// The field's integer; 0 when empty or not a number.
int32_t FieldInteger(const std::string& field) {
    if (field.empty()) return 0;
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise turn a good number into 0. The whole field must be a number: "12x" gives 0, not
    // 12.
    errno = 0;
    const long n = std::strtol(field.c_str(), &end, 10);
    if (errno != 0 || end == field.c_str() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return 0;
    return static_cast<int32_t>(n);
}

// Keeps a time shift within half a day either way: "99" becomes 12, "-20" becomes -12, and text
// that is no number becomes 0.
int32_t ClampHours(const std::string& field) {
    return std::clamp(FieldInteger(field), -12, 12);
}

// The display masks of version 1's display filters, by number.
constexpr int32_t kVersion1Display[] = {127, 125, 3, 31, 29, 97, 17, 9};

} // namespace

void ConvertVersion1Session(const std::string& name, const std::string& value, TParameterList& sessions) {
    auto item = std::make_unique<TListParameter>(name);
    // A reference into the item on the heap; it stays good until the item is handed to sessions at
    // the end.
    TParameterList& params = item->List;
    std::string rest = value;
    params.SetString("1", NextSlashField(rest));
    params.SetString("2", NextSlashField(rest));
    TCompareCriteria criteria;
    criteria.IncludeFiles.clear();
    criteria.ExcludeFiles.clear();
    // An empty field ends the masks. A value that stops after its masks ends the loop too, and the
    // fields below then all read as 0.
    while (!rest.empty()) {
        const std::string mask = NextSlashField(rest);
        if (mask.empty()) break;
        if (mask[0] == '-')
            criteria.ExcludeFiles.push_back(mask.substr(1));
        else
            criteria.IncludeFiles.push_back(mask);
    }
    if (criteria.IncludeFiles.empty()) criteria.IncludeFiles.push_back("*.*");
    NextSlashField(rest); // not used by this version
    // The hours are multiplied in 64 bits: a single hour is already 36,000,000,000 units, beyond a
    // 32-bit integer.
    constexpr int64_t kHundredNsPerHour = int64_t(3600) * 10000000;
    criteria.SetTimeAdjust(1, ClampHours(NextSlashField(rest)) * kHundredNsPerHour);
    criteria.SetTimeAdjust(2, ClampHours(NextSlashField(rest)) * kHundredNsPerHour);
    criteria.UpdateNameFilters();
    criteria.SaveToParams(params);
    const int32_t n = FieldInteger(NextSlashField(rest));
    params.SetInteger("Expand", n & 1);
    // Bits 8 to 14 hold the filter number. The mask keeps it from 0 to 127 even for a negative n,
    // so the table needs an upper bound check only; a number of 8 or more leaves "Display" unset.
    const int32_t display = (n >> 8) & 127;
    if (display < static_cast<int32_t>(std::size(kVersion1Display)))
        params.SetInteger("Display", kVersion1Display[display]);
    // Names stay unique in the list: a later value with the same name takes the place of the
    // earlier one.
    const int32_t existing = sessions.IndexOfName(name);
    if (existing >= 0) sessions.Delete(existing);
    sessions.Add(std::move(item));
}

// ---- TSettingsImport -------------------------------------------------------------------------

TSettingsImport::TSettingsImport(const TSettingsSources& target) : target_(target) {}

TSettingsImport::~TSettingsImport() = default;

// Clears all results of the last analysis but not the remembered name, size and time. Analyse
// relies on that: after a failure it calls this and still knows which file failed.
void TSettingsImport::Forget() {
    work_.reset();
    store_.reset();
    sessions_.Clear();
    rules_.Clear();
    Sessions.clear();
    Rules.clear();
    OffersOptions = OptionsAreXML = OffersMenus = OffersPlugins = OffersSessions = OffersRules = false;
    ImportOptions = ImportMenus = ImportPlugins = ImportSessions = ImportRules = false;
    DeleteAllSessions = DeleteAllRules = false;
    Error.clear();
}

// Returns false when the same file, by name, size and modification time, was the last one
// analysed; the results and the user's choices then stay untouched. True means the results are
// new, which includes a file that offers nothing or could not be read, so the caller has to look
// at Error. A file that cannot be queried throws before anything is forgotten.
bool TSettingsImport::Analyse(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw EOSError(file, errno);
    if (file == lastName_ && st.st_size == lastSize_ && st.st_mtim.tv_sec == lastTime_.tv_sec &&
        st.st_mtim.tv_nsec == lastTime_.tv_nsec)
        return false;
    Forget();
    // Remembered before reading starts, so a file that fails is not read again until it changes.
    lastName_ = file;
    lastSize_ = st.st_size;
    lastTime_ = st.st_mtim;
    // A folder, a device or an empty file offers nothing and sets no Error.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return true;
    try {
        // The first match decides: a file accepted as an archive is never judged by its extension,
        // and an ".ini" file is not checked for the binary signatures.
        if (ArchiveTypeMatches(file, atZip) || ArchiveTypeMatches(file, atSelfExtractingZip))
            AnalyseZip(file);
        else if (HasIniExtension(file))
            AnalyseIni(file);
        else {
            const std::string head = FileHead(file, 4);
            if (head == "ZVSE")
                TakeSessions(file);
            else if (head == "ZVRU")
                TakeRules(file);
            else
                AnalyseXML(file);
        }
    } catch (const std::exception& e) {
        // A file that cannot be read offers nothing, and its work folder goes.
        const std::string reason = e.what();
        Forget();
        Error = reason.empty() ? "The file could not be read." : reason;
    }
    return true;
}

void TSettingsImport::AnalyseZip(const std::string& file) {
    TZipArchive zip(file, nullptr);
    work_ = std::make_unique<TPrivateWorkFolder>();
    // Only members stored under exactly these names are taken, each written
    // under its own fixed name: nothing of a member's name reaches the disk.
    std::string found[3];
    const char* const names[3] = {PrefsMemberName, SessionsMemberName, RulesMemberName};
    // All members are unpacked before any is taken. A missing one is skipped, while one that fails
    // throws and makes Analyse drop the whole archive.
    for (size_t i = 0; i < 3; ++i) {
        const int64_t index = zip.Find(names[i]);
        if (index < 0) continue;
        const TArchiveItem& item = zip.Items()[static_cast<size_t>(index)];
        if (item.Deleted || item.Size > MaxImportMemberSize)
            throw EZVException(std::string("The archive member ") + names[i] + " is too large to be a settings file");
        // The size checked above is only what the archive states; the sink holds the bytes really
        // unpacked to the same limit.
        TBoundedSink sink(MaxImportMemberSize);
        zip.Extract(static_cast<size_t>(index), sink, {});
        found[i] = work_->Path() + names[i];
        WriteFileAtomically(found[i], sink.bytes);
    }
    if (!found[0].empty()) TakeOptions(found[0], true);
    if (!found[1].empty()) TakeSessions(found[1]);
    if (!found[2].empty()) TakeRules(found[2]);
}

void TSettingsImport::AnalyseIni(const std::string& file) {
    if (lastSize_ > kMaxImportFileSize) throw EZVException("The file is too large to be a settings file");
    // A store reads its file again whenever it changes on disk: the import
    // must take what was analysed, so it reads a private copy.
    work_ = std::make_unique<TPrivateWorkFolder>();
    const std::string copy = work_->Path() + "import.ini";
    // The limit is passed again because the file may have grown since its size was taken.
    WriteFileAtomically(copy, ReadWholeFile(file, static_cast<size_t>(kMaxImportFileSize)));
    auto store = CreateSettingsStore(ssIni, copy);
    bool version1 = false;
    TStringList names;
    {
        TSettingsBatchGuard batch(*store);
        // A "Sessions" key marks a version-1 file. Its sessions are converted at once into
        // sessions_, so the store is not needed afterwards.
        version1 = store->KeyExists("Sessions");
        if (version1) {
            TSettingsKeyGuard key(*store, "Sessions");
            store->GetValueNames(names);
            for (const std::string& name : names)
                if (!SameText(name, UntitledDisplayName))
                    ConvertVersion1Session(name, store->ReadString(name), sessions_);
        }
        batch.End();
    }
    // A version-1 file offers its sessions only; any other INI file offers its options only.
    // OptionsAreXML stays false here, so Run copies no menu or plug-in keys from it.
    if (version1) {
        OffersSessions = ImportSessions = true;
        ListSessions();
        return;
    }
    store_ = std::move(store);
    OffersOptions = ImportOptions = true;
}

void TSettingsImport::AnalyseXML(const std::string& file) {
    if (lastSize_ > kMaxImportFileSize) throw EZVException("The file is too large to be a settings file");
    const std::string text = ReadWholeFile(file, static_cast<size_t>(kMaxImportFileSize));
    pugi::xml_document doc;
    // No document type and no entities: nothing in the file expands.
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype)) return;
    const pugi::xml_node root = doc.document_element();
    if (!root) return;
    const bool options = bool(root.child("preferences"));
    const bool sessions = bool(root.child("sessions"));
    const bool rules = bool(root.child("rules"));
    if (!options && !sessions && !rules) return;
    // The readers below take the very text checked here, from a private copy
    // (see AnalyseIni).
    work_ = std::make_unique<TPrivateWorkFolder>();
    const std::string copy = work_->Path() + "import.xml";
    WriteFileAtomically(copy, text);
    // One document may hold several sections; each reader opens the same copy and picks out its
    // own part.
    if (options) TakeOptions(copy, true);
    if (sessions) TakeSessions(copy);
    if (rules) TakeRules(copy);
}

// Opens the store and keeps it for Run, which loads the preferences from it later. One of the menu
// keys is enough to offer the menus. Whatever is offered starts out selected.
void TSettingsImport::TakeOptions(const std::string& file, bool xml) {
    auto store = CreateSettingsStore(ssXML, file);
    {
        TSettingsBatchGuard batch(*store);
        for (const char* key : MenuSettingsKeys)
            if (store->KeyExists(key)) OffersMenus = true;
        OffersPlugins = store->KeyExists(PluginSettingsKey);
        batch.End();
    }
    store_ = std::move(store);
    OffersOptions = ImportOptions = true;
    OptionsAreXML = xml;
    ImportMenus = OffersMenus;
    ImportPlugins = OffersPlugins;
}

void TSettingsImport::TakeSessions(const std::string& file) {
    TSessionManager::ReadSessionsFrom(file, sessions_);
    // A file without a single session offers none.
    if (sessions_.Count() == 0) return;
    OffersSessions = ImportSessions = true;
    ListSessions();
}

// Builds the list shown to the user from sessions_. The untitled session is left out, and since
// Run goes by this list, it is never imported.
void TSettingsImport::ListSessions() {
    Sessions.clear();
    for (const auto& item : sessions_.Items) {
        if (item->Name == UntitledSessionName) continue;
        TItem entry;
        entry.Name = item->Name;
        entry.Caption = SessionDisplayName(item->Name);
        entry.Exists = target_.Sessions && target_.Sessions->HasSession(item->Name);
        // Sessions the program already has start unchecked, so nothing is replaced unless the user
        // asks for it.
        entry.Checked = !entry.Exists;
        Sessions.push_back(std::move(entry));
    }
    // Sorting by caption breaks the match with the order of sessions_, which is why Run looks each
    // session up by name.
    std::stable_sort(Sessions.begin(), Sessions.end(),
                     [](const TItem& a, const TItem& b) { return CompareTextIgnoreCase(a.Caption, b.Caption) < 0; });
}

void TSettingsImport::TakeRules(const std::string& file) {
    TRulesManager::ReadSetsFrom(file, rules_);
    if (rules_.Count() == 0) return;
    OffersRules = ImportRules = true;
    TParameterList program;
    if (target_.Rules) target_.Rules->GetSets(program);
    const std::vector<std::string> captions = RulesCaptions(rules_);
    // Rules[i] describes rules_.Items[i], and Run depends on these equal indexes, so this list
    // must not be sorted or filtered the way the sessions are.
    for (size_t i = 0; i < rules_.Items.size(); ++i) {
        TItem entry;
        entry.Name = rules_.Items[i]->Name;
        entry.Caption = captions[i];
        entry.Exists = std::any_of(program.Items.begin(), program.Items.end(),
                                   [&](const auto& set) { return SameText(set->Name, entry.Name); });
        entry.Checked = !entry.Exists;
        Rules.push_back(std::move(entry));
    }
}

// Leaves out the untitled session, as ListSessions does. Otherwise replacing every listed session
// would never reach this count, and SummaryLines would not report that all are replaced.
int32_t TSettingsImport::ProgramSessionCount() const {
    if (!target_.Sessions) return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < target_.Sessions->GetSessionCount(skOwn); ++i)
        if (target_.Sessions->GetSessionName(i, skOwn) != UntitledSessionName) ++count;
    return count;
}

int32_t TSettingsImport::ProgramRulesCount() const {
    if (!target_.Rules) return 0;
    TParameterList program;
    target_.Rules->GetSets(program);
    return program.Count();
}

std::vector<std::string> TSettingsImport::SummaryLines() const {
    std::vector<std::string> lines;
    if (ImportOptions) {
        lines.push_back("Program options will be imported");
        if (ImportMenus) {
            lines.push_back("  including toolbar configuration");
            lines.push_back("  including keyboard shortcuts");
        }
        if (ImportPlugins) lines.push_back("  including plug-in settings");
    }
    // Adds one or two lines for a part. With 5 items checked of which 2 exist, a program holding 2
    // gets the "ALL" line and one holding 4 gets "replacing 2". The test for existing above 0
    // keeps an empty program, where 0 equals 0, from being told that everything is replaced.
    auto part = [&](const std::vector<TItem>& items, bool deleteAll, int32_t existing, const char* counted,
                    const char* all, const char* some) {
        int32_t checked = 0, replaced = 0;
        for (const TItem& item : items)
            if (item.Checked) {
                ++checked;
                if (item.Exists) ++replaced;
            }
        lines.push_back(std::to_string(checked) + counted);
        if (existing > 0 && (deleteAll || replaced == existing))
            lines.push_back(all);
        else if (replaced > 0)
            lines.push_back(std::string("  replacing ") + std::to_string(replaced) + some);
    };
    if (ImportSessions)
        part(Sessions, DeleteAllSessions, ProgramSessionCount(), " session(s) will be imported",
             "  replacing ALL existing sessions!", " existing sessions");
    if (ImportRules)
        part(Rules, DeleteAllRules, ProgramRulesCount(), " rules definition(s) will be imported",
             "  replacing ALL existing rules!", " existing rules");
    return lines;
}

// Carries out the selected parts in the order options, sessions, rules, and returns flags for
// those done. Each part is saved before the next begins, so an exception from the sessions leaves
// the options imported and the rules untouched. A part whose target is null is skipped.
TImportFlags TSettingsImport::Run() {
    TImportFlags flags = 0;
    if (ImportOptions && store_ && target_.Prefs) {
        flags |= isfOptions;
        target_.Prefs->Load(store_.get());
        // The menu and plug-in keys are copied straight from store to store, apart from the
        // preferences.
        if (OptionsAreXML && target_.Store) {
            if (ImportMenus) {
                flags |= isfMenus;
                for (const char* key : MenuSettingsKeys)
                    CopySettingsTree(*store_, *target_.Store, key);
            }
            if (ImportPlugins) CopySettingsTree(*store_, *target_.Store, PluginSettingsKey);
        }
        // Saved as the program keeps them: site passwords where it keeps those.
        target_.Prefs->SaveAll(target_.Store, true);
    }
    if (ImportSessions && target_.Sessions) {
        flags |= isfSessions;
        TSessionManager& program = *target_.Sessions;
        if (DeleteAllSessions)
            program.DeleteAllSessions();
        else
            program.ReloadIfChanged();
        for (const TItem& item : Sessions) {
            if (!item.Checked) continue;
            const TParameterList* imported = sessions_.GetList(item.Name);
            if (!imported) continue;
            // An own session of that name has its settings replaced as a whole, not merged; a new
            // one is added when there is none, even if a shared session has the name.
            TParameterList* own = program.GetSessionParams(item.Name, skOwn);
            if (!own) own = program.AddSession(item.Name, false);
            own->Assign(*imported);
        }
        program.SaveToFile({}, sfAuto);
        // A file the program may not write keeps the import in memory only:
        // that is no success.
        if (program.ReadOnly) throw EZVException("Unable to write the sessions file \"" + program.FileName + "\"");
    }
    if (ImportRules && target_.Rules) {
        flags |= isfRules;
        TParameterList sets;
        if (!DeleteAllRules) target_.Rules->GetSets(sets);
        // Walking backwards and inserting at the front keeps the file's order and puts the
        // imported sets before the others. With A and B chosen and the program holding B and C, B
        // is replaced first, giving B, C, and then A goes in front: A, B, C.
        for (size_t i = Rules.size(); i-- > 0;) {
            if (!Rules[i].Checked || i >= rules_.Items.size()) continue;
            const auto* imported = dynamic_cast<const TListParameter*>(rules_.Items[i].get());
            if (!imported) continue;
            // Every set of that name goes, whatever its case. This covers sets inserted earlier in
            // this loop, so of two checked sets with one name the first in the file remains.
            for (size_t j = sets.Items.size(); j-- > 0;)
                if (SameText(sets.Items[j]->Name, imported->Name)) sets.Delete(static_cast<int32_t>(j));
            // A copy is inserted so that rules_ stays whole and still matches Rules after the
            // import.
            auto copy = std::make_unique<TListParameter>(imported->Name);
            copy->List.Assign(imported->List);
            sets.Insert(0, std::move(copy));
        }
        target_.Rules->SetSets(sets);
        target_.Rules->SaveToFile();
        if (target_.Rules->ReadOnly)
            throw EZVException("Unable to write the rules file \"" + target_.Rules->FileName + "\"");
    }
    return flags;
}
