/*
 * Decides which pairs of a folder comparison pass a session's filters, and keeps the settings
 * behind that decision together with their storage in a parameter list. UpdateNameFilters compiles
 * the mask texts into TZVNameFilter objects; ApplySessionFilters reads the compiled lists under
 * the criteria lock and writes the outcome into the pair's flags. The lock has to exist before the
 * first TCompareCriteria is built. Name matching reads the NameIncluded flags of the ancestors, so
 * a folder has to be evaluated before what it holds. Some criteria are also published as
 * program-wide switches, which SetCriterion writes.
 */
#include "sesCriteria.h"

#include "entEntries.h"
#include "entLocal.h"

#include <limits>
#include <stdexcept>

std::atomic<bool> KeepShortNames{false};

namespace {

std::atomic<TCriticalSection*> criteriaLock{nullptr};

// In the 100-ns units of FILETIME: 86,400 seconds times 10,000,000.
constexpr int64_t UnitsPerDay = 864'000'000'000;
// Zones without daylight-saving time still get a six-minute allowance.
constexpr int32_t NoDstBias = 360;
constexpr int32_t DefaultTolerance = 2;

// Defaults of keys missing from a stored session. Timestamps, a two-second
// tolerance and size alone, with case-sensitive names: local names on Linux
// are case-sensitive, so new sessions start with the switch on.
constexpr uint32_t DefaultCriteriaWord = 0x1 | CriteriaTwoSecondBit | 0x8 | CriteriaCaseSensitiveBit;
constexpr int32_t DefaultUseDaysAgo = 1;
constexpr int32_t DefaultDaysAgo = 7;
// 2000-01-01 00:00:00.
constexpr uint32_t DefaultCutoffLo = 627916800;
constexpr uint32_t DefaultCutoffHi = 29316075;

// At most one of these criteria is on at a time; SetCriterion clears the whole group before it
// sets one.
constexpr uint32_t ContentChoiceMask =
    (1u << ccSizeAlone) | (1u << ccRulesBased) | (1u << ccCRC) | (1u << ccBinary);

constexpr const char* IncludeFilesKey = "IncludeFiles";
constexpr const char* ExcludeFilesKey = "ExcludeFiles";
constexpr const char* IncludeFoldersKey = "IncludeFolders";
constexpr const char* ExcludeFoldersKey = "ExcludeFolders";
constexpr const char* SizeFilterKey = "SizeFilter";
// Holds the high half of a limit that does not survive sign extension of
// "SizeFilter" (2 GiB and more); absent in sessions of smaller limits.
constexpr const char* SizeFilterHiKey = "SizeFilterHi";

const std::string AnyFolderLevels = "...";

int32_t LowHalf(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
int32_t HighHalf(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
// The low half goes through uint32_t first, because a negative one would otherwise spread its sign
// over the high half: lo = -1 with hi = 0 gives 4294967295, not -1.
int64_t FromHalves(int32_t lo, int32_t hi) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) |
                                static_cast<uint32_t>(lo));
}

// Tells a missing item from a stored 0, which a read with a default cannot. The value is left
// untouched when false is returned.
bool ReadInteger(const TParameterList& params, const std::string& name, int32_t& value) {
    const int32_t i = params.IndexOfName(name);
    if (i < 0) return false;
    auto* v = dynamic_cast<TValueParameter*>(params.GetItem(i));
    if (!v) return false;
    value = v->Value;
    return true;
}

// Looks the name up again after each deletion, as the indexes behind a deleted item shift.
void DeleteAllNamed(TParameterList& params, const std::string& name) {
    for (int32_t i = params.IndexOfName(name); i >= 0; i = params.IndexOfName(name))
        params.Delete(i);
}

// Every item of the name goes first, so that the one written is the one read.
void WriteMaskList(TParameterList& params, const std::string& key, const TStringList& masks,
                   const char* onlyDefault) {
    // Comes before the early returns, so a list that went back to its default leaves no old item
    // behind.
    DeleteAllNamed(params, key);
    // An empty exclude list is simply left out. An empty include list is written as an empty item,
    // because a missing one would be read back as the default mask.
    if (!onlyDefault && masks.empty()) return;
    if (onlyDefault && masks.size() == 1 && masks[0] == onlyDefault) return;
    auto item = std::make_unique<TListParameter>(key);
    for (size_t i = 0; i < masks.size(); ++i)
        item->List.Add(std::make_unique<TStringParameter>(std::to_string(i), masks[i]));
    params.Add(std::move(item));
}

