/*
 * Holds the ordered list of comparison rule sets, finds the set that fits a file, and loads and
 * saves the list. The state is an immutable snapshot behind a mutex: lookups take a shared pointer
 * to it and work without the lock, while edits copy the slots, change the copy and publish a new
 * snapshot. A slot holds either a live rule set or the raw parameters of an entry whose class
 * could not be created, so such entries survive a save. Loading remembers the parsed sets as a
 * baseline, and saving to the manager's own file merges the differences from that baseline into
 * what the file holds by then. Order matters throughout, because a lookup takes the first set that
 * matches.
 */
#include "ruleManager.h"

#include "entLocal.h" // GetDiskSettings
#include "ruleFreeForm.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvParamList.h"
#include "zvSettings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unordered_map>

namespace {

const TDataFileKind& kRulesFile = RulesDataFileKind;

// Guards pluginFinder, which is copied out under this lock and called after it is released.
std::mutex finderLock;
TPluginRulesClassFinder pluginFinder;

std::mutex argumentLock;
std::string rulesArgument;

// The user hears once per run about a rules file that could not be read.
std::atomic<bool> damagedFileTold{false};

// Folds only the letters A to Z, independent of locale: 'Q' (0x51) becomes 'q' (0x71). Other
// bytes, such as those of accented letters in UTF-8, must be identical.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
        if (x != y) return false;
    }
    return true;
}

// Returns null when neither a built-in class nor the plugin finder knows the name. SlotsOf relies
// on that null to keep the entry as raw parameters instead of dropping it.
std::unique_ptr<TRules> CreateRulesOfClass(const std::string& className, const TRulesManager& manager) {
    // Class names are compared with exact case.
    if (className == "TFreeForm1Rules") return std::make_unique<TFreeForm1Rules>();
    if (className == "TRegulor") return std::make_unique<TRegulor>();
    // Plugins are asked last, so a plugin cannot replace one of the two built-in class names.
    TRulesFactory factory = manager.FindRulesClassOfPlugin(className);
    return factory ? factory() : nullptr;
}

// ---- The built-in rules -------------------------------------------------------------------