void ReadMaskList(const TParameterList& params, const std::string& key, TStringList& masks,
                  const char* defaultMask) {
    masks.clear();
    const TParameterList* list = params.GetList(key);
    // Only a missing item brings the default; an item that is present but empty leaves the list
    // empty.
    if (!list) {
        if (defaultMask) masks.push_back(defaultMask);
        return;
    }
    for (const auto& item : list->Items)
        if (auto* s = dynamic_cast<const TStringParameter*>(item.get())) masks.push_back(s->Value);
}

// Blank and unparsable texts are skipped, so an index in the filters need not be the index of its
// text.
void CompileList(const TStringList& texts, TNameFilterList& filters) {
    filters.clear();
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        try {
            filters.push_back(std::make_unique<TZVNameFilter>(text));
        } catch (const EZVException&) {
            // A mask that does not parse filters nothing.
        }
    }
}

bool LastPartMatches(const TZVNameFilter& filter, const std::string& name) {
    // The constructor drops a closing "...", so the last part is a real mask. This test needs no
    // walk through the ancestors, which is why callers make it first.
    const TtwFileMask* last = filter.Part(filter.PartCount() - 1);
    return last && last->Matches(name);
}

// A folder lies on the path of an include mask with folder parts when some
// folder part matches its name with the parts before it matching its ancestors.
bool OnIncludedPathOf(const TNameFilterList& filters, TFilterPair& pair, TFilterPair* parent,
                      const std::string& name) {
    for (const auto& filter : filters) {
        for (int32_t p = filter->PartCount() - 2; p >= 0; --p) {
            const TtwFileMask* mask = filter->Part(p);
            // A "..." part has no mask to test the name with, so the pair itself is handed to
            // Matches as one of the levels it may cover.
            const bool hit = mask ? mask->Matches(name) && filter->Matches(parent, p - 1, false)
                                  : filter->Matches(&pair, p, false);
            if (hit) return true;
        }
    }
    return false;
}

// In a filter text both characters separate parts (unlike local paths), so
// all are brought to the first one used.
std::string UnifyMaskSeparators(std::string text) {
    const size_t first = text.find_first_of("/\\");
    if (first == std::string::npos) return text;
    const char sep = text[first];
    for (char& c : text)
        if (c == '/' || c == '\\') c = sep;
    return text;
}

bool IsOnlyMatchAll(const TStringList& masks) {
    return masks.size() == 1 && (masks[0] == "*" || masks[0] == "*.*");
}

} // namespace

// ---- Criteria lock ----------------------------------------------------------------

void InitCriteriaLock() {
    // Test and store are two separate steps, so the first call has to be made before other threads
    // can make one.
    if (!criteriaLock.load()) criteriaLock.store(new TCriticalSection);
}

void DoneCriteriaLock() {
    // The pointer is cleared before the section is deleted, so later calls of CriteriaLock raise
    // instead of returning a dead lock, and a second call here deletes nullptr. No thread may
    // still hold the lock.
    delete criteriaLock.exchange(nullptr);
}

TCriticalSection& CriteriaLock() {
    TCriticalSection* lock = criteriaLock.load();
    if (!lock) throw EZVException("Criteria lock not initialised");
    return *lock;
}

int32_t LocalDstBias() {
    SYSTEMTIME now;
    if (!FileTimeToSystemTime(NowFileTime(), now)) return NoDstBias;
    // Midwinter and midsummer of this year: a zone with daylight-saving time
    // is on one clock in one and on the other in the other.
    SYSTEMTIME jan{};
    jan.wYear = now.wYear;
    jan.wMonth = 1;
    jan.wDay = 15;
    SYSTEMTIME jul = jan;
    jul.wMonth = 7;
    FILETIME a, b;
    if (!SystemTimeToFileTime(jan, a) || !SystemTimeToFileTime(jul, b)) return NoDstBias;
    // The sign depends on which of the two dates has summer time, so only the size counts: a
    // difference of 60 minutes either way gives 3600 seconds.
    const int32_t shift = LocalTimeBiasMinutes(a) - LocalTimeBiasMinutes(b);
    return shift == 0 ? NoDstBias : (shift < 0 ? -shift : shift) * 60;
}

// ---- TZVNameFilter -------------------------------------------------------------------