std::u16string Wide(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

// Builder for one default set, used as a temporary in a chain that ends with AddTo. It produces
// the same parameter layout that SlotsOf reads from a file, so the defaults need no loading path
// of their own.
class TBuiltInSet {
public:
    TBuiltInSet(const char* masks, int32_t tab, int32_t speed, int32_t codePage, bool caseMatters,
                const char* ws) {
        list_.SetString("RulesClass", "TFreeForm1Rules");
        list_.SetString("FileTypes", masks);
        list_.SetInteger("Tab", tab);
        list_.SetInteger("Speed", speed);
        list_.SetInteger("CodePage", codePage);
        // Written only when case matters; for the other sets the parameter is absent rather than
        // 0.
        if (caseMatters) list_.SetInteger("Case", 1);
        list_.SetString("WS", ws);
    }
    TBuiltInSet& Convert(int32_t value) {
        list_.SetInteger("Convert", value);
        return *this;
    }
    // Packs a delimiter pair into one string: start, NUL, stop, NUL, then the optional flags M and
    // E, with the escape character right after E. A quote with backslash escape becomes the six
    // characters ", NUL, ", NUL, E, \. An empty stop, as used for // comments, leaves two NULs
    // side by side. The sign in the parameter name, +Delim or -Delim, carries the importance.
    TBuiltInSet& Delim(bool important, const char* start, const char* stop, bool multiLine = false,
                       char16_t escape = 0) {
        std::u16string value = Wide(start);
        value += u'\0';
        value += Wide(stop);
        value += u'\0';
        if (multiLine) value += u'M';
        if (escape) {
            value += u'E';
            value += escape;
        }
        classify_.push_back(std::make_unique<TWideStringParameter>(Sign(important) + "Delim", value));
        return *this;
    }
    TBuiltInSet& Expr(bool important, const char* expression) {
        classify_.push_back(std::make_unique<TWideStringParameter>(Sign(important) + "RE", Wide(expression)));
        return *this;
    }
    // Both column numbers share one integer, the first in the upper 16 bits. Columns 73 to 80 give
    // 73 * 65536 + 80 = 4784208. The last column must therefore stay below 65536, or it would
    // spill into the first.
    TBuiltInSet& Columns(bool important, int32_t from, int32_t to) {
        classify_.push_back(std::make_unique<TValueParameter>(Sign(important) + "Col", (from << 16) | to));
        return *this;
    }
    // Each weight is a small list of its own, LW, with the expression under E and the number under
    // W. Weights are collected apart from the classifiers so that AddTo can put them behind,
    // whatever the order of the calls.
    TBuiltInSet& Weight(const char* expression, int32_t weight) {
        auto item = std::make_unique<TListParameter>("LW");
        item->List.Add(std::make_unique<TWideStringParameter>("E", Wide(expression)));
        item->List.Add(std::make_unique<TValueParameter>("W", weight));
        weights_.push_back(std::move(item));
        return *this;
    }
    // Ends the chain. The classifiers and weights are moved out, so a builder can be added only
    // once; a second call would add null entries to Classify.
    void AddTo(TParameterList& rules, const char* name) {
        auto item = std::make_unique<TListParameter>(name);
        item->List.Assign(list_);
        auto classify = std::make_unique<TListParameter>("Classify");
        for (auto& c : classify_)
            classify->List.Add(std::move(c));
        for (auto& w : weights_)
            classify->List.Add(std::move(w));
        item->List.Add(std::move(classify));
        rules.Add(std::move(item));
    }

private:
    static std::string Sign(bool important) { return important ? "+" : "-"; }
    TParameterList list_;
    std::vector<std::unique_ptr<TParameter>> classify_;
    std::vector<std::unique_ptr<TParameter>> weights_;
};

constexpr bool kImportant = true;
constexpr bool kUnimportant = false;

// The order of the sets here is the order of the lookup, so a set with a narrow mask has to come
// before one with a broader mask that covers the same files.
std::string BuildDefaultRules() {
    TParameterList rules;
    TBuiltInSet("*.cpp;*.hpp;*.c;*.h;*.cs", 4, 6, 0, true, "-LTEB")
        .Delim(kUnimportant, "/*", "*/", true)
        .Delim(kUnimportant, "//", "")
        .Delim(kImportant, "\"", "\"", false, u'\\')
        .Delim(kImportant, "'", "'", false, u'\\')
        .AddTo(rules, "C/C++/C# Source");
    // In these expressions the six dots after ^ step over columns 1 to 6, the same columns marked
    // unimportant below. The star of a comment line, written \x{2A}, must therefore stand in
    // column 7. \x{2E} is a literal full stop.
    TBuiltInSet("*.cbl;*.cpy*;*.cob", 0, 10, 0, false, "-LTEB")
        .Convert(1)
        .Columns(kUnimportant, 1, 6)
        .Columns(kUnimportant, 73, 80)
        .Expr(kUnimportant, R"(^......\x{2A}.*)")
        .Delim(kImportant, "\"", "\"")
        .Delim(kImportant, "'", "'")
        .Expr(kImportant, R"(^......\-.*\".*\")")
        .Expr(kImportant, R"(^......\-.*\'.*\')")
        .Delim(kImportant, "'", "")
        .Delim(kImportant, "\"", "")
        .Weight(R"(^......\s+IDENTIFICATION\s+DIVISION\s*\x{2E}\s*)", 500)
        .Weight(R"(^......\s+CONFIGURATION\s+SECTION\s*\x{2E}\s*)", 400)
        .Weight(R"(^......\s+DATA\s+DIVISION\s*\x{2E}\s*)", 500)
        .Weight(R"(^......\s+PROGRAM-ID\s*\x{2E}\s*)", 300)
        .Weight(R"(^......\s+INSTALLATION\s*\x{2E}\s*)", 300)
        .Weight(R"(^......\s+DATE-WRITTEN\s*\x{2E}\s*)", 300)
        .Weight(R"(^......\s+DATE-COMPILED\s*\x{2E}\s*)", 300)
        .Weight(R"(^......\s+ENVIRONMENT\s+DIVISION\s*\x{2E}\s*)", 500)
        .Weight(R"(^......\s+SOURCE-COMPUTER\s*\x{2E}\s*)", 300)
        .Weight(R"(^......\s+OBJECT-COMPUTER\s*\x{2E}\s*)", 300)
        .Weight(R"(^......\s+WORKING-STORAGE\s+SECTION\s*\x{2E}\s*)", 400)
        .Weight(R"(^......\s+LINKAGE\s+SECTION\s*\x{2E}\s*)", 400)
        .Weight(R"(^......\s+FILE\s+SECTION\s*\x{2E}\s*)", 400)
        .Weight(R"(^......\s+01\s+)", 100)
        .Weight(R"(^......\s+FD\s+)", 200)
        .Weight(R"(^......\s+SELECT\s+)", 200)
        .Weight(R"(\s+SECTION\s+)", 200)
        .Weight(R"(^......\s+PROCEDURE\s+DIVISION(\s*\x{2E}\s*|\s*))", 500)
        .AddTo(rules, "COBOL");
    TBuiltInSet("*.csv", 8, 6, 0, false, "-LTEB")
        .Delim(kImportant, "\"", "\"", true)
        .AddTo(rules, "Comma Separated Values");
    TBuiltInSet("*.pas;*.dpr", 4, 6, 0, false, "-LTEB")
        .Delim(kUnimportant, "{", "}", true)
        .Delim(kUnimportant, "(*", "*)", true)
        .Delim(kUnimportant, "//", "")
        .Delim(kImportant, "'", "'")
        .Weight(R"(^\s*begin\s*$)", 5)
        // Kept as it has always been shipped, although it can never match.
        .Weight(R"(^\s*end;?\s*^)", 5)
        .Weight(R"(^\s*(procedure|function))", 500)
        .Weight(R"(=\s*class\s*\(.*\))", 1000)
        .AddTo(rules, "Delphi Source");
    TBuiltInSet("*.dfm", 4, 5, 0, false, "-LTEB").Delim(kImportant, "'", "'").AddTo(rules, "Delphi Forms");
    TBuiltInSet("*.txt", 8, 6, 0, true, "-B").AddTo(rules, "General Text");
    TBuiltInSet("*.htm;*.html", 8, 6, 0, false, "-LTEB")
        .Delim(kUnimportant, "<!--", "-->", true)
        .Delim(kImportant, "\"", "\"", true)
        .AddTo(rules, "HTML");
    TBuiltInSet("*.java;*.jav", 8, 6, 0, true, "-LTEB")
        .Delim(kUnimportant, "/*", "*/", true)
        .Delim(kUnimportant, "//", "")
        .Delim(kImportant, "\"", "\"", false, u'\\')
        .AddTo(rules, "Java");
    TBuiltInSet("*.py", 8, 5, 0, false, "-TEB")
        .Delim(kUnimportant, "#", "")
        .Delim(kImportant, "\"", "\"", true)
        .Weight(R"(^\s*def\s+.*\(.*\))", 500)
        .AddTo(rules, "Python");
    TBuiltInSet("*.reg;*.ini", 8, 6, 0, false, "-LTEB")
        .Delim(kImportant, "\"", "\"", true)
        .Weight(R"(^\[.*\]$)", 1000)
        .AddTo(rules, "Registry Dump");
    // 65001 is the Windows code page number for UTF-8; the other built-in sets pass 0.
    TBuiltInSet("*.utf", 8, 6, 65001, true, "-B").AddTo(rules, "UTF8 Text");
    TBuiltInSet("*.bas;*.frm;*.cls;*.vbp;*.ctl;*.vbs", 8, 5, 0, false, "-LTEB")
        .Delim(kUnimportant, "'", "")
        .Expr(kUnimportant, R"(^\d+\s)")
        .Delim(kImportant, "\"", "\"", true)
        .Weight(R"(^(public|private)?\s*(static)?\s*(sub|function)\s*\(.*\))", 500)
        .AddTo(rules, "Visual Basic");
    TBuiltInSet("*.xml;*.xsl", 4, 5, 0, true, "-LTEB")
        .Delim(kUnimportant, "<!--", "-->", true)
        .Delim(kImportant, "\"", "\"", true)
        .AddTo(rules, "XML");
    // Stays last because it has the broadest mask: placed earlier, it would take files from the
    // sets behind it.
    TBuiltInSet("*.*", 8, 6, 0, true, "-B").AddTo(rules, "Everything Else");

    return SerializeDataFile(rules, kRulesFile, false, 0);
}

} // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Initialization of a local static is thread-safe.
const std::string& DefaultRulesData() {
    static const std::string data = BuildDefaultRules();
    return data;
}