TZVNameFilter::TZVNameFilter(const std::string& text) {
    std::string rest = text;
    // A text such as ".../obj" is not relative, because its second character is a dot. At least
    // one character has to follow the separator.
    if (rest.size() >= 3 && rest[0] == '.' && (rest[1] == '\\' || rest[1] == '/')) {
        relative_ = true;
        rest.erase(0, 2);
    }
    TStringList pieces;
    SplitTrimmed(pieces, rest, "\\/");
    TStringList kept;
    for (std::string& piece : pieces) {
        // Neighbouring "..." parts mean the same as one, so they are merged; that also makes a
        // single pop_back enough below.
        if (piece == AnyFolderLevels && !kept.empty() && kept.back() == AnyFolderLevels) continue;
        kept.push_back(std::move(piece));
    }
    // "src/..." is thus the same filter as "src", and "..." alone leaves nothing and raises.
    if (!kept.empty() && kept.back() == AnyFolderLevels) kept.pop_back();
    if (kept.empty()) throw EZVException("Invalid filter string");
    for (const std::string& piece : kept)
        parts_.push_back(piece == AnyFolderLevels ? nullptr : CreateFileMask(piece));
}

TtwFileMask* TZVNameFilter::Part(int32_t index) const {
    // The mask stays owned by the filter, so the pointer ends with it, at the latest when
    // UpdateNameFilters rebuilds the list.
    if (index < 0 || index >= PartCount()) throw std::out_of_range("Filter part out of range");
    return parts_[static_cast<size_t>(index)].get();
}

bool TZVNameFilter::Matches(TFilterPair* pair, int32_t k, bool exclusion) const {
    // A k of -1 is valid: no part is left to match and only the place where the mask hangs is
    // checked. Callers reach that with masks of a single part.
    if (k >= PartCount()) return false;
    bool hasAnyLevels = false;
    for (const auto& part : parts_)
        hasAnyLevels = hasAnyLevels || part == nullptr;
    if (!hasAnyLevels) {
        // Only as many ancestors as the mask has parts are looked at: a pair
        // deep in a tree costs no walk to the root.
        auto above = [](TFilterPair* p) { return p && !p->IsComparisonRoot() ? p->GetFilterParent() : nullptr; };
        TFilterPair* p = pair;
        for (; k >= 0; --k, p = above(p)) {
            // The base folder is never matched by a part, so a mask with more folder parts than
            // the pair has ancestors fails here.
            if (!p || p->IsComparisonRoot()) return false;
            if (!parts_[static_cast<size_t>(k)]->Matches(p->GetName())) return false;
        }
        // Where the parts end, the mask must hang from the base folder, or,
        // unless relative, from a folder that is included itself (any folder
        // for exclusion).
        return !p || !above(p) || (!relative_ && (exclusion || p->NameIncluded.load()));
    }
    // The pair and its ancestors, bottom first; the last is the root or has no parent.
    std::vector<TFilterPair*> chain;
    // Built bottom up so that a level is an index, which the memo table below needs.
    for (TFilterPair* p = pair; p; p = p->GetFilterParent()) {
        chain.push_back(p);
        if (p->IsComparisonRoot()) break;
    }
    const size_t n = chain.size();
    // Position i is chain[i]; n stands for the nothing above a pair without parent.
    auto atTop = [&](size_t i) { return i >= n || chain[i]->IsComparisonRoot(); };
    // Where the parts end, the mask must hang from the base folder, or, unless
    // relative, from a folder that is included itself (any folder for exclusion).
    auto accepted = [&](size_t i) {
        return i + 1 >= n || (!relative_ && (exclusion || chain[i]->NameIncluded.load()));
    };
    auto anyLevelsAtStart = [&] { return parts_[0] == nullptr; };

    // A "..." part tries zero levels and one more level: remember each
    // (position, part) answer so several of them stay linear in the depth.
    const size_t parts = parts_.size();
    // -1 means not yet worked out, 0 no and 1 yes. There is one row more than the chain has pairs,
    // because the walk can step past a last pair that is not a root.
    std::vector<int8_t> memo((n + 1) * parts, -1);
    // Takes itself as a parameter because a lambda cannot name itself. i is the level in the chain
    // and kk the part still to match there.
    auto walk = [&](auto& self, size_t i, int32_t kk) -> bool {
        // Has to come before the table is used, as kk = -1 would give a wrong index.
        if (kk < 0) return accepted(i);
        int8_t& known = memo[i * parts + static_cast<size_t>(kk)];
        if (known >= 0) return known != 0;
        bool result;
        if (atTop(i)) {
            // Nothing is left to match a name with, so only a leading "..." can still succeed, by
            // covering zero levels.
            result = kk == 0 && anyLevelsAtStart();
        } else if (!parts_[static_cast<size_t>(kk)]) {
            result = self(self, i, kk - 1) || self(self, i + 1, kk);
        } else {
            result =
                parts_[static_cast<size_t>(kk)]->Matches(chain[i]->GetName()) && self(self, i + 1, kk - 1);
        }
        known = result ? 1 : 0;
        return result;
    };
    return walk(walk, 0, k);
}