void SetPluginRulesClassFinder(TPluginRulesClassFinder finder) {
    std::lock_guard g(finderLock);
    pluginFinder = std::move(finder);
}

// ---- The manager --------------------------------------------------------------------------

TRulesManager::TRulesManager() : snapshot_(std::make_shared<TSnapshot>()) {}

TRulesManager::~TRulesManager() = default;

// The lock is held only while the pointer is copied. The caller's copy keeps the snapshot and its
// sets alive even if a new one is published meanwhile. The pointer is not null, since the
// constructor starts with an empty snapshot.
std::shared_ptr<const TRulesManager::TSnapshot> TRulesManager::Snapshot() const {
    std::lock_guard g(lock_);
    return snapshot_;
}

// Derives Sets from Slots, so the public index of a set counts only slots with live rules. The new
// snapshot is complete before the lock is taken, and readers see either the old list or the new
// one, not a mixture.
void TRulesManager::Publish(std::vector<TSlot> slots) {
    auto next = std::make_shared<TSnapshot>();
    next->Slots = std::move(slots);
    for (const TSlot& slot : next->Slots)
        if (slot.Rules) next->Sets.push_back(slot.Rules);
    std::lock_guard g(lock_);
    snapshot_ = std::move(next);
}

// The vector is a copy, but the rule objects in it are shared with the published snapshot. Replace
// a slot's pointer rather than change the object behind it.
std::vector<TRulesManager::TSlot> TRulesManager::CopySlots() const {
    return Snapshot()->Slots;
}