// ---- TCompareCriteria -----------------------------------------------------------------

TCompareCriteria::TCompareCriteria() : dstBias_(LocalDstBias()) {
    // Reset takes the criteria lock, so construction raises when InitCriteriaLock has not run.
    Reset();
}

TCompareCriteria::~TCompareCriteria() = default;

template <class T> void TCompareCriteria::Store(std::atomic<T>& field, T value) {
    // Writing the value already held does not mark the session as modified. Load and store are
    // separate steps, which relies on a single writing thread.
    if (field.load() == value) return;
    field.store(value);
    modified_ = true;
}

void TCompareCriteria::Reset() {
    TCriticalSectionGuard guard(CriteriaLock());
    IncludeFiles = {"*.*"};
    ExcludeFiles.clear();
    IncludeFolders = {"*"};
    ExcludeFolders.clear();
    // Takes the criteria lock a second time on this thread, so the critical section has to allow
    // re-entry.
    UpdateNameFilters();
    useCutoff_ = false;
    cutoffNewer_ = false;
    useDaysAgo_ = false;
    cutoffTime_ = FILETIME{};
    daysAgo_ = 0;
    tolerance_ = DefaultTolerance;
    archivesAsFolders_ = false;
    leftAdjust_ = 0;
    rightAdjust_ = 0;
    // The criteria go through SetCriterion rather than straight into the word, so that the
    // compared attributes and the program-wide switches follow.
    SetCriterion(ccTimestamp, true);
    SetCriterion(ccIgnoreDST, false);
    SetCriterion(ccSizeAlone, true);
    for (int32_t i = ccArchive; i <= ccBinary; ++i)
        SetCriterion(i, false);
    // Starts at 13, and the loop above ends at 11, so ccVersion (12) is left as it was.
    for (int32_t i = ccIgnoreTimezone; i <= ccDetectFileLocks; ++i)
        SetCriterion(i, false);
    // Has to follow the setters above, which may set the mark; the assignments after it write the
    // fields directly and leave it alone.
    modified_ = false;
    includeAttrib_ = 0;
    excludeAttrib_ = 0;
    sizeFilterMode_ = sfmOff;
    sizeFilter_ = 0;
    caseSensitive_ = (DefaultCriteriaWord & CriteriaCaseSensitiveBit) != 0;
    keptFlag_ = false;
    // The cut-off fields were assigned directly, so the effective cut-off is brought in line here.
    UpdateCutoff();
}

void TCompareCriteria::MarkModified(bool flag) {
    if (flag) modified_ = true;
}

void TCompareCriteria::SetUseCutoff(bool value) {
    Store(useCutoff_, value);
}

void TCompareCriteria::SetCutoffNewer(bool value) {
    Store(cutoffNewer_, value);
}

void TCompareCriteria::SetUseDaysAgo(bool value) {
    Store(useDaysAgo_, value);
    UpdateCutoff();
}

void TCompareCriteria::SetDaysAgo(int32_t value) {
    Store(daysAgo_, value);
    UpdateCutoff();
}

void TCompareCriteria::SetCutoffTime(FILETIME value) {
    if (!(cutoffTime_.load() == value)) {
        cutoffTime_ = value;
        modified_ = true;
    }
    UpdateCutoff();
}

// The setters of the day count, its switch and the cut-off time call this. The result stays as it
// is until the next call, so a day that ends meanwhile does not move it.
void TCompareCriteria::UpdateCutoff() {
    if (!useDaysAgo_) {
        effectiveCutoff_ = cutoffTime_.load();
        return;
    }
    // Wide arithmetic: any 32-bit day count stays in range, clamped to the
    // FILETIME values that have calendar fields.
    const __int128 today = static_cast<__int128>(FileTimeToUInt64(FileTimeDate(NowFileTime())));
    // With a 32-bit day count the product can reach about 1.9e21, far beyond 64 bits. A negative
    // count puts the cut-off in the future: -1 gives tomorrow.
    __int128 cutoff = today - static_cast<__int128>(daysAgo_.load()) * UnitsPerDay;
    if (cutoff < 0) cutoff = 0;
    if (cutoff > std::numeric_limits<int64_t>::max()) cutoff = std::numeric_limits<int64_t>::max();
    effectiveCutoff_ = UInt64ToFileTime(static_cast<uint64_t>(cutoff));
}

void TCompareCriteria::SetIncludeAttributes(int32_t value) {
    Store(includeAttrib_, value);
}

void TCompareCriteria::SetExcludeAttributes(int32_t value) {
    Store(excludeAttrib_, value);
}

void TCompareCriteria::SetSizeFilterMode(uint8_t value) {
    Store(sizeFilterMode_, value);
}

void TCompareCriteria::SetSizeFilter(int64_t value) {
    Store(sizeFilter_, value);
}

void TCompareCriteria::SetCaseSensitive(bool value) {
    Store(caseSensitive_, value);
}

void TCompareCriteria::SetArchivesAsFolders(bool value) {
    Store(archivesAsFolders_, value);
}

void TCompareCriteria::SetTolerance(int32_t value) {
    Store(tolerance_, value);
}

int64_t TCompareCriteria::GetTimeAdjust(int32_t side) const {
    return side == 1 ? leftAdjust_.load() : side == 2 ? rightAdjust_.load() : 0;
}

// A side other than 1 or 2 is ignored.
void TCompareCriteria::SetTimeAdjust(int32_t side, int64_t value) {
    if (side == 1)
        Store(leftAdjust_, value);
    else if (side == 2)
        Store(rightAdjust_, value);
}

namespace {
// Index 1 names no criterion (its stored bit is the tolerance's).
bool IsCriterion(int32_t index) {
    return index >= 0 && index < CompareCriterionCount && index != 1;
}
} // namespace

bool TCompareCriteria::HasCriterion(int32_t index) const {
    return IsCriterion(index) && (criteria_.load() & (1u << index)) != 0;
}

void TCompareCriteria::SetCriterion(int32_t index, bool on) {
    // Also keeps the shift below in range.
    if (!IsCriterion(index)) return;
    const uint32_t bit = 1u << index;
    if (HasCriterion(index) != on) {
        // The new set is put together in a local copy and stored once, so a reading thread never
        // sees two content choices or a half-made change. Turning on ccCRC while ccSizeAlone is on
        // clears bits 3, 8, 10 and 11 and then sets bit 10. Turning a choice off selects no other.
        uint32_t set = criteria_.load();
        // The content choices exclude each other.
        if (on && (ContentChoiceMask & bit)) set &= ~ContentChoiceMask;
        criteria_ = on ? set | bit : set & ~bit;
        modified_ = true;
    }
    // Runs even when the criterion did not change: the switches are shared by all criteria
    // objects, and another one may have set them differently since.
    switch (index) {
    case ccArchive:
    case ccSystem:
    case ccHidden:
    case ccReadonly: {
        // Rebuilt from all four flags, so it cannot drift from them.
        int32_t mask = 0;
        if (HasCriterion(ccArchive)) mask |= static_cast<int32_t>(FILE_ATTRIBUTE_ARCHIVE);
        if (HasCriterion(ccSystem)) mask |= static_cast<int32_t>(FILE_ATTRIBUTE_SYSTEM);
        if (HasCriterion(ccHidden)) mask |= static_cast<int32_t>(FILE_ATTRIBUTE_HIDDEN);
        if (HasCriterion(ccReadonly)) mask |= static_cast<int32_t>(FILE_ATTRIBUTE_READONLY);
        comparedAttributes_ = mask;
        break;
    }
    case ccUnbufferedRead:
        UnbufferedReads = on;
        break;
    case ccKeepShortnames:
        KeepShortNames = on;
        break;
    case ccDetectFileLocks:
        DetectFileLocks = on;
        break;
    default:
        break;
    }
}

TTimestampCriteria TCompareCriteria::TimestampCriteria() const {
    TTimestampCriteria c;
    c.Tolerance = tolerance_;
    c.DstBias = dstBias_;
    c.IgnoreDST = HasCriterion(ccIgnoreDST);
    c.IgnoreTimezone = HasCriterion(ccIgnoreTimezone);
    return c;
}

void TCompareCriteria::UpdateNameFilters() {
    // Workers evaluate these lists under the same lock, so they never meet a list that is half
    // rebuilt or a filter already freed.
    TCriticalSectionGuard guard(CriteriaLock());
    CompileList(IncludeFiles, includeFileFilters_);
    CompileList(ExcludeFiles, excludeFileFilters_);
    CompileList(IncludeFolders, includeFolderFilters_);
    CompileList(ExcludeFolders, excludeFolderFilters_);
    // Also applies when every include mask failed to compile: the list then acts as the default
    // instead of letting nothing through.
    if (includeFileFilters_.empty()) includeFileFilters_.push_back(std::make_unique<TZVNameFilter>("*.*"));
    if (includeFolderFilters_.empty()) {
        bool fileMaskWithFolders = false;
        for (const auto& f : includeFileFilters_)
            fileMaskWithFolders = fileMaskWithFolders || f->PartCount() > 1;
        // Folders on the way to such a mask are let through by its path instead.
        if (!fileMaskWithFolders) includeFolderFilters_.push_back(std::make_unique<TZVNameFilter>("*"));
    }
}