// Translates a public set index into a slot position by skipping kept entries. With the slots A,
// kept, B, index 1 gives position 2. A negative or too large index matches nothing and ends in the
// exception.
size_t TRulesManager::SlotOfSet(const std::vector<TSlot>& slots, int32_t index) const {
    int32_t seen = -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].Rules && ++seen == index) return i;
    throw EZVException("List index out of bounds (" + std::to_string(index) + ")");
}

int32_t TRulesManager::GetCount() const {
    return static_cast<int32_t>(Snapshot()->Sets.size());
}

std::shared_ptr<const TRules> TRulesManager::GetItem(int32_t index) const {
    auto s = Snapshot();
    if (index < 0 || static_cast<size_t>(index) >= s->Sets.size())
        throw EZVException("List index out of bounds (" + std::to_string(index) + ")");
    return s->Sets[static_cast<size_t>(index)];
}

// Compares object addresses, not contents. A pointer obtained before Replace or an upgrade
// exchanged the object gives -1 afterwards.
int32_t TRulesManager::IndexOf(const TRules* rules) const {
    auto s = Snapshot();
    for (size_t i = 0; i < s->Sets.size(); ++i)
        if (s->Sets[i].get() == rules) return static_cast<int32_t>(i);
    return -1;
}

// Drops the kept entries as well as the live sets, but leaves the baseline in loadedSets_ alone.
void TRulesManager::Clear() {
    Publish({});
}

int32_t TRulesManager::AddNew(const TRules& prototype) {
    return Add(prototype.Create());
}

int32_t TRulesManager::Add(std::unique_ptr<TRules> rules) {
    if (!rules) throw EZVException("No rules to add");
    auto slots = CopySlots();
    slots.push_back({std::shared_ptr<const TRules>(std::move(rules)), {}, {}});
    Publish(std::move(slots));
    return GetCount() - 1;
}