bool TCompareCriteria::ExcludedByAttributes(uint32_t attributes) const {
    const uint32_t include = static_cast<uint32_t>(includeAttrib_.load());
    const uint32_t exclude = static_cast<uint32_t>(excludeAttrib_.load());
    // A mask of 0 switches its half off. One shared bit is enough on either side: attributes 0x2
    // pass an include mask of 0x3 and are stopped by an exclude mask of 0x2.
    return (include != 0 && (attributes & include) == 0) || (exclude != 0 && (attributes & exclude) != 0);
}

bool TCompareCriteria::ExcludedByDate(FILETIME time) const {
    if (!useCutoff_) return false;
    const TTimestampCriteria c = TimestampCriteria();
    int32_t s = CompareTimestamps(&c, time, effectiveCutoff_.load(), false);
    // With the switch off, a time after the cut-off gives 1 and stays; with it on, that becomes -1
    // and the file is excluded.
    if (cutoffNewer_) s = -s;
    // A time equal to the cut-off (within the allowances) is excluded either way.
    return s < 1;
}

std::string TCompareCriteria::GetFilterString() const {
    std::string text;
    // A list that lets everything through is left out, so default filters end up as the plain
    // "*.*" below.
    if (!IsOnlyMatchAll(IncludeFiles)) {
        for (const std::string& mask : IncludeFiles) {
            const std::string trimmed = TrimBlanks(mask);
            if (!trimmed.empty()) text += trimmed + ";";
        }
    }
    for (const std::string& mask : ExcludeFiles)
        text += "-" + mask + ";";
    if (!IsOnlyMatchAll(IncludeFolders))
        for (const std::string& mask : IncludeFolders)
            text += mask + "\\;";
    for (const std::string& mask : ExcludeFolders)
        text += "-" + mask + "\\;";
    text = UnifyMaskSeparators(std::move(text));
    if (text.empty()) return "*.*";
    // Each piece ended in ";", so the last one is surplus.
    text.pop_back();
    return text;
}

void TCompareCriteria::LoadFromParams(const TParameterList& params) {
    ReadMaskList(params, IncludeFilesKey, IncludeFiles, "*.*");
    ReadMaskList(params, ExcludeFilesKey, ExcludeFiles, nullptr);
    ReadMaskList(params, IncludeFoldersKey, IncludeFolders, "*");
    ReadMaskList(params, ExcludeFoldersKey, ExcludeFolders, nullptr);

    SetUseCutoff(params.GetIntegerDef("UseCutoff", 0) != 0);
    SetCutoffNewer(params.GetIntegerDef("CutoffNew", 0) != 0);
    // Missing keys do not give the values of Reset: the day count is on with 7 days here, while
    // Reset turns it off with 0. Neither matters until the cut-off itself is in use.
    SetUseDaysAgo(params.GetIntegerDef("UseDaysAgo", DefaultUseDaysAgo) != 0);
    SetDaysAgo(params.GetIntegerDef("DaysAgo", DefaultDaysAgo));
    SetCutoffTime(UInt64ToFileTime(static_cast<uint64_t>(
        FromHalves(params.GetIntegerDef("CutoffLo", static_cast<int32_t>(DefaultCutoffLo)),
                   params.GetIntegerDef("CutoffHi", static_cast<int32_t>(DefaultCutoffHi))))));
    UpdateCutoff();

    const uint32_t word =
        static_cast<uint32_t>(params.GetIntegerDef("Criteria", static_cast<int32_t>(DefaultCriteriaWord)));
    // A stored tolerance wins over the two-second bit, which counts only when the key is missing:
    // set gives 2, clear gives 0.
    SetTolerance(params.GetIntegerDef("Tolerance", (word & CriteriaTwoSecondBit) ? DefaultTolerance : 0));
    SetTimeAdjust(
        1, FromHalves(params.GetIntegerDef("LeftAdjustLo", 0), params.GetIntegerDef("LeftAdjustHi", 0)));
    SetTimeAdjust(
        2, FromHalves(params.GetIntegerDef("RightAdjustLo", 0), params.GetIntegerDef("RightAdjustHi", 0)));
    SetIncludeAttributes(params.GetIntegerDef("IncludeAttrib", 0));
    SetExcludeAttributes(params.GetIntegerDef("ExcludeAttrib", 0));

    // A mode this program does not know filters nothing.
    const int32_t mode = params.GetIntegerDef("SizeFilterMode", sfmOff);
    // The range is tested before narrowing, since a stored 257 would otherwise turn into mode 1.
    SetSizeFilterMode(mode >= sfmOff && mode <= sfmExcludeLarger ? static_cast<uint8_t>(mode)
                                                                 : static_cast<uint8_t>(sfmOff));
    int64_t limit = 0;
    if (SizeFilterMode() != sfmOff) {
        const int32_t low = params.GetIntegerDef(SizeFilterKey, 0);
        // Left unset on purpose: it is read only when ReadInteger has filled it.
        int32_t high;
        // Older sessions hold only the low half, sign-extended.
        limit =
            ReadInteger(params, SizeFilterHiKey, high) ? FromHalves(low, high) : static_cast<int64_t>(low);
    }
    SetSizeFilter(limit);

    // Until this call the compiled lists still belong to the masks held before loading.
    UpdateNameFilters();
    // Runs in rising order, so if the word holds several content choices the highest index stays:
    // bits 3 and 10 together give ccCRC.
    for (int32_t i = 0; i < CompareCriterionCount; ++i)
        if (IsCriterion(i)) SetCriterion(i, (word & CriterionBit(i)) != 0);
    caseSensitive_ = (word & CriteriaCaseSensitiveBit) != 0;
    keptFlag_ = (word & CriteriaKeptBit) != 0;
    archivesAsFolders_ = (word & CriteriaArchivesAsFoldersBit) != 0;
    // The setters above marked the object as changed, but values just loaded are the stored state.
    modified_ = false;
}

void TCompareCriteria::SaveToParams(TParameterList& params) {
    WriteMaskList(params, IncludeFilesKey, IncludeFiles, "*.*");
    WriteMaskList(params, ExcludeFilesKey, ExcludeFiles, nullptr);
    WriteMaskList(params, IncludeFoldersKey, IncludeFolders, "*");
    WriteMaskList(params, ExcludeFoldersKey, ExcludeFolders, nullptr);

    params.SetInteger("UseCutoff", UseCutoff() ? 1 : 0);
    params.SetInteger("CutoffNew", CutoffNewer() ? 1 : 0);
    params.SetInteger("UseDaysAgo", UseDaysAgo() ? 1 : 0);
    params.SetInteger("DaysAgo", DaysAgo());
    // The cut-off as entered is stored, not the effective one, which UpdateCutoff derives again
    // after loading.
    const int64_t cutoff = static_cast<int64_t>(FileTimeToUInt64(CutoffTime()));
    params.SetInteger("CutoffLo", LowHalf(cutoff));
    params.SetInteger("CutoffHi", HighHalf(cutoff));
    params.SetInteger("Tolerance", Tolerance());
    params.SetInteger("LeftAdjustLo", LowHalf(leftAdjust_));
    params.SetInteger("LeftAdjustHi", HighHalf(leftAdjust_));
    params.SetInteger("RightAdjustLo", LowHalf(rightAdjust_));
    params.SetInteger("RightAdjustHi", HighHalf(rightAdjust_));
    params.SetInteger("IncludeAttrib", IncludeAttributes());
    params.SetInteger("ExcludeAttrib", ExcludeAttributes());
    params.SetInteger("SizeFilterMode", SizeFilterMode());
    const int64_t limit = SizeFilter();
    // A limit of 3 GiB (3221225472) has the low half -1073741824, which would be read back as a
    // negative limit; the high half 0 stored beside it restores the value. A limit of 1000 needs
    // no high half.
    const bool needsHigh = SizeFilterMode() != sfmOff && limit != static_cast<int64_t>(LowHalf(limit));
    if (SizeFilterMode() != sfmOff) params.SetInteger(SizeFilterKey, LowHalf(limit));
    // A stale high half would spoil the limit read back.
    DeleteAllNamed(params, SizeFilterHiKey);
    if (needsHigh) params.SetInteger(SizeFilterHiKey, HighHalf(limit));

    uint32_t word = 0;
    // In memory criterion i is bit i, but the stored word has other flags from bit 16 on, so
    // CriterionBit moves the later ones: ccIgnoreTimezone (13) goes to bit 20.
    for (int32_t i = 0; i < CompareCriterionCount; ++i)
        if (HasCriterion(i)) word |= CriterionBit(i);
    // Derived from the tolerance; when loading, the "Tolerance" item written above takes
    // precedence.
    if (Tolerance() == DefaultTolerance) word |= CriteriaTwoSecondBit;
    if (CaseSensitive()) word |= CriteriaCaseSensitiveBit;
    if (KeptFlag()) word |= CriteriaKeptBit;
    if (ArchivesAsFolders()) word |= CriteriaArchivesAsFoldersBit;
    params.SetInteger("Criteria", static_cast<int32_t>(word));
    modified_ = false;
}