// The new set takes over the slot and thus its priority in lookups. Callers that still hold the
// old set can go on using it.
void TRulesManager::Replace(int32_t index, std::unique_ptr<TRules> rules) {
    if (!rules) throw EZVException("No rules to add");
    auto slots = CopySlots();
    slots[SlotOfSet(slots, index)].Rules = std::shared_ptr<const TRules>(std::move(rules));
    Publish(std::move(slots));
}

void TRulesManager::Delete(int32_t index) {
    auto slots = CopySlots();
    slots.erase(slots.begin() + static_cast<ptrdiff_t>(SlotOfSet(slots, index)));
    Publish(std::move(slots));
}

// Here to is the index the set has after the move. Both indexes are checked before the early
// return, so an invalid pair throws even when the two are equal.
void TRulesManager::Move(int32_t from, int32_t to) {
    auto slots = CopySlots();
    const size_t source = SlotOfSet(slots, from);
    const int32_t count = GetCount();
    if (to < 0 || to >= count) throw EZVException("List index out of bounds (" + std::to_string(to) + ")");
    if (from == to) return;
    TSlot moving = std::move(slots[source]);
    slots.erase(slots.begin() + static_cast<ptrdiff_t>(source));
    size_t at;
    // The moving slot is already out, so the set now at index to is the one it must precede.
    // Moving A to index 1 in A, B, C leaves B, C; index 1 is C, and the result is B, A, C.
    if (to < count - 1) {
        at = SlotOfSet(slots, to);
    } else {
        // Behind the last set; kept entries after it stay after it.
        at = SlotOfSet(slots, count - 2) + 1;
    }
    slots.insert(slots.begin() + static_cast<ptrdiff_t>(at), std::move(moving));
    Publish(std::move(slots));
}

TRulesFactory TRulesManager::FindRulesClassOfPlugin(const std::string& className) const {
    TPluginRulesClassFinder finder;
    {
        std::lock_guard g(finderLock);
        // Calling the copy outside the lock lets the finder run for long, or even install another
        // finder, without blocking on this mutex.
        finder = pluginFinder;
    }
    return finder ? finder(className) : TRulesFactory();
}

// Turns parsed parameters into slots without touching the manager's state. An exception from
// ReadParams leaves the published sets as they were, because callers publish only the finished
// result.
std::vector<TRulesManager::TSlot> TRulesManager::SlotsOf(const TParameterList& list) const {
    std::vector<TSlot> slots;
    for (const auto& item : list.Items) {
        auto* l = dynamic_cast<const TListParameter*>(item.get());
        // Top-level entries that are not lists cannot describe a rule set and get no slot.
        if (!l) continue;
        std::unique_ptr<TRules> rules = CreateRulesOfClass(l->List.GetString("RulesClass"), *this);
        if (!rules) {
            // A deep enough record of the entry is needed here because ListOf later writes it back
            // under its old name, for instance when its plugin is not installed in this run.
            auto kept = std::make_shared<TParameterList>();
            kept->Assign(l->List);
            slots.push_back({nullptr, item->Name, std::move(kept)});
            continue;
        }
        rules->SetName(item->Name);
        rules->SetFileTypes(l->List.GetString("FileTypes"));
        rules->Version = l->List.GetString("Version");
        rules->ReadParams(l->List);
        slots.push_back({std::shared_ptr<const TRules>(std::move(rules)), {}, {}});
    }
    return slots;
}

// The reverse of SlotsOf, giving exactly one item for each slot in the same order.
// MergeChangesIntoFile depends on that to pair item i with slot i. A slot without Rules must have
// Kept set, since it is dereferenced.
void TRulesManager::ListOf(const std::vector<TSlot>& slots, TParameterList& list) {
    list.Clear();
    for (const TSlot& slot : slots) {
        if (!slot.Rules) {
            auto item = std::make_unique<TListParameter>(slot.KeptName);
            item->List.Assign(*slot.Kept);
            list.Add(std::move(item));
            continue;
        }
        auto item = std::make_unique<TListParameter>(slot.Rules->GetName());
        item->List.SetString("RulesClass", slot.Rules->ClassName());
        item->List.SetString("FileTypes", slot.Rules->GetFileTypes());
        item->List.SetString("Version", slot.Rules->Version);
        slot.Rules->WriteParams(item->List);
        list.Add(std::move(item));
    }
}

// If the file could not be moved aside, its name goes into protectedFile_, which SaveToFile hands
// on with each save. Otherwise the new name is left in DamagedFileKeptAs for callers.
void TRulesManager::KeepDamagedFile(const std::string& fileName) {
    std::string keptAs = MoveDamagedFileAside(fileName);
    std::string text;
    if (keptAs.empty()) {
        protectedFile_ = fileName;
        text = "The rules file " + fileName +
               " could not be read. It is left as it is and will not be written over.";
    } else {
        DamagedFileKeptAs = keptAs;
        text = "The rules file " + fileName + " could not be read. It was kept as " + keptAs + ".";
    }
    LogMessage(text, llError);
    // exchange returns the previous value, so only the first caller in the process shows the
    // dialog, even with several threads. The log gets the message each time.
    if (!damagedFileTold.exchange(true)) ShowMessageDlg(text, mtWarning, mbOK);
}

// Starts from an empty manager and takes the built-in rules if the file does not exist. A file
// that is too large or cannot be parsed leaves the list empty and goes to KeepDamagedFile; the
// defaults are not used in its place.
void TRulesManager::LoadFromFile(const std::string& fileName) {
    FileName = fileName;
    DamagedFileKeptAs.clear();
    protectedFile_.clear();
    Clear();
    loadedSets_.Clear();
    const bool fromFile = FileExists(fileName);
    std::string bytes;
    if (fromFile) {
        const int64_t size = LongFileSize(fileName);
        if (size > MaxRulesFileSize) {
            KeepDamagedFile(fileName);
            return;
        }
        // This stands outside the try block on purpose of the distinction below: a file that
        // cannot be read at the moment is not treated as damaged and is not moved aside.
        bytes = ReadWholeFile(fileName); // an error opening the file passes on
    }
    try {
        TParameterList list;
        ParseRulesFileData(fromFile ? bytes : DefaultRulesData(), list);
        Publish(SlotsOf(list));
        // The baseline is set only after the sets were built and published, so a failed load
        // leaves it empty, in step with the empty list.
        loadedSets_.Assign(list);
    } catch (const std::exception&) {
        Clear();
        if (fromFile) KeepDamagedFile(fileName);
    }
}

void TRulesManager::GetSets(TParameterList& list) const {
    ListOf(Snapshot()->Slots, list);
}

// Leaves loadedSets_ as it is, so the next save to the own file sees the differences from the
// baseline as changes made here.
void TRulesManager::SetSets(const TParameterList& list) {
    Publish(SlotsOf(list));
}

// Reads another rules file without changing this manager. Unlike LoadFromFile it does not move a
// bad file aside; errors go to the caller.
void TRulesManager::ReadSetsFrom(const std::string& fileName, TParameterList& list) {
    list.Clear();
    if (LongFileSize(fileName) > MaxRulesFileSize) throw EZVException(kRulesFile.Invalid);
    ParseRulesFileData(ReadWholeFile(fileName, MaxRulesFileSize), list);
    // Runs backwards so that a deletion does not shift the items still to be checked.
    for (size_t i = list.Items.size(); i-- > 0;)
        if (!dynamic_cast<const TListParameter*>(list.Items[i].get())) list.Delete(static_cast<int32_t>(i));
}