// ---- Filter evaluation -------------------------------------------------------------------

void ApplySessionFilters(TFilterPair& pair) {
    // Taken before the flags are cleared, as IsFiltered is compared with it at the end to find out
    // whether anything changed.
    const bool wasFiltered = pair.IsFiltered(3);
    pair.NameIncluded = false;
    pair.OnIncludedPath = false;
    for (int s = 0; s < 2; ++s) {
        pair.ExcludedByAttributes[s] = false;
        pair.ExcludedByDate[s] = false;
        pair.ExcludedBySize[s] = false;
    }
    TFilterPair* parent = pair.GetFilterParent();
    TCompareCriteria* criteria = pair.GetCriteria();
    // A root, a pair without a parent or one without criteria ends with all flags cleared and no
    // notification.
    if (!parent || !criteria) return;

    const bool filePair = pair.IsFilePair();
    const std::string name = pair.GetName();
    {
        TCriticalSectionGuard guard(CriteriaLock());
        const TNameFilterList& includes =
            filePair ? criteria->IncludeFileFilters() : criteria->IncludeFolderFilters();
        const TNameFilterList& excludes =
            filePair ? criteria->ExcludeFileFilters() : criteria->ExcludeFolderFilters();
        bool included = false;
        for (const auto& f : includes) {
            // For a mask of one part the second test gets k = -1 and checks only the parent: it
            // has to be the base folder or, unless the mask is relative, included itself. So "*.c"
            // does not bring in a file whose folder was not included.
            if (LastPartMatches(*f, name) && f->Matches(parent, f->PartCount() - 2, false)) {
                included = true;
                break;
            }
        }
        bool onPath = false;
        // Files do not inherit: inside an included folder they still have to match a file mask.
        if (!included && !filePair) {
            // Folders inside an included folder are included too.
            for (TFilterPair* a = parent; a && !a->IsComparisonRoot(); a = a->GetFilterParent()) {
                // An ancestor that is filtered out stops the inheritance, even if a folder further
                // up is included.
                if (a->IsFiltered(3)) break;
                if (a->NameIncluded) {
                    included = true;
                    break;
                }
            }
            if (!included)
                onPath = OnIncludedPathOf(criteria->IncludeFolderFilters(), pair, parent, name) ||
                         OnIncludedPathOf(criteria->IncludeFileFilters(), pair, parent, name);
        }
        // Exclusion has the last word over both results. It is matched with exclusion = true, so
        // "obj" hits at any depth, while "./obj" hits only directly below the base folder.
        if (included || onPath) {
            for (const auto& f : excludes) {
                if (LastPartMatches(*f, name) && f->Matches(parent, f->PartCount() - 2, true)) {
                    included = false;
                    onPath = false;
                    break;
                }
            }
        }
        pair.NameIncluded = included;
        pair.OnIncludedPath = onPath;
    }

    // Outside the lock: the entries may ask their containers.
    if (filePair) {
        // Mode and limit are read once, so both sides are judged by the same size rule even if the
        // settings change meanwhile.
        const bool useCutoff = criteria->UseCutoff();
        const uint8_t mode = criteria->SizeFilterMode();
        const int64_t limit = criteria->SizeFilter();
        for (int32_t side = 1; side <= 2; ++side) {
            TEntry* entry = pair.GetEntry(side);
            const size_t s = static_cast<size_t>(side - 1);
            // A missing side counts as excluded here even with no attribute filter set; its date
            // and size flags are raised only while those filters are on.
            pair.ExcludedByAttributes[s] = !entry || criteria->ExcludedByAttributes(entry->GetAttributes());
            if (useCutoff)
                pair.ExcludedByDate[s] = !entry || criteria->ExcludedByDate(entry->GetModifiedTime());
            if (mode != sfmOff) {
                bool excluded = true;
                if (entry) {
                    const int64_t size = entry->GetSize();
                    // An unknown size is not held against the file. The limit itself passes in
                    // both modes: with sfmExcludeSmaller and 1000, a size of 999 is excluded and
                    // 1000 stays.
                    excluded = size != SizeNotAvailable && ((mode == sfmExcludeSmaller && size < limit) ||
                                                            (mode == sfmExcludeLarger && size > limit));
                }
                pair.ExcludedBySize[s] = excluded;
            }
        }
    }

    const bool filtered = pair.IsFiltered(3);
    // Reported only on a real change, since the pair moves its included count in its ancestors in
    // response and a repeated report would count it twice. A pair under construction gets its
    // flags but no call.
    if (filtered != wasFiltered && !pair.IsConstructing()) pair.FilterStateChanged(filtered);
}