// Three-way merge of the baseline loadedSets_, this manager's sets and the file's present content.
// The list passed in must come from ListOf on the current snapshot. On return it holds the merged
// list to be written, and the snapshot holds the same sets.
void TRulesManager::MergeChangesIntoFile(TParameterList& sets) {
    TParameterList theirs;
    if (FileExists(FileName)) {
        try {
            if (LongFileSize(FileName) > MaxRulesFileSize) throw EZVException(kRulesFile.Invalid);
            ParseRulesFileData(ReadWholeFile(FileName), theirs);
        } catch (const EOSError&) {
            // System errors pass through unchanged, so the caller still gets the original error;
            // the handler below would replace it with the general message.
            throw;
        } catch (const std::exception&) {
            throw EZVException("The rules file " + FileName + " could not be read; it was not written over.");
        }
    } else {
        // No file stands for the sets this manager started from: a file moved
        // away or being replaced removes nobody's sets.
        theirs.Assign(loadedSets_);
    }
    TParameterList merged;
    MergeParameterListChanges(loadedSets_, sets, theirs, merged);
    // Sets another program saved meanwhile are this manager's sets from now
    // on; sets that are as they were here keep their objects.
    const std::vector<TSlot> current = Snapshot()->Slots;
    // Maps the content of a set to its slot. emplace keeps the first of two identical sets, so
    // equal items in the merged list share one object.
    std::unordered_map<std::string, size_t> same;
    for (size_t i = 0; i < sets.Items.size() && i < current.size(); ++i)
        same.emplace(ParameterFingerprint(*sets.Items[i]), i);
    std::vector<TSlot> slots;
    for (const auto& item : merged.Items) {
        if (auto it = same.find(ParameterFingerprint(*item)); it != same.end()) {
            // Reusing the slot keeps pointers held elsewhere valid for IndexOf.
            slots.push_back(current[it->second]);
            continue;
        }
        TParameterList one;
        one.Add(CloneParameter(*item));
        for (TSlot& slot : SlotsOf(one))
            slots.push_back(std::move(slot));
    }
    Publish(std::move(slots));
    sets.Items.swap(merged.Items);
    // The file's content becomes the baseline before anything is written. If the write then fails,
    // this manager's changes still differ from the baseline and are merged again on the next save.
    loadedSets_.Items.swap(theirs.Items);
}

// An empty name means the own file. Any other file simply receives the current sets, with no merge
// and no change to the baseline.
void TRulesManager::SaveToFile(const std::string& fileName, TRulesFileFormat format) {
    const std::string name = fileName.empty() ? FileName : fileName;
    // The own file is shared with other running copies: under its lock it is
    // read again and only this copy's changes go onto it.
    const bool ownFile = !name.empty() && name == FileName;
    // Declared outside the callback because the callback returns a reference to it, and because
    // the merged list is needed after the save.
    TParameterList sets;
    const bool xml = format == rfXML || (format == rfByExtension && HasXMLExtension(name));
    const TDataFileSave saved =
        SaveDataFileList(name, kRulesFile, xml, protectedFile_, ReadOnly, ownFile, [&]() -> const TParameterList& {
            ListOf(Snapshot()->Slots, sets);
            if (ownFile) MergeChangesIntoFile(sets);
            return sets;
        });
    if (ownFile && saved == TDataFileSave::Written) {
        // Only a completed write makes the merged list the new baseline; with another result the
        // one left by the merge stays.
        loadedSets_.Items.swap(sets.Items);
    }
}

// Upgrades clones, since the published sets are const and may be in use by readers. If the upgrade
// reports no change, the clones are discarded and nothing is published.
bool TRulesManager::UpgradeAfterUpdate(const TRulesUpgradeContext& context) {
    auto slots = CopySlots();
    std::vector<std::unique_ptr<TRules>> clones;
    std::vector<TRules*> sets;
    for (const TSlot& slot : slots) {
        // Kept entries get a null clone, so clones and slots stay aligned by position. The raw
        // pointers in sets do not own anything.
        clones.push_back(slot.Rules ? slot.Rules->Clone() : nullptr);
        if (clones.back()) sets.push_back(clones.back().get());
    }
    if (!UpgradeRulesAfterUpdate(context, sets)) return false;
    for (size_t i = 0; i < slots.size(); ++i)
        if (clones[i]) slots[i].Rules = std::shared_ptr<const TRules>(std::move(clones[i]));
    Publish(std::move(slots));
    return true;
}

namespace {

std::shared_ptr<const TRules> FindInSnapshot(const TRulesManager::TSnapshot& s, const std::string& path,
                                             int32_t* index) {
    if (path.empty()) return nullptr;
    // A set named by the argument wins over the file name, whatever the file is. If no set has
    // that name, the search falls through to the masks.
    const std::string argument = GetRulesArgument();
    if (!argument.empty()) {
        for (size_t i = 0; i < s.Sets.size(); ++i)
            if (SameIgnoringCase(s.Sets[i]->GetName(), argument)) {
                if (index) *index = static_cast<int32_t>(i);
                return s.Sets[i];
            }
    }
    const std::string stripped = StripVersionExtendedPath(path);
    const size_t slash = stripped.rfind('/');
    // Only the part after the last '/' is matched: /src/a.cpp is looked up as a.cpp. The version
    // suffix goes first, because otherwise the last part could be a version number.
    const std::string name = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
    for (size_t i = 0; i < s.Sets.size(); ++i)
        if (s.Sets[i]->MatchesFile(name)) {
            if (index) *index = static_cast<int32_t>(i);
            return s.Sets[i];
        }
    return nullptr;
}

} // namespace

std::shared_ptr<const TRules> TRulesManager::FindRulesForFile(const std::string& path) const {
    return FindInSnapshot(*Snapshot(), path, nullptr);
}

// Picks the set that stands earliest in the list among those found for the paths. If one file
// finds set 5 and the other set 0, both are compared with set 0. Empty paths are ignored, and null
// comes back if nothing matches.
std::shared_ptr<const TRules> TRulesManager::FindRulesForFiles(const std::vector<std::string>& paths) const {
    // One snapshot serves all the paths; indexes from different snapshots could not be compared.
    auto s = Snapshot();
    if (paths.size() == 2 && paths[0] == paths[1]) return FindInSnapshot(*s, paths[0], nullptr);
    std::shared_ptr<const TRules> best;
    int32_t bestIndex = INT32_MAX;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        int32_t index = -1;
        auto found = FindInSnapshot(*s, path, &index);
        if (found && index < bestIndex) {
            best = found;
            bestIndex = index;
            // No index can be lower than 0, so the remaining paths need no lookup.
            if (index == 0) break;
        }
    }
    return best;
}

// ---- Global routines ----------------------------------------------------------------------

TRulesManager& GlobalRulesManager() {
    static TRulesManager manager;
    return manager;
}

void SetRulesArgument(const std::string& name) {
    std::lock_guard g(argumentLock);
    rulesArgument = name;
}

std::string GetRulesArgument() {
    std::lock_guard g(argumentLock);
    return rulesArgument;
}

// Reduces a path with version information to the plain file path. With the suffix @@,
// /v/src/a.c@@/main/3 becomes /v/src/a.c. A path stays unchanged unless the suffix is followed by
// a slash and at least one more character.
std::string StripVersionExtendedPath(const std::string& path, const std::string& suffix) {
    if (suffix.empty()) return path;
    const size_t at = path.find(suffix);
    if (at == std::string::npos) return path;
    const size_t after = at + suffix.size();
    if (path.size() - after < 2 || (path[after] != '\\' && path[after] != '/')) return path;
    size_t p = at;
    bool found = false;
    for (const char* branch : {"\\main\\", "/main/"}) {
        // Looks for the rightmost branch part in either slash style, because a directory in the
        // path can carry a version too. /v/dir@@/main/2/a.c/main/3 is cut before the second /main/
        // and gives /v/dir@@/main/2/a.c, whose last part is the file name. Without a branch part
        // the cut stays at the suffix.
        for (size_t from = after, hit; (hit = path.find(branch, from)) != std::string::npos; from = hit + 1)
            if (!found || hit > p) {
                p = hit;
                found = true;
            }
    }
    // When the suffix stands directly before the branch part, as in a.c@@/main/3, it is removed as
    // well.
    if (p >= suffix.size() && path.compare(p - suffix.size(), suffix.size(), suffix) == 0) p -= suffix.size();
    return path.substr(0, p);
}

std::string StripVersionExtendedPath(const std::string& path) {
    return StripVersionExtendedPath(path, GetDiskSettings().ClearCaseHistorySuffix);
}

std::shared_ptr<const TRules> FindRulesForFile(const std::string& path) {
    return GlobalRulesManager().FindRulesForFile(path);
}

std::shared_ptr<const TRules> FindRulesForFiles(const std::vector<std::string>& paths) {
    return GlobalRulesManager().FindRulesForFiles(paths);
}
